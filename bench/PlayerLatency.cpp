// Splits the click-to-sound time: from PulseSoundPlayer::play() to the sound on
// the null sink's monitor, against starting `paplay` of the same clip, in
// alternating runs on a private PulseAudio server. What remains of the
// click-to-sound figure beyond this is the input's way to the button.
#include "Median.h"
#include "MonitorRecorder.h"
#include "PulseServer.h"
#include "PulseSoundPlayer.h"
#include "ToneClip.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Waits for the monitor's data as it arrives, with no polling interval of its own.
double untilSound(MonitorRecorder& recorder, const QElapsedTimer& clock, qint64 startNs) {
    QDeadlineTimer deadline(5000);
    while (recorder.peak(0.005) <= 0.02 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return double(clock.nsecsElapsed() - startNs) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    QTemporaryDir dir;
    const QString clip = dir.filePath("click.wav");
    writeTone(clip, 1000, 0.3, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000);

    PulseServer server;
    if (!server.start())
        return 1;
    qputenv("PULSE_SERVER", server.address().toUtf8());
    MonitorRecorder recorder(server);
    if (!recorder.started() || !QTest::qWaitFor([&] { return recorder.flowing(); }, 10000))
        return 1;
    PulseSoundPlayer player;
    player.play(clip); // the first clip of a format makes the stream
    QTest::qWait(800);

    QElapsedTimer clock;
    clock.start();
    std::vector<double> ours, paplay;
    for (int run = 0; run < runs; ++run) {
        QTest::qWait(600);
        qint64 t0 = clock.nsecsElapsed();
        player.play(clip);
        ours.push_back(untilSound(recorder, clock, t0));
        QTest::qWait(600);
        QProcess process;
        process.setProcessEnvironment(server.clientEnvironment());
        t0 = clock.nsecsElapsed();
        process.start("paplay", {clip});
        paplay.push_back(untilSound(recorder, clock, t0));
        process.waitForFinished();
    }
    std::printf("play() to sound: median %.1f ms; paplay started to sound: median %.1f ms "
                "(n=%d); ratio %.2f\n",
                median(ours), median(paplay), runs, median(ours) / median(paplay));
    return 0;
}
