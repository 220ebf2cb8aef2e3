#pragma once

#include "PulseServer.h"

#include <QProcess>
#include <cmath>
#include <numbers>
#include <vector>

// Records a null sink's monitor as 48 kHz 16-bit samples, as they arrive, and
// tells which tones were heard most recently: the test sink's one channel, or
// each channel of a sink of more, in the sink's own channel map.
class MonitorRecorder {
public:
    static constexpr int Rate = 48000;
    static constexpr int KeptSeconds = 10;

    explicit MonitorRecorder(const PulseServer& server, const QString& sink = "test",
                             const QString& channelMap = "mono")
        : server_(server), sink_(sink), channels_(int(channelMap.count(',')) + 1) {
        held_ = server.holdIdleSink(sink);
        samples_.reserve(std::size_t(2 * KeptSeconds + 1) * Rate * std::size_t(channels_));
        parec_.setProcessEnvironment(server.clientEnvironment());
        parec_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&parec_, &QProcess::readyReadStandardOutput, [this] { collect(); });
        // A short latency: without it the monitor delivers in large blocks.
        parec_.start("parec", {"-d", sink + ".monitor", "--raw", "--format=s16le", "--rate=48000",
                               QString("--channels=%1").arg(channels_),
                               "--channel-map=" + channelMap, "--latency-msec=5"});
    }
    ~MonitorRecorder() {
        parec_.kill();
        parec_.waitForFinished(5000);
    }

    bool started() {
        return held_ && parec_.waitForStarted(5000) && server_.wakeOnceRecorded(sink_);
    }
    // True once any audio has arrived: the stream from the monitor is running.
    bool flowing() const { return samples_.size() > 0; }

    // The amplitude (0 to 1) of a tone of this frequency in the latest window,
    // on one channel.
    double level(double frequency, double windowSeconds = 0.1, int channel = 0) const {
        const std::size_t n = std::size_t(windowSeconds * Rate);
        const std::size_t held = samples_.size() / std::size_t(channels_);
        return held < n ? 0 : amplitude(frequency, held - n, n, channel);
    }

    // Frames received since the start; a mark for levelSince().
    std::size_t frames() const { return dropped_ + samples_.size() / std::size_t(channels_); }

    // The amplitude of a tone over every frame received since the mark (at
    // most the kept seconds), so that a sound heard only in that stretch is
    // told apart from one heard before it.
    double levelSince(double frequency, std::size_t mark, int channel = 0) const {
        const std::size_t held = samples_.size() / std::size_t(channels_);
        const std::size_t first = mark > dropped_ ? std::min(mark - dropped_, held) : 0;
        return held - first < Rate / 100 ? 0 : amplitude(frequency, first, held - first, channel);
    }

    // The loudest a tone is over any short stretch of the latest window. A
    // sound that comes in bursts (a stream that runs dry and resumes) is heard
    // at its own level here, where a longer window averages it with the gaps.
    double loudestStretch(double frequency, double windowSeconds, double stretchSeconds = 0.02,
                          int channel = 0) const {
        const std::size_t n = std::size_t(windowSeconds * Rate);
        const std::size_t held = samples_.size() / std::size_t(channels_);
        return loudestFrom(frequency, held - std::min(n, held), stretchSeconds, channel);
    }

    // The same over every frame received since the mark (at most the kept
    // seconds): a level that every block played meanwhile counts towards,
    // however the server paced them.
    double loudestSince(double frequency, std::size_t mark, int channel = 0,
                        double stretchSeconds = 0.02) const {
        const std::size_t held = samples_.size() / std::size_t(channels_);
        const std::size_t first = mark > dropped_ ? std::min(mark - dropped_, held) : 0;
        return loudestFrom(frequency, first, stretchSeconds, channel);
    }

    // For how long, in seconds, a tone is heard at `atLeast` or more over
    // the latest window, in short stretches: a sound that comes in bursts
    // adds up to its whole length here, one cut short to less.
    double heardFor(double frequency, double windowSeconds, double atLeast,
                    double stretchSeconds = 0.01, int channel = 0) const {
        const std::size_t n = std::size_t(windowSeconds * Rate);
        const std::size_t stretch = std::size_t(stretchSeconds * Rate);
        const std::size_t held = samples_.size() / std::size_t(channels_);
        std::size_t heard = 0;
        for (std::size_t f = held - std::min(n, held); f + stretch <= held; f += stretch)
            if (amplitude(frequency, f, stretch, channel) >= atLeast)
                heard += stretch;
        return double(heard) / Rate;
    }

    // The loudest sample of the latest window, on any channel.
    double peak(double windowSeconds = 0.1) const {
        const std::size_t n =
            std::min(samples_.size(), std::size_t(windowSeconds * Rate) * std::size_t(channels_));
        int peak = 0;
        for (std::size_t i = samples_.size() - n; i < samples_.size(); ++i)
            peak = std::max(peak, std::abs(int(samples_[i])));
        return peak / 32768.0;
    }

    // The samples of one channel received since the mark (at most the kept
    // seconds), as the sink played them.
    std::vector<int16_t> samplesSince(std::size_t mark, int channel = 0) const {
        const std::size_t held = samples_.size() / std::size_t(channels_);
        const std::size_t first = mark > dropped_ ? std::min(mark - dropped_, held) : 0;
        std::vector<int16_t> out;
        for (std::size_t f = first; f < held; ++f)
            out.push_back(samples_[f * std::size_t(channels_) + std::size_t(channel)]);
        return out;
    }

    // Heard in the latest 0.1 s, in its loudest short stretch: on a loaded
    // machine a server may play in bursts (PipeWire 1.4 does), whose gaps
    // would average a whole window down.
    bool hears(double frequency) const { return loudestStretch(frequency, 0.1) > 0.05; }
    bool silent() const {
        return samples_.size() >= std::size_t(Rate / 10 * channels_) && peak() < 0.002;
    }

