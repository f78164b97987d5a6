// One load of the built Thudmore.dll in a Windows test program, as the editor
// and the hostile test hosts make it. Nothing of the plug-in has run when the
// load returns, so a test can watch its imports from the first call on.
#pragma once

#include "vst2.h"

#include <windows.h>

#include <cstddef>

// The built DLL.
extern const char* const kThudmoreDll;

using Entry = AEffect* (*)(HostCallback);

// Freed on destruction; a failed load is reported as a test failure.
class Module {
  public:
    Module();
    ~Module() { unload(); }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    HMODULE handle() const { return module_; }
    Entry entry() const { return entry_; }
    AEffect* newRecord() const { return entry_(nullptr); }
    size_t imageSize() const;
    bool contains(const void* address) const;
    void unload();

  private:
    HMODULE module_ = nullptr;
    Entry entry_ = nullptr;
};
