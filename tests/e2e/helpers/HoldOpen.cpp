// Holds a file open as an editor holds its document, sharing reading alone,
// from "held" on its output until its input ends: the other program for the
// Windows test of a save that finds its file in use.
#include <cstdio>
#include <windows.h>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const HANDLE file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot open %s: error %lu\n", argv[1], GetLastError());
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    CloseHandle(file);
    return 0;
}
