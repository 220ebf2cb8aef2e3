#include "AllocatedBytes.h"
#include "ChildProcess.h"
#include "FailingAllocations.h"
#include "FixedRandom.h"
#include "MonitorRecorder.h"
#include "ProcessStatus.h"
#include "PulseServer.h"
#include "PulseSoundPlayer.h"
#include "ThreadState.h"
#include "ToneClip.h"
#include "WaveBytes.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <malloc.h>
#include <memory>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <tuple>
#include <unistd.h>

namespace {

// How long a sound, or a silence, may take to come on a loaded machine of two
// cores (a new stream on PipeWire took 7.6 s there): generous, since a wait
// ends as soon as what it waits for holds.
constexpr int Soon = 15000;

long residentKiB() {
    return processStatus("VmRSS:");
}

// A 16-bit mono WAV whose data chunk claims `bytes`, with a tone at the start
// and the rest a hole in the file: gigabytes on paper, almost nothing on disk.
bool writeSparseClip(const QString& path, double frequency, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    auto u32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    const quint32 rate = 48000;
    QByteArray header = "RIFF" + u32(quint32(36 + bytes)) + "WAVEfmt " + u32(16) + u16(1) + u16(1) +
                        u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" + u32(quint32(bytes));
    QByteArray tone;
    for (int n = 0; n < int(rate) * 3; ++n)
        tone += u16(quint16(qint16(16000 * std::sin(2 * std::numbers::pi * frequency * n / rate))));
    return file.write(header) == header.size() && file.write(tone) == tone.size() &&
           file.resize(44 + bytes);
}

// Which of a recorder's speakers carries each tone loudest; -1 for one not heard.
QList<int> loudestSpeakers(const MonitorRecorder& recorder, const std::vector<double>& tones,
                           int speakers) {
    QList<int> heard;
    for (double tone : tones) {
        int loudest = -1;
        double level = 0.05;
        for (int c = 0; c < speakers; ++c)
            if (recorder.level(tone, 0.1, c) > level)
                level = recorder.level(tone, 0.1, loudest = c);
        heard << loudest;
    }
    return heard;
}

// Whether a thread of this process waits to read at least `bytes` of a file
// (strace holds it there, as a slow disk would): a decoder stuck on it.
bool stuckInRead(unsigned long long bytes) {
    for (const QString& task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file("/proc/self/task/" + task + "/syscall");
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = file.readAll().trimmed().split(' ');
        if (fields.size() > 3 && fields[0].toLong() == SYS_pread64 &&
            fields[3].toULongLong(nullptr, 0) >= bytes)
            return true;
    }
    return false;
}

// Polls until the condition holds, up to a generous limit: whether it did.
template <typename Condition> bool within(int ms, Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::usleep(500);
    }
    return true;
}

// The objects of a pactl listing ("Sink #3", "Sink Input #7"), each one's
// figures and properties by name; "#" is its index.
QList<QHash<QString, QString>> reported(const QByteArray& listing) {
    QList<QHash<QString, QString>> objects;
    for (const QByteArray& raw : listing.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith("Sink #") || line.startsWith("Sink Input #")) {
            objects.append({{"#", line.section('#', 1)}});
            continue;
        }
        // "Name: value", or a property's "name = "value"".
        const qsizetype equals = line.indexOf(" = "), colon = line.indexOf(':');
        const bool property = equals > 0 && (colon < 0 || equals < colon);
        const qsizetype at = property ? equals : colon;
        const QString name = line.left(at);
        if (!objects.isEmpty() && at > 0 && !objects.last().contains(name))
            objects.last().insert(name, line.mid(at + (property ? 3 : 1)).trimmed().remove('"'));
    }
    return objects;
}

// The first number in a figure ("14988 usec", "Latency: 2950 usec, configured
// 5012 usec" gives the one after `after`), in milliseconds.
double milliseconds(const QString& figure, const QString& after = QString()) {
    const QString from = after.isEmpty() ? figure : figure.section(after, 1);
    return from.trimmed().section(' ', 0, 0).toDouble() / 1000;
}

// Whether every thread of this process but the calling one sleeps (waits
// for work, or for the server).
bool othersAsleep() {
    const pid_t self = gettid();
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (task.toInt() != self && !threadAsleep(task.toInt()))
            return false;
    return true;
}

// How much more memory in use many clicks may leave: less than two clips' rings.
constexpr long long FlatBytes = 1024 * 1024;

// The bytes in use once the other threads have let go of what they held:
// the same, with all of them asleep, twice in a row. The least such figure
// within a generous limit, ending at the first below `enough`, as what the
// server has not yet taken of the clicks' sound goes too; -1 if none.
long long settledBytes(long long enough) {
    QElapsedTimer timer;
    timer.start();
    long long last = -1, least = -1;
    while (timer.elapsed() < 30000) {
        const long long now = othersAsleep() ? allocatedBytes() : -1;
        if (now >= 0 && now == last) {
            least = least < 0 ? now : std::min(least, now);
            if (least < enough)
                break;
        }
        last = now;
        QThread::msleep(10);
    }
    return least;
}

// Whether a descriptor of this process is open on the file at path.
bool openHere(const QString& path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd :
         QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target)
            return true;
    return false;
}

// The child mode of clicksLeaveMemoryFlat(): clicks paced on the file's
// opens, which inotify reports (an open of the next click and a close of
// the one before it may come as one event each, never as none).
int clickMemory(const QString& path) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, QFile::encodeName(path), IN_OPEN | IN_CLOSE) < 0) {
        std::printf("no inotify\n");
        return 1;
    }
    int opens = 0;
    // Reads the events until the condition holds; false after a minute of none.
    const auto until = [&](auto condition) {
        while (!condition()) {
            pollfd events{watch, POLLIN, 0};
            alignas(inotify_event) char buffer[4096];
            if (poll(&events, 1, 60000) <= 0)
                return false;
            const ssize_t bytes = read(watch, buffer, sizeof buffer);
            for (ssize_t at = 0; at < bytes;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opens += (event->mask & IN_OPEN) != 0;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return true;
    };
    PulseSoundPlayer player;
    const auto click = [&](int times) {
        for (int n = 0; n < times; ++n) {
            const int before = opens;
            player.play(path);
            if (!until([&] { return opens > before; }))
                return false;
        }
        player.play(QString());
        return until([&] { return !openHere(path); });
    };
    if (!click(100)) {
        std::printf("the first clicks did not open the clip\n");
        return 1;
    }
    const long long before = settledBytes(std::numeric_limits<long long>::max());
    if (!click(600)) {
        std::printf("the later clicks did not open the clip\n");
        return 1;
    }
    const long long after = settledBytes(before + FlatBytes);
    if (before < 0 || after < 0) {
        std::printf("the decoders never fell idle\n");
        return 1;
    }
    std::printf("%lld\n", after - before);
    return 0;
}

// Points players made meanwhile at a socket of a server that is not there
// yet; the shared server's address comes back with the end of the scope.
class PrivateServerAddress {
public:
    PrivateServerAddress() : saved_(qgetenv("PULSE_SERVER")) {
        qputenv("PULSE_SERVER", ("unix:" + socket()).toUtf8());
    }
    ~PrivateServerAddress() { qputenv("PULSE_SERVER", saved_); }
    QString socket() const { return dir_.filePath("pulse.sock"); }

private:
    QTemporaryDir dir_;
    QByteArray saved_;
};

} // namespace

class tst_PulseSoundPlayer : public QObject {
    Q_OBJECT

