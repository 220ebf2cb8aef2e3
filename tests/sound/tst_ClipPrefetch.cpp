#include "AllocatedBytes.h"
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
#include <memory>
#include <sndfile.h>
#include <vector>

namespace {

// As long as a sound or a silence may take to come on a loaded machine of two
// cores: generous, since a wait ends as soon as what it waits for holds.
constexpr int Soon = 15000;

// Frames of noise that no shift of itself resembles: a sample lost or played
// twice puts every later one off. A hash of the frame's number (SplitMix64's
// mixer) rather than <random>'s engines, since the clip writer asks for its
// frames by number and an engine can only be read in order.
double noise(sf_count_t frame, unsigned variant) {
    std::uint64_t n =
        (std::uint64_t(frame + 1) + (std::uint64_t(variant) << 40)) * 0x9E3779B97F4A7C15u;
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

// Whether a recording holds the clip as it is and nothing else: silence, then
// every frame of it once, in its order, then silence. Empty if so, else what
// was heard otherwise.
QString heardAsItIs(const std::vector<int16_t>& heard, const std::vector<short>& clip) {
    if (heard.empty())
        return "the clip was not heard, or did not end";
    const qsizetype at = onset(heard, clip);
    if (at < 0)
        return "the clip's start was not heard as it is";
    for (qsizetype k = 0; k < at; ++k)
        if (std::abs(heard[std::size_t(k)]) > 2)
            return QString("something else was heard %1 frames before the clip").arg(at - k);
    if (std::size_t(at) + clip.size() > heard.size())
        return "the clip was cut short";
    for (std::size_t k = 0; k < clip.size(); ++k) {
        const int sample = heard[std::size_t(at) + k];
        const bool missed = k < MonitorMayMiss && std::abs(sample) <= 2;
        if (std::abs(sample - clip[k]) > 2 && !missed)
            return QString("frame %1 of %2 was not heard as it is").arg(k).arg(clip.size());
    }
    const std::size_t after = std::size_t(at) + clip.size();
    for (std::size_t k = after; k < std::min(heard.size(), after + 48000 / 20); ++k)
        if (std::abs(heard[k]) > 2)
            return QString("something was heard %1 frames after the clip").arg(k - after);
    return QString();
}

} // namespace

class tst_ClipPrefetch : public QObject {
    Q_OBJECT

    QTemporaryDir clips_;
    std::unique_ptr<PulseServer> server_;
    std::unique_ptr<MonitorRecorder> recorder_;
    std::unique_ptr<PulseSoundPlayer> player_;

    // A 48 kHz mono clip of noise of its own, at path.
    static std::vector<short> noiseClip(const QString& path, int frames, unsigned variant) {
        if (!writeClip(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 1, frames,
                       [variant](sf_count_t f, int) { return noise(f, variant); }))
            qFatal("could not write %s", qPrintable(path));
        return samplesOf(path);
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
        const std::vector<short> samples = noiseClip(clip, frames, 1);
        QCOMPARE(qsizetype(samples.size()), qsizetype(frames));
        player_->keepReady({clip});
        QTRY_VERIFY_WITH_TIMEOUT(player_->holdsHeadOf(clip), Soon);
        for (int click = 0; click < 2; ++click) { // the stream new, then reused
            const QString wrong = heardAsItIs(heardOnce(clip), samples);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
    }

    // A clip changed on disk between two clicks is heard as it is now from
    // the very next click, not as the head decoded ahead had it, not even
    // for a moment; and the click after plays its new head, decoded ahead
    // again.
    void changedFileIsHeardAnew_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("frames");
        QTest::newRow("written over in place, the same length") << "in place" << 12000;
        QTest::newRow("replaced by a rename") << "rename" << 12000;
        QTest::newRow("written over, longer") << "in place" << 18000;
        QTest::newRow("written over, shorter than a head") << "in place" << 600;
    }
    void changedFileIsHeardAnew() {
        QFETCH(QString, how);
        QFETCH(int, frames);
        const QString clip = clips_.filePath("changing.wav");
        const std::vector<short> was = noiseClip(clip, 12000, 2);
        const QString next = clips_.filePath("next.wav");
        const std::vector<short> now = noiseClip(next, frames, 3);
        QFile nextFile(next);
        QVERIFY(nextFile.open(QIODevice::ReadOnly));
        const QByteArray newContent = nextFile.readAll();
        player_->keepReady({clip});
        QTRY_VERIFY_WITH_TIMEOUT(player_->holdsHeadOf(clip), Soon);
        QString wrong = heardAsItIs(heardOnce(clip), was);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        if (how == "rename") {
            QVERIFY(QFile::rename(next, clip + ".new"));
            QCOMPARE(::rename(QFile::encodeName(clip + ".new"), QFile::encodeName(clip)), 0);
        } else {
            QFile file(clip);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(newContent), newContent.size());
            QVERIFY(file.resize(newContent.size()));
        }
        wrong = heardAsItIs(heardOnce(clip), now);
        QVERIFY2(wrong.isEmpty(), qPrintable("at the next click, " + wrong));
        QTRY_VERIFY_WITH_TIMEOUT(player_->holdsHeadOf(clip), Soon);
        wrong = heardAsItIs(heardOnce(clip), now);
        QVERIFY2(wrong.isEmpty(), qPrintable("at the click after, " + wrong));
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
