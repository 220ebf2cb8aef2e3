/*
 * Tests whether a path survives the trip through the code page and back, and falls back to the
 * original path whenever no usable short form comes out.
 */
#include "AnsiPath.h"

#ifdef _WIN32
#include <windows.h>

namespace {

// On Windows, Qt's local 8-bit encoding is the ANSI code page.
bool heldByCodePage(const QString& text) {
    return QString::fromLocal8Bit(text.toLocal8Bit()) == text;
}

} // namespace

QString ansiHoldablePath(const QString& path) {
    if (path.isEmpty() || heldByCodePage(path))
        return path;
    const auto* wide = reinterpret_cast<const wchar_t*>(path.utf16());
    // This size counts the terminating null but the second call's length does not, so length >=
    // size means the buffer no longer sufficed.
    const DWORD size = GetShortPathNameW(wide, nullptr, 0);
    if (size == 0)
        return path;
    QString shortPath(qsizetype(size), Qt::Uninitialized);
    const DWORD length =
        GetShortPathNameW(wide, reinterpret_cast<wchar_t*>(shortPath.data()), size);
    if (length == 0 || length >= size)
        return path;
    shortPath.truncate(qsizetype(length));
    return heldByCodePage(shortPath) ? shortPath : path;
}

#else

QString ansiHoldablePath(const QString& path) {
    return path;
}

#endif