    // Starts this program in a child mode (mode set to value) under strace,
    // whose injection (a delay) applies to every read of the clip at path; in
    // a group of its own, so one kill takes strace and the child together.
    static void startWithSlowReads(QProcess& child, const char* mode, const QString& value,
                                   const QString& path, const QString& injection) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(mode, value);
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0"); // not traced
        child.setProcessEnvironment(env);
        child.setChildProcessModifier([] { setsid(); });
        child.start("strace",
                    {"-f", "-qq", "-o", "/dev/null", "-P", path, "-e", "trace=read,pread64,readv",
                     "-e", "inject=read,pread64,readv:" + injection,
                     QCoreApplication::applicationFilePath()});
    }

    // Ends such a child, strace and all, with the scope.
    // The group is the one strace leads, taken at the start: once strace is
    // gone, the child has no id, and a kill of group 0 would be this one's.
    static auto killedAtTheEnd(QProcess& child) {
        const pid_t group = pid_t(child.processId());
        return qScopeGuard([&child, group] {
            if (group > 0)
                ::kill(-group, SIGKILL);
            child.waitForFinished(5000);
        });
    }

    // Which read of the clip at path (1 for the first), as strace counts the
    // reads of this program in a child mode that plays it, is the first of
    // at least `bytes`; 0 where none came. The walk over a clip's chunks
    // takes more reads or fewer with the version of libsndfile.
    static int firstReadOfAtLeast(const QString& path, qint64 bytes) {
        QTemporaryDir dir;
        const QString log = dir.filePath("reads");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VEXAPHONE_PLAY_AND_WAIT", path);
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0"); // killed
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setChildProcessModifier([] { setsid(); });
        child.start("strace",
                    {"-f", "-qq", "-s", "0", "-o", log, "-P", path, "-e",
                     "trace=read,pread64,readv", QCoreApplication::applicationFilePath()});
        if (!child.waitForStarted(5000))
            return 0;
        const auto stop = killedAtTheEnd(child);
        // "123 pread64(7, ""..., 440, 44) = 440": the size asked for.
        static const QRegularExpression read(R"(\b(?:pread64|read)\(\d+, ""(?:\.\.\.)?, (\d+))");
        int found = 0;
        const bool seen = QTest::qWaitFor(
            [&] {
                QFile file(log);
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                int n = 0;
                for (const QByteArray& line : file.readAll().split('\n')) {
                    const QRegularExpressionMatch match = read.match(QString::fromUtf8(line));
                    if (!match.hasMatch())
                        continue;
                    ++n;
                    if (match.captured(1).toLongLong() >= bytes)
                        return (found = n) > 0;
                }
                return false;
            },
            Soon);
        return seen ? found : 0;
    }

    QTemporaryDir clips_;
    std::unique_ptr<PulseServer> server_;
    std::unique_ptr<MonitorRecorder> recorder_;
    QStringList sinks_; // the sinks tests made, each once in the run
    std::unique_ptr<PulseSoundPlayer> player_;

    QString tone(const QString& name, double frequency, double seconds,
                 int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, int rate = 44100, int channels = 1,
                 double amplitude = 0.5) {
        const QString path = clips_.filePath(name);
        if (!writeTone(path, frequency, seconds, format, rate, channels, amplitude))
            qFatal("could not write %s", qPrintable(path));
        return path;
    }

    // Records the monitor of a sink of this channel map (made once in the run)
    // and makes it the default sink; false where it could not.
    bool onSink(const QString& name, const QString& map, std::unique_ptr<MonitorRecorder>& recorder,
                const QString& format = QString()) {
        if (!sinks_.contains(name) && !server_->addSink(name, map, format))
            return false;
        sinks_ << name;
        recorder = std::make_unique<MonitorRecorder>(*server_, name, map);
        return recorder->started() && QTest::qWaitFor([&] { return recorder->flowing(); }, Soon) &&
               server_->setDefaultSink(name);
    }

    // Plays a clip on the recorder's sink and gives the loudest each
    // channel's tone is (channel c sounds tones[c]) in a short stretch of a
    // second of it, from when all are heard: every block played in that
    // second counts, and a server that plays in bursts on a loaded machine
    // (PipeWire 1.4 does) lowers none of it, as it lowers an average. Then
    // waits for silence, so that the next clip's tones are its own. Empty
    // where a tone was not heard.
    static QList<double> loudestOfEach(PulseSoundPlayer& player, const MonitorRecorder& recorder,
                                       const QString& clip, const std::vector<double>& tones) {
        player.play(clip);
        const auto allHeard = [&] {
            for (int c = 0; c < int(tones.size()); ++c)
                if (recorder.loudestStretch(tones[std::size_t(c)], 0.1, 0.02, c) < 0.05)
                    return false;
            return true;
        };
        if (!QTest::qWaitFor(allHeard, Soon))
            return {};
        const std::size_t heard = recorder.frames();
        if (!QTest::qWaitFor([&] { return recorder.frames() > heard + MonitorRecorder::Rate; },
                             Soon))
            return {};
        QList<double> loudest;
        for (int c = 0; c < int(tones.size()); ++c)
            loudest << recorder.loudestSince(tones[std::size_t(c)], heard, c);
        player.play(QString());
        if (!QTest::qWaitFor([&] { return recorder.silent(); }, Soon))
            return {};
        return loudest;
    }

