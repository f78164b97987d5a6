// Keeps a file in use, as a host keeps a plug-in it has loaded, until a
// second file appears: "load" maps it with LoadLibrary, "open" holds it open
// sharing reads only (for a stand-in that is no DLL). Prints "held" once
// another opener can neither write the file nor delete it, which is what an
// installer tries; exits 1 if that is not so within 30 seconds.
//
//   hold_file load|open FILE UNTIL
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether an installer could replace or remove the file now. The delete mark
// is set to be asked, and taken back at once.
bool replaceable(const char* path) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    h = CreateFileA(path, DELETE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILE_DISPOSITION_INFO mark{TRUE};
    const bool deletable =
        SetFileInformationByHandle(h, FileDispositionInfo, &mark, sizeof mark) != 0;
    if (deletable) {
        mark.DeleteFile = FALSE;
        SetFileInformationByHandle(h, FileDispositionInfo, &mark, sizeof mark);
    }
    CloseHandle(h);
    return deletable;
}

} // namespace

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
    // A test that goes on while the file is still free would see an install
    // succeed where it must fail.
    int tries = 0;
    while (replaceable(argv[2])) {
        if (++tries == 600) {
            std::fprintf(stderr, "hold_file: %s can still be written or deleted after 30 s\n",
                         argv[2]);
            return 1;
        }
        Sleep(50);
    }
    std::puts("held");
    std::fflush(stdout);
    // Five minutes at most: a test that fails half way must not leave it behind.
    for (int i = 0; i < 3000 && GetFileAttributesA(argv[3]) == INVALID_FILE_ATTRIBUTES; ++i) {
        Sleep(100);
    }
    return 0;
}
