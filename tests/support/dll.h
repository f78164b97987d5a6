// One load of the built Thudmore.dll in a Windows test program, as the editor
// and the hostile test hosts make it. Nothing of the plug-in has run when the
// load returns, so a test can watch its imports from the first call on.
#pragma once

#include "vst2.h"

#include <windows.h>

#include <cstddef>
#include <string>

// The built DLL.
extern const char* const kThudmoreDll;

using Entry = AEffect* (*)(HostCallback);

// An image's address range, kept so that it can be checked after the image
// is freed.
struct Span {
    const unsigned char* base = nullptr;
    size_t size = 0;
    bool holds(const void* address) const {
        auto* p = static_cast<const unsigned char*>(address);
        return p >= base && p < base + size;
    }
};

// The built DLL, or a copy of it at `path`. Freed on destruction; a failed
// load is reported as a test failure.
class Module {
  public:
    Module();
    explicit Module(const std::string& path);
    ~Module() { unload(); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    HMODULE handle() const { return module_; }
    Entry entry() const { return entry_; }
    AEffect* newRecord() const { return entry_(nullptr); }
    size_t imageSize() const;
    bool contains(const void* address) const;
    Span span() const { return {reinterpret_cast<const unsigned char*>(module_), imageSize()}; }
    void unload();

  private:
    void load(const std::string& path);

    HMODULE module_ = nullptr;
    Entry entry_ = nullptr;
};
