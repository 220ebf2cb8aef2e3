// The floor of the latency benchmark: a Qt window whose click writes a clip
// already decoded in memory to a stream that is open, ready and corked, as the
// program's stream is, with the same buffer of 20 ms. No player can start a
// sound on a click sooner through the same server; the program's distance to
// this is what its own work costs.
#include <QApplication>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pulse/pulseaudio.h>
#include <sndfile.h>
#include <vector>

namespace {

struct Floor {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_sample_spec format{};
    std::vector<float> clip;
    std::size_t written = 0; // samples of the clip handed to the server

    void fill(std::size_t bytes) {
        const std::size_t samples = std::min(bytes / sizeof(float), clip.size() - written) /
                                    format.channels * format.channels;
        if (samples == 0)
            return;
        pa_stream_write(stream, clip.data() + written, samples * sizeof(float), nullptr, 0,
                        PA_SEEK_RELATIVE);
        written += samples;
    }

    void click() {
        pa_threaded_mainloop_lock(loop);
        if (pa_stream_get_state(stream) == PA_STREAM_READY) {
            written = 0;
            pa_operation_unref(pa_stream_flush(stream, nullptr, nullptr));
            pa_operation_unref(pa_stream_cork(stream, 0, nullptr, nullptr));
            fill(pa_usec_to_bytes(20000, &format));
        }
        pa_threaded_mainloop_unlock(loop);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CLIP.wav\n", argv[0]);
        return 2;
    }
    Floor floor;
    SF_INFO info{};
    SNDFILE* file = sf_open(argv[1], SFM_READ, &info);
    if (!file || !floor.loop)
        return 1;
    floor.clip.resize(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_float(file, floor.clip.data(), info.frames);
    sf_close(file);
    floor.format = {PA_SAMPLE_FLOAT32NE, uint32_t(info.samplerate), uint8_t(info.channels)};

    pa_threaded_mainloop_lock(floor.loop);
    pa_threaded_mainloop_start(floor.loop);
    floor.context = pa_context_new(pa_threaded_mainloop_get_api(floor.loop), "floor");
    pa_context_set_state_callback(
        floor.context,
        [](pa_context*, void* l) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
        },
        floor.loop);
    pa_context_connect(floor.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    while (pa_context_get_state(floor.context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(floor.context)))
            return 1;
        pa_threaded_mainloop_wait(floor.loop);
    }
    floor.stream = pa_stream_new(floor.context, "floor", &floor.format, nullptr);
    pa_stream_set_state_callback(
        floor.stream,
        [](pa_stream*, void* l) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
        },
        floor.loop);
    pa_stream_set_write_callback(
        floor.stream,
        [](pa_stream*, size_t bytes, void* f) { static_cast<Floor*>(f)->fill(bytes); }, &floor);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(20000, &floor.format));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    pa_stream_connect_playback(floor.stream, nullptr, &attr,
                               pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED),
                               nullptr, nullptr);
    while (pa_stream_get_state(floor.stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(floor.stream)))
            return 1;
        pa_threaded_mainloop_wait(floor.loop);
    }
    pa_threaded_mainloop_unlock(floor.loop);
    std::printf("ready\n");
    std::fflush(stdout);

    QPushButton button("Play");
    button.setWindowTitle("floor");
    button.resize(200, 100);
    QObject::connect(&button, &QPushButton::clicked, [&] { floor.click(); });
    button.show();
    const int status = app.exec();
    pa_threaded_mainloop_stop(floor.loop);
    return status;
}
