/*
 * Loads the plug-in DLL and plays the host's part for the editor tests, with helpers that send or
 * inject mouse input and run the message loop. Calls into the effect go through record(), which
 * creates the record on first use and keeps it until close() forgets it. Unloading closes a live
 * record first and frees the library after. A process-wide filter, installed before main, turns an
 * unhandled fault into a failing exit code.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The extern declaration in harness.h gives this constant external linkage; on its own, a
// namespace-scope const would be private to its source.
const char* const kThudmoreDll = THUDMORE_DLL;

namespace {

// Under Wine a fault nobody handles ends the process with exit code 0 after
// the debugger's report, which would pass a crashed test: fail it instead.
LONG WINAPI failOnCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "crash: exception 0x%08lx at %p\n", info->ExceptionRecord->ExceptionCode,
                 info->ExceptionRecord->ExceptionAddress);
    // TerminateProcess skips the C library's cleanup, so the report is flushed by hand first.
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Initialising this variable is what installs the filter, during static initialisation.
const LPTOP_LEVEL_EXCEPTION_FILTER crashFilter = SetUnhandledExceptionFilter(failOnCrash);

} // namespace

Plugin::Plugin() {
    module_ = LoadLibraryA(windowsPath(THUDMORE_DLL).c_str());
    if (module_ == nullptr) {
        ADD_FAILURE() << "cannot load " << THUDMORE_DLL << ", error " << GetLastError();
        return;
    }
    // GetProcAddress returns a generic function pointer; the step through void* avoids a warning
    // about casting between unrelated function types.
    entry_ = reinterpret_cast<decltype(entry_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "VSTPluginMain")));
    // The order matters, as record() calls entry_. The record made here is the one a following
    // open() uses.
    if (entry_ == nullptr || record() == nullptr) {
        ADD_FAILURE() << "no effect record";
    }
}

AEffect* Plugin::record() {
    if (effect_ == nullptr) {
        // The plug-in is given a null host callback, so it must start without one.
        effect_ = entry_(nullptr);
    }
    return effect_;
}

intptr_t Plugin::close() {
    // With no live record this would create one just to close it, which is why unload() checks
    // effect_ before calling.
    const intptr_t result = dispatch(effClose);
    effect_ = nullptr;
    return result;
}

Plugin::~Plugin() {
    unload();
}

// The dispatcher's code lies inside the module, so closing has to precede FreeLibrary. Clearing
// both pointers makes a second call harmless, as when the destructor follows an explicit unload.
void Plugin::unload() {
    if (module_ != nullptr) {
        if (effect_ != nullptr) {
            close();
        }
        FreeLibrary(module_);
    }
    module_ = nullptr;
    effect_ = nullptr;
}

// A module handle is the address where the image is mapped. The DOS header sits there, and its
// e_lfanew field is the offset of the NT headers, which record the mapped size.
size_t Plugin::imageSize() const {
    auto* base = reinterpret_cast<const unsigned char*>(module_);
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

bool Plugin::contains(const void* address) const {
    auto* base = reinterpret_cast<const unsigned char*>(module_);
    auto* p = static_cast<const unsigned char*>(address);
    return p >= base && p < base + imageSize();
}

intptr_t Plugin::dispatch(int32_t opcode) {
    return record()->dispatcher(record(), opcode, 0, 0, nullptr, 0.0f);
}

bool Plugin::bypassed() {
    constexpr int n = 64;
    float left[n], right[n], outLeft[n], outRight[n];
    for (int i = 0; i < n; ++i) {
        // 0.25, 0.75 and their halved sum 0.5 are exact in binary, so the outputs can be compared
        // with == and no tolerance.
        left[i] = 0.25f;
        right[i] = 0.75f;
    }
    float* inputs[2] = {left, right};
    float* outputs[2] = {outLeft, outRight};
    record()->processReplacing(record(), inputs, outputs, n);
    for (int i = 0; i < n; ++i) {
        if (outLeft[i] != 0.5f || outRight[i] != 0.5f) {
            return false;
        }
    }
    return true;
}

LRESULT mouse(HWND hwnd, UINT message, int x, int y) {
    const WPARAM keys = message == WM_LBUTTONDOWN ? MK_LBUTTON : 0;
    // Packs y into the high word and x into the low one: (200, 340) becomes 0x015400C8. The masks
    // keep a negative x from spilling into y.
    const LPARAM point = static_cast<LPARAM>(static_cast<uint32_t>(y & 0xFFFF) << 16 |
                                             static_cast<uint32_t>(x & 0xFFFF));
    // SendMessage returns only once the window has handled the message, so callers can check the
    // effect at once.
    return SendMessageA(hwnd, message, keys, point);
}

void pump(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // Waits at most 5 ms, so the deadline is still checked when no messages come. The loop
        // body runs first, so pump(0) drains the queue once.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    } while (GetTickCount64() < end);
}

void pointerTo(POINT screen) {
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Absolute positions are 1/65536ths of the screen, truncated to pixels.
    input.mi.dx = (screen.x * 65536 + width - 1) / width;
    // Rounds up so that truncation lands on the wanted pixel. On a screen 1080 high, y = 200 gives
    // 12137, which maps back to 200; rounding down gives 12136, which maps back to 199.
    input.mi.dy = (screen.y * 65536 + height - 1) / height;
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof(input));
}
