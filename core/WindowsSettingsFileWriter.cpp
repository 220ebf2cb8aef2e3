#include "WindowsSettingsFileWriter.h"

#include "SettingsFileWriter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <algorithm>
#include <windows.h>

namespace {

constexpr DWORD RetryStepMs = 50;

const wchar_t* wide(const QString& text) {
    return reinterpret_cast<const wchar_t*>(text.utf16());
}

SettingsError failure(const QString& path, DWORD error) {
    return SettingsError{path, qt_error_string(int(error))};
}

SettingsError heldOpen(const QString& path) {
    return SettingsError{path, QStringLiteral("Another program has the file open, so it cannot "
                                              "be written. Close it there and try again.")};
}

// Windows answers a file that another program keeps open without sharing its
// deletion with "Access denied." alone; opening it with every sharing mode
// tells that case apart from a file that may not be written at all.
bool isHeldOpen(const QString& native) {
    const HANDLE probe =
        CreateFileW(wide(native), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

bool seek(HANDLE file, qint64 offset) {
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
}

// Writes the whole of data at offset 0.
bool writeAll(HANDLE file, const QByteArray& data) {
    if (!seek(file, 0))
        return false;
    qsizetype done = 0;
    while (done < data.size()) {
        DWORD written = 0;
        const auto chunk = DWORD(std::min<qsizetype>(data.size() - done, 1 << 20));
        if (!WriteFile(file, data.constData() + done, chunk, &written, nullptr))
            return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

// The first `size` bytes of the file, or what there is of them.
bool readStart(HANDLE file, qint64 size, QByteArray& bytes) {
    bytes.resize(qsizetype(size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        const auto chunk = DWORD(std::min<qsizetype>(bytes.size() - done, 1 << 20));
        if (!seek(file, done) || !ReadFile(file, bytes.data() + done, chunk, &read, nullptr))
            return false;
        if (read == 0)
            break;
        done += read;
    }
    bytes.truncate(done);
    return true;
}

bool cutTo(HANDLE file, qint64 length) {
    return seek(file, length) && SetEndOfFile(file);
}

// The folder refuses a new file: the file itself is rewritten, as a last
// resort. It is not emptied first: the new text goes over the old, then the
// file is cut to its length, and a failed write puts the old text back. Only a
// kill or a power cut in the middle can still leave it torn.
std::optional<SettingsError> writeInPlace(const QString& path, const QString& native,
                                          const QByteArray& data, const QDeadlineTimer& deadline) {
    HANDLE file = INVALID_HANDLE_VALUE;
    for (;;) {
        file = CreateFileW(wide(native), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION)
            return failure(path, error);
        if (deadline.hasExpired())
            return heldOpen(path);
        Sleep(RetryStepMs);
    }
    // Only what the new text goes over is kept to put back: the file may hold
    // far more than its 18 lines, which is not read into memory.
    LARGE_INTEGER size;
    QByteArray overwritten;
    if (!GetFileSizeEx(file, &size) ||
        !readStart(file, std::min<qint64>(size.QuadPart, data.size()), overwritten)) {
        const DWORD error = GetLastError();
        CloseHandle(file);
        return failure(path, error);
    }
    DWORD error = ERROR_SUCCESS;
    if (!writeAll(file, data) || !cutTo(file, data.size())) {
        error = GetLastError();
        writeAll(file, overwritten);
        cutTo(file, size.QuadPart);
        FlushFileBuffers(file);
    } else if (!FlushFileBuffers(file)) {
        error = GetLastError();
    }
    CloseHandle(file);
    if (error != ERROR_SUCCESS)
        return failure(path, error);
    return std::nullopt;
}

// Writes "<name>.saving" whole and durably; on failure nothing of it is left.
std::optional<DWORD> writeSavingFile(const QString& saving, const QByteArray& data) {
    const HANDLE file = CreateFileW(wide(saving), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    const bool written = writeAll(file, data) && FlushFileBuffers(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (written)
        return std::nullopt;
    DeleteFileW(wide(saving));
    return error;
}

} // namespace

WindowsSettingsFileWriter::WindowsSettingsFileWriter(const QString&,
                                                     std::chrono::milliseconds bound)
    : deadline_(bound, Qt::PreciseTimer) {}

std::optional<SettingsError> WindowsSettingsFileWriter::write(const QString& path,
                                                              const QByteArray& data) {
    const QString native = QDir::toNativeSeparators(path);
    const QString saving = QDir::toNativeSeparators(savingFilePath(path));
    const DWORD attributes = GetFileAttributesW(wide(native));
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    // A file its owner marked read-only stays as it is, though the folder
    // would let it be replaced.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY))
        return SettingsError{path, QStringLiteral("The file is write-protected.")};

    if (const auto error = writeSavingFile(saving, data)) {
        if (*error == ERROR_ACCESS_DENIED && exists)
            return writeInPlace(path, native, data, deadline_);
        return failure(path, *error);
    }
    // Another program may hold the file for a moment (a scanner, an indexer)
    // or for as long as it runs (an editor): the first is waited out.
    for (;;) {
        if (MoveFileExW(wide(saving), wide(native),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return std::nullopt;
        const DWORD error = GetLastError();
        const bool held = error == ERROR_SHARING_VIOLATION ||
                          (error == ERROR_ACCESS_DENIED && isHeldOpen(native));
        if (!held || deadline_.hasExpired()) {
            DeleteFileW(wide(saving));
            return held ? heldOpen(path) : failure(path, error);
        }
        Sleep(RetryStepMs);
    }
}
