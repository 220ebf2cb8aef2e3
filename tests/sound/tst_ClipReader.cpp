#include "ClipReader.h"
#include "ToneClip.h"
#include "VirtualWaveFile.h"
#include "WaveBytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <thread>

using namespace WaveBytes;

namespace {

// Opens and decodes a whole clip on a thread of its own, so that a decoder that
// hangs fails the test instead of stopping it. Gives -1 for an unplayable clip.
std::int64_t decodedFrames(const QString& path) {
    auto frames = std::make_shared<std::atomic<std::int64_t>>(-2);
    std::thread([file = QFile::encodeName(path).toStdString(), frames] {
        const auto reader = ClipReader::openFile(file, nullptr);
        std::int64_t total = reader ? 0 : -1;
        std::vector<float> block(4096 * 32);
        while (reader) {
            const std::int64_t n = reader->read(block.data(), 4096);
            if (n <= 0)
                break;
            total += n;
        }
        *frames = total;
    }).detach();
    if (!QTest::qWaitFor([&] { return *frames != -2; }, 10000))
        return -2;
    return *frames;
}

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

    QByteArray encoded(int format) {
        const QString path = dir_.filePath("encoded.wav");
        if (!writeTone(path, 440, 0.5, format, 48000))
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
        QTest::newRow("a block of 0 bytes") << withFormat(1, 48000, 0) << qint64(-1);
    }
    void layouts() {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, frames);
        QCOMPARE(decodedFrames(file(bytes)), frames);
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

    // Float samples reach the server within full scale: NaN becomes silence,
    // and anything beyond full scale is held at it.
    void floatSamplesAreTamed() {
        const float samples[] = {std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 4.0f, -0.25f};
        const QByteArray data(reinterpret_cast<const char*>(samples), sizeof samples);
        const QByteArray fmt =
            chunk("fmt ", le16(3) + le16(1) + le32(8000) + le32(32000) + le16(4) + le16(32));
        const auto reader = ClipReader::openFile(
            QFile::encodeName(file(riff(fmt + chunk("data", data)))).toStdString(), nullptr);
        QVERIFY(reader);
        float out[5] = {};
        QCOMPARE(reader->read(out, 5), std::int64_t(5));
        QCOMPARE(out[0], 0.0f);
        QCOMPARE(out[1], 1.0f);
        QCOMPARE(out[2], -1.0f);
        QCOMPARE(out[3], 1.0f);
        QCOMPARE(out[4], -0.25f);
    }

    // Only regular files are opened; a FIFO does not hold the decoder.
    void fifoIsNotOpened() {
        const QString fifo = dir_.filePath("fifo.wav");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QCOMPARE(decodedFrames(fifo), qint64(-1));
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
