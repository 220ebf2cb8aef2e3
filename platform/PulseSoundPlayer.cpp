#include "PulseSoundPlayer.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <list>
#include <pulse/pulseaudio.h>
#include <sndfile.h>

namespace {

// About one frame of video: short enough that a click is heard at once and a
// new click cuts the old sound off without a tail.
constexpr pa_usec_t TargetLatencyUsec = 20000;

struct Clip {
    SNDFILE* file = nullptr;
    SF_INFO info{};
};

bool isWaveContainer(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

// Opens a clip for streaming, or gives none when the path cannot be played.
Clip openClip(const QString& path) {
    Clip clip;
    // Only regular files: opening a FIFO or a device could block the caller.
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return clip;
    clip.file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &clip.info);
    if (!clip.file)
        return clip;
    const SF_INFO& info = clip.info;
    const bool playable = isWaveContainer(info.format) && info.channels >= 1 &&
                          info.channels <= int(PA_CHANNELS_MAX) && info.samplerate >= 1 &&
                          static_cast<unsigned>(info.samplerate) <= PA_RATE_MAX && info.frames > 0;
    if (!playable) {
        sf_close(clip.file);
        clip.file = nullptr;
    }
    return clip;
}

} // namespace

// Everything below runs either on the caller's thread with the main loop locked,
// or on the main loop's thread inside its callbacks, which hold the same lock.
//
// The stream outlives its clip: when a clip ends the stream is corked, and the
// next clip of the same sample format reuses it, flushed and uncorked, which
// spares a round trip to the server and replaces a playing sound at once.
struct PulseSoundPlayer::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_sample_spec streamFormat{};
    Clip clip;
    unsigned generation = 0; // counts clips, so callbacks about an old one are ignored
    bool clipWritten = false;

    void connect() {
        if (context) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED)
                return;
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_unref(context);
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Vexaphone");
        if (!context)
            return;
        pa_context_set_state_callback(context, &Impl::onContextState, this);
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    }

    void closeClip() {
        if (clip.file)
            sf_close(clip.file);
        clip = Clip{};
        clipWritten = false;
        ++generation;
    }

    void dropStream() {
        if (!stream)
            return;
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }

    bool streamReady() const { return stream && pa_stream_get_state(stream) == PA_STREAM_READY; }

    // Drops whatever is buffered and holds the stream, so nothing is heard.
    void silence() {
        if (!streamReady())
            return;
        op(pa_stream_flush(stream, nullptr, nullptr));
        op(pa_stream_cork(stream, 1, nullptr, nullptr));
    }

    static void op(pa_operation* operation) {
        if (operation)
            pa_operation_unref(operation);
    }

    static pa_sample_spec formatOf(const Clip& clip) {
        return {PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(clip.info.samplerate),
                static_cast<uint8_t>(clip.info.channels)};
    }

    void startClip() {
        const pa_sample_spec format = formatOf(clip);
        if (streamReady() && pa_sample_spec_equal(&format, &streamFormat)) {
            op(pa_stream_flush(stream, nullptr, nullptr));
            op(pa_stream_cork(stream, 0, nullptr, nullptr));
            fill(pa_usec_to_bytes(TargetLatencyUsec, &format));
            return;
        }
        dropStream();
        streamFormat = format;
        pa_channel_map map;
        pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_WAVEEX);
        stream = pa_stream_new(context, "Vexaphone", &format, &map);
        if (!stream) {
            closeClip();
            return;
        }
        pa_stream_set_write_callback(stream, &Impl::onWrite, this);
        pa_stream_set_state_callback(stream, &Impl::onStreamState, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TargetLatencyUsec, &format));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        if (pa_stream_connect_playback(stream, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                       nullptr) < 0) {
            dropStream();
            closeClip();
        }
    }

    void fill(size_t requested) {
        if (!clip.file || clipWritten || requested == 0)
            return;
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(clip.info.channels);
        void* data = nullptr;
        size_t bytes = requested;
        if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
            return;
        const sf_count_t wanted = static_cast<sf_count_t>(bytes / frameBytes);
        auto* samples = static_cast<float*>(data);
        const sf_count_t got = wanted > 0 ? sf_readf_float(clip.file, samples, wanted) : 0;
        if (got > 0) {
            // Float files may hold samples beyond full scale.
            const size_t count = static_cast<size_t>(got) * static_cast<size_t>(clip.info.channels);
            std::for_each(samples, samples + count,
                          [](float& s) { s = std::isnan(s) ? 0.0f : std::clamp(s, -1.0f, 1.0f); });
            pa_stream_write(stream, data, static_cast<size_t>(got) * frameBytes, nullptr, 0,
                            PA_SEEK_RELATIVE);
        } else {
            pa_stream_cancel_write(stream);
        }
        if (got < wanted) {
            // The end of the clip: play out what is buffered, then hold the stream.
            clipWritten = true;
            Ended& ended = drains.emplace_back(Ended{this, generation});
            if (pa_operation* o = pa_stream_drain(stream, &Impl::onDrained, &ended))
                pa_operation_unref(o);
            else
                drains.pop_back();
        }
    }

    // What a drain is about. A drain cancelled with its stream never calls back,
    // so the records live here rather than with the operation.
    struct Ended {
        Impl* d;
        unsigned generation;
    };
    std::list<Ended> drains;

    static void onContextState(pa_context* c, void* self) {
        auto* d = static_cast<Impl*>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            if (d->clip.file && !d->stream)
                d->startClip();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // A click made while there was no server is not played later.
            d->dropStream();
            d->closeClip();
            break;
        default:
            break;
        }
    }

    static void onStreamState(pa_stream* s, void* self) {
        auto* d = static_cast<Impl*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (s == d->stream && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            d->dropStream();
            d->closeClip();
        }
    }

    static void onWrite(pa_stream* s, size_t bytes, void* self) {
        auto* d = static_cast<Impl*>(self);
        if (s == d->stream)
            d->fill(bytes);
    }

    static void onDrained(pa_stream* s, int, void* data) {
        const auto* ended = static_cast<Ended*>(data);
        Impl* d = ended->d;
        if (s == d->stream && ended->generation == d->generation) {
            d->closeClip();
            op(pa_stream_cork(s, 1, nullptr, nullptr));
        }
        d->drains.remove_if([ended](const Ended& e) { return &e == ended; });
    }
};

PulseSoundPlayer::PulseSoundPlayer() : d(std::make_unique<Impl>()) {
    d->loop = pa_threaded_mainloop_new();
    if (!d->loop)
        return;
    pa_threaded_mainloop_lock(d->loop);
    d->connect();
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_start(d->loop);
}

PulseSoundPlayer::~PulseSoundPlayer() {
    if (!d->loop)
        return;
    pa_threaded_mainloop_lock(d->loop);
    d->dropStream();
    d->closeClip();
    if (d->context) {
        pa_context_set_state_callback(d->context, nullptr, nullptr);
        pa_context_disconnect(d->context);
        pa_context_unref(d->context);
        d->context = nullptr;
    }
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
}

void PulseSoundPlayer::play(const QString& path) {
    if (!d->loop)
        return;
    // The header is read here, before taking the lock, so the audio thread never
    // waits for the file system.
    Clip clip = openClip(path);
    pa_threaded_mainloop_lock(d->loop);
    d->closeClip();
    d->clip = clip;
    if (!d->clip.file) {
        d->silence();
    } else {
        d->connect();
        if (d->context && pa_context_get_state(d->context) == PA_CONTEXT_READY)
            d->startClip();
    }
    pa_threaded_mainloop_unlock(d->loop);
}
