// Writes the starting corpora of the fuzz targets: clips of the shapes the tests
// know, damaged ones among them, and settings files of each line-end style.
#include "SoundBoard.h"
#include "WaveBytes.h"

#include <QDir>
#include <QFile>
#include <cstdio>

namespace {

void put(const QString& dir, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(dir);
    QFile f(dir + "/" + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::fprintf(stderr, "could not write %s\n", qPrintable(f.fileName()));
}

QByteArray settings(const QByteArray& end, const QByteArray& prefix) {
    QByteArray bytes;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        bytes += prefix + QByteArray::number(i) + end;
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    using namespace WaveBytes;
    const QString clips = QString::fromLocal8Bit(argv[1]) + "/clip";
    const QByteArray second = tone(440, 0.05);
    put(clips, "plain.wav", riff(format() + chunk("data", second)));
    put(clips, "stereo.wav", riff(format(2, 22050) + chunk("data", second)));
    put(clips, "endless-list.wav", endlessListClip());
    put(clips, "broken-tail.wav", toneWithBrokenListTail(440, 0.05));
    put(clips, "list-info.wav",
        riff(format() + chunk("data", second) + chunk("LIST", "INFO" + chunk("INAM", "Gong"))));
    put(clips, "streamed.wav",
        QByteArray("RIFF" + le32(0) + "WAVE" + format() + chunkClaiming("data", 0, second)));
    put(clips, "rf64.wav",
        "RF64" + le32(0xFFFFFFFF) + "WAVE" +
            chunk("ds64", le32(quint32(second.size() + 60)) + le32(0) +
                              le32(quint32(second.size())) + le32(0) + le32(0) + le32(0) +
                              le32(0)) +
            format() + chunkClaiming("data", 0xFFFFFFFF, second));

    const QString files = QString::fromLocal8Bit(argv[1]) + "/settings";
    // The first byte splits the input between the two files.
    put(files, "crlf", "\x80" + settings("\r\n", "/snd/") + settings("\r\n", "Label "));
    put(files, "lf", "\x80" + settings("\n", "tinygong.wav") + settings("\n", "L"));
    put(files, "cr", "\x80" + settings("\r", "caf\xe9 ") + settings("\r", "\xef\xbb\xbfx"));
    put(files, "short", "\x80" + settings("\r\n", "a").chopped(4) + settings("\r\n", "b"));
    return 0;
}
