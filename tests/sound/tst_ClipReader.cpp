#include "AllocatedBytes.h"
#include "ClipReader.h"
#include "ToneClip.h"
#include "VirtualWaveFile.h"
#include "WaveBytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace WaveBytes;

namespace {

qsizetype openDescriptors() {
    return QDir("/proc/self/fd")
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

// A clip's samples, as a decoder gives them; frames is -1 where the clip is
// not played at all, and -2 where the decoder hung.
struct Decoded {
    std::int64_t frames = -2;
    std::vector<float> samples;
};

// Opens and decodes a whole clip on a thread of its own, so that a decoder that
// hangs fails the test instead of stopping it.
Decoded decoded(const QString& path) {
    auto result = std::make_shared<Decoded>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([file = QFile::encodeName(path).toStdString(), result, done] {
        auto reader = ClipReader::openFile(file, nullptr);
        result->frames = reader ? 0 : -1;
        std::vector<float> block(4096 * 32);
        while (reader) {
            const std::int64_t n = reader->read(block.data(), 4096);
            if (n <= 0)
                break;
            result->frames += n;
            result->samples.insert(result->samples.end(), block.begin(),
                                   block.begin() + n * reader->channels());
        }
        reader.reset(); // its descriptor closed before the test goes on
        *done = true;
    }).detach();
    if (!QTest::qWaitFor([&] { return bool(*done); }, 10000))
        return {};
    return *result;
}

std::int64_t decodedFrames(const QString& path) {
    return decoded(path).frames;
}

// libsndfile's own reading of a file, its header and all.
Decoded sndfileDecoded(const QString& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file)
        return {-1, {}};
    Decoded result{0, {}};
    std::vector<float> block(std::size_t(4096 * info.channels));
    while (const sf_count_t n = sf_readf_float(file, block.data(), 4096)) {
        if (n < 0)
            break;
        result.frames += n;
        result.samples.insert(result.samples.end(), block.begin(),
                              block.begin() + n * info.channels);
    }
    sf_close(file);
    return result;
}

constexpr qint64 AsLibsndfile = -3;

// The subformat of extensible PCM.
const QByteArray PcmGuid = QByteArray::fromHex("0100000000001000800000aa00389b71");

// The seven predictors that every MS ADPCM format lists.
const QByteArray MsAdpcmCoefficients = [] {
    QByteArray bytes;
    for (const auto& [first, second] :
         {std::pair{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}})
        bytes += le16(quint16(qint16(first))) + le16(quint16(qint16(second)));
    return bytes;
}();

// A clip of any length whose audio is made up as it is read, so nothing of it
// is on disk or in memory: a head of chunks, then `audio` bytes of 16-bit
// samples, each telling where it stands, then a tail of chunks.
struct SparseClip {
    QByteArray head;
    quint64 audio = 0;
    QByteArray tail;
    bool bigEndian = false;

    static qint16 sample(quint64 frame) {
        return qint16(quint16(frame ^ (frame >> 16) ^ (frame >> 32)));
    }
    quint64 size() const { return quint64(head.size()) + audio + quint64(tail.size()); }
    ReadAt readAt() const {
        return [clip = *this](std::uint64_t offset, void* buffer, std::size_t n) {
            if (offset > clip.size() || n > clip.size() - offset)
                return false;
            auto* out = static_cast<char*>(buffer);
            for (std::size_t i = 0; i < n; ++i)
                out[i] = clip.byteAt(offset + i);
            return true;
        };
    }

private:
    char byteAt(quint64 at) const {
        if (at < quint64(head.size()))
            return head[qsizetype(at)];
        at -= quint64(head.size());
        if (at >= audio)
            return tail[qsizetype(at - audio)];
        const auto s = quint16(sample(at / 2));
        const bool high = (at % 2 == 1) != bigEndian;
        return char(high ? s >> 8 : s & 0xFF);
    }
};

// The decoder over a clip as it is shown it, through the same file as the
// player's.
struct ShownDecoder {
    explicit ShownDecoder(const CanonicalWave& wave) : file(wave) {
        SF_VIRTUAL_IO io{
            [](void* f) { return sf_count_t(static_cast<VirtualWaveFile*>(f)->length()); },
            [](sf_count_t offset, int whence, void* f) {
                return sf_count_t(static_cast<VirtualWaveFile*>(f)->seek(offset, whence));
            },
            [](void* buffer, sf_count_t count, void* f) {
                return sf_count_t(static_cast<VirtualWaveFile*>(f)->read(buffer, count));
            },
            [](const void*, sf_count_t, void*) { return sf_count_t(0); },
            [](void* f) { return sf_count_t(static_cast<VirtualWaveFile*>(f)->tell()); }};
        decoder = sf_open_virtual(&io, SFM_READ, &info, &file);
    }
    ~ShownDecoder() {
        if (decoder)
            sf_close(decoder);
    }
    ShownDecoder(const ShownDecoder&) = delete;
    ShownDecoder& operator=(const ShownDecoder&) = delete;

    VirtualWaveFile file;
    SF_INFO info{};
    SNDFILE* decoder = nullptr;
};

// A clip of five audio bytes with a chunk after them, as the decoder is shown it.
struct SmallWave {
    const QByteArray bytes = riff(format() + chunk("data", "abcde")) + "trailing";
    const ReadAt readAt = [bytes = bytes](std::uint64_t offset, void* buffer, std::size_t size) {
        if (offset + size > std::uint64_t(bytes.size()))
            return false;
        std::memcpy(buffer, bytes.constData() + offset, size);
        return true;
    };
    const WaveLayout layout = readWaveLayout(std::uint64_t(bytes.size()), readAt);
    const CanonicalWave wave{layout, readAt};
};

} // namespace

