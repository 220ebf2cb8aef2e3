// A peer for the latency benchmark: a Qt window that plays a clip on a click
// through libcanberra, the desktop's event-sound library, with the clip
// uploaded to the sound server's sample cache first, as event sounds are.
#include <QApplication>
#include <QPushButton>
#include <canberra.h>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CLIP.wav\n", argv[0]);
        return 2;
    }
    const char* clip = argv[1];
    ca_context* context = nullptr;
    if (ca_context_create(&context) != CA_SUCCESS ||
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "canberra peer", nullptr) !=
            CA_SUCCESS)
        return 1;
    const int cached = ca_context_cache(context, CA_PROP_EVENT_ID, "vexaphone-bench-clip",
                                        CA_PROP_MEDIA_FILENAME, clip, nullptr);
    std::printf(cached == CA_SUCCESS ? "ready\n" : "not cached: %s\n", ca_strerror(cached));
    std::fflush(stdout);
    QPushButton button("Play");
    button.setWindowTitle("libcanberra peer");
    button.resize(200, 100);
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ca_context_play(context, 0, CA_PROP_EVENT_ID, "vexaphone-bench-clip",
                        CA_PROP_MEDIA_FILENAME, clip, nullptr);
    });
    button.show();
    const int status = app.exec();
    ca_context_destroy(context);
    return status;
}
