// Writes the starting corpora of the fuzz targets: clips of the shapes the tests
// know, damaged ones among them, and settings files of each line-end style.
#include "SoundBoard.h"
#include "ToneClip.h"
#include "WaveBytes.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// mkpath comes first because QFile creates no directories. A failure is printed with the file's
// name, and the caller goes on to the next file.
void put(const QString& dir, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(dir);
    QFile f(dir + "/" + name);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        std::fprintf(stderr, "could not write %s\n", qPrintable(f.fileName()));
}

// Every line gets the end passed in, the last one too: settings("\n", "L") gives "L1\nL2\n" and so
// on up to ButCount.
QByteArray settings(const QByteArray& end, const QByteArray& prefix) {
    QByteArray bytes;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        bytes += prefix + QByteArray::number(i) + end;
    return bytes;
}

// The same in UTF-16 of either order, after its byte-order mark.
QByteArray utf16Settings(const QString& end, const QString& prefix, bool bigEndian) {
    QString text;
    for (int i = 1; i <= SoundBoard::ButCount; ++i)
        text += prefix + QString::number(i) + end;
    QByteArray bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const char high = char(u >> 8), low = char(u & 0xFF);
        bytes += bigEndian ? QByteArray{&high, 1} + QByteArray{&low, 1}
                           : QByteArray{&low, 1} + QByteArray{&high, 1};
    }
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
    put(clips, "rf64-junk.wav",
        "RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk("JUNK", QByteArray(28, '\0')) +
            chunk("ds64", le64(0) + le64(quint64(second.size())) + le64(0) + le32(0)) + format() +
            chunkClaiming("data", 0xFFFFFFFF, second));
    put(clips, "empty-audio-then-tags.wav",
        riff(format() + chunk("data", {}) + chunk("LIST", "INFO" + chunk("INAM", "Gong")) +
             chunk("data", second)));
    put(clips, "block-size-0.wav", riff(formatOf(1, 2, 22050, 0, 16) + chunk("data", second)));
    put(clips, "long-format.wav",
        riff(formatOf(1, 1, 48000, 2, 16, le16(1082) + QByteArray(1082, 'x')) +
             chunk("data", second)));

    // Each encoding the player takes, as libsndfile writes it: the format
    // chunks that the decoder parses are the fuzzer's to bend.
    const struct {
        const char* name;
        int format;
        int rate;
    } encodings[] = {
        {"ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 8000},
        {"alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000},
        {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000},
        {"msadpcm.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 8000},
        {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000},
        {"g721.wav", SF_FORMAT_WAV | SF_FORMAT_G721_32, 8000},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000},
        {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 8000},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8000},
        {"rifx.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG, 8000},
        {"extensible.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 8000},
        {"rf64-sndfile.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 8000},
    };
    for (const auto& e : encodings)
        if (!writeTone(clips + "/" + e.name, 440, 0.03, e.format, e.rate))
            std::fprintf(stderr, "could not write %s\n", e.name);

    const QString files = QString::fromLocal8Bit(argv[1]) + "/settings";
    // The first byte splits the input between the two files.
    put(files, "crlf", "\x80" + settings("\r\n", "/snd/") + settings("\r\n", "Label "));
    put(files, "lf", "\x80" + settings("\n", "tinygong.wav") + settings("\n", "L"));
    put(files, "cr", "\x80" + settings("\r", "caf\xe9 ") + settings("\r", "\xef\xbb\xbfx"));
    put(files, "short", "\x80" + settings("\r\n", "a").chopped(4) + settings("\r\n", "b"));
    // Files of the same size, so that the first byte splits them where one ends.
    put(files, "utf16le",
        "\x80" + utf16Settings(u"\r\n"_s, u"caf\u00e9 \u0d0a"_s, false) +
            utf16Settings(u"\r\n"_s, u"\U0001F514 xyz"_s, false));
    put(files, "utf16be",
        "\x80" + utf16Settings(u"\n"_s, u"/snd/"_s, true) +
            utf16Settings(u"\n"_s, u"\u58f0 \u00e9 x"_s, true));
    return 0;
}
