#pragma once

#include <QFile>
#include <QString>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <sndfile.h>
#include <vector>

// Writes sine tones one after another, each for `seconds` and on every
// channel, in any format libsndfile can write.
inline bool writeTones(const QString& path, std::initializer_list<double> frequencies,
                       double seconds, int format, int rate = 44100, int channels = 1,
                       double amplitude = 0.5) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t frames = sf_count_t(seconds * rate);
    std::vector<double> block(std::size_t(4096) * channels);
    bool ok = true;
    for (double frequency : frequencies)
        for (sf_count_t start = 0; start < frames && ok; start += 4096) {
            const sf_count_t n = std::min<sf_count_t>(4096, frames - start);
            for (sf_count_t f = 0; f < n; ++f)
                for (int c = 0; c < channels; ++c)
                    block[std::size_t(f * channels + c)] =
                        amplitude *
                        std::sin(2 * std::numbers::pi * frequency * double(start + f) / rate);
            ok = sf_writef_double(file, block.data(), n) == n;
        }
    return sf_close(file) == 0 && ok;
}

// Writes one sine tone.
inline bool writeTone(const QString& path, double frequency, double seconds, int format,
                      int rate = 44100, int channels = 1, double amplitude = 0.5) {
    return writeTones(path, {frequency}, seconds, format, rate, channels, amplitude);
}

// Writes a tone of its own on each channel: channel c sounds frequencies[c].
inline bool writeChannelTones(const QString& path, const std::vector<double>& frequencies,
                              double seconds, int format, int rate, double amplitude = 0.3) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = int(frequencies.size());
    info.format = format;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    const sf_count_t frames = sf_count_t(seconds * rate);
    const std::size_t channels = frequencies.size();
    std::vector<double> block(4096 * channels);
    bool ok = true;
    for (sf_count_t start = 0; start < frames && ok; start += 4096) {
        const sf_count_t n = std::min<sf_count_t>(4096, frames - start);
        for (sf_count_t f = 0; f < n; ++f)
            for (std::size_t c = 0; c < channels; ++c)
                block[std::size_t(f) * channels + c] =
                    amplitude *
                    std::sin(2 * std::numbers::pi * frequencies[c] * double(start + f) / rate);
        ok = sf_writef_double(file, block.data(), n) == n;
    }
    return sf_close(file) == 0 && ok;
}
