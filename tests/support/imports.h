// The loaded DLL's import address table, seen from the host: a test can put
// its own function behind an import to count or trap the DLL's calls.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct Import {
    std::string dll; // as the image spells it, e.g. "GDI32.dll"
    std::string name;
    ULONGLONG* slot; // the address the DLL calls through
};

// The module's imports by name; ordinal imports are left out.
std::vector<Import> importsOf(HMODULE module);

// Writes target into an import slot and returns what it held.
const void* setImport(ULONGLONG* slot, const void* target);

// Points the module's import dll!name at replacement and returns the function it
// called before, or null if it imports no such function.
const void* hookImport(HMODULE module, const char* dll, const char* name, const void* replacement);

// hookImport for a counting wrapper: real keeps the function the module called
// before, unless the slot already held counted. False if there is no such import.
template <typename Fn>
bool hookAs(HMODULE module, const char* dll, const char* name, Fn counted, Fn& real) {
    const void* previous = hookImport(module, dll, name, reinterpret_cast<const void*>(counted));
    if (previous != nullptr && previous != reinterpret_cast<const void*>(counted)) {
        real = reinterpret_cast<Fn>(const_cast<void*>(previous));
    }
    return previous != nullptr;
}
