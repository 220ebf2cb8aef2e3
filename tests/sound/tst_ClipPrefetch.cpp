#include "ClipHeads.h"
#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "PulseSoundPlayer.h"
#include "ToneClip.h"
#include "WaveLayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <sndfile.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VEXAPHONE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXAPHONE_ASAN 1
#endif
#endif
#if VEXAPHONE_ASAN
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// As long as a sound or a silence may take to come on a loaded machine of two
// cores: generous, since a wait ends as soon as what it waits for holds.
constexpr int Soon = 15000;

// Frames of noise that no shift of itself resembles: a sample lost or played
// twice puts every later one off.
double noise(sf_count_t frame) {
    std::uint64_t n = std::uint64_t(frame + 1) * 0x9E3779B97F4A7C15u;
    n = (n ^ (n >> 30)) * 0xBF58476D1CE4E5B9u;
    n = (n ^ (n >> 27)) * 0x94D049BB133111EBu;
    return double(int((n >> 33) % 32768) - 16384) / 32768.0;
}

// The 16-bit samples of a mono clip, as the file holds them.
std::vector<short> samplesOf(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {};
    std::vector<short> samples(std::size_t(info.frames));
    samples.resize(std::size_t(sf_readf_short(file, samples.data(), info.frames)));
    sf_close(file);
    return samples;
}

// The first frames of a sound that PulseAudio's monitor may pass on as
// silence: a new or uncorked stream makes the sink rewind, and what the
// monitor had of the stretch rewound stays as it was. The speakers hear them.
constexpr std::size_t MonitorMayMiss = 48000 / 100;

// Where the clip starts in a recording, found by the frames after those the
// monitor may miss; -1 if they are heard nowhere.
qsizetype onset(const std::vector<int16_t>& heard, const std::vector<short>& clip) {
    const std::size_t from = std::min(MonitorMayMiss, clip.size() / 2);
    const std::size_t probe = std::min<std::size_t>(64, clip.size() - from);
    for (std::size_t at = from; at + probe <= heard.size(); ++at) {
        std::size_t k = 0;
        while (k < probe && std::abs(heard[at + k] - clip[from + k]) <= 2)
            ++k;
        if (k == probe)
            return qsizetype(at - from);
    }
    return -1;
}

long long allocatedBytes() {
#if VEXAPHONE_ASAN
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>(info.uordblks + info.hblkhd);
#endif
}

} // namespace

class tst_ClipPrefetch : public QObject {
    Q_OBJECT

    QTemporaryDir clips_;
    std::unique_ptr<PulseServer> server_;
    std::unique_ptr<MonitorRecorder> recorder_;
    std::unique_ptr<PulseSoundPlayer> player_;

    QString tone(const QString& name, double frequency, double seconds, int rate = 48000,
                 int channels = 1) {
        const QString path = clips_.filePath(name);
        if (!writeTone(path, frequency, seconds, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels))
            qFatal("could not write %s", qPrintable(path));
        return path;
    }

