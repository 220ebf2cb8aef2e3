// Synthesises the default clip, a short gong: a handful of inharmonic partials,
// each fading away exponentially, the higher ones sooner.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sndfile.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.wav\n", argv[0]);
        return 2;
    }
    constexpr int rate = 44100;
    constexpr double seconds = 1.6;
    struct Partial {
        double frequency, amplitude, decayPerSecond;
    };
    constexpr Partial partials[] = {
        {196.0, 0.40, 2.2}, {287.3, 0.25, 2.8}, {411.7, 0.18, 3.5},
        {539.1, 0.12, 4.4}, {702.6, 0.08, 5.5}, {951.2, 0.05, 7.0},
    };

    const int frames = static_cast<int>(rate * seconds);
    std::vector<short> samples(frames);
    for (int n = 0; n < frames; ++n) {
        const double t = double(n) / rate;
        double value = 0;
        for (const Partial& p : partials)
            value += p.amplitude * std::exp(-p.decayPerSecond * t) *
                     std::sin(2 * std::numbers::pi * p.frequency * t);
        // A short fade at the very end, so the clip stops without a click.
        const double tail = std::min(1.0, double(frames - n) / (rate * 0.05));
        samples[n] = static_cast<short>(std::lround(value * tail * 32767 * 0.9));
    }

    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[1], SFM_WRITE, &info);
    if (!file) {
        std::fprintf(stderr, "%s: %s\n", argv[1], sf_strerror(nullptr));
        return 1;
    }
    const bool written = sf_write_short(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && written ? 0 : 1;
}
