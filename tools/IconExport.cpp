// Writes the program's icons: the main window's 32 x 32 icon, kept as XPM text
// in the sources, as the ICO that the Windows build embeds and as the 32 px
// launcher icon; and the same design drawn as shapes at every other size the
// desktop asks for (16 to 256 px), so large icons are sharp, not enlarged pixels.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {
#include "../windows/icons/Form1Icon.xpm"

// The design on the XPM's 32-unit grid: a red exclamation mark beside a
// magenta question mark, on a transparent ground.
QImage drawn(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);
    painter.setPen(Qt::NoPen);

    const QColor red("#E01010");
    QPainterPath bar;
    bar.moveTo(5, 4);
    bar.lineTo(11, 4);
    bar.lineTo(9.5, 21);
    bar.lineTo(6.5, 21);
    bar.closeSubpath();
    painter.fillPath(bar, red);
    painter.fillRect(QRectF(5, 23, 6, 4), red);

    const QColor magenta("#E010E0");
    QPainterPath hook;
    hook.arcMoveTo(QRectF(16, 4.5, 12.5, 11), 165);
    hook.arcTo(QRectF(16, 4.5, 12.5, 11), 165, -225);
    hook.lineTo(23, 16);
    hook.lineTo(23, 20);
    painter.strokePath(hook, QPen(magenta, 4, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    painter.fillRect(QRectF(21, 23, 4, 4), magenta);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ICON_DIR ICON.ico\n", argv[0]);
        return 2;
    }
    // No window is shown; the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QImage icon(Form1Icon);
    if (icon.size() != QSize(32, 32))
        return 1;
    bool ok = icon.save(QString::fromLocal8Bit(argv[2]), "ICO");
    const QString dir = QString::fromLocal8Bit(argv[1]);
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString sub = QStringLiteral("%1/%2x%2").arg(dir).arg(size);
        QDir().mkpath(sub);
        ok = (size == 32 ? icon : drawn(size)).save(sub + "/vexaphone.png", "PNG") && ok;
    }
    return ok ? 0 : 1;
}
