/*
 * Loads the built DLL into a test program, looks up its entry point and answers questions about
 * the memory its image covers. Both constructors go through load, which reports a failure to
 * GoogleTest instead of throwing, so a caller can be left with a null handle or entry. A crash
 * filter installed at start-up turns an unhandled fault into a failing exit code.
 */
#include "dll.h"

#include "editor_window.h"

#include <gtest/gtest.h>

#include <cstdio>

const char* const kThudmoreDll = THUDMORE_DLL;

namespace {

// Under Wine a fault nobody handles ends the process with exit code 0 after
// the debugger's report, which would pass a crashed test: fail it instead.
LONG WINAPI failOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "crash: exception 0x%08lx at %p\n", info->ExceptionRecord->ExceptionCode,
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The initialiser is there for its side effect; the value kept is the filter that was set before.
const LPTOP_LEVEL_EXCEPTION_FILTER crashFilter = SetUnhandledExceptionFilter(failOnCrash);

} // namespace

Module::Module() {
    load(windowsPath(kThudmoreDll));
}

Module::Module(const std::string& path) {
    load(path);
}

void Module::load(const std::string& path) {
    module_ = LoadLibraryA(path.c_str());
    if (module_ == nullptr) {
        ADD_FAILURE() << "cannot load " << path << ", error " << GetLastError();
        return;
    }
    entry_ =
        reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, "VSTPluginMain")));
    if (entry_ == nullptr) {
        ADD_FAILURE() << "no VSTPluginMain";
    }
}

void Module::unload() {
    if (module_ != nullptr) {
        FreeLibrary(module_);
    }
    // Cleared so that the destructor doesn't free the module again after an explicit unload.
    module_ = nullptr;
}

// Reads the size from the PE headers in the mapped image, so the module must still be loaded.
size_t Module::imageSize() const {
    auto* base = reinterpret_cast<const unsigned char*>(module_);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

bool Module::contains(const void* address) const {
    auto* base = reinterpret_cast<const unsigned char*>(module_);
    auto* p = static_cast<const unsigned char*>(address);
    return p >= base && p < base + imageSize();
}
