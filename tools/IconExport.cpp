// Writes the main window's icon, kept as XPM text in the sources, as the PNG
// that the desktop launcher shows and the ICO that the Windows build embeds.
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

namespace {
#include "../windows/icons/Form1Icon.xpm"
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ICON.png ICON.ico\n", argv[0]);
        return 2;
    }
    // No window is shown; the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QImage icon(Form1Icon);
    if (icon.size() != QSize(32, 32))
        return 1;
    const bool png = icon.save(QString::fromLocal8Bit(argv[1]), "PNG");
    const bool ico = icon.save(QString::fromLocal8Bit(argv[2]), "ICO");
    return png && ico ? 0 : 1;
}
