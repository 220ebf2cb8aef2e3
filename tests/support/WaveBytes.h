#pragma once

#include <QByteArray>
#include <QtEndian>
#include <cmath>
#include <numbers>

// Wave files built byte by byte, for clips that no encoder would write: the
// damaged ones that users are handed.
namespace WaveBytes {

// The bytes of a number, little-endian as RIFF has them, or big-endian as RIFX.
template <typename Number> inline QByteArray bytesOf(Number v, bool bigEndian) {
    QByteArray b(sizeof v, 0);
    if (bigEndian)
        qToBigEndian(v, b.data());
    else
        qToLittleEndian(v, b.data());
    return b;
}
inline QByteArray le16(quint16 v) {
    return bytesOf(v, false);
}
inline QByteArray le32(quint32 v) {
    return bytesOf(v, false);
}
inline QByteArray le64(quint64 v) {
    return bytesOf(v, false);
}
inline QByteArray be16(quint16 v) {
    return bytesOf(v, true);
}
inline QByteArray be32(quint32 v) {
    return bytesOf(v, true);
}
inline QByteArray chunk(const char* id, const QByteArray& body) {
    QByteArray c = QByteArray(id, 4) + le32(quint32(body.size())) + body;
    if (body.size() % 2)
        c += '\0';
    return c;
}
// A chunk whose size field says `size`, whatever follows.
inline QByteArray chunkClaiming(const char* id, quint32 size, const QByteArray& body) {
    return QByteArray(id, 4) + le32(size) + body;
}

// A format chunk with its fields as given: the byte rate is the rate's
// blocks, whatever the block size.
inline QByteArray formatOf(quint16 encoding, quint16 channels, quint32 rate, quint16 blockAlign,
                           quint16 bits, const QByteArray& extra = {}) {
    return chunk("fmt ", le16(encoding) + le16(channels) + le32(rate) + le32(rate * blockAlign) +
                             le16(blockAlign) + le16(bits) + extra);
}

// 16-bit PCM.
inline QByteArray format(quint16 channels = 1, quint32 rate = 48000) {
    return formatOf(1, channels, rate, quint16(channels * 2), 16);
}

// 16-bit mono samples of a sine tone.
inline QByteArray tone(double frequency, double seconds, quint32 rate = 48000) {
    QByteArray samples;
    const int frames = int(seconds * rate);
    samples.reserve(frames * 2);
    for (int n = 0; n < frames; ++n)
        samples +=
            le16(quint16(qint16(12000 * std::sin(2 * std::numbers::pi * frequency * n / rate))));
    return samples;
}

// A RIFF file of the given chunks, its size field right.
inline QByteArray riff(const QByteArray& chunks) {
    return "RIFF" + le32(quint32(4 + chunks.size())) + "WAVE" + chunks;
}

// The 62 bytes that sent the decoder's parser into an endless loop: a list
// chunk of impossible size after a one-byte audio chunk.
inline QByteArray endlessListClip() {
    return QByteArray::fromHex("524946465c00000057415645666d7420100000000100010080bb00000077010002"
                               "00100064617461010000006d004c495354fffffffffffffffff7ffffff");
}

// A playable tone with 16 bytes of broken list chunk after it, as a cut-off
// download or a careless tag editor leaves.
inline QByteArray toneWithBrokenListTail(double frequency, double seconds) {
    QByteArray file = riff(format() + chunk("data", tone(frequency, seconds)));
    return file + QByteArray::fromHex("4c495354fffffffffffffffff7ffffff");
}

} // namespace WaveBytes
