#include "PulseSoundPlayer.h"

#include "ClipHeads.h"
#include "ClipReader.h"
#include "DecoderThreads.h"
#include "SampleRing.h"
#include "WaveLayout.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <new>
#include <pulse/pulseaudio.h>
#include <vector>

// The reader opens no clip the server could not play.
static_assert(WaveMaxChannels <= PA_CHANNELS_MAX && WaveMaxRate <= PA_RATE_MAX);

namespace {

// About one frame of video: short enough that a click is heard at once and a
// new click cuts the old sound off without a tail.
constexpr pa_usec_t TargetLatencyUsec = 20000;

// Decoded audio held ahead of the server: constant, whatever the clip's length,
// and enough to ride out a slow read.
constexpr std::size_t RingSamples = std::size_t(1) << 17;

// libsndfile's name of a place as the server names it; invalid for names
// that are no speaker (ambisonics).
pa_channel_position_t serverPlace(int place) {
    switch (place) {
    case SF_CHANNEL_MAP_MONO:
        return PA_CHANNEL_POSITION_MONO;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
        return PA_CHANNEL_POSITION_FRONT_LEFT;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
        return PA_CHANNEL_POSITION_FRONT_RIGHT;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
        return PA_CHANNEL_POSITION_FRONT_CENTER;
    case SF_CHANNEL_MAP_REAR_CENTER:
        return PA_CHANNEL_POSITION_REAR_CENTER;
    case SF_CHANNEL_MAP_REAR_LEFT:
        return PA_CHANNEL_POSITION_REAR_LEFT;
    case SF_CHANNEL_MAP_REAR_RIGHT:
        return PA_CHANNEL_POSITION_REAR_RIGHT;
    case SF_CHANNEL_MAP_LFE:
        return PA_CHANNEL_POSITION_LFE;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        return PA_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        return PA_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER;
    case SF_CHANNEL_MAP_SIDE_LEFT:
        return PA_CHANNEL_POSITION_SIDE_LEFT;
    case SF_CHANNEL_MAP_SIDE_RIGHT:
        return PA_CHANNEL_POSITION_SIDE_RIGHT;
    case SF_CHANNEL_MAP_TOP_CENTER:
        return PA_CHANNEL_POSITION_TOP_CENTER;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        return PA_CHANNEL_POSITION_TOP_FRONT_LEFT;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        return PA_CHANNEL_POSITION_TOP_FRONT_RIGHT;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
        return PA_CHANNEL_POSITION_TOP_FRONT_CENTER;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        return PA_CHANNEL_POSITION_TOP_REAR_LEFT;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        return PA_CHANNEL_POSITION_TOP_REAR_RIGHT;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER:
        return PA_CHANNEL_POSITION_TOP_REAR_CENTER;
    default:
        return PA_CHANNEL_POSITION_INVALID;
    }
}

// Where the server is to play each channel: as the clip's mask says, or else
// the first speakers of the server's wave map of all 18, which is the order of
// the masks' speakers, then auxiliary channels. The server's own wave map of
// 5 or 7 channels ends in an auxiliary channel, which no speaker plays.
pa_channel_map channelMap(int channels, const std::vector<int>& places) {
    pa_channel_map map{};
    map.channels = std::uint8_t(channels);
    if (map.channels == 1) {
        map.map[0] = PA_CHANNEL_POSITION_MONO;
        return map;
    }
    bool placed = places.size() == map.channels;
    for (std::size_t c = 0; placed && c < places.size(); ++c)
        placed = (map.map[c] = serverPlace(places[c])) != PA_CHANNEL_POSITION_INVALID;
    if (placed && pa_channel_map_valid(&map))
        return map;
    constexpr unsigned speakers = 18;
    // Unlike pa_channel_map_init_auto(), which may fail and leave the map as
    // it was, this always gives a map: auxiliary channels past the names.
    pa_channel_map waveOrder;
    pa_channel_map_init_extend(&waveOrder, speakers, PA_CHANNEL_MAP_WAVEEX);
    for (unsigned c = 0; c < map.channels; ++c)
        map.map[c] = c < speakers
                         ? waveOrder.map[c]
                         : pa_channel_position_t(PA_CHANNEL_POSITION_AUX0 + (c - speakers));
    return map;
}

} // namespace

