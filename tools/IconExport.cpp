// Writes the program's icons at the sizes given: the main window's 32 x 32
// icon, kept as XPM text in the sources, and the same design drawn as shapes at
// every other size, so large icons are sharp, not enlarged pixels. Each size
// becomes a launcher PNG and an image of the ICO that the Windows build embeds.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>
#include <cstdlib>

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

struct IcoImage {
    QByteArray entry; // the 16-byte directory entry, its offset still to be set
    QByteArray data;
};

// Qt's ICO writer takes one image a file, so each image is written alone and
// its entry and data gathered into one directory. The 256 px image is kept as
// PNG, as Windows' own icons keep it; the smaller ones stay the bitmaps that
// every reader of icons takes.
bool encode(const QImage& image, IcoImage& out) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "ICO"))
        return false;
    const QByteArray ico = buffer.data();
    if (ico.size() < 22)
        return false;
    out.entry = ico.mid(6, 16);
    const quint32 size = qFromLittleEndian<quint32>(ico.constData() + 14);
    const quint32 offset = qFromLittleEndian<quint32>(ico.constData() + 18);
    if (qsizetype(offset) > ico.size() || qsizetype(size) > ico.size() - qsizetype(offset))
        return false;
    out.data = ico.mid(offset, size);
    if (image.width() < 256)
        return true;
    out.data.clear();
    QBuffer png(&out.data);
    png.open(QIODevice::WriteOnly);
    return image.save(&png, "PNG");
}

bool writeIco(const QString& path, const QList<QImage>& images) {
    QList<IcoImage> encoded(images.size());
    for (qsizetype i = 0; i < images.size(); ++i)
        if (!encode(images[i], encoded[i]))
            return false;
    QByteArray ico(6, '\0');
    qToLittleEndian<quint16>(1, ico.data() + 2); // an icon, not a cursor
    qToLittleEndian<quint16>(quint16(images.size()), ico.data() + 4);
    quint32 offset = quint32(6 + 16 * images.size());
    for (IcoImage& image : encoded) {
        qToLittleEndian<quint32>(quint32(image.data.size()), image.entry.data() + 8);
        qToLittleEndian<quint32>(offset, image.entry.data() + 12);
        offset += quint32(image.data.size());
        ico += image.entry;
    }
    for (const IcoImage& image : encoded)
        ico += image.data;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(ico) == ico.size() && file.flush();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s ICON_DIR ICON.ico SIZE...\n", argv[0]);
        return 2;
    }
    // No window is shown; the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QImage icon(Form1Icon);
    if (icon.size() != QSize(32, 32))
        return 1;
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QList<QImage> images;
    bool ok = true;
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 1 || size > 256)
            return 2;
        images.append(size == 32 ? icon : drawn(size));
        const QString sub = QStringLiteral("%1/%2x%2").arg(dir).arg(size);
        QDir().mkpath(sub);
        ok = images.last().save(sub + "/vexaphone.png", "PNG") && ok;
    }
    return ok && writeIco(QString::fromLocal8Bit(argv[2]), images) ? 0 : 1;
}
