// Load time of "Sounds.ini" whose 18th line is very long, against reading the
// same file whole with QFile::readAll, side by side. A linear reader keeps the
// time per megabyte flat as the line grows.
#include "Median.h"
#include "SettingsFiles.h"
#include "SoundBoard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // An argument that is no number reads as 0 and is raised to 1, since median() of no figures
    // would index an empty vector.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    QByteArray labels;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        labels += "L\r\n";
    QFile buttons(dir.filePath("Buttons.ini"));
    if (!buttons.open(QIODevice::WriteOnly) || buttons.write(labels) != labels.size())
        return 1;
    buttons.close();
    std::printf("%-10s %12s %12s %12s %8s\n", "line", "load ms", "ms per MB", "readAll ms",
                "ratio");
    for (const int megabytes : {1, 5, 20, 100}) {
        QFile sounds(dir.filePath("Sounds.ini"));
        if (!sounds.open(QIODevice::WriteOnly))
            return 1;
        // One line fewer than ButCount, so the long line comes last among those wanted and the
        // load has to scan it to its end.
        for (int i = 1; i < SoundBoard::ButCount; ++i)
            sounds.write("/s.wav\r\n");
        // Megabytes here are decimal: the largest line is 100,000,000 bytes, under the reader's
        // cap of 256 MiB (268,435,456 bytes), so it still loads.
        sounds.write(QByteArray(megabytes * 1000 * 1000, 'x') + "\r\n");
        sounds.close();
        std::vector<double> load, plain;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            // A fresh board for each run, made after the timer starts, so its construction counts
            // towards the load time.
            SoundBoard board;
            // A returned error converts to true, so a failed load ends the benchmark instead of
            // being timed.
            if (LoadButSettings(board, dir.path()))
                return 1;
            load.push_back(double(timer.nsecsElapsed()) / 1e6);
            timer.restart();
            QFile whole(dir.filePath("Sounds.ini"));
            whole.open(QIODevice::ReadOnly);
            // A failed open also ends up here as size 0, which the check below turns into exit
            // status 1.
            const qsizetype size = whole.readAll().size();
            plain.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (size == 0)
                return 1;
        }
        std::printf("%4d MB    %12.1f %12.2f %12.1f %8.2f\n", megabytes, median(load),
                    median(load) / megabytes, median(plain), median(load) / median(plain));
    }
    return 0;
}