// One click's clip: its head, where one was decoded ahead, and then the rest,
// decoded on a decoding thread into a ring, both emptied by the server's write
// callback. Cancelling it stops the decoding at the next read of the file.
struct PulseSoundPlayer::Job {
    Job(QByteArray path, unsigned generation) : path(path.toStdString()), generation(generation) {}

    void cancel() {
        cancelled = true;
        ring.cancel();
    }

    const std::string path;
    const unsigned generation;
    std::atomic<bool> cancelled{false};
    SampleRing ring{RingSamples};
    std::shared_ptr<const ClipHeads::Head> head; // its first frames, played before the ring
    std::size_t headPlayed = 0;                  // samples of the head handed to the server

    // Set by the decoding thread before the job is started; read under the loop's lock.
    pa_sample_spec format{};
    pa_channel_map channels{};
    bool started = false;          // the stream is playing it
    bool waitingForServer = false; // decoded, but the connection is not ready yet
    bool drainRequested = false;
};

// Everything below runs either on a caller's thread with the main loop locked,
// or on the main loop's thread inside its callbacks, which hold the same lock.
// No file is read under that lock.
//
// The stream outlives its clip: when a clip ends the stream is corked, and the
// next clip of the same sample format reuses it, flushed and uncorked, which
// spares a round trip to the server and replaces a playing sound at once.
struct PulseSoundPlayer::Impl {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_sample_spec streamFormat{};
    pa_channel_map streamChannels{};
    std::shared_ptr<Job> current;
    unsigned generation = 0; // counts clips, so callbacks about an old one are ignored

    // What a drain is about. A drain cancelled with its stream never calls back,
    // so the records live here rather than with the operation.
    struct Ended {
        Impl* d;
        unsigned generation;
    };
    std::list<Ended> drains;

    // Freed by whoever lets go of the last share: the player, or a decoding
    // thread that was stuck on the disk when the player went.
    ~Impl() {
        if (loop)
            pa_threaded_mainloop_free(loop);
    }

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

