/*
 * Reads the import tables of an image already loaded into this process and swaps function pointers
 * in its import address table. importsOf() lists the named imports with the address of each slot,
 * hookImport() searches that list, and setImport() does the write. The slots lie inside the
 * module's own memory, so an Import is usable only while the module stays loaded.
 */
#include "imports.h"

#include <cstring>

std::vector<Import> importsOf(HMODULE module) {
    std::vector<Import> found;
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The descriptors carry no count; an entry whose Name is zero ends them.
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         d->Name != 0; ++d) {
        // The two arrays run in step. The loader has overwritten the FirstThunk entries with
        // function addresses, so the names must come from OriginalFirstThunk.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal)) {
                continue;
            }
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            found.push_back({reinterpret_cast<char*>(base + d->Name),
                             reinterpret_cast<char*>(byName->Name), &slots->u1.Function});
        }
    }
    return found;
}

const void* setImport(ULONGLONG* slot, const void* target) {
    DWORD old;
    // The import table is usually read-only once loaded, so a plain write would fault. The old
    // protection is put back afterwards, and that second call passes &old again because
    // VirtualProtect fails without an output pointer.
    VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old);
    const auto* previous = reinterpret_cast<const void*>(*slot);
    *slot = reinterpret_cast<ULONGLONG>(target);
    VirtualProtect(slot, sizeof(*slot), old, &old);
    return previous;
}

const void* hookImport(HMODULE module, const char* dll, const char* name, const void* replacement) {
    for (const Import& import : importsOf(module)) {
        // DLL names compare without regard to case, function names exactly. The first match is the
        // only slot changed.
        if (_stricmp(import.dll.c_str(), dll) == 0 && import.name == name) {
            return setImport(import.slot, replacement);
        }
    }
    return nullptr;
}