private slots:
    void initTestCase() {
        server_ = std::make_unique<PulseServer>();
        QVERIFY2(server_->start(),
                 qPrintable("the test's own " + PulseServer::name() + " did not start"));
        qputenv("PULSE_SERVER", server_->address().toUtf8());
        recorder_ = std::make_unique<MonitorRecorder>(*server_);
        QVERIFY(recorder_->started());
        // An idle null sink delivers its monitor in large blocks: wait for the first.
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->flowing(), Soon);
    }

    // A player of its own for each test, so that none depends on what ran before it.
    void init() { player_ = std::make_unique<PulseSoundPlayer>(); }

    void cleanup() {
        player_.reset();
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
    }

    void cleanupTestCase() {
        recorder_.reset();
        server_.reset();
    }

    void toneIsHeard() {
        player_->play(tone("a440.wav", 440, 2));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(440), Soon);
    }

    // Playing the same clip again starts it over; the sound is not queued.
    void newPlayReplacesTheOldSound() {
        player_->play(tone("long440.wav", 440, 20));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(440), Soon);
        player_->play(tone("b880.wav", 880, 20));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(880) && recorder_->level(440) < 0.005, Soon);
        player_->play(tone("long440.wav", 440, 20));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(440) && recorder_->level(880) < 0.005, Soon);
    }

    void encodings_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("8-bit PCM") << (SF_FORMAT_WAV | SF_FORMAT_PCM_U8) << 22050 << 1;
        QTest::newRow("16-bit PCM stereo") << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 48000 << 2;
        QTest::newRow("24-bit PCM") << (SF_FORMAT_WAV | SF_FORMAT_PCM_24) << 96000 << 1;
        QTest::newRow("32-bit PCM") << (SF_FORMAT_WAV | SF_FORMAT_PCM_32) << 44100 << 1;
        QTest::newRow("float") << (SF_FORMAT_WAV | SF_FORMAT_FLOAT) << 44100 << 1;
        QTest::newRow("double") << (SF_FORMAT_WAV | SF_FORMAT_DOUBLE) << 44100 << 1;
        QTest::newRow("mu-law") << (SF_FORMAT_WAV | SF_FORMAT_ULAW) << 8000 << 1;
        QTest::newRow("A-law") << (SF_FORMAT_WAV | SF_FORMAT_ALAW) << 8000 << 1;
        QTest::newRow("IMA ADPCM") << (SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM) << 22050 << 1;
        QTest::newRow("MS ADPCM") << (SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM) << 22050 << 1;
        QTest::newRow("GSM 6.10") << (SF_FORMAT_WAV | SF_FORMAT_GSM610) << 8000 << 1;
        QTest::newRow("WAVE_FORMAT_EXTENSIBLE 6 channels")
            << (SF_FORMAT_WAVEX | SF_FORMAT_PCM_16) << 48000 << 6;
        QTest::newRow("RF64") << (SF_FORMAT_RF64 | SF_FORMAT_PCM_16) << 48000 << 1;
        QTest::newRow("96 kHz, 8 channels") << (SF_FORMAT_WAVEX | SF_FORMAT_PCM_16) << 96000 << 8;
        QTest::newRow("the most channels, 32")
            << (SF_FORMAT_WAVEX | SF_FORMAT_PCM_16) << 48000 << 32;
        QTest::newRow("the highest rate, 384 kHz")
            << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 384000 << 2;
        QTest::newRow("both limits at once")
            << (SF_FORMAT_WAVEX | SF_FORMAT_PCM_16) << 384000 << 32;
    }
    void encodings() {
        QFETCH(int, format);
        QFETCH(int, rate);
        QFETCH(int, channels);
        // A frequency of its own for each row, so a sound left over from the
        // row before cannot pass for this one.
        const double frequency = 300 + 37 * QTest::currentDataTag()[0] % 900;
        player_->play(
            tone(QStringLiteral("enc-%1.wav").arg(format), frequency, 3, format, rate, channels));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(frequency), Soon);
    }

    // Each channel of a clip reaches the speaker of its place in its channel
    // mask, or where it has none in the wave order (front left, front right,
    // centre, LFE, rear left, rear right, and so on), on a 7.1 sink: at the
    // start of the clip, and after going round the ring several times, where
    // a frame split over the ring's end would turn the channels. Each row's
    // clip follows one of the same sample format in the wave order, whose
    // stream the player reuses only where the maps agree.
    void channelsLandWhereTheyBelong_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("rate");
        QTest::addColumn<QList<int>>("speakers"); // of the sink below, one a channel
        const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        const int wavex = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
        QList<int> inOrder;
        for (int n = 1; n <= 8; ++n) {
            inOrder << n - 1;
            if (n >= 3)
                QTest::addRow("%d channels", n) << wav << 48000 << inOrder;
            // libsndfile writes quadraphony's mask for 4, none for 5, 5.1's for 6.
            if (n == 4)
                QTest::newRow("a mask of the four corners") << wavex << 48000 << QList{0, 1, 4, 5};
            if (n == 5)
                QTest::newRow("a mask of none, 5 channels") << wavex << 48000 << inOrder;
            if (n == 6)
                QTest::newRow("a mask of 5.1") << wavex << 48000 << inOrder;
        }
        QTest::newRow("8 channels at 96 kHz") << wav << 96000 << inOrder;
    }
    void channelsLandWhereTheyBelong() {
        QFETCH(int, format);
        QFETCH(int, rate);
        QFETCH(QList<int>, speakers);
        const int channels = int(speakers.size());
        const QString map = "front-left,front-right,front-center,lfe,rear-left,rear-right,"
                            "front-left-of-center,front-right-of-center";
        // For this row only: a recorder keeps all it has heard.
        std::unique_ptr<MonitorRecorder> recorder;
        QVERIFY(onSink("surround", map, recorder));
        const MonitorRecorder& surround = *recorder;
        const auto back = qScopeGuard([this] { server_->setDefaultSink("test"); });
        PulseSoundPlayer player;
        const QString before = clips_.filePath("wave-order.wav");
        QVERIFY(writeChannelTones(before, std::vector<double>(std::size_t(channels), 2500), 5,
                                  SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate));
        player.play(before);
        QTRY_VERIFY_WITH_TIMEOUT(surround.hears(2500), Soon);

        std::vector<double> tones;
        for (int c = 0; c < channels; ++c)
            tones.push_back(350 + 170 * c);
        const QString path = clips_.filePath("channels.wav");
        QVERIFY(writeChannelTones(path, tones, 5, format, rate));
        player.play(path);
        // Where each tone is heard: which speaker carries it loudest.
        const auto heardOn = [&] { return loudestSpeakers(surround, tones, 8); };
        QTRY_COMPARE_WITH_TIMEOUT(heardOn(), speakers, Soon);
        // Past where the ring has wrapped, at 0.9 s of 3 channels: 1.5 s of
        // sound recorded since. A stall of the test, the player or the
        // recorder puts a gap in a window, which can cancel one tone in it,
        // so the check waits for a whole window; a turn stays to the clip's
        // end, after which no speaker carries a tone: the clip bounds the wait.
        const std::size_t wrapped = surround.frames() + std::size_t(1.5 * MonitorRecorder::Rate);
        QTRY_VERIFY_WITH_TIMEOUT(surround.frames() > wrapped, Soon);
        QTRY_COMPARE_WITH_TIMEOUT(heardOn(), speakers, Soon);
    }

    // On a sink of all 18 speakers that a clip's mask can name (in the wave
    // order): a 7.1 clip's sides reach the side speakers, not the rear ones;
    // the 18 channels of a clip without a mask reach the 18 speakers in that
    // order; and an ambisonic clip, whose channels name no speaker, the
    // first speakers of it.
    void everySpeakerIsReached_data() {
        using namespace WaveBytes;
        QTest::addColumn<QByteArray>("format");   // the format chunk's body
        QTest::addColumn<QList<int>>("speakers"); // of the sink below, one a channel
        const QByteArray pcmGuid = QByteArray::fromHex("0100000000001000800000aa00389b71");
        const QByteArray ambisonicGuid = QByteArray::fromHex("010000002107d3118644c8c1ca000000");
        const auto extensible = [](quint16 channels, quint32 mask, const QByteArray& guid) {
            return QByteArray(le16(0xFFFE) + le16(channels) + le32(48000) +
                              le32(48000 * 2 * channels) + le16(quint16(2 * channels)) + le16(16) +
                              le16(22) + le16(16) + le32(mask) + guid);
        };
        // Front left, right and centre, LFE, back left and right, then the sides.
        QTest::newRow("7.1") << extensible(8, 0x63F, pcmGuid) << QList{0, 1, 2, 3, 4, 5, 9, 10};
        QList<int> inOrder;
        for (int c = 0; c < 18; ++c)
            inOrder << c;
        QTest::newRow("18 channels without a mask")
            << QByteArray(le16(1) + le16(18) + le32(48000) + le32(48000 * 36) + le16(36) + le16(16))
            << inOrder;
        QTest::newRow("first-order ambisonics")
            << extensible(4, 0, ambisonicGuid) << QList{0, 1, 2, 3};
    }
    void everySpeakerIsReached() {
        QFETCH(QByteArray, format);
        QFETCH(QList<int>, speakers);
        const QString map = "front-left,front-right,front-center,lfe,rear-left,rear-right,"
                            "front-left-of-center,front-right-of-center,rear-center,side-left,"
                            "side-right,top-center,top-front-left,top-front-center,"
                            "top-front-right,top-rear-left,top-rear-center,top-rear-right";
        std::unique_ptr<MonitorRecorder> every;
        QVERIFY(onSink("every", map, every));
        const auto back = qScopeGuard([this] { server_->setDefaultSink("test"); });
        // A tone of its own on each channel, for 5 s.
        const int channels = int(speakers.size());
        std::vector<double> tones;
        for (int c = 0; c < channels; ++c)
            tones.push_back(350 + 170 * c);
        QByteArray samples;
        for (int frame = 0; frame < 5 * 48000; ++frame)
            for (double tone : tones)
                samples += WaveBytes::le16(quint16(qint16(32767 * sine(0.3, tone, frame, 48000))));
        const QString path = clips_.filePath("every-speaker.wav");
        QFile file(path);
        const QByteArray bytes =
            WaveBytes::riff(WaveBytes::chunk("fmt ", format) + WaveBytes::chunk("data", samples));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        PulseSoundPlayer player;
        player.play(path);
        QTRY_COMPARE_WITH_TIMEOUT(loudestSpeakers(*every, tones, 18), speakers, Soon);
    }

    // The stream's buffer, as the server's own introspection reports it, is
    // the 20 ms the player asks for, with the latency adjusted: the server
    // splits them between the sink's latency (or the quantum PipeWire runs
    // the stream at) and the target length of the stream's own buffer, a few
    // milliseconds and the rest. Without the adjustment the whole 20 ms is the
    // stream's buffer, on top of the sink's own latency. On a sink that no
    // recorder listens to, whose latency a recorder's request would set.
    // PulseAudio reports how full the buffer is, which is its target length
    // at most, and so the fullest of several reports counts.
    void bufferIsTwentyMilliseconds() {
        if (!sinks_.contains("quiet")) // a sink no recorder listens to
            QVERIFY(server_->addSink("quiet", "mono"));
        sinks_ << "quiet";
        QVERIFY(server_->setDefaultSink("quiet"));
        const auto back = qScopeGuard([this] { server_->setDefaultSink("test"); });
        PulseSoundPlayer player;
        player.play(tone("buffer.wav", 440, 30, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2));
        int reports = 0;
        double latency = 0, buffer = 0; // ms, of the fullest report
        const auto report = [&] {
            double sinkLatency = 0, inBuffer = 0;
            QString quiet;
            for (const auto& sink : reported(server_->list("sinks")))
                if (sink.value("Name") == "quiet") {
                    quiet = sink.value("#");
                    sinkLatency = milliseconds(sink.value("Latency"), "configured");
                }
            for (const auto& input : reported(server_->list("sink-inputs"))) {
                if (input.value("Sink") != quiet || input.value("Corked") != "no")
                    continue;
                inBuffer = milliseconds(input.value("Buffer Latency"));
                // PipeWire's pulse server reports neither: the buffer it
                // keeps for the stream and the quantum it asked for are
                // among the stream's properties. 32-bit float stereo.
                const QString tlength = input.value("pulse.attr.tlength");
                const QStringList quantum = input.value("node.latency").split('/');
                if (inBuffer == 0 && !tlength.isEmpty())
                    inBuffer = tlength.toDouble() / (4 * 2) / 44100 * 1000;
                if (sinkLatency == 0 && quantum.size() == 2 && quantum[1].toDouble() > 0)
                    sinkLatency = quantum[0].toDouble() / quantum[1].toDouble() * 1000;
            }
            if (inBuffer > 0 && sinkLatency > 0) {
                ++reports;
                if (inBuffer + sinkLatency > buffer + latency)
                    std::tie(buffer, latency) = std::pair(inBuffer, sinkLatency);
            }
            return reports >= 5 && buffer + latency > 18;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(
            report(),
            qPrintable(QString("%1 reports, at most %2 ms").arg(reports).arg(buffer + latency)),
            Soon);
        const QString figures =
            QString("%1 ms of buffer, %2 ms of latency").arg(buffer).arg(latency);
        QVERIFY2(buffer + latency < 22, qPrintable(figures));
        QVERIFY2(latency > 2 && latency < 8, qPrintable(figures));
    }

    // Floats past full scale play as a full-scale tone, not as wrapped noise:
    // about as loud as the same clip at full scale, played beside it.
    void loudFloatIsClamped() {
        const int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        const QList<double> full = loudestOfEach(
            *player_, *recorder_, tone("full.wav", 523, 3, format, 48000, 1, 1.0), {523});
        const QList<double> loud = loudestOfEach(
            *player_, *recorder_, tone("loud.wav", 523, 3, format, 48000, 1, 4.0), {523});
        QVERIFY(!full.isEmpty() && !loud.isEmpty());
        QVERIFY2(loud[0] > 0.8 * full[0],
                 qPrintable(QString("%1 at four times full scale, %2 at full scale")
                                .arg(loud[0])
                                .arg(full[0])));
    }

    // Every channel of a float clip past full scale is held to full scale,
    // which a sink turned down to a quarter then plays at a quarter: as loud
    // as the same clip at full scale, played beside it on the same sink,
    // where a channel let through at four times full scale would come out
    // four times as loud. (A clipped sine's tone is a quarter louder than the
    // sine's.) The sink mixes floats, so the server holds nothing to full
    // scale before the volume applies; its monitor's 16 bits do after it.
    void loudFloatIsClampedOnEveryChannel() {
        const QString map = "front-left,front-right,rear-left,rear-right";
        std::unique_ptr<MonitorRecorder> recorder;
        QVERIFY(onSink("float", map, recorder, "float32le") &&
                server_->setSinkVolume("float", 0.25));
        const auto back = qScopeGuard([this] { server_->setDefaultSink("test"); });
        const std::vector<double> tones = {523, 659, 784, 988};
        const int format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
        const QString fullPath = clips_.filePath("full-channels.wav");
        const QString loudPath = clips_.filePath("loud-channels.wav");
        QVERIFY(writeChannelTones(fullPath, tones, 5, format, 48000, 1.0));
        QVERIFY(writeChannelTones(loudPath, tones, 5, format, 48000, 4.0));
        PulseSoundPlayer player;
        const QList<double> full = loudestOfEach(player, *recorder, fullPath, tones);
        const QList<double> loud = loudestOfEach(player, *recorder, loudPath, tones);
        QVERIFY(!full.isEmpty() && !loud.isEmpty());
        for (int c = 0; c < int(tones.size()); ++c)
            QVERIFY2(loud[c] > 0.6 * full[c] && loud[c] < 2 * full[c],
                     qPrintable(QString("channel %1 at %2, at %3 from a clip at full scale")
                                    .arg(c)
                                    .arg(loud[c])
                                    .arg(full[c])));
    }

    void unplayableInputStopsTheSound_data() {
        QTest::addColumn<QByteArray>("contents"); // null: no file at all
        QTest::addColumn<QString>("pathKind");
        QTest::newRow("empty path") << QByteArray() << "empty";
        QTest::newRow("missing file") << QByteArray() << "missing";
        QTest::newRow("a directory") << QByteArray() << "directory";
        QRandomGenerator generator = fixedRandom(8192u, "random bytes");
        QByteArray random(8192, 0);
        for (char& c : random)
            c = char(generator.bounded(256));
        QTest::newRow("random bytes") << random << "file";
        QTest::newRow("header only, no data")
            << QByteArray("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0", 20) << "file";
        QByteArray badHeader("RIFF\xff\xff\xff\xffWAVEfmt \x10\0\0\0\x01\0\0\0\0\0\0\0", 28);
        QTest::newRow("zero channels, corrupt header") << badHeader + random << "file";
    }
    void unplayableInputStopsTheSound() {
        QFETCH(QByteArray, contents);
        QFETCH(QString, pathKind);
        player_->play(tone("before.wav", 660, 20));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(660), Soon);

        QString path;
        if (pathKind == "missing")
            path = clips_.filePath("no-such.wav");
        else if (pathKind == "directory")
            path = clips_.path();
        else if (pathKind == "file") {
            path = clips_.filePath("bad.wav");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(contents) == contents.size());
        }
        player_->play(path);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
    }

    // A clip that has played to its end leaves the player ready: the same
    // clip, and one of another format, are heard again.
    void playsAgainAfterTheClipEnded() {
        const QString shortClip = tone("short.wav", 610, 0.3);
        const QString other =
            tone("other.wav", 770, 0.3, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2);
        for (const QString& clip : {shortClip, shortClip, other, shortClip}) {
            player_->play(clip);
            const double frequency = clip == other ? 770 : 610;
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(frequency), Soon);
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
        }
    }

    // A clip cut short by the next click must not end that next clip when its
    // own end comes: the long clip is still heard after the short one's end.
    void anEndedClipDoesNotEndTheNext() {
        const QString blip = tone("blip.wav", 1500, 0.05);
        const QString longer = tone("longer.wav", 680, 10);
        for (int round = 0; round < 5; ++round) {
            player_->play(blip);
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(1500), Soon);
            player_->play(longer);
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(680), Soon);
            // 0.3 s of the sink's sound later, past the blip's end, in the
            // latest 0.2 s of it.
            const std::size_t heard = recorder_->frames();
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->frames() > heard + MonitorRecorder::Rate * 3 / 10,
                                     Soon);
            QVERIFY(recorder_->loudestStretch(680, 0.2) > 0.05);
        }
    }

    // Interrupted clips give back what they held: no file descriptor or thread
    // is left behind after hundreds of clicks, and the next click is heard.
    void interruptedClipsLeaveNothing() {
        const QString clip = tone("many.wav", 540, 5);
        auto openFiles = [] {
            return QDir("/proc/self/fd")
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                .size();
        };
        auto threads = [] {
            return QDir("/proc/self/task")
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                .size();
        };
        auto files = [] {
            QStringList targets;
            for (const QFileInfo& fd :
                 QDir("/proc/self/fd")
                     .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
                targets << fd.symLinkTarget();
            return targets.join(' ');
        };
        // The threads by name, so that a failure tells whose they are.
        auto threadNames = [] {
            QStringList names;
            for (const QString& task :
                 QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                QFile comm("/proc/self/task/" + task + "/comm");
                names << QString::fromUtf8(comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed()
                                                                          : QByteArray("?"));
            }
            return names.join(',');
        };
        player_->play(clip);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(540), Soon);
        QTest::qWait(300); // the decoders started for it are idle
        const qsizetype filesBefore = openFiles(), threadsBefore = threads();
        const QString listBefore = files();
        const QString threadsListed = threadNames();
        for (int n = 0; n < 300; ++n)
            player_->play(clip);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(540), Soon);
        player_->play(clip);
        const QString clipFile = QFileInfo(clip).canonicalFilePath();
        auto clipsOpen = [&] { return files().split(' ').count(clipFile); };
        // Up to the decoders' bound may have started meanwhile, and the last
        // click's decoder may still hold its clip; nothing more. Nine more
        // descriptors that were no clip's (pipes and eventfds) were once still
        // open at the wait's end, on two cores busy with the rest of the
        // suite; a leak of the clicks' would be hundreds.
        QTRY_VERIFY2_WITH_TIMEOUT(clipsOpen() <= 1 && openFiles() <= filesBefore + 16 &&
                                      threads() <= threadsBefore + 4,
                                  qPrintable(QString("%1 threads (%2), were %3 (%4); files %5, "
                                                     "were %6")
                                                 .arg(threads())
                                                 .arg(threadNames())
                                                 .arg(threadsBefore)
                                                 .arg(threadsListed, files(), listBefore)),
                                  4 * Soon);
    }

    // Clicks on an empty slot or an unplayable file before anything has played
    // do nothing, and the first real clip after them is heard.
    void nothingPlayedYet() {
        PulseSoundPlayer player;
        player.play(QString());
        player.play(clips_.filePath("missing.wav"));
        player.play(clips_.path());
        player.play(tone("first.wav", 820, 3));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(820), Soon);
    }

    // One stream on the server however many clips and formats played, and
    // none once the player is gone. Clips of one format and map play on the
    // same stream, held between them, which spares a round trip to the
    // server at each click; a clip of another format gets a new one.
    void oneStreamOnTheServer() {
        const QStringList others = server_->playbackStreams(); // the other players' streams
        auto player = std::make_unique<PulseSoundPlayer>();
        const auto ours = [&] {
            QStringList streams = server_->playbackStreams();
            for (const QString& other : others)
                streams.removeOne(other);
            return streams;
        };
        player->play(tone("s1.wav", 450, 3));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(450), Soon);
        QTRY_COMPARE(ours().size(), 1);
        const QStringList first = ours();
        player->play(tone("s1-again.wav", 620, 3));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(620), Soon);
        QCOMPARE(ours(), first);
        player->play(tone("s2.wav", 900, 3, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(900), Soon);
        QTRY_COMPARE(ours().size(), 1);
        QVERIFY(ours() != first);
        player.reset();
        QTRY_COMPARE(ours(), QStringList());
    }

    // The sound server goes away and comes back on the same socket: the first
    // click after its return is heard.
    void serverComesBack() {
        const PrivateServerAddress address;
        const QString socket = address.socket();
        PulseSoundPlayer player;
        const QString clip = tone("back.wav", 720, 5);
        for (int round = 0; round < 2; ++round) {
            PulseServer server(socket);
            QVERIFY(server.start());
            MonitorRecorder recorder(server);
            QVERIFY(recorder.started());
            QTRY_VERIFY_WITH_TIMEOUT(recorder.flowing(), Soon);
            player.play(clip);
            QTRY_VERIFY_WITH_TIMEOUT(recorder.hears(720), Soon);
        }
    }

    // A clip whose tail is damaged plays the audio before the damage.
    void damagedTailStillPlays() {
        const QString path = clips_.filePath("damaged-tail.wav");
        QFile f(path);
        const QByteArray bytes = WaveBytes::toneWithBrokenListTail(950, 3);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        f.close();
        player_->play(path);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(950), Soon);
    }

    // A clip on a disk that takes 30 s for each read (strace delays every read
    // of that one file) holds neither the caller nor the next click: in a child
    // process, both play() calls return, and the second, local clip, clicked
    // once the first one's decoder waits in its read, is heard while it still
    // waits: a new decoder takes it.
    void slowDiskHoldsNothing() {
        const QString slow = tone("slow.wav", 500, 5);
        const QString fast = tone("fast.wav", 1250, 5);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startWithSlowReads(child, "VEXAPHONE_PLAY_SLOW_THEN_FAST", slow + "\n" + fast, slow,
                           "delay_enter=30000000");
        QVERIFY2(child.waitForStarted(5000), "strace is needed for this test");
        auto stop = killedAtTheEnd(child);
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("both returned"),
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(1250), Soon);
        stop.dismiss();
        ::kill(-pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(5000));
    }

    // A click cut short while its decoder waits on a slow disk, in the
    // audio (strace holds the clip's reads from its first of the audio, past
    // the walk over its chunks), never takes the stream from the clip
    // clicked next, of another format, when the read is over: the next clip
    // goes on, on the same stream, as it was (its samples on the first
    // clip's stream would sound an octave low, at 698 Hz). The read is let
    // go once the next clip plays on its stream: strace is killed, which
    // lets the child run on with its reads no longer held, so the child
    // says what follows in a file rather than through strace.
    void cancelledDecoderLeavesTheStream() {
        const QString slow = tone("cancelled.wav", 698, 5, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050);
        const QString next = tone("next.wav", 1397, 30);
        const int audio = firstReadOfAtLeast(slow, 64);
        QVERIFY2(audio > 0, "strace is needed for this test");
        const QString saidPath = clips_.filePath("cancelled-said.txt");
        QFile::remove(saidPath);
        QProcess child;
        child.setStandardOutputFile(saidPath);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startWithSlowReads(child, "VEXAPHONE_PLAY_SLOW_THEN_FAST", slow + "\n" + next + "\n64",
                           slow, QString("delay_enter=120000000:when=%1+").arg(audio));
        QVERIFY2(child.waitForStarted(5000), "strace is needed for this test");
        const pid_t tracer = pid_t(child.processId());
        const auto stop = killedAtTheEnd(child);
        const auto said = [&] {
            QFile file(saidPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(said().contains("both returned"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(1397), Soon);
        QTRY_COMPARE_WITH_TIMEOUT(server_->playbackStreams().size(), 1, Soon);
        const QStringList stream = server_->playbackStreams();
        QVERIFY2(!said().contains("read over"), "the slow read was over too soon");
        QCOMPARE(::kill(tracer, SIGKILL), 0); // strace alone: the read goes on
        QTRY_VERIFY_WITH_TIMEOUT(said().contains("read over"), 60000);
        const std::size_t returned = recorder_->frames();
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->frames() > returned + 2 * MonitorRecorder::Rate, Soon);
        QCOMPARE(server_->playbackStreams(), stream);
        QVERIFY2(recorder_->levelSince(698, returned) < 0.005,
                 qPrintable(QString::number(recorder_->levelSince(698, returned))));
        QVERIFY(recorder_->loudestStretch(1397, 0.5) > 0.05); // still on
    }

    // Two thousand clicks on a clip whose every read takes 30 s (strace's
    // delay injection, in a child process) leave a handful of decoding
    // threads, not one a click, and a bounded address space; and the player
    // goes at once, though its decoders still wait, so the process can end.
    void slowDiskClickStormIsBounded() {
        const QString slow = tone("storm.wav", 500, 1);
        QProcess child;
        startWithSlowReads(child, "VEXAPHONE_CLICK_STORM", slow, slow, "delay_enter=30000000");
        QVERIFY2(child.waitForStarted(5000), "strace is needed for this test");
        // strace itself holds the delayed threads until their delays are
        // over, so the player's end is what is looked for, not strace's.
        QByteArray said;
        const bool destroyed = QTest::qWaitFor(
            [&] { return (said += child.readAllStandardOutput()).contains("destroyed"); }, 15000);
        ::kill(-pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(5000));
        QVERIFY2(destroyed, said.constData());
        const QList<QByteArray> figures = said.split('\n').first().split(' ');
        QCOMPARE(figures.size(), 2);
        // The test's own main thread, the sound server's loop and the decoders.
        QVERIFY2(figures[0].toInt() <= 2 + 4, said.constData());
        // A few threads' stacks and allocator arenas; one a click was 25 GB.
        QVERIFY2(figures[1].toLong() < 1024 * 1024, said.constData()); // KiB
    }

    // A player that goes while its clip plays, with no decoder stuck, ends
    // at once, far sooner than the half second its decoders give one stuck
    // on a disk, and leaves no thread behind.
    void endsAtOnceWithNothingStuck() {
        const long before = processStatus("Threads:");
        const QString clip = tone("ending.wav", 930, 20);
        // The quickest of three ends: a core taken by the rest of the suite may
        // hold up one of them, but a player that waits out its threads' bound
        // (half a second) takes that long every time.
        QElapsedTimer timer;
        qint64 quickest = std::numeric_limits<qint64>::max();
        for (int attempt = 0; attempt < 3 && quickest >= 400; ++attempt) {
            {
                PulseSoundPlayer player;
                player.play(clip);
                QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(930), Soon);
                timer.start();
            }
            quickest = std::min(quickest, timer.elapsed());
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
        }
        QVERIFY2(quickest < 400, qPrintable(QString("%1 ms").arg(quickest)));
        QTRY_VERIFY_WITH_TIMEOUT(processStatus("Threads:") <= before, Soon);
    }

    // Each click gives back what its decoder held: in a child process, 600
    // clicks on one clip, each given once the click before has opened it,
    // leave the memory in use as it was after the first 100 (allocated
    // bytes, as the allocator, or the sanitizers' own, counts them).
    void clicksLeaveMemoryFlat() {
        const QString clip = tone("memory.wav", 470, 3);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VEXAPHONE_CLICK_MEMORY", clip);
        // A server of its own, which the clicks' sound keeps busy a while:
        // PulseAudio also where the other tests play on PipeWire, whose pulse
        // server, that busy on a loaded machine, holds back the player's
        // sound for longer than any limit, which blurs what it holds.
        PulseServer own;
        own.choosePulseAudio();
        QVERIFY(own.start());
        env.insert("PULSE_SERVER", own.address());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(180000));
        const QByteArray said = child.readAllStandardOutput().trimmed();
        QVERIFY2(child.exitCode() == 0, said.constData());
        bool ok = false;
        const long long growth = said.toLongLong(&ok);
        QVERIFY2(ok, said.constData());
        QVERIFY2(growth < FlatBytes,
                 qPrintable(QString("memory in use grew by %1 bytes").arg(growth)));
    }

    // Where no thread can be had (a limit on processes), a click is silent
    // and the program goes on: no abort, nothing saved lost.
    void noThreadToBeHadIsASilentClick() {
        const QString clip = tone("limited.wav", 600, 1);
        const int status = runInChild(
            [&] {
                PulseSoundPlayer player;
                const rlimit none{0, 0};
                if (setrlimit(RLIMIT_NPROC, &none) != 0)
                    return 3;
                for (int n = 0; n < 100; ++n)
                    player.play(clip);
                return 0;
            },
            /*asUnprivileged=*/true);
        QCOMPARE(status, 0);
    }

    // A clip several times longer than the ring (4.5 s of stereo at 48 kHz,
    // against 1.4 s) plays whole: its start, its middle and its end are heard
    // in turn, each once, and then it ends.
    void longClipPlaysWhole() {
        const QString path = clips_.filePath("long.wav");
        QVERIFY(writeTones(path, {523, 784, 1175}, 1.5, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
                           0.4));
        player_->play(path);
        for (double frequency : {523.0, 784.0, 1175.0})
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(frequency), Soon);
        // Past the change of tone, whose edge rings in every band: 0.3 s of
        // the sink's sound, however late the recorder is.
        const std::size_t end = recorder_->frames();
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->frames() > end + MonitorRecorder::Rate * 3 / 10, Soon);
        QVERIFY2(recorder_->level(523) < 0.005 && recorder_->level(784) < 0.005,
                 qPrintable(QString("start %1, middle %2 in the end")
                                .arg(recorder_->level(523))
                                .arg(recorder_->level(784)))); // neither comes again
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
    }

    // Decoding that falls behind (every read of the clip slowed by strace,
    // from its 20th on, so the decoder is slower than the sound) lets the
    // sound run dry now and then, but the clip resumes each time and plays to
    // its end, without another click. Each resumption plays only what one
    // slow read gave (10 ms in about 60), which a 0.1 s window averages down
    // to the edge of hearing, more so where the server softens a burst's
    // edges (PipeWire 1.4): a tone is heard in its loudest short stretch.
    void decodingThatFallsBehindResumes() {
        const QString path = clips_.filePath("behind.wav");
        // 0.8 s a tone: the reads held from the 20th on give the first 0.15 s
        // or so, and what follows is longer than the ring holds (1.4 s), so
        // the middle and the end are heard only by resuming, not at once at
        // the clip's end.
        QVERIFY(writeTones(path, {523, 784, 1175}, 0.8, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
                           0.4));
        QProcess child;
        startWithSlowReads(child, "VEXAPHONE_PLAY_AND_WAIT", path, path,
                           "delay_enter=60000:when=20+");
        QVERIFY2(child.waitForStarted(5000), "strace is needed for this test");
        const auto stop = killedAtTheEnd(child);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(523), Soon);
        // Each tone takes the decoder about 5 s here, more on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->loudestStretch(784, 0.5) > 0.1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->loudestStretch(1175, 0.5) > 0.1, 30000);
    }

    // Clicks on what cannot be played, and on a clip that plays, leave no
    // descriptor open: after 2,000 of each, the count is what it was.
    void noDescriptorLeftOpen_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"directory", "FIFO", "device", "not a wave", "a clip"})
            QTest::newRow(kind) << kind;
    }
    void noDescriptorLeftOpen() {
        QFETCH(QString, kind);
        QString path = clips_.path();
        if (kind == "FIFO") {
            path = clips_.filePath("fifo.wav");
            QFile::remove(path);
            QCOMPARE(mkfifo(QFile::encodeName(path), 0600), 0);
        } else if (kind == "device") {
            path = "/dev/zero";
        } else if (kind == "not a wave") {
            path = clips_.filePath("text.wav");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(QByteArray(4096, 'x')) == 4096);
        } else if (kind == "a clip") {
            path = tone("fd.wav", 880, 0.2);
        }
        auto openDescriptors = [] {
            return QDir("/proc/self/fd")
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                .size();
        };
        // Counted from a player that has connected and played, however late
        // its connection comes on a loaded machine: what the clicks add is counted.
        player_->play(tone("warmup.wav", 660, 3)); // heard in any window of the recording
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(660), Soon);
        player_->play(QString());
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
        player_->play(path);
        QTest::qWait(300);
        const qsizetype before = openDescriptors();
        // Paced, so each click's file is opened before the next replaces it.
        for (int n = 0; n < 2000; ++n) {
            player_->play(path);
            QThread::usleep(500);
        }
        player_->play(QString());
        QTRY_VERIFY_WITH_TIMEOUT(openDescriptors() <= before + 2, Soon);
    }

    // A clip cut short by another program while it plays ends as a clip that
    // has played out does: its stream is held at the server, and no thread
    // keeps a core busy. Nor does it keep the player from going.
    void clipThatShrinksEnds() {
        const QString path = tone("shrinks.wav", 988, 20, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000);
        auto player = std::make_unique<PulseSoundPlayer>();
        player->play(path);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(988), Soon);
        QVERIFY(QFile::resize(path, 4096));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
        QTRY_COMPARE_WITH_TIMEOUT(server_->playingStreams(), 0, Soon);
        const double cpuBefore = processCpuSeconds();
        QTest::qWait(1000);
        const double busy = processCpuSeconds() - cpuBefore;
        QVERIFY2(busy < 0.5, qPrintable(QString("%1 s of processor in 1 s").arg(busy)));
        QElapsedTimer timer;
        timer.start();
        player.reset();
        QVERIFY(timer.elapsed() < 2000);
    }

    // A click on what cannot be played does not silence the good clip
    // clicked right after it; and a clip replaced at once is not heard once
    // the good one is, nor does its format reach the next clip's stream
    // (which would play the good clip an octave low, at 698 Hz). Whether the
    // replaced clip's first milliseconds play before the good one depends on
    // how soon the second click comes; what follows it does not.
    void nextClickIsHeard_data() {
        QTest::addColumn<QString>("first"); // "unplayable" or "replaced"
        QTest::newRow("after an unplayable file") << "unplayable";
        QTest::newRow("after a clip replaced at once") << "replaced";
    }
    void nextClickIsHeard() {
        QFETCH(QString, first);
        const QString good = tone("good.wav", 1397, 3);
        const QString dropped =
            tone("dropped.wav", 698, 3, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2);
        for (int round = 0; round < 5; ++round) {
            player_->play(first == "unplayable" ? clips_.path() : dropped);
            player_->play(good);
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(1397), Soon);
            const std::size_t heard = recorder_->frames();
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->frames() > heard + MonitorRecorder::Rate, Soon);
            QVERIFY2(recorder_->levelSince(698, heard) < 0.005,
                     qPrintable(QString::number(recorder_->levelSince(698, heard))));
            QVERIFY(recorder_->loudestStretch(1397, 0.5) > 0.05); // still on
            player_->play(QString());
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
        }
    }

    // An AIFF file plays nowhere on the board: only wave files do.
    void otherContainersAreNotPlayed() {
        player_->play(tone("x.aiff", 700, 3, SF_FORMAT_AIFF | SF_FORMAT_PCM_16));
        // The silence must last while the clip would have played.
        for (int round = 0; round < 10; ++round) {
            QTest::qWait(100);
            QVERIFY(recorder_->level(700) < 0.005);
        }
    }

    void hugeClipPlaysInConstantMemory() {
        const QString path = clips_.filePath("huge.wav");
        QVERIFY(writeSparseClip(path, 587, qint64(3) << 30));
        player_->play(tone("warmup.wav", 440, 1));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(440), Soon);
        const long before = residentKiB();
        player_->play(path);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(587), Soon);
        // 1.5 s of the sink's sound longer before measuring, the clip on in
        // the latest half second.
        const std::size_t heard = recorder_->frames();
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->frames() > heard + MonitorRecorder::Rate * 3 / 2, Soon);
        QVERIFY(recorder_->loudestStretch(587, 0.5) > 0.05);
        const long growth = residentKiB() - before;
        QVERIFY2(growth < 3 * 1024,
                 qPrintable(QString("resident memory grew by %1 KiB").arg(growth)));
    }

    // Without a server play() does nothing; once one is there, the next play() is heard.
    void serverThatAppearsLater() {
        const PrivateServerAddress address;
        const QString socket = address.socket();
        PulseSoundPlayer player;
        const QString clip = tone("late.wav", 740, 5);
        player.play(clip);
        player.play(clip);

        PulseServer late(socket);
        QVERIFY(late.start());
        MonitorRecorder recorder(late);
        QVERIFY(recorder.started());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.flowing(), Soon);
        QVERIFY(recorder.level(740) < 0.005); // the clicks made without a server stay unheard
        player.play(clip);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.hears(740), Soon);
    }

    // Where no sound server runs and the client's settings would start one
    // (autospawn on, a server program named), clicks start none: the
    // program named is never run, no server socket or lock is made in the
    // runtime folder, and the clicks and the player's end return, in a child
    // (a program of its own: the client library refuses a forked one) whose
    // environment points at no server at all. Not as root, for whom the
    // client library starts no server anyway.
    void noServerOfItsOwnIsStarted() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString runtime = dir.filePath("run"), home = dir.filePath("home");
        const QString started = dir.filePath("started"), server = dir.filePath("server");
        const QString conf = dir.filePath("client.conf");
        QVERIFY(QDir().mkpath(runtime) && QDir().mkpath(home));
        QFile script(server);
        QVERIFY(script.open(QIODevice::WriteOnly) &&
                script.write("#!/bin/sh\necho \"$*\" >>'" + QFile::encodeName(started) +
                             "'\nexit 1\n") > 0);
        script.close();
        QFile settings(conf);
        QVERIFY(settings.open(QIODevice::WriteOnly) &&
                settings.write("autospawn = yes\ndaemon-binary = " + QFile::encodeName(server) +
                               "\n") > 0);
        settings.close();
        // The child's user, "nobody" where this runs as root, must reach them.
        const bool root = geteuid() == 0;
        for (const QString& path : {dir.path(), runtime, home})
            QVERIFY(::chmod(QFile::encodeName(path), root ? 0777 : 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(server), 0755) == 0 &&
                ::chmod(QFile::encodeName(conf), 0644) == 0);
        if (root)
            QVERIFY(::chown(QFile::encodeName(runtime), 65534, 65534) == 0);
        const QString clip = tone("nowhere.wav", 440, 1);
        QVERIFY(::chmod(QFile::encodeName(clips_.path()), 0755) == 0 &&
                ::chmod(QFile::encodeName(clip), 0644) == 0);
        // A copy of this program for the child: the build may lie in a home
        // that "nobody" cannot enter (root's, in a fresh Debian's run).
        const QString program = dir.filePath("child");
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program) &&
                ::chmod(QFile::encodeName(program), 0755) == 0);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH",
                                 "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(name);
        env.insert("XDG_RUNTIME_DIR", runtime);
        env.insert("HOME", home);
        env.insert("XDG_CONFIG_HOME", home + "/.config");
        env.insert("PULSE_CLIENTCONFIG", conf);
        env.insert("VEXAPHONE_NO_SERVER", clip);
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setChildProcessModifier([root] {
            if (root && (setgid(65534) != 0 || setuid(65534) != 0))
                _exit(100);
        });
        child.start(program, QStringList());
        QVERIFY2(child.waitForStarted(5000), qPrintable(child.errorString()));
        const bool ended = child.waitForFinished(4 * Soon);
        if (!ended) {
            child.kill();
            child.waitForFinished(5000);
        }
        QVERIFY2(ended, "the clicks or the player's end hung where no server runs");
        const QByteArray said = child.readAllStandardOutput();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0 &&
                     said.contains("done"),
                 qPrintable(QString("the child ended with %1: %2")
                                .arg(child.exitCode())
                                .arg(QString::fromLocal8Bit(said))));
        QVERIFY2(!QFileInfo::exists(started), "a sound server was started");
        QStringList made;
        QDirIterator files(runtime,
                           QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        while (files.hasNext())
            if (const QFileInfo file(files.next()); !file.isDir())
                made << file.filePath();
        QVERIFY2(made.isEmpty(), qPrintable("made in the runtime folder: " + made.join(", ")));
    }

    // The player goes away in the middle of a long sound, as at quitting.
    void destroyedWhilePlaying() {
        auto player = std::make_unique<PulseSoundPlayer>();
        player->play(tone("quit.wav", 830, 20));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(830), Soon);
        player.reset();
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
    }

    // A click that cannot get the memory it needs, wherever it fails (the
    // job and its ring, the task handed to a decoder, the decoder's thread,
    // the reader, its buffers, the drain's record at the clip's end): the
    // program goes on, and the next click is heard. Each allocation the
    // click makes through operator new fails in turn, in a child of its
    // own; the first run fails none and counts them.
    void clickWithoutMemoryPlaysNothingAndTheRunGoesOn() {
        // The children after the first run a few at a time, side by side,
        // each one's next clip a tone of its own: whole cycles in the
        // recorder's 20 ms stretches, so that none is heard in another's.
        // Quiet enough that all of them together stay below full scale.
        constexpr int together = 6;
        constexpr double amplitude = 0.12;
        const QString first =
            tone("no-memory.wav", 440, 0.1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, amplitude);
        const auto frequency = [](int slot) { return 1000.0 + 500 * slot; };
        QStringList nexts;
        for (int slot = 0; slot < together; ++slot)
            nexts << tone(QString("next-click-%1.wav").arg(slot), frequency(slot), 20,
                          SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, amplitude);
        const auto start = [&](QProcess& child, int n, int slot) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("VEXAPHONE_CLICK_WITHOUT_MEMORY",
                       QString::number(n) + "\n" + first + "\n" + nexts[slot]);
            env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0"); // killed
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(), QStringList());
        };
        int allocations = 0;
        for (int from = 0; from <= allocations;) {
            // The first child alone: it fails no allocation, and counts them.
            const int count = from == 0 ? 1 : std::min(together, allocations + 1 - from);
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon); // the batch before is gone
            std::vector<std::unique_ptr<QProcess>> children;
            const auto stop = qScopeGuard([&children] {
                for (const auto& child : children) {
                    child->kill();
                    child->waitForFinished(5000);
                }
            });
            for (int slot = 0; slot < count; ++slot) {
                children.push_back(std::make_unique<QProcess>());
                start(*children.back(), from + slot, slot);
                QVERIFY(children.back()->waitForStarted(5000));
            }
            std::vector<QByteArray> said(static_cast<std::size_t>(count));
            for (int slot = 0; slot < count; ++slot) {
                QProcess& child = *children[std::size_t(slot)];
                QByteArray& saidHere = said[std::size_t(slot)];
                const int n = from + slot;
                QTRY_VERIFY2_WITH_TIMEOUT(
                    (saidHere += child.readAllStandardOutput()).contains("played\n") ||
                        child.state() != QProcess::Running,
                    qPrintable(QString("allocation %1").arg(n)), 60000);
                QVERIFY2(
                    child.state() == QProcess::Running,
                    qPrintable(QString("the click whose allocation %1 failed ended the program: %2")
                                   .arg(n)
                                   .arg(QString::fromLocal8Bit(saidHere))));
            }
            if (from == 0) {
                allocations = said[0].split(' ').value(0).toInt();
                QVERIFY2(allocations > 0, said[0].constData());
                qInfo("%d allocations on the click's path", allocations);
            }
            for (int slot = 0; slot < count; ++slot) {
                QTRY_VERIFY2_WITH_TIMEOUT(
                    recorder_->hears(frequency(slot)),
                    qPrintable(QString("allocation %1 failed").arg(from + slot)), Soon);
                QVERIFY(children[std::size_t(slot)]->state() == QProcess::Running);
            }
            from += count;
        }
    }

    // Every sample of a clip is heard at its level: measured beside the same
    // clip as paplay plays it on the same sink, the player's is as loud in
    // its loudest 10 ms, and heard at half that level or more for as long. A
    // clip whose samples were cut short or turned to noise on the way is
    // heard for less, or not at its level.
    void everySampleHeardAtItsLevel() {
        const QString clip =
            tone("every-sample.wav", 1000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, 0.5);
        // The window from the start of a clip to the silence after it; 0
        // where it was not heard, or did not end.
        const auto recorded = [this](const std::function<void()>& play) {
            if (!QTest::qWaitFor([this] { return recorder_->silent(); }, Soon))
                return 0.0;
            const std::size_t mark = recorder_->frames();
            play();
            if (!QTest::qWaitFor([this] { return recorder_->hears(1000); }, Soon) ||
                !QTest::qWaitFor([this] { return recorder_->silent(); }, Soon))
                return 0.0;
            return double(recorder_->frames() - mark) / MonitorRecorder::Rate;
        };
        QProcess paplay;
        paplay.setProcessEnvironment(server_->clientEnvironment());
        const double theirs = recorded([&] { paplay.start("paplay", {"--device=test", clip}); });
        QVERIFY2((paplay.state() == QProcess::NotRunning || paplay.waitForFinished(Soon)) &&
                     paplay.exitStatus() == QProcess::NormalExit && paplay.exitCode() == 0 &&
                     theirs > 0,
                 "paplay did not play the clip");
        const double level = recorder_->loudestStretch(1000, theirs, 0.01);
        const double seconds = recorder_->heardFor(1000, theirs, level / 2, 0.01);
        const double ours = recorded([&] { player_->play(clip); });
        QVERIFY2(ours > 0, "the player's clip was not heard, or did not end");
        const double ourLevel = recorder_->loudestStretch(1000, ours, 0.01);
        const double ourSeconds = recorder_->heardFor(1000, ours, level / 2, 0.01);
        const QString figures = QString("the player's clip at %1 for %2 s, paplay's at %3 for %4 s")
                                    .arg(ourLevel)
                                    .arg(ourSeconds)
                                    .arg(level)
                                    .arg(seconds);
        QVERIFY2(ourLevel > 0.8 * level && ourSeconds > 0.7 * seconds, qPrintable(figures));
    }

    // A click made while the connection to the server is still being made
    // (the server, stopped, has not answered yet) is played once the
    // connection is ready: decoded meanwhile, it waits for it.
    void clickBeforeTheConnectionIsReady() {
        const PrivateServerAddress address;
        PulseServer server(address.socket());
        QVERIFY(server.start());
        MonitorRecorder recorder(server);
        QVERIFY(recorder.started());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.flowing(), Soon);
        const QString clip = tone("unready.wav", 932, 10);
        const pid_t answering = pid_t(server.pulseProcessId());
        QVERIFY(answering > 0);
        QCOMPARE(::kill(answering, SIGSTOP), 0);
        bool stopped = true;
        const auto resumed = qScopeGuard([&] {
            if (stopped)
                ::kill(answering, SIGCONT);
        });
        PulseSoundPlayer player; // its connection waits for the server's answer
        const auto threads = [] {
            return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        const qsizetype before = threads();
        player.play(clip);
        // The clip's decoder has come and gone to sleep, as every other
        // thread: it has decoded as far as the ring holds, the clip waiting
        // for the connection.
        QTRY_VERIFY_WITH_TIMEOUT(threads() > before && othersAsleep(), Soon);
        QCOMPARE(::kill(answering, SIGCONT), 0);
        stopped = false;
        QTRY_VERIFY_WITH_TIMEOUT(recorder.hears(932), Soon);
    }

    // A click flushes what the stream still held of the clip before it, and
    // a click on an empty slot holds the stream at the server: the
    // next clip of the same format, clicked after a silence, comes without
    // the old clip's last milliseconds in front of it, which would be heard
    // at their own level in its loudest 10 ms (the new clip's start rings
    // faintly in every band).
    void newClickFlushesTheOldTail() {
        player_->play(tone("old-tail.wav", 587, 20));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(587), Soon);
        const double level = recorder_->loudestStretch(587, 0.1, 0.01);
        player_->play(QString());
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
        QTRY_COMPARE_WITH_TIMEOUT(server_->playingStreams(), 0, Soon); // held at the server
        const std::size_t mark = recorder_->frames();
        player_->play(tone("new-head.wav", 1319, 3));
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(1319), Soon);
        const double since = double(recorder_->frames() - mark) / MonitorRecorder::Rate;
        const double old = recorder_->loudestStretch(587, since, 0.01);
        QVERIFY2(old < level / 4, qPrintable(QString("the old clip at %1 after the silence, %2 "
                                                     "before it")
                                                 .arg(old)
                                                 .arg(level)));
    }

    // A click cuts short the slow opening of the clip clicked before it: that
    // clip's decoder, waiting in a read of the walk over its chunks (strace
    // holds each read of the file for 1 s), makes no other read once that one
    // is over, where the walk has forty more to make.
    void clickCutsShortASlowOpening() {
        using namespace WaveBytes;
        QByteArray chunks;
        for (int n = 0; n < 40; ++n)
            chunks += chunk("junk", QByteArray(n % 5, 'j'));
        const QString slow = clips_.filePath("slow-open.wav");
        QFile file(slow);
        const QByteArray bytes = riff(format() + chunks + chunk("data", WaveBytes::tone(440, 0.5)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        file.close();
        const QString next = tone("after-slow-open.wav", 1568, 0.5);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startWithSlowReads(child, "VEXAPHONE_CUT_SHORT_SLOW_OPEN", slow + "\n" + next + "\n1000",
                           slow, "delay_enter=1000000");
        QVERIFY2(child.waitForStarted(5000), "strace is needed for this test");
        const auto stop = killedAtTheEnd(child);
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("reads: "),
                                 90000);
        QVERIFY2(said.contains("reads: none after the click"), said.constData());
    }
};