private:
    double loudestFrom(double frequency, std::size_t first, double stretchSeconds,
                       int channel) const {
        const std::size_t stretch = std::size_t(stretchSeconds * Rate);
        const std::size_t held = samples_.size() / std::size_t(channels_);
        double loudest = 0;
        for (std::size_t f = first; f + stretch <= held; f += stretch / 2)
            loudest = std::max(loudest, amplitude(frequency, f, stretch, channel));
        return loudest;
    }

    // Goertzel filter over n frames from the held frame `first`.
    double amplitude(double frequency, std::size_t first, std::size_t n, int channel) const {
        const double w = 2 * std::numbers::pi * frequency / Rate;
        const double coefficient = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (std::size_t f = first; f < first + n; ++f) {
            const double s = samples_[f * std::size_t(channels_) + std::size_t(channel)] / 32768.0 +
                             coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
    }

    void collect() {
        pending_ += parec_.readAllStandardOutput();
        // Whole frames only, so the front kept below starts at the first channel.
        const qsizetype frameBytes = 2 * channels_;
        const qsizetype whole = pending_.size() / frameBytes * frameBytes;
        for (qsizetype i = 0; i < whole; i += 2)
            samples_.push_back(int16_t(uint8_t(pending_[i]) | (uint8_t(pending_[i + 1]) << 8)));
        pending_.remove(0, whole);
        // Only the latest seconds are kept, in a buffer that stops growing, so
        // the recorder's memory does not pass for the player's.
        const std::size_t kept = std::size_t(KeptSeconds) * Rate * std::size_t(channels_);
        if (samples_.size() > 2 * kept) {
            dropped_ += (samples_.size() - kept) / std::size_t(channels_);
            samples_.erase(samples_.begin(), samples_.end() - std::ptrdiff_t(kept));
        }
    }

    const PulseServer& server_;
    const QString sink_;
    const int channels_;
    bool held_ = false;
    QProcess parec_;
    QByteArray pending_;
    std::vector<int16_t> samples_;
    std::size_t dropped_ = 0; // frames let go from the front
};
