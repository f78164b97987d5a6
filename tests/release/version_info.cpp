// Reads a file's version resource through the Windows API, as Explorer's
// Properties > Details does, and prints what it finds one "Key: value" a line.
//
//   version_info FILE
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: version_info FILE\n", stderr);
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "version_info: no version resource in %s\n", argv[1]);
        return 1;
    }
    // Static to keep 64 KiB off the stack. The pointers VerQueryValueA hands out below point into
    // this block, so they are not freed and it must stay unchanged.
    static char data[65536];
    if (size > sizeof data || !GetFileVersionInfoA(argv[1], 0, size, data)) {
        std::fprintf(stderr, "version_info: cannot read the version resource of %s\n", argv[1]);
        return 1;
    }

    void* value = nullptr;
    UINT length = 0;
    // The path "\\" selects the fixed, language-independent block.
    if (!VerQueryValueA(data, "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        std::fputs("version_info: no fixed file information\n", stderr);
        return 1;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    const auto printVersion = [](const char* name, DWORD high, DWORD low) {
        // Each DWORD packs two 16-bit parts: 0x00010002 and 0x00030004 print as 1.2.3.4.
        std::printf("%s: %u.%u.%u.%u\n", name, unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
                    unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
    };
    printVersion("Fixed file version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    printVersion("Fixed product version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    std::printf("File type: %s\n", fixed->dwFileType == VFT_DLL ? "DLL" : "not a DLL");

    // The strings under the language and code page the resource itself lists.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    // The table may list several pairs; only the first is used, and the length check makes sure
    // there is one.
    if (!VerQueryValueA(data, "\\VarFileInfo\\Translation", &value, &length) ||
        length < sizeof(Translation)) {
        std::fputs("version_info: no translation table\n", stderr);
        return 1;
    }
    const auto* translation = static_cast<const Translation*>(value);
    const char* const keys[] = {"CompanyName",    "FileDescription",  "FileVersion",
                                "LegalCopyright", "OriginalFilename", "ProductName",
                                "ProductVersion"};
    for (const char* key : keys) {
        char path[128];
        // Both numbers are written as four hex digits, as the resource names its string tables:
        // language 0x0409 with code page 0x04b0 gives \StringFileInfo\040904b0\CompanyName.
        std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation->language,
                      translation->codePage, key);
        if (VerQueryValueA(data, path, &value, &length) && length > 0) {
            std::printf("%s: %s\n", key, static_cast<const char*>(value));
        } else {
            // An absent or empty string is reported in the output only; the loop goes on and the
            // exit code stays 0.
            std::printf("%s: (missing)\n", key);
        }
    }
    return 0;
}
