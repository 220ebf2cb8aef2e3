#pragma once

#include <QByteArray>
#include <cstdio>

// What has been written to file (a std::tmpfile() that stood in for an output,
// say) from its start, up to 64 KiB.
inline QByteArray readAll(std::FILE* file) {
    QByteArray bytes(65536, '\0');
    std::rewind(file);
    bytes.truncate(qsizetype(std::fread(bytes.data(), 1, std::size_t(bytes.size()), file)));
    return bytes;
}
