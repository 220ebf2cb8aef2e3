// A peer for the latency benchmark: the smallest Qt window a developer would
// write to play a clip on a click, with Qt Multimedia's QSoundEffect.
#include <QApplication>
#include <QPushButton>
#include <QSoundEffect>
#include <QUrl>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CLIP.wav\n", argv[0]);
        return 2;
    }
    QSoundEffect effect;
    effect.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    QPushButton button("Play");
    button.setWindowTitle("QSoundEffect peer");
    button.resize(200, 100);
    QObject::connect(&button, &QPushButton::clicked, &effect, &QSoundEffect::play);
    QObject::connect(&effect, &QSoundEffect::statusChanged, [&] {
        if (effect.status() == QSoundEffect::Ready)
            std::printf("ready\n");
        std::fflush(stdout);
    });
    button.show();
    return app.exec();
}