    void dropCurrent() {
        if (current)
            current->cancel();
        current.reset();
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

    void start(Job& job) {
        if (!context || pa_context_get_state(context) != PA_CONTEXT_READY) {
            job.waitingForServer = true; // started when the connection is ready
            return;
        }
        job.waitingForServer = false;
        job.started = true;
        const pa_sample_spec& format = job.format;
        if (streamReady() && pa_sample_spec_equal(&format, &streamFormat) &&
            pa_channel_map_equal(&job.channels, &streamChannels)) {
            op(pa_stream_flush(stream, nullptr, nullptr));
            op(pa_stream_cork(stream, 0, nullptr, nullptr));
            fill(pa_usec_to_bytes(TargetLatencyUsec, &format));
            return;
        }
        dropStream();
        streamFormat = format;
        streamChannels = job.channels;
        stream = pa_stream_new(context, "Vexaphone", &format, &job.channels);
        if (!stream) {
            dropCurrent();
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
            dropCurrent();
        }
    }

    // Hands the server what the ring holds, up to what it asked for. The
    // server lends at most a memory block at a time, less than 20 ms of the
    // widest formats, so the loop goes on until the request is met.
    void fill(size_t requested) {
        Job* job = current.get();
        if (!job || !job->started || job->drainRequested || !streamReady())
            return;
        const std::size_t channels = job->format.channels;
        const size_t frameBytes = sizeof(float) * channels;
        while (requested >= frameBytes) {
            void* data = nullptr;
            size_t bytes = requested;
            if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
                return;
            const std::size_t wanted = bytes / frameBytes * channels;
            std::size_t got = 0;
            if (job->head) {
                got = std::min(wanted, job->head->samples.size() - job->headPlayed);
                std::memcpy(data, job->head->samples.data() + job->headPlayed, got * sizeof(float));
                job->headPlayed += got;
            }
            if (got < wanted)
                got += job->ring.pop(static_cast<float*>(data) + got, wanted - got, channels);
            if (got > 0)
                pa_stream_write(stream, data, got * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            else
                pa_stream_cancel_write(stream);
            if (got == 0 || got < wanted) { // less than a frame lent, or the ring ran short
                if (job->ring.drained())
                    drain(*job);
                return;
            }
            requested -= got * sizeof(float);
        }
    }

    // The end of the clip: play out what is buffered, then hold the stream.
    // With no memory for the drain's record, the clip ends here, its last
    // few milliseconds unheard, rather than an exception in the server's
    // callback ending the program.
    void drain(Job& job) {
        job.drainRequested = true;
        Ended* ended = nullptr;
        try {
            ended = &drains.emplace_back(Ended{this, job.generation});
        } catch (const std::bad_alloc&) {
            dropCurrent();
            silence();
            return;
        }
        if (pa_operation* o = pa_stream_drain(stream, &Impl::onDrained, ended))
            pa_operation_unref(o);
        else
            drains.pop_back();
    }

    // The decoding thread of one job. A clip that cannot get the memory it
    // needs plays nothing, or stops where it got to; the next click is played
    // as ever.
    void decode(Job& job) {
        try {
            decodeClip(job);
        } catch (const std::bad_alloc&) {
            withLock([&] {
                if (current.get() == &job) {
                    dropCurrent();
                    silence();
                }
            });
        }
    }

    // The head of a clip is playing already: the rest follows it from the
    // frame after. A file that is no longer the one the head came from (a
    // change its folder's watch could not see, through a link) is played
    // from its start instead. False where the clip is to start as if it had
    // no head.
    bool followHead(Job& job, ClipReader& reader) {
        const ClipHeads::Head& head = *job.head;
        const bool same = reader.stamp() == head.stamp && reader.rate() == head.rate &&
                          reader.channels() == head.channels;
        if (same && reader.seekFrame(head.frames()))
            return true;
        withLock([&] {
            if (current.get() == &job) {
                job.started = false;
                job.waitingForServer = false; // started anew below, in the file's format
                job.head.reset();
                job.headPlayed = 0;
                silence();
            }
        });
        if (same)
            reader.seekFrame(0);
        return false;
    }

    // It takes the loop's lock only to hand over what it decoded, never while
    // it reads the file.
    void decodeClip(Job& job) {
        const std::unique_ptr<ClipReader> reader = ClipReader::openFile(job.path, &job.cancelled);
        if (reader && !job.cancelled && job.head && followHead(job, *reader)) {
            const std::int64_t block = std::clamp<std::int64_t>(
                reader->rate() / 100, 1, std::int64_t(RingSamples / 2 / job.format.channels));
            std::vector<float> samples(std::size_t(block) * job.format.channels);
            while (pushBlock(job, *reader, samples, block)) {
            }
            job.ring.finish();
            kick(job);
        } else if (reader && !job.cancelled) {
            job.format = {PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(reader->rate()),
                          static_cast<uint8_t>(reader->channels())};
            job.channels = channelMap(reader->channels(), reader->channelPlaces());
            // 10 ms, or less where two of them would not fit in the ring (32
            // channels at 384 kHz), since two must be in hand before the start.
            const std::int64_t block = std::clamp<std::int64_t>(
                reader->rate() / 100, 1, std::int64_t(RingSamples / 2 / job.format.channels));
            std::vector<float> samples(std::size_t(block) * job.format.channels);
            // The first 20 ms are in hand before the stream starts.
            bool more =
                pushBlock(job, *reader, samples, block) && pushBlock(job, *reader, samples, block);
            withLock([&] {
                if (current.get() == &job)
                    start(job);
            });
            while (more)
                more = pushBlock(job, *reader, samples, block);
            job.ring.finish();
            kick(job);
        } else {
            withLock([&] {
                if (current.get() == &job)
                    dropCurrent();
            });
        }
    }

    bool pushBlock(Job& job, ClipReader& reader, std::vector<float>& samples, std::int64_t block) {
        const std::int64_t frames = reader.read(samples.data(), block);
        if (frames <= 0 ||
            !job.ring.push(samples.data(), std::size_t(frames) * job.format.channels))
            return false;
        if (job.ring.takeStarved())
            kick(job);
        return true;
    }

    // The server asked for more than there was: give it what has come since.
    void kick(Job& job) {
        withLock([&] {
            if (current.get() == &job && job.started && streamReady())
                fill(pa_stream_writable_size(stream));
        });
    }

    // Let go of however the work ends, an exception for want of memory too.
    template <typename F> void withLock(F&& work) {
        struct Locked {
            explicit Locked(pa_threaded_mainloop* loop) : loop(loop) {
                pa_threaded_mainloop_lock(loop);
            }
            ~Locked() { pa_threaded_mainloop_unlock(loop); }
            Locked(const Locked&) = delete;
            Locked& operator=(const Locked&) = delete;
            pa_threaded_mainloop* loop;
        } locked(loop);
        work();
    }

    static void onContextState(pa_context* c, void* self) {
        auto* d = static_cast<Impl*>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            if (d->current && d->current->waitingForServer)
                d->start(*d->current);
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // A click made while there was no server is not played later.
            d->dropStream();
            d->dropCurrent();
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
            d->dropCurrent();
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
        if (s == d->stream && d->current && ended->generation == d->current->generation) {
            d->dropCurrent();
            op(pa_stream_cork(s, 1, nullptr, nullptr));
        }
        d->drains.remove_if([ended](const Ended& e) { return &e == ended; });
    }
};

PulseSoundPlayer::PulseSoundPlayer()
    : d(std::make_shared<Impl>()), decoders_(std::make_unique<DecoderThreads>()),
      heads_(std::make_unique<ClipHeads>()) {
    d->loop = pa_threaded_mainloop_new();
    if (!d->loop)
        return;
    d->withLock([this] { d->connect(); });
    pa_threaded_mainloop_start(d->loop);
}

PulseSoundPlayer::~PulseSoundPlayer() {
    if (!d->loop)
        return;
    d->withLock([this] {
        d->dropCurrent();
        d->dropStream();
        if (d->context) {
            pa_context_set_state_callback(d->context, nullptr, nullptr);
            pa_context_disconnect(d->context);
            pa_context_unref(d->context);
            d->context = nullptr;
        }
    });
    // Every job is cancelled by now: one still reading gives up at its next
    // read, and one that does not is left behind with its share of d.
    decoders_.reset();
    pa_threaded_mainloop_stop(d->loop);
}

void PulseSoundPlayer::play(const QString& path) {
    if (!d->loop)
        return;
    // A click that cannot get the memory for its clip (the ring, the task)
    // plays nothing, and the run goes on: the old sound is stopped already.
    try {
        const QByteArray name = QFile::encodeName(path);
        // Taken before the loop's lock: the heads' own lock is never held
        // over the disk, the loop's not at all.
        const std::shared_ptr<const ClipHeads::Head> head = heads_->take(name.toStdString());
        std::shared_ptr<Job> job;
        d->withLock([&] {
            d->dropCurrent();
            d->silence();
            if (path.isEmpty())
                return;
            job = std::make_shared<Job>(name, d->generation);
            d->current = job;
            d->connect();
            // The head goes to the server now; the decoder opens the file for the rest.
            if (head) {
                job->head = head;
                job->format = {PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(head->rate),
                               static_cast<uint8_t>(head->channels)};
                job->channels = channelMap(head->channels, head->places);
                d->start(*job);
            }
        });
        if (!job)
            return;
        // Opening and decoding happen there, so this returns at once whatever the file.
        decoders_->run([impl = d, job] { impl->decode(*job); });
    } catch (const std::bad_alloc&) {
        d->withLock([this] { d->dropCurrent(); });
    }
}

void PulseSoundPlayer::keepReady(const QStringList& paths) {
    std::vector<std::string> names;
    names.reserve(std::size_t(paths.size()));
    for (const QString& path : paths)
        names.push_back(QFile::encodeName(path).toStdString());
    heads_->keep(names);
}

std::size_t PulseSoundPlayer::headBytes() const {
    return heads_->bytesHeld();
}

bool PulseSoundPlayer::holdsHeadOf(const QString& path) const {
    return heads_->holds(QFile::encodeName(path).toStdString());
}