class tst_ClipReader : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString file(const QByteArray& bytes) {
        static int n = 0;
        const QString path = dir_.filePath(QStringLiteral("clip%1.wav").arg(++n));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("could not write %s", qPrintable(path));
        return path;
    }

    QByteArray encoded(int format, double seconds = 0.5, int rate = 48000) {
        const QString path = dir_.filePath("encoded.wav");
        if (!writeTone(path, 440, seconds, format, rate))
            qFatal("could not encode");
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private slots:
    // Damaged and odd wave files: the decoder is shown each only as far as its
    // chunks make sense, so none hangs it, and the audio plays wherever the
    // damage comes after it. -1: not played at all.
    void layouts_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("frames");
        const QByteArray second = tone(440, 1);
        QTest::newRow("the endless list clip") << endlessListClip() << qint64(-1);
        QTest::newRow("a tone with a broken list after it")
            << toneWithBrokenListTail(440, 1) << qint64(48000);
        QTest::newRow("a list whose entry runs past its end, after the audio")
            << riff(format() + chunk("data", second) +
                    chunk("LIST", "INFO" + chunkClaiming("INAM", 1000, "abcd")))
            << qint64(48000);
        QTest::newRow("a well-formed list after the audio")
            << riff(format() + chunk("data", second) +
                    chunk("LIST", "INFO" + chunk("INAM", "Gong")))
            << qint64(48000);
        QTest::newRow("a broken list before the audio")
            << riff(format() + chunkClaiming("LIST", 0xFFFFFFF0, "INFO") + chunk("data", second))
            << qint64(-1);
        QTest::newRow("a chunk larger than the file before the audio")
            << riff(format() + chunkClaiming("junk", 1 << 30, "xx") + chunk("data", second))
            << qint64(-1);
        QTest::newRow("streamed: the audio's size left at 0")
            << QByteArray("RIFF" + le32(0) + "WAVE" + format() + chunkClaiming("data", 0, second))
            << qint64(48000);
        QTest::newRow("streamed: the audio's size left at its maximum")
            << QByteArray("RIFF" + le32(0xFFFFFFFF) + "WAVE" + format() +
                          chunkClaiming("data", 0xFFFFFFFF, second))
            << qint64(48000);
        QTest::newRow("streamed, its audio starting in silence")
            << QByteArray("RIFF" + le32(0) + "WAVE" + format() + chunkClaiming("data", 0, {}) +
                          QByteArray(4800, '\0') + second)
            << qint64(50400);
        QTest::newRow("streamed, its audio starting with what reads as a chunk's id")
            << QByteArray("RIFF" + le32(0) + "WAVE" + format() + chunkClaiming("data", 0, {}) +
                          "ABCD" + le32(0xFFFFFF00) + second)
            << qint64(48004);
        QTest::newRow("cut off: less audio than it says")
            << riff(format() + chunkClaiming("data", 4 * 48000, second)) << qint64(48000);
        QTest::newRow("a few stray bytes at the end")
            << riff(format() + chunk("data", second)) + "abc" << qint64(48000);
        // Found by fuzz_clip: a second audio chunk "to the end of the file"
        // took the decoder into the broken list chunk inside it.
        QTest::newRow("a second audio chunk of impossible size")
            << riff(format() + chunk("data", second) +
                    chunkClaiming("data", 0xFFFFFFEF,
                                  "LIST" + QByteArray(40, '\xff') + QByteArray(8, '\0')))
            << qint64(48000);
        QTest::newRow("the fuzzer's own: one byte of audio, then the second chunk")
            << QByteArray::fromBase64(
                   "UklGRlwAAABXQVZFZm10IBAAAAABAAEAgLsAAAB3AAABEAIAZGF0YQEAAABtAGR"
                   "hdGHv////TElTVP//////////////////////////////AAAAAAAAAAD/////"
                   "/////////////////+//////////////////////////////////LwMAAAAA"
                   "AAgA//8=")
            << qint64(1);
        // Found by fuzz_clip, as it found them: cut-off audio holding bytes
        // that read as a broken list, whose odd length sent the decoder
        // looking for a pad byte past the end, and then parsing the audio as
        // chunks; and an RF64 file claiming a rate of a billion.
        QTest::newRow("the fuzzer's own: cut off, odd, a list in the audio")
            << QByteArray::fromBase64(
                   "UklGRgEgAABXQVZFZm10IBAAAAABAAUAgLsAAAB3AQACABAAZGF0YTkyNUtMSVNUN1JG////////"
                   "////////////////////////////////////////////////////////////////////////////"
                   "////////////////////////////////////////////////////////////////////////r///"
                   "/0YBAAAyNoA3NzeA")
            << qint64(13);
        QTest::newRow("the fuzzer's own: RF64 at a rate of a billion")
            << QByteArray::fromBase64(
                   "UkY2NP////9XQVZFZHM2NBwAAAD87wcAAAAAAOgAAAAAV0H///9y/pAwAQ7//w8AZm10IBAAAA"
                   "ABAAEAgAAARgAAAMAArRAAZGF0YQD//0VMSVNUHP//////////////////Lvf/////////////"
                   "AA==")
            << qint64(-1);
        QTest::newRow("no format chunk") << riff(chunk("data", second)) << qint64(-1);
        QTest::newRow("format after the audio")
            << riff(chunk("data", second) + format()) << qint64(-1);
        QTest::newRow("no audio chunk") << riff(format()) << qint64(-1);
        QTest::newRow("too short for a header")
            << QByteArray("RIFF\x04\0\0\0WAV", 11) << qint64(-1);
        QTest::newRow("empty") << QByteArray() << qint64(-1);
        QTest::newRow("AIFF") << QByteArray("FORM\0\0\0\x04"
                                            "AIFF",
                                            12)
                              << qint64(-1);
        QTest::newRow("RIFX, big-endian")
            << encoded(SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG) << qint64(24000);
        QTest::newRow("RF64") << encoded(SF_FORMAT_RF64 | SF_FORMAT_PCM_16) << qint64(24000);
        QTest::newRow("RF64 without its ds64 chunk")
            << QByteArray("RF64" + le32(0xFFFFFFFF) + "WAVE" + format() + chunk("data", second))
            << qint64(-1);
        // Found by fuzzing in fork mode: clips on which the decoder's own
        // header parser looped without reading, whatever the check before it.
        QTest::newRow("the fuzzer's own: RF64 that spun the decoder")
            << QByteArray::fromHex("52463634ffffffff57415645647336341c000000fc12b2000033d87f0080"
                                   "60000000000000ffffffffffffff2f0000000000000000000000666d7420"
                                   "100000000100010080bb0000007701000200100064617461ffffffffffff"
                                   "ffffffffff494e464fd53cd688d7f5fffff7ffffff")
            << qint64(11);
        QTest::newRow("the fuzzer's own: a list of unknown type that spun the decoder")
            << QByteArray::fromHex("524946464c495354574156454c4953541000000080bb1000f8ffffff0000"
                                   "000057415645666d7420100000000100010080fb000000770100fe001000"
                                   "6461746102541000")
            << qint64(-1);
        const QByteArray ds64 = [&](quint32 dataSize) {
            return chunk("ds64", le32(0) + le32(0) + le32(dataSize) + le32(0) + le32(0) + le32(0) +
                                     le32(0));
        }(quint32(4 * 48000 * 2));
        QTest::newRow("RF64 cut off: ds64 claims more audio than there is")
            << QByteArray("RF64" + le32(0xFFFFFFFF) + "WAVE" + ds64 + format() +
                          chunkClaiming("data", 0xFFFFFFFF, second))
            << qint64(48000);
        QTest::newRow("RF64 streamed: the audio's size left at 0")
            << QByteArray("RF64" + le32(0xFFFFFFFF) + "WAVE" + ds64 + format() +
                          chunkClaiming("data", 0, second))
            << qint64(48000);
        QTest::newRow("RF64 whose ds64 was left at 0, with tags after the audio")
            << QByteArray("RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk("ds64", QByteArray(28, 0)) +
                          format() + chunk("data", second) +
                          chunk("LIST", "INFO" + chunk("INAM", "Tags, not audio")))
            << qint64(48000);
        QTest::newRow("RF64 with a ds64 of 12 bytes")
            << QByteArray("RF64" + le32(0xFFFFFFFF) + "WAVE" + chunk("ds64", QByteArray(12, 0)) +
                          format() + chunk("data", second))
            << qint64(-1);
        QByteArray rifx = encoded(SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG);
        QTest::newRow("RIFX cut off") << rifx.left(rifx.size() - 24000) << qint64(12000);
        QTest::newRow("a well-formed list before the audio")
            << riff(format() + chunk("LIST", "INFO" + chunk("INAM", "Gong")) +
                    chunk("data", second))
            << qint64(48000);
        QByteArray manyChunks;
        for (int n = 0; n < 40; ++n)
            manyChunks += chunk("junk", QByteArray(n % 7, 'j'));
        QTest::newRow("forty chunks before the audio")
            << riff(format() + manyChunks + chunk("data", second)) << qint64(48000);
        QByteArray tiny;
        for (int n = 0; n < 200000; ++n)
            tiny += chunk("junk", QByteArray());
        QTest::newRow("two hundred thousand tiny chunks")
            << riff(format() + tiny + chunk("data", second)) << qint64(-1);
        auto withFormat = [&](quint16 channels, quint32 rate, quint16 blockAlign) {
            return riff(chunk("fmt ", le16(1) + le16(channels) + le32(rate) + le32(rate * 2) +
                                          le16(blockAlign) + le16(16)) +
                        chunk("data", second));
        };
        QTest::newRow("no channels") << withFormat(0, 48000, 2) << qint64(-1);
        QTest::newRow("a rate of 0") << withFormat(1, 0, 2) << qint64(-1);
        // Where the encoding does not tell a block's size, the decoder could
        // divide by it.
        QTest::newRow("IMA ADPCM with a block size of 0")
            << riff(formatOf(0x11, 1, 8000, 0, 4, le16(2) + le16(505)) + chunk("data", second))
            << qint64(-1);
        QTest::newRow("G.721 with a block size of 0")
            << riff(formatOf(0x40, 1, 8000, 0, 4, le16(2) + le16(0)) + chunk("data", second))
            << qint64(-1);
        QTest::newRow("PCM of 0 bits with a block size of 0")
            << riff(formatOf(1, 1, 48000, 0, 0) + chunk("data", second)) << qint64(-1);
        QTest::newRow("a format chunk longer than any format")
            << riff(formatOf(1, 1, 48000, 2, 16, le16(0xFFFF) + QByteArray(0x10000, '\0')) +
                    chunk("data", second))
            << qint64(-1);
        // The widest formats a clip may have play, and one step past them not.
        const auto pcmOf = [](quint16 channels, quint32 rate) {
            return riff(formatOf(1, channels, rate, quint16(2 * channels), 16) +
                        chunk("data", QByteArray(2 * channels * 100, '\x11')));
        };
        QTest::newRow("32 channels, the most") << pcmOf(32, 8000) << qint64(100);
        QTest::newRow("33 channels") << pcmOf(33, 8000) << qint64(-1);
        QTest::newRow("384 kHz, the highest rate") << pcmOf(1, 384000) << qint64(100);
        QTest::newRow("384,001 Hz") << pcmOf(1, 384001) << qint64(-1);
        // The walk gives up after 4,096 chunks, the audio's own among them.
        const auto chunksToTheAudio = [&](int count) {
            QByteArray junk;
            for (int n = 0; n < count - 2; ++n)
                junk += chunk("junk", QByteArray(n % 3, 'j'));
            return riff(format() + junk + chunk("data", second));
        };
        QTest::newRow("4,096 chunks to the audio") << chunksToTheAudio(4096) << qint64(48000);
        QTest::newRow("4,097 chunks to the audio") << chunksToTheAudio(4097) << qint64(-1);
        // Where the subformat does not tell a block's size, none is made up.
        const QByteArray imaGuid = QByteArray::fromHex("1100000000001000800000aa00389b71");
        QTest::newRow("extensible IMA ADPCM with a block size of 0")
            << riff(formatOf(0xFFFE, 1, 8000, 0, 4, le16(22) + le16(505) + le32(4) + imaGuid) +
                    chunk("data", second))
            << qint64(-1);
        QTest::newRow("extensible PCM too short for its subformat, a block size of 0")
            << riff(formatOf(0xFFFE, 1, 48000, 0, 16, le16(10) + le16(16) + le32(4) + "\1\0\0\0") +
                    chunk("data", second))
            << qint64(-1);
        // Cut off odd, a byte into its fifth block: the decoder is shown that
        // byte, and decodes the block begun, as it does the original file.
        QByteArray ima;
        for (int block = 0; block < 5; ++block) {
            ima += le16(quint16(block * 1000)) + QByteArray(1, char(20 + block)) + '\0';
            for (int n = 0; n < 33; ++n)
                ima += char((block * 33 + n) * 37);
        }
        QTest::newRow("IMA ADPCM cut off a byte into its fifth block")
            << riff(formatOf(0x11, 1, 8000, 37, 4, le16(2) + le16(67)) +
                    chunkClaiming("data", 5 * 37, ima.left(4 * 37 + 1)))
            << qint64(335);
        // A RIFF file is a wave only where its form says so.
        QTest::newRow("RIFF of another form")
            << QByteArray("RIFF" + le32(quint32(4 + format().size() + 8 + second.size())) + "AVI " +
                          format() + chunk("data", second))
            << qint64(-1);
    }
    void layouts() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, frames);
        QCOMPARE(decodedFrames(file(bytes)), frames);
    }

    // Clips that the decoder itself plays: each plays here as libsndfile reads
    // the original file, header and all, sample for sample, where it reads it
    // (but for the pad byte after odd audio, which is not audio, and which it
    // decodes as one more block). -1: not played at all, and libsndfile hears
    // nothing in the file either; AsLibsndfile: as many frames as it reads.
    void playedAsTheDecoderReadsThem_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("frames");
        const QByteArray audio = tone(440, 0.1);
        QByteArray floats;
        for (int n = 0; n < 2400; ++n)
            floats += le32(std::bit_cast<quint32>(float(0.3 * std::sin(n / 10.0))));
        // A block size of 0, left by the writer where the encoding defines it.
        QTest::newRow("PCM with a block size of 0")
            << riff(formatOf(1, 1, 48000, 0, 16) + chunk("data", audio)) << qint64(4800);
        QTest::newRow("stereo PCM with a block size of 0")
            << riff(formatOf(1, 2, 48000, 0, 16) + chunk("data", audio)) << qint64(2400);
        QTest::newRow("12-bit PCM with a block size of 0")
            << riff(formatOf(1, 1, 48000, 0, 12) + chunk("data", audio)) << qint64(4800);
        QTest::newRow("24-bit PCM with a block size of 0")
            << riff(formatOf(1, 1, 48000, 0, 24) + chunk("data", audio)) << qint64(3200);
        QTest::newRow("float with a block size of 0")
            << riff(formatOf(3, 1, 48000, 0, 32) + chunk("data", floats)) << qint64(2400);
        QTest::newRow("A-law with a block size of 0")
            << riff(formatOf(6, 1, 8000, 0, 8, le16(0)) + chunk("data", audio)) << qint64(9600);
        QTest::newRow("µ-law with a block size of 0")
            << riff(formatOf(7, 1, 8000, 0, 8, le16(0)) + chunk("data", audio)) << qint64(9600);
        QTest::newRow("extensible PCM with a block size of 0")
            << riff(formatOf(0xFFFE, 2, 48000, 0, 16, le16(22) + le16(16) + le32(3) + PcmGuid) +
                    chunk("data", audio))
            << qint64(2400);
        QTest::newRow("RIFX with a block size of 0")
            << QByteArray("RIFX" + be32(quint32(4 + 24 + 8 + audio.size())) + "WAVE" + "fmt " +
                          be32(16) + be16(1) + be16(1) + be32(48000) + be32(96000) + be16(0) +
                          be16(16) + "data" + be32(quint32(audio.size())) + audio)
            << qint64(4800);
        // Writers pad the format chunk with zeros or notes of their own.
        QTest::newRow("a format chunk of 1,100 bytes")
            << riff(formatOf(1, 1, 48000, 2, 16, QByteArray(1084, '\0')) + chunk("data", audio))
            << qint64(4800);
        QTest::newRow("a format of 1,100 bytes that counts its extra bytes")
            << riff(formatOf(1, 1, 48000, 2, 16, le16(1082) + QByteArray(1082, 'x')) +
                    chunk("data", audio))
            << qint64(4800);
        QTest::newRow("the longest format there is")
            << riff(formatOf(1, 1, 48000, 2, 16, le16(0xFFFF) + QByteArray(0xFFFF, '\0')) +
                    chunk("data", audio))
            << qint64(4800);
        const QByteArray ds64 =
            chunk("ds64", le64(0) + le64(quint64(audio.size())) + le64(0) + le32(0));
        const QByteArray rf64 = "RF64" + le32(0xFFFFFFFF) + "WAVE";
        const QByteArray rf64Audio = "data" + le32(0xFFFFFFFF) + audio;
        QTest::newRow("RF64 with a JUNK chunk before its ds64")
            << QByteArray(rf64 + chunk("JUNK", QByteArray(28, '\0')) + ds64 + format() + rf64Audio)
            << qint64(4800);
        QTest::newRow("RF64 with its ds64 after the format")
            << QByteArray(rf64 + chunk("JUNK", QByteArray(28, '\0')) + format() + ds64 + rf64Audio)
            << qint64(4800);
        // RF64's ds64 has the audio's size, whatever the audio chunk says.
        QTest::newRow("RF64 whose audio chunk says 0, with tags after the audio")
            << QByteArray(rf64 + ds64 + format() + "data" + le32(0) + audio +
                          chunk("LIST", "INFO" + chunk("INAM", "Tags, not audio")))
            << qint64(4800);
        QTest::newRow("RF64 whose audio chunk gives a size of its own, with tags after the audio")
            << QByteArray(rf64 + ds64 + format() + "data" + le32(quint32(2 * audio.size())) +
                          audio + chunk("LIST", "INFO" + chunk("INAM", "Tags, not audio")))
            << qint64(4800);
        QTest::newRow("RF64 whose ds64 claims more than there is, with tags after the audio")
            << QByteArray(rf64 + chunk("ds64", le64(0) + le64(1 << 30) + le64(0) + le32(0)) +
                          format() + chunk("data", audio) +
                          chunk("LIST", "INFO" + chunk("INAM", "Tags, not audio")))
            << qint64(4800);
        // A chunk of odd size whose writer left out the pad byte.
        QTest::newRow("an odd chunk without its pad byte before the audio")
            << riff(format() + chunkClaiming("bext", 3, "abc") + chunk("data", audio))
            << qint64(4800);
        QTest::newRow("RF64, an odd chunk without its pad byte before the audio")
            << QByteArray(rf64 + ds64 + format() + chunkClaiming("bext", 3, "abc") + rf64Audio)
            << qint64(4800);
        QTest::newRow("an odd chunk without its pad byte before streamed audio")
            << QByteArray("RIFF" + le32(0) + "WAVE" + format() + chunkClaiming("bext", 3, "abc") +
                          chunkClaiming("data", 0xFFFFFFFF, audio))
            << qint64(4800);
        QTest::newRow("an odd chunk and its pad byte before streamed audio")
            << QByteArray("RIFF" + le32(0) + "WAVE" + format() + chunk("bext", "abc") +
                          chunkClaiming("data", 0xFFFFFFFF, audio))
            << qint64(4800);
        // An empty audio chunk is not one that runs to the end of the file.
        const QByteArray tags = chunk("LIST", "INFO" + chunk("INAM", "A name, not audio"));
        QTest::newRow("an empty audio chunk, then tags")
            << riff(format() + chunk("data", {}) + tags) << qint64(-1);
        QTest::newRow("streamed, an empty audio chunk, then tags")
            << QByteArray("RIFF" + le32(0) + "WAVE" + format() + chunk("data", {}) + tags)
            << qint64(-1);
        QTest::newRow("an empty audio chunk, tags, then audio")
            << riff(format() + chunk("data", {}) + tags + chunk("data", audio)) << qint64(-1);
        QTest::newRow("RF64, an empty audio chunk, then tags")
            << QByteArray(rf64 + chunk("ds64", QByteArray(28, '\0')) + format() + "data" +
                          le32(0xFFFFFFFF) + tags)
            << qint64(-1);
        // The pad byte after odd audio: 5 blocks are 5 blocks.
        QTest::newRow("GSM 6.10 of 5 blocks, as libsndfile writes it")
            << encoded(SF_FORMAT_WAV | SF_FORMAT_GSM610, 0.2, 8000) << qint64(1600);
        QByteArray ima;
        for (int block = 0; block < 5; ++block) {
            ima += le16(quint16(block * 1000)) + QByteArray(1, char(20 + block)) + '\0';
            for (int n = 0; n < 33; ++n)
                ima += char((block * 33 + n) * 37);
        }
        QTest::newRow("IMA ADPCM of 5 blocks of 37 bytes")
            << riff(formatOf(0x11, 1, 8000, 37, 4, le16(2) + le16(67)) + chunk("fact", le32(335)) +
                    chunk("data", ima))
            << qint64(335);
        // G.721 is decoded in blocks of 60 bytes whatever the format says, so
        // odd audio of the format's whole blocks ends within one of them.
        QByteArray g721Blocks;
        for (int n = 0; n < 5 * 65; ++n)
            g721Blocks += char(n * 29);
        QTest::newRow("G.721 of 5 blocks of 65 bytes")
            << riff(formatOf(0x40, 1, 8000, 65, 4, le16(2) + le16(0)) + chunk("data", g721Blocks))
            << qint64(720);
        // A decoder that counts whole blocks only: its last block stays.
        QByteArray msAdpcm;
        for (int block = 0; block < 5; ++block) {
            msAdpcm += QByteArray(1, char(block % 7)) + le16(16) + le16(quint16(block * 900)) +
                       le16(quint16(block * 700));
            for (int n = 0; n < 30; ++n)
                msAdpcm += char((block * 30 + n) * 41);
        }
        // Odd audio that ends within a block: the pad byte begins no block of
        // its own, and the audio's last byte is decoded.
        QByteArray g721;
        for (int n = 0; n < 721; ++n)
            g721 += char(n * 29);
        QTest::newRow("G.721 ending within a block")
            << riff(formatOf(0x40, 1, 8000, 64, 4, le16(2) + le16(0)) + chunk("data", g721))
            << AsLibsndfile;
        QTest::newRow("MS ADPCM of 5 blocks of 37 bytes")
            << riff(formatOf(2, 1, 8000, 37, 4,
                             le16(32) + le16(62) + le16(7) + MsAdpcmCoefficients) +
                    chunk("fact", le32(310)) + chunk("data", msAdpcm))
            << qint64(310);
        // Without a sample count the decoder counts the blocks begun.
        QTest::newRow("IMA ADPCM of 5 blocks of 37 bytes, no sample count")
            << riff(formatOf(0x11, 1, 8000, 37, 4, le16(2) + le16(67)) + chunk("data", ima))
            << qint64(335);
        // 37 blocks of 13 bytes are 481: eight of G.721's 60 and one byte,
        // which begins a ninth only where the pad byte follows it.
        QByteArray g721Small;
        for (int n = 0; n < 37 * 13; ++n)
            g721Small += char(n * 29);
        QTest::newRow("G.721 of 37 blocks of 13 bytes")
            << riff(formatOf(0x40, 1, 8000, 13, 4, le16(2) + le16(0)) + chunk("data", g721Small))
            << qint64(960);
        // RF64's own size of the audio counts where it is all of the file.
        QTest::newRow("RF64 whose audio chunk gives a size of its own and ends the file")
            << QByteArray(rf64 + ds64 + format() + "data" + le32(quint32(audio.size() / 2)) + audio)
            << qint64(4800);
    }
    void playedAsTheDecoderReadsThem() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, frames);
        const QString path = file(bytes);
        const Decoded ours = decoded(path);
        const Decoded theirs = sndfileDecoded(path);
        QCOMPARE(ours.frames, frames == AsLibsndfile ? theirs.frames : frames);
        if (ours.frames < 0) {
            QVERIFY2(theirs.frames <= 0, "libsndfile hears the clip");
            return;
        }
        if (theirs.frames < 0)
            return; // libsndfile refuses the original: nothing to compare with
        QVERIFY(theirs.frames >= ours.frames);
        const auto differ =
            std::mismatch(ours.samples.begin(), ours.samples.end(), theirs.samples.begin());
        QCOMPARE(differ.first - ours.samples.begin(), qsizetype(ours.samples.size()));
    }

    // Clips far longer than any on a test's disk, made up as they are read:
    // the decoder reads in the header it is shown the audio's real size, and
    // the audio plays to its last sample and no further, whatever the clip
    // holds after it. Audio of 4 GiB and more is shown as RF64, where RIFX
    // holds only what fits it.
    void longClipsPlayWhole_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<quint64>("audio");
        QTest::addColumn<QByteArray>("tail");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<qint64>("frames");
        const QByteArray fmt = format();
        const QByteArray fmtBig =
            "fmt " + be32(16) + be16(1) + be16(1) + be32(48000) + be32(96000) + be16(2) + be16(16);
        const QByteArray tags = chunk("LIST", "INFO" + chunk("INAM", "Tags, not audio"));
        // Every byte of each size differs, so none is lost or swapped unseen.
        const quint64 large = 0x01020304; // 16 MiB and more
        const quint64 huge = 0x102030406; // over 4 GiB
        const QByteArray rf64 = "RF64" + le32(0xFFFFFFFF) + "WAVE";
        const auto ds64 = [](quint64 riffSize, quint64 audio) {
            return "ds64" + le32(28) + le64(riffSize) + le64(audio) + le64(0) + le32(0);
        };
        const QByteArray riffHead = "RIFF" + le32(quint32(4 + fmt.size() + 8 + large)) + "WAVE" +
                                    fmt + "data" + le32(large);
        QTest::newRow("RIFF, 16 MiB of audio and more")
            << riffHead << large << QByteArray() << false << riffHead << qint64(large / 2);
        const QByteArray rifxHead = "RIFX" + be32(quint32(4 + fmtBig.size() + 8 + large)) + "WAVE" +
                                    fmtBig + "data" + be32(large);
        QTest::newRow("RIFX, far more than 64 KiB of audio")
            << rifxHead << large << QByteArray() << true << rifxHead << qint64(large / 2);
        QTest::newRow("RF64 with tags after the audio")
            << QByteArray(rf64 + ds64(0, large) + fmt + "data" + le32(0xFFFFFFFF)) << large << tags
            << false << riffHead << qint64(large / 2);
        const quint64 shownHead = 12 + 36 + quint64(fmt.size()) + 8;
        const QByteArray shownRf64 =
            rf64 + ds64(shownHead - 8 + huge, huge) + fmt + "data" + le32(0xFFFFFFFF);
        QTest::newRow("RF64 over 4 GiB with tags after the audio")
            << QByteArray(rf64 + ds64(0, huge) + fmt + "data" + le32(0xFFFFFFFF)) << huge << tags
            << false << shownRf64 << qint64(huge / 2);
        QTest::newRow("streamed over 4 GiB")
            << QByteArray("RIFF" + le32(0) + "WAVE" + fmt + "data" + le32(0)) << huge
            << QByteArray() << false << shownRf64 << qint64(huge / 2);
        const quint64 rifxMost = 0xFFFFFFFF - 4 - quint64(fmtBig.size()) - 8 - 1;
        QTest::newRow("RIFX streamed over 4 GiB: as much as RIFX holds")
            << QByteArray("RIFX" + be32(0) + "WAVE" + fmtBig + "data" + be32(0)) << huge
            << QByteArray() << true
            << QByteArray("RIFX" + be32(quint32(4 + fmtBig.size() + 8 + rifxMost)) + "WAVE" +
                          fmtBig + "data" + be32(quint32(rifxMost)))
            << qint64(rifxMost / 2);
        // Either side of the most audio RIFF's size field holds.
        const quint64 riffMost = 0xFFFFFFFF - 4 - quint64(fmt.size()) - 8 - 1;
        const QByteArray streamed = "RIFF" + le32(0) + "WAVE" + fmt + "data" + le32(0);
        QTest::newRow("streamed: as much as RIFF holds")
            << streamed << riffMost << QByteArray() << false
            << QByteArray("RIFF" + le32(quint32(4 + fmt.size() + 8 + riffMost)) + "WAVE" + fmt +
                          "data" + le32(quint32(riffMost)))
            << qint64(riffMost / 2);
        QTest::newRow("streamed: a frame more than RIFF holds")
            << streamed << riffMost + 2 << QByteArray() << false
            << QByteArray(rf64 + ds64(shownHead - 8 + riffMost + 2, riffMost + 2) + fmt + "data" +
                          le32(0xFFFFFFFF))
            << qint64(riffMost / 2 + 1);
    }
    void longClipsPlayWhole() {
        QFETCH(QByteArray, head);
        QFETCH(quint64, audio);
        QFETCH(QByteArray, tail);
        QFETCH(bool, bigEndian);
        QFETCH(QByteArray, shown);
        QFETCH(qint64, frames);
        const SparseClip clip{head, audio, tail, bigEndian};
        const WaveLayout layout = readWaveLayout(clip.size(), clip.readAt());
        QVERIFY(layout.playable);
        const CanonicalWave wave(layout, clip.readAt());
        const std::vector<unsigned char>& header = wave.header();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(header.data()), qsizetype(header.size()))
                     .toHex(),
                 shown.toHex());
        const ShownDecoder shownDecoder(wave);
        QVERIFY(shownDecoder.decoder);
        QCOMPARE(qint64(shownDecoder.info.frames), frames);
        // The far end: the last samples of the audio, then nothing.
        const qint64 last = 1000;
        QCOMPARE(qint64(sf_seek(shownDecoder.decoder, frames - last, SEEK_SET)), frames - last);
        std::vector<short> got(2 * last);
        QCOMPARE(qint64(sf_readf_short(shownDecoder.decoder, got.data(), 2 * last)), last);
        for (qint64 n = 0; n < last; ++n)
            QCOMPARE(got[std::size_t(n)], SparseClip::sample(quint64(frames - last + n)));
        // The player's reader counts the same frames, and one of a clip short
        // enough to read here gives them all, to the last sample and no further.
        const auto reader = ClipReader::open(clip.size(), clip.readAt(), nullptr);
        QVERIFY(reader);
        QCOMPARE(reader->frames(), frames);
        if (frames > qint64(1) << 24)
            return;
        std::vector<float> block(1 << 16);
        qint64 played = 0;
        float lastSample = 0;
        while (const std::int64_t n =
                   reader->read(block.data(), std::int64_t(block.size()) / reader->channels())) {
            played += n;
            lastSample = block[std::size_t((n - 1) * reader->channels())];
        }
        QCOMPARE(played, frames);
        QCOMPARE(lastSample, float(SparseClip::sample(quint64(frames - 1))) / 32768);
    }

    // Whatever the clip holds around its audio, the decoder is shown a header
    // of ours: the container, the format chunk as the clip has it, a fact
    // chunk only where the encoding counts its samples, and the audio chunk
    // with the audio's real size.
    void decoderSeesOnlyOurHeader_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("header");
        const QByteArray second = tone(440, 1);
        const QByteArray fmt = format();
        QTest::newRow("lists and junk around the audio")
            << riff(chunk("LIST", "INFO" + chunk("INAM", "x")) + chunk("junk", "abc") + fmt +
                    chunk("fact", le32(7)) + chunk("data", second) + chunk("LIST", "INFO"))
            << QByteArray("RIFF" + le32(quint32(4 + fmt.size() + 8 + second.size())) + "WAVE" +
                          fmt + "data" + le32(quint32(second.size())));
        QTest::newRow("streamed, odd, with a pad byte of ours")
            << QByteArray("RIFF" + le32(0) + "WAVE" + fmt + chunkClaiming("data", 0, "abc"))
            << QByteArray("RIFF" + le32(quint32(4 + fmt.size() + 8 + 4)) + "WAVE" + fmt + "data" +
                          le32(3));
        const QByteArray oddFormat = chunk("fmt ", fmt.mid(8) + "x");
        QTest::newRow("a format of odd size, padded")
            << riff(oddFormat + chunk("data", second))
            << QByteArray("RIFF" + le32(quint32(4 + oddFormat.size() + 8 + second.size())) +
                          "WAVE" + oddFormat + "data" + le32(quint32(second.size())));
        QTest::newRow("a block size of 0, filled in")
            << riff(formatOf(1, 2, 48000, 0, 12) + chunk("data", second))
            << QByteArray("RIFF" + le32(quint32(4 + fmt.size() + 8 + second.size())) + "WAVE" +
                          "fmt " + le32(16) + le16(1) + le16(2) + le32(48000) + le32(0) + le16(4) +
                          le16(12) + "data" + le32(quint32(second.size())));
        const auto rifxFormat = [](quint16 blockAlign) {
            return "fmt " + be32(16) + be16(1) + be16(2) + be32(48000) + be32(0) +
                   be16(blockAlign) + be16(16);
        };
        QTest::newRow("RIFX, a block size of 0, filled in")
            << QByteArray("RIFX" + be32(quint32(4 + 24 + 8 + second.size())) + "WAVE" +
                          rifxFormat(0) + "data" + be32(quint32(second.size())) + second)
            << QByteArray("RIFX" + be32(quint32(4 + 24 + 8 + second.size())) + "WAVE" +
                          rifxFormat(4) + "data" + be32(quint32(second.size())));
        // Only PCM and float drop their sample count, read in RIFX's byte order.
        QTest::newRow("RIFX with a sample count")
            << QByteArray("RIFX" + be32(quint32(4 + 24 + 12 + 8 + second.size())) + "WAVE" +
                          rifxFormat(4) + "fact" + be32(4) + be32(24000) + "data" +
                          be32(quint32(second.size())) + second)
            << QByteArray("RIFX" + be32(quint32(4 + 24 + 8 + second.size())) + "WAVE" +
                          rifxFormat(4) + "data" + be32(quint32(second.size())));
        // Five blocks of 65 bytes: the size is shown one short, and the file
        // still holds the last byte and a pad byte.
        const QByteArray gsm = encoded(SF_FORMAT_WAV | SF_FORMAT_GSM610, 0.2, 8000);
        const QByteArray gsmHead = gsm.left(gsm.indexOf("data")); // up to the audio chunk
        QTest::newRow("GSM 6.10 of whole blocks, odd")
            << gsm
            << QByteArray("RIFF" + le32(quint32(gsmHead.size() - 8 + 8 + 326)) + gsmHead.mid(8) +
                          "data" + le32(324));
        const QByteArray adpcm = encoded(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM);
        const qsizetype fmtAt = adpcm.indexOf("fmt ");
        const QByteArray adpcmFmt =
            adpcm.mid(fmtAt, 8 + qFromLittleEndian<quint32>(adpcm.constData() + fmtAt + 4));
        const QByteArray fact = adpcm.mid(adpcm.indexOf("fact"), 12);
        const qsizetype dataAt = adpcm.indexOf("data");
        const QByteArray dataSize = adpcm.mid(dataAt + 4, 4);
        QTest::newRow("IMA ADPCM keeps its sample count")
            << adpcm
            << QByteArray("RIFF" +
                          le32(quint32(4 + adpcmFmt.size() + 12 + 8 +
                                       qFromLittleEndian<quint32>(dataSize.constData()))) +
                          "WAVE" + adpcmFmt + fact + "data" + dataSize);
    }
    void decoderSeesOnlyOurHeader() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, header);
        const auto reader =
            ClipReader::openFile(QFile::encodeName(file(bytes)).toStdString(), nullptr);
        QVERIFY(reader);
        const std::vector<unsigned char>& shown = reader->shownHeader();
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(shown.data()), qsizetype(shown.size()))
                     .toHex(),
                 header.toHex());
    }

    // The clip as the decoder reads it, whatever the pieces it asks for: the
    // header, the audio and the pad byte are each where they belong, a read
    // that runs over the end gives what there is, and one past it nothing.
    void wavePiecesReadWhole() {
        const SmallWave small;
        const CanonicalWave& wave = small.wave;
        const QByteArray whole = riff(format() + chunk("data", "abcde"));
        QCOMPARE(wave.length(), std::uint64_t(whole.size()));
        for (std::uint64_t step : {1, 3, 4, 7, 45, 1000}) {
            QByteArray got;
            char buffer[1000];
            std::uint64_t n = 0;
            while ((n = wave.read(std::uint64_t(got.size()), buffer, step)) > 0)
                got += QByteArray(buffer, qsizetype(n));
            QCOMPARE(got.toHex(), whole.toHex());
        }
        char buffer[8];
        QCOMPARE(wave.read(wave.length() - 2, buffer, 8), std::uint64_t(2));
        QCOMPARE(wave.read(wave.length(), buffer, 8), std::uint64_t(0));
        QCOMPARE(wave.read(wave.length() + 5, buffer, 8), std::uint64_t(0));
    }

    // The decoder's file: seeks from the start, the position and the end, to
    // exactly the end and refused past it or before the start, which leave
    // the position alone; then a read there gives what is left and moves on.
    void virtualFileSeeks_data() {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("whence");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<qint64>("position");
        const qint64 end = SmallWave().wave.length();
        QTest::newRow("from the start")
            << qint64(10) << qint64(4) << SEEK_SET << qint64(4) << qint64(4);
        QTest::newRow("on from the position")
            << qint64(10) << qint64(4) << SEEK_CUR << qint64(14) << qint64(14);
        QTest::newRow("back from the position")
            << qint64(10) << qint64(-3) << SEEK_CUR << qint64(7) << qint64(7);
        QTest::newRow("back from the end")
            << qint64(10) << qint64(-2) << SEEK_END << end - 2 << end - 2;
        QTest::newRow("to exactly the end") << qint64(10) << end - 10 << SEEK_CUR << end << end;
        QTest::newRow("past the end")
            << qint64(10) << end - 9 << SEEK_CUR << qint64(-1) << qint64(10);
        QTest::newRow("past the end from it")
            << qint64(10) << qint64(1) << SEEK_END << qint64(-1) << qint64(10);
        QTest::newRow("before the start")
            << qint64(10) << qint64(-11) << SEEK_CUR << qint64(-1) << qint64(10);
        QTest::newRow("an offset of any size") << qint64(10) << std::numeric_limits<qint64>::min()
                                               << SEEK_END << qint64(-1) << qint64(10);
    }
    void virtualFileSeeks() {
        QFETCH(qint64, from);
        QFETCH(qint64, offset);
        QFETCH(int, whence);
        QFETCH(qint64, result);
        QFETCH(qint64, position);
        const SmallWave small;
        VirtualWaveFile file(small.wave);
        QCOMPARE(file.seek(from, SEEK_SET), from);
        QCOMPARE(file.seek(offset, whence), result);
        QCOMPARE(qint64(file.tell()), position);
        const QByteArray whole = riff(format() + chunk("data", "abcde"));
        QByteArray rest(64, '\0');
        const std::uint64_t got = file.read(rest.data(), rest.size());
        QCOMPARE(got, std::uint64_t(whole.size() - position));
        QCOMPARE(rest.left(qsizetype(got)).toHex(), whole.mid(position).toHex());
        QCOMPARE(file.tell(), std::uint64_t(whole.size()));
    }

    // Float samples reach the server within full scale, on every channel of
    // every frame: NaN becomes silence, and anything beyond full scale is held
    // at it.
    void floatSamplesAreTamed() {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        const float in[] = {nan, inf, -inf, 4.0f, -0.25f};
        const float out[] = {0.0f, 1.0f, -1.0f, 1.0f, -0.25f};
        const int channels = 3;
        const int frames = 5;
        // Each channel has every value, each at a frame of its own.
        QByteArray data;
        for (int frame = 0; frame < frames; ++frame)
            for (int channel = 0; channel < channels; ++channel)
                data += le32(std::bit_cast<quint32>(in[(frame + channel) % 5]));
        const QByteArray fmt = formatOf(3, channels, 8000, 4 * channels, 32);
        const auto reader = ClipReader::openFile(
            QFile::encodeName(file(riff(fmt + chunk("data", data)))).toStdString(), nullptr);
        QVERIFY(reader);
        float got[channels * frames] = {};
        QCOMPARE(reader->read(got, frames), std::int64_t(frames));
        for (int frame = 0; frame < frames; ++frame)
            for (int channel = 0; channel < channels; ++channel)
                QCOMPARE(got[frame * channels + channel], out[(frame + channel) % 5]);
    }

    // Where each channel belongs, as the clip's channel mask says, in the
    // order of its channels; nothing where the clip has no mask.
    void channelPlacesFollowTheMask_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<int>>("places");
        const auto extensible = [](quint16 channels, quint32 mask) {
            return riff(formatOf(0xFFFE, channels, 8000, quint16(2 * channels), 16,
                                 le16(22) + le16(16) + le32(mask) + PcmGuid) +
                        chunk("data", QByteArray(2 * channels * 100, '\x11')));
        };
        QTest::newRow("the four corners")
            << extensible(4, 0x33)
            << QList<int>{SF_CHANNEL_MAP_FRONT_LEFT, SF_CHANNEL_MAP_FRONT_RIGHT,
                          SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        QTest::newRow("5.1 with side speakers")
            << extensible(6, 0x60F)
            << QList<int>{SF_CHANNEL_MAP_FRONT_LEFT,   SF_CHANNEL_MAP_FRONT_RIGHT,
                          SF_CHANNEL_MAP_FRONT_CENTER, SF_CHANNEL_MAP_LFE,
                          SF_CHANNEL_MAP_SIDE_LEFT,    SF_CHANNEL_MAP_SIDE_RIGHT};
        QTest::newRow("a mask of none") << extensible(4, 0) << QList<int>{};
        QTest::newRow("no mask at all")
            << riff(format(2) + chunk("data", QByteArray(400, '\x11'))) << QList<int>{};
    }
    void channelPlacesFollowTheMask() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<int>, places);
        const auto reader =
            ClipReader::openFile(QFile::encodeName(file(bytes)).toStdString(), nullptr);
        QVERIFY(reader);
        // libsndfile names the first three of a mask left, right and centre.
        QList<int> got;
        for (const int place : reader->channelPlaces())
            got << (place == SF_CHANNEL_MAP_LEFT     ? SF_CHANNEL_MAP_FRONT_LEFT
                    : place == SF_CHANNEL_MAP_RIGHT  ? SF_CHANNEL_MAP_FRONT_RIGHT
                    : place == SF_CHANNEL_MAP_CENTER ? SF_CHANNEL_MAP_FRONT_CENTER
                                                     : place);
        QCOMPARE(got, places);
    }

    // Each reader gives back what it held, whether its clip played to the
    // end, held no frame the decoder could find, or was no wave at all:
    // after 200 of them the descriptors are as they were, and the bytes in
    // use have grown by less than one open reader holds.
    void readersGiveBackWhatTheyHeld_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a clip played to its end")
            << riff(format() + chunk("data", tone(440, 0.1))) << true;
        QTest::newRow("a clip the decoder finds no frame in")
            << riff(format() + chunk("data", "x")) << false;
        QTest::newRow("no wave") << QByteArray(4096, 'x') << false;
    }
    void readersGiveBackWhatTheyHeld() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, opens);
        const std::string path = QFile::encodeName(file(bytes)).toStdString();
        const std::string clip =
            QFile::encodeName(file(riff(format() + chunk("data", tone(440, 0.1))))).toStdString();
        std::vector<float> block(4096);
        const auto openAndPlay = [&] {
            const auto reader = ClipReader::openFile(path, nullptr);
            QCOMPARE(bool(reader), opens);
            while (reader && reader->read(block.data(), std::int64_t(block.size())) > 0) {
            }
        };
        for (int n = 0; n < 20; ++n)
            openAndPlay();
        long long held = 0;
        {
            const long long before = allocatedBytes();
            const auto reader = ClipReader::openFile(clip, nullptr);
            QVERIFY(reader);
            held = allocatedBytes() - before;
        }
        QVERIFY(held > 0);
        const qsizetype descriptors = openDescriptors();
        const long long inUse = allocatedBytes();
        for (int n = 0; n < 200; ++n)
            openAndPlay();
        QCOMPARE(openDescriptors(), descriptors);
        const long long growth = allocatedBytes() - inUse;
        QVERIFY2(growth < held, qPrintable(QString("%1 bytes more in use after 200 readers; "
                                                   "one open reader holds %2")
                                               .arg(growth)
                                               .arg(held)));
    }

    // Only regular files are opened; a FIFO does not hold the decoder.
    void fifoIsNotOpened() {
        const QString fifo = dir_.filePath("fifo.wav");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(decodedFrames(fifo), qint64(-1));
    }

    // A click replaced while its clip is opened reads no more of the file,
    // in the walk over its chunks as in its audio: cancelled during its
    // n-th read, it makes no other, and plays nothing.
    void cancelledOpenReadsNoMore_data() {
        QTest::addColumn<int>("cancelAt");
        for (int n = 1; n <= 6; ++n)
            QTest::addRow("during read %d", n) << n;
    }
    void cancelledOpenReadsNoMore() {
        QFETCH(int, cancelAt);
        const QByteArray bytes =
            riff(chunk("LIST", "INFO" + chunk("INAM", "x")) + chunk("junk", "abc") + format() +
                 chunk("fact", le32(7)) + chunk("data", tone(440, 1)));
        std::atomic<bool> cancelled{false};
        int reads = 0;
        const ReadAt readAt = [&](std::uint64_t offset, void* buffer, std::size_t size) {
            if (++reads == cancelAt)
                cancelled = true;
            if (offset + size > std::uint64_t(bytes.size()))
                return false;
            std::memcpy(buffer, bytes.constData() + offset, size);
            return true;
        };
        const auto reader = ClipReader::open(std::uint64_t(bytes.size()), readAt, &cancelled);
        QVERIFY(!reader);
        QCOMPARE(reads, cancelAt);
    }

    // A cancelled reader reads no more of its file.
    void cancelStopsReading() {
        std::atomic<bool> cancelled{false};
        const auto reader = ClipReader::openFile(
            QFile::encodeName(file(riff(format() + chunk("data", tone(440, 2))))).toStdString(),
            &cancelled);
        QVERIFY(reader);
        std::vector<float> block(4800);
        QCOMPARE(reader->read(block.data(), 4800), std::int64_t(4800));
        cancelled = true;
        QCOMPARE(reader->read(block.data(), 4800), std::int64_t(0));
    }
};

QTEST_GUILESS_MAIN(tst_ClipReader)
#include "tst_ClipReader.moc"
