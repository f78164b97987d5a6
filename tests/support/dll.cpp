#include "dll.h"

#include "editor_window.h"

#include <gtest/gtest.h>

const char* const kThudmoreDll = THUDMORE_DLL;

Module::Module() {
    module_ = LoadLibraryA(windowsPath(kThudmoreDll).c_str());
    if (module_ == nullptr) {
        ADD_FAILURE() << "cannot load " << kThudmoreDll << ", error " << GetLastError();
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
    module_ = nullptr;
}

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