    // Plays a clip ready ahead, and gives what the monitor heard from the
    // click to the silence after the clip.
    std::vector<int16_t> heardOnce(const QString& clip) {
        if (!QTest::qWaitFor([this] { return recorder_->silent(); }, Soon))
            return {};
        // From a little before the click: what the monitor sends reaches the
        // recorder later than the sink rewound it.
        const std::size_t mark =
            recorder_->frames() - std::min<std::size_t>(recorder_->frames(), 4800);
        player_->play(clip);
        if (!QTest::qWaitFor([this] { return recorder_->peak() > 0.1; }, Soon) ||
            !QTest::qWaitFor([this] { return recorder_->silent(); }, Soon))
            return {};
        return recorder_->samplesSince(mark);
    }

private slots:
    void initTestCase() {
        server_ = std::make_unique<PulseServer>();
        QVERIFY2(server_->start(),
                 qPrintable("the test's own " + PulseServer::name() + " did not start"));
        qputenv("PULSE_SERVER", server_->address().toUtf8());
        recorder_ = std::make_unique<MonitorRecorder>(*server_);
        QVERIFY(recorder_->started());
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->flowing(), Soon);
    }

    void init() { player_ = std::make_unique<PulseSoundPlayer>(); }

    void cleanup() {
        player_.reset();
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
    }

    void cleanupTestCase() {
        recorder_.reset();
        server_.reset();
    }

    // The head decoded ahead and the rest the decoder reads after the click
    // are heard as one: every sample of the clip once, in its order, and
    // nothing after it. Clips of the sink's own rate, so that each sample
    // arrives as it is in the file.
    void headAndRestJoinSampleForSample_data() {
        QTest::addColumn<int>("frames");
        const int head = int(ClipHeads::HeadSeconds * 48000);
        QTest::newRow("a clip of many heads") << 48000 / 2;
        QTest::newRow("one frame more than its head") << head + 1;
        QTest::newRow("a clip shorter than a head") << head / 2;
    }
    void headAndRestJoinSampleForSample() {
        QFETCH(int, frames);
        const QString clip = clips_.filePath(QString("noise%1.wav").arg(frames));
        QVERIFY(writeClip(clip, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, frames,
                          [](sf_count_t f, int) { return noise(f); }));
        const std::vector<short> samples = samplesOf(clip);
        QCOMPARE(qsizetype(samples.size()), qsizetype(frames));
        player_->keepReady({clip});
        QTRY_VERIFY_WITH_TIMEOUT(player_->holdsHeadOf(clip), Soon);
        for (int click = 0; click < 2; ++click) { // the stream new, then reused
            const std::vector<int16_t> heard = heardOnce(clip);
            QVERIFY2(!heard.empty(), "the clip was not heard, or did not end");
            const qsizetype at = onset(heard, samples);
            QVERIFY2(at >= 0, "the clip's start was not heard as it is");
            QVERIFY2(std::size_t(at) + samples.size() <= heard.size(), "the clip was cut short");
            qsizetype wrong = -1;
            for (std::size_t k = 0; k < samples.size() && wrong < 0; ++k) {
                const int sample = heard[std::size_t(at) + k];
                const bool missed = k < MonitorMayMiss && std::abs(sample) <= 2;
                if (std::abs(sample - samples[k]) > 2 && !missed)
                    wrong = qsizetype(k);
            }
            QVERIFY2(wrong < 0, qPrintable(QString("frame %1 of %2 was not heard as it is")
                                               .arg(wrong)
                                               .arg(samples.size())));
            // Nothing played twice after the end: silence right after it.
            const std::size_t after = std::size_t(at) + samples.size();
            const std::size_t tail = std::min<std::size_t>(heard.size() - after, 48000 / 20);
            for (std::size_t k = after; k < after + tail; ++k)
                QVERIFY2(std::abs(heard[k]) <= 2, "something was heard after the clip");
        }
    }

    // A clip changed on disk between two clicks is heard as it is now from
    // the very next click, not as the head decoded ahead had it; and its new
    // head is decoded ahead again.
    void changedFileIsHeardAnew_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("rate");
        QTest::newRow("written over in place, the same length") << "in place" << 48000;
        QTest::newRow("replaced by a rename") << "rename" << 48000;
        QTest::newRow("written over with another rate") << "in place" << 22050;
    }
    void changedFileIsHeardAnew() {
        QFETCH(QString, how);
        QFETCH(int, rate);
        const QString clip = tone("changing.wav", 440, 0.3);
        const QString next = tone("next.wav", 880, 0.3, rate);
        QFile nextFile(next);
        QVERIFY(nextFile.open(QIODevice::ReadOnly));
        const QByteArray newContent = nextFile.readAll();
        player_->keepReady({clip});
        QTRY_VERIFY_WITH_TIMEOUT(player_->holdsHeadOf(clip), Soon);
        const std::size_t first = recorder_->frames();
        player_->play(clip);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(440), Soon);
        QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
        // The old clip as the same measure hears it; a tenth of that is far
        // below what a stale head of it would give, and above what the new
        // tone's onset spills into it.
        const double old = recorder_->loudestSince(440, first);

        if (how == "rename") {
            QVERIFY(QFile::rename(next, clip + ".new") || QFile::copy(next, clip + ".new"));
            QVERIFY(::rename(QFile::encodeName(clip + ".new"), QFile::encodeName(clip)) == 0);
        } else {
            QFile file(clip);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(newContent), newContent.size());
            QVERIFY(file.resize(newContent.size()));
        }
        for (int click = 0; click < 2; ++click) {
            const std::size_t mark = recorder_->frames();
            player_->play(clip);
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->hears(880), Soon);
            QTRY_VERIFY_WITH_TIMEOUT(recorder_->silent(), Soon);
            QVERIFY2(recorder_->loudestSince(440, mark) < 0.1 * old,
                     qPrintable(QString("the clip as it was was heard at %1 of %2")
                                    .arg(recorder_->loudestSince(440, mark))
                                    .arg(old)));
            // The next click plays the new head, decoded ahead again.
            QTRY_VERIFY_WITH_TIMEOUT(player_->holdsHeadOf(clip), Soon);
        }
    }

    // Eighteen buttons of clips at the limits hold no more than eighteen
    // bounded heads, however wide their frames; and a new choice lets go of
    // the heads of clips no longer on the board.
    void headsStayWithinTheirBound_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::newRow("the widest clips") << int(WaveMaxChannels) << int(WaveMaxRate);
        QTest::newRow("the most channels") << int(WaveMaxChannels) << 48000;
        QTest::newRow("the highest rate") << 1 << int(WaveMaxRate);
        QTest::newRow("stereo at 44.1 kHz") << 2 << 44100;
    }
    void headsStayWithinTheirBound() {
        QFETCH(int, channels);
        QFETCH(int, rate);
        constexpr int Buttons = 18;
        const QString folder = clips_.filePath(QString("wide%1-%2").arg(channels).arg(rate));
        QVERIFY(QDir().mkpath(folder));
        QStringList paths;
        for (int i = 0; i < 2 * Buttons; ++i) {
            paths << folder + QString("/%1.wav").arg(i);
            QVERIFY(writeTone(paths.last(), 200 + 10 * i, 2 * ClipHeads::HeadSeconds,
                              SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, rate, channels));
        }
        const long long before = allocatedBytes();
        for (int set = 0; set < 2; ++set) {
            const QStringList board = paths.mid(set * Buttons, Buttons);
            player_->keepReady(board);
            for (const QString& path : board)
                QTRY_VERIFY_WITH_TIMEOUT(player_->holdsHeadOf(path), Soon);
            for (const QString& path : paths.mid((1 - set) * Buttons, Buttons))
                QVERIFY(!player_->holdsHeadOf(path));
            const std::size_t bound = Buttons * ClipHeads::HeadBytes;
            QVERIFY2(player_->headBytes() > 0 && player_->headBytes() <= bound,
                     qPrintable(QString("%1 bytes held, at most %2 allowed")
                                    .arg(player_->headBytes())
                                    .arg(bound)));
            // What the process took for them, the heads' records and the
            // thread's buffers besides, is of the same bound.
            const long long grown = allocatedBytes() - before;
            QVERIFY2(grown <= 2 * (long long)(bound),
                     qPrintable(QString("%1 bytes more in use").arg(grown)));
        }
    }
};

QTEST_GUILESS_MAIN(tst_ClipPrefetch)
#include "tst_ClipPrefetch.moc"
