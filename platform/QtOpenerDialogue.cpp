#include "QtOpenerDialogue.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// The path reaches the player, and "Sounds.ini", in the ANSI code page. A name
// that page cannot hold would come out with question marks and name no file;
// its short (8.3) form, where the volume keeps one, is plain ASCII and names
// the same file.
QString ansiHoldable(const QString& path) {
    if (QString::fromLocal8Bit(path.toLocal8Bit()) == path)
        return path;
    const auto* wide = reinterpret_cast<const wchar_t*>(path.utf16());
    const DWORD size = GetShortPathNameW(wide, nullptr, 0);
    if (size == 0)
        return path;
    QString shortPath(qsizetype(size), Qt::Uninitialized);
    const DWORD length =
        GetShortPathNameW(wide, reinterpret_cast<wchar_t*>(shortPath.data()), size);
    if (length == 0 || length >= size)
        return path;
    shortPath.truncate(qsizetype(length));
    return QString::fromLocal8Bit(shortPath.toLocal8Bit()) == shortPath ? shortPath : path;
}
#endif

// In the platform's own form: on Windows with backslashes, as the gong's line
// has them, and within what the ANSI code page holds.
QString platformPath(const QString& chosen) {
    const QString native = QDir::toNativeSeparators(chosen);
#ifdef _WIN32
    return native.isEmpty() ? native : ansiHoldable(native);
#else
    return native;
#endif
}

} // namespace

void QtOpenerDialogue::ShowOpen() {
    // A cancel gives the empty text, so an earlier choice never comes back.
    fileName_ = platformPath(QFileDialog::getOpenFileName(
        QApplication::activeWindow(), QString(), QString(), QStringLiteral("Sounds (*.wav)")));
}