// Run with VEXAPHONE_PLAY_SLOW_THEN_FAST set to two paths, this program plays
// the first, and the second once the first one's decoder waits in a read,
// says so, says so again once that read is over, and waits to be killed.
int main(int argc, char** argv) {
    // Run with VEXAPHONE_CLICK_STORM set to a path, this program plays it 2,000
    // times, prints its threads and how much its address space grew (KiB),
    // and ends, player first.
    if (qEnvironmentVariableIsSet("VEXAPHONE_CLICK_STORM")) {
        const QString path = qEnvironmentVariable("VEXAPHONE_CLICK_STORM");
        auto player = std::make_unique<PulseSoundPlayer>();
        const long before = processStatus("VmSize:");
        for (int n = 0; n < 2000; ++n)
            player->play(path);
        QThread::msleep(200);
        std::printf("%ld %ld\n", processStatus("Threads:"), processStatus("VmSize:") - before);
        std::fflush(stdout);
        player.reset();
        std::printf("destroyed\n");
        std::fflush(stdout);
        return 0;
    }
    // With VEXAPHONE_CLICK_MEMORY set to a path, clicks it 100 times, then
    // 600 times more, each click once the one before has opened the clip,
    // and prints how many bytes more are in use once no decoder holds the
    // clip open (or why it could not tell).
    if (qEnvironmentVariableIsSet("VEXAPHONE_CLICK_MEMORY"))
        return clickMemory(qEnvironmentVariable("VEXAPHONE_CLICK_MEMORY"));
    // With VEXAPHONE_CLICK_WITHOUT_MEMORY set to a number and two paths, plays
    // the first with that allocation of the click failing (0: none), prints
    // how many the click made once every other thread has slept a while,
    // plays the second, says so and waits to be killed.
    if (qEnvironmentVariableIsSet("VEXAPHONE_CLICK_WITHOUT_MEMORY")) {
        const QStringList lines =
            qEnvironmentVariable("VEXAPHONE_CLICK_WITHOUT_MEMORY").split('\n');
        FailingAllocations::setExempt(true); // only the player's own threads and its play()
        static PulseSoundPlayer player;      // the test kills this process before any exit
        const auto settled = [] {
            int calm = 0, last = -1;
            return within(60000, [&] {
                const int now = FailingAllocations::counted();
                calm = othersAsleep() && now == last ? calm + 1 : 0;
                last = now;
                QThread::msleep(5);
                return calm >= 100;
            });
        };
        settled(); // connected to the server
        FailingAllocations::failNth(lines[0].toInt());
        FailingAllocations::setExempt(false);
        player.play(lines[1]);
        FailingAllocations::setExempt(true);
        settled(); // the clip played out, or given up, half a second ago
        std::printf("%d ", FailingAllocations::counted());
        FailingAllocations::disarm();
        player.play(lines[2]);
        std::printf("played\n");
        std::fflush(stdout);
        for (;;)
            pause();
    }
    // With VEXAPHONE_NO_SERVER set to a path, plays it three times, each
    // once the player's threads are all asleep again (the connection given
    // up), lets the player go and says so.
    if (qEnvironmentVariableIsSet("VEXAPHONE_NO_SERVER")) {
        {
            PulseSoundPlayer player;
            for (int n = 0; n < 3; ++n) {
                player.play(qEnvironmentVariable("VEXAPHONE_NO_SERVER"));
                within(Soon, othersAsleep);
            }
        }
        std::printf("done\n");
        return 0;
    }
    // With VEXAPHONE_PLAY_AND_WAIT set to a path, plays it and waits to be killed.
    if (qEnvironmentVariableIsSet("VEXAPHONE_PLAY_AND_WAIT")) {
        static PulseSoundPlayer player; // the test kills this process before any exit
        player.play(qEnvironmentVariable("VEXAPHONE_PLAY_AND_WAIT"));
        for (;;)
            pause();
    }
    // With VEXAPHONE_CUT_SHORT_SLOW_OPEN set to two paths and a delay (ms),
    // plays the first, the second once the first one's decoder waits in a
    // read, and says whether any thread reads again within three delays of
    // that read's end.
    if (qEnvironmentVariableIsSet("VEXAPHONE_CUT_SHORT_SLOW_OPEN")) {
        const QStringList lines = qEnvironmentVariable("VEXAPHONE_CUT_SHORT_SLOW_OPEN").split('\n');
        const int delay = lines.value(2).toInt();
        static PulseSoundPlayer player; // the test kills this process before any exit
        player.play(lines[0]);
        if (!within(60000, [] { return stuckInRead(1); }))
            std::printf("reads: none at all\n");
        else {
            player.play(lines[1]);
            if (!within(10 * delay, [] { return !stuckInRead(1); }))
                std::printf("reads: one after another\n");
            else if (within(3 * delay, [] { return stuckInRead(1); }))
                std::printf("reads: more after the click\n");
            else
                std::printf("reads: none after the click\n");
        }
        std::fflush(stdout);
        for (;;)
            pause();
    }
    if (qEnvironmentVariableIsSet("VEXAPHONE_PLAY_SLOW_THEN_FAST")) {
        const QStringList lines = qEnvironmentVariable("VEXAPHONE_PLAY_SLOW_THEN_FAST").split('\n');
        // A third line: the least bytes of the read to wait for (past the
        // walk over the clip's chunks, whose reads are of a few bytes).
        const unsigned long long bytes = lines.size() > 2 ? lines[2].toULongLong() : 1;
        static PulseSoundPlayer player; // the test kills this process before any exit
        player.play(lines[0]);
        if (!within(60000, [bytes] { return stuckInRead(bytes); }))
            std::printf("the first clip's decoder never read\n");
        player.play(lines[1]);
        std::printf("both returned\n");
        std::fflush(stdout);
        within(60000, [] { return !stuckInRead(1); });
        std::printf("read over\n");
        std::fflush(stdout);
        for (;;)
            pause();
    }
    QCoreApplication app(argc, argv);
    tst_PulseSoundPlayer test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_PulseSoundPlayer.moc"
