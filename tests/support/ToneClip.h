/*
 * Generates test sound files of sine tones through libsndfile. writeTone passes its one frequency
 * to writeTones, which, like writeChannelTones, gives writeClip a function that computes each
 * sample on demand; writeClip alone opens, fills and closes the file. The result is true only when
 * opening, every block and closing succeeded.
 */
#pragma once

#include <QFile>
#include <QString>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <sndfile.h>
#include <vector>

// Writes `frames` frames in any format libsndfile can write; sample(f, c) is
// channel c of frame f.
template <typename Sample>
inline bool writeClip(const QString& path, int format, int rate, int channels, sf_count_t frames,
                      Sample sample) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    // One interleaved block is reused, so memory does not grow with the clip; 10000 frames go out
    // as 4096, 4096 and 1808.
    std::vector<double> block(std::size_t(4096) * std::size_t(channels));
    bool ok = true;
    for (sf_count_t start = 0; start < frames && ok; start += 4096) {
        const sf_count_t n = std::min<sf_count_t>(4096, frames - start);
        for (sf_count_t f = 0; f < n; ++f)
            for (int c = 0; c < channels; ++c)
                block[std::size_t(f * channels + c)] = sample(start + f, c);
        ok = sf_writef_double(file, block.data(), n) == n;
    }
    // Closing comes first in the condition, so the file is closed even after a failed write.
    return sf_close(file) == 0 && ok;
}

inline double sine(double amplitude, double frequency, sf_count_t frame, int rate) {
    return amplitude * std::sin(2 * std::numbers::pi * frequency * double(frame) / rate);
}

// Writes sine tones one after another, each for `seconds` and on every
// channel.
inline bool writeTones(const QString& path, std::initializer_list<double> frequencies,
                       double seconds, int format, int rate = 44100, int channels = 1,
                       double amplitude = 0.5) {
    const std::vector<double> tones(frequencies);
    // Whole frames per tone, the fraction dropped. At 0 no frames are asked for, so the divisions
    // by it below never run.
    const sf_count_t each = sf_count_t(seconds * rate);
    return writeClip(
        path, format, rate, channels, each * sf_count_t(tones.size()), [&](sf_count_t frame, int) {
            // Each tone starts again at phase zero: with 22050 frames each, frame 30000 is frame
            // 7950 of the second tone.
            return sine(amplitude, tones[std::size_t(frame / each)], frame % each, rate);
        });
}

// Writes one sine tone.
inline bool writeTone(const QString& path, double frequency, double seconds, int format,
                      int rate = 44100, int channels = 1, double amplitude = 0.5) {
    return writeTones(path, {frequency}, seconds, format, rate, channels, amplitude);
}

// Writes a tone of its own on each channel: channel c sounds frequencies[c].
inline bool writeChannelTones(const QString& path, const std::vector<double>& frequencies,
                              double seconds, int format, int rate, double amplitude = 0.3) {
    return writeClip(path, format, rate, int(frequencies.size()), sf_count_t(seconds * rate),
                     [&](sf_count_t frame, int c) {
                         return sine(amplitude, frequencies[std::size_t(c)], frame, rate);
                     });
}
