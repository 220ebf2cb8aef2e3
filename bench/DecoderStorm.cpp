// Threads and address space over many clicks: PulseSoundPlayer::play() of one
// clip 2,000 times, as fast as it returns, with the figures after the first
// click as the baseline. For the slow disk, run it under strace with every
// read of the clip delayed (see bench/README.md). No sound server is needed:
// the decoding happens whether or not one answers.
#include "ProcessStatus.h"
#include "PulseSoundPlayer.h"
#include "ToneClip.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int clicks = argc > 1 ? std::atoi(argv[1]) : 2000;
    QTemporaryDir dir;
    const QString clip = argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.filePath("storm.wav");
    if (argc <= 2 && !writeTone(clip, 500, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000))
        return 1;
    PulseSoundPlayer player;
    player.play(clip);
    QThread::msleep(200);
    const long threads0 = processStatus("Threads:");
    const long size0 = processStatus("VmSize:");
    for (int n = 1; n < clicks; ++n)
        player.play(clip);
    QThread::msleep(200);
    const long threads = processStatus("Threads:");
    const long size = processStatus("VmSize:");
    std::printf("%-22s %10s %10s %8s\n", "", "1 click", "all", "ratio");
    std::printf("%-22s %10ld %10ld %8.2f\n", "threads", threads0, threads,
                double(threads) / double(threads0));
    std::printf("%-22s %10ld %10ld %8.2f\n", "address space (MiB)", size0 / 1024, size / 1024,
                double(size) / double(size0));
    std::fflush(stdout);
    return 0;
}
