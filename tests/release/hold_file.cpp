// Keeps a file in use, as a host keeps a plug-in it has loaded, until a
// second file appears: "load" maps it with LoadLibrary, "open" holds it open
// sharing reads only (for a stand-in that is no DLL). Prints "held" once
// another open for writing or deleting fails.
//
//   hold_file load|open FILE UNTIL
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "load") != 0 && std::strcmp(argv[1], "open") != 0)) {
        std::fputs("usage: hold_file load|open FILE UNTIL\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "load") == 0) {
        if (LoadLibraryA(argv[2]) == nullptr) {
            std::fprintf(stderr, "hold_file: cannot load %s (error %lu)\n", argv[2],
                         GetLastError());
            return 1;
        }
    } else if (CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr) == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open %s (error %lu)\n", argv[2], GetLastError());
        return 1;
    }
    // Held only once no one else can write or delete it: under load Wine has
    // been seen to let an installer replace a file just held.
    for (int i = 0;; ++i) {
        HANDLE probe = CreateFileA(argv[2], GENERIC_WRITE | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            break;
        }
        CloseHandle(probe);
        if (i == 100) {
            std::fprintf(stderr, "hold_file: %s can still be written\n", argv[2]);
            return 1;
        }
        Sleep(100);
    }
    std::puts("held");
    std::fflush(stdout);
    // Five minutes at most: a test that fails half way must not leave it behind.
    for (int i = 0; i < 3000 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) {
        Sleep(100);
    }
    return 0;
}
