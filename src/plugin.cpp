#include "plugin.h"

#include "editor.h"
#include "processor.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

std::atomic<float> params[1] = {0.5f};
std::atomic<bool> effectEnabled{true};
std::atomic<float> delayBuffer[kRingLength];
std::atomic<int32_t> writePos{0};
std::atomic<bool> dragging{false};
int32_t lastMouseY = 0;
#ifdef _WIN32
HWND__* g_hwnd = nullptr;
#endif

namespace {

constexpr int32_t kUniqueId = 0x51585606;

// Records handed out and not yet closed, so that a second effClose, or a
// close of a record that was never ours, frees nothing.
std::mutex liveMutex;
std::unordered_set<AEffect*>& liveRecords() {
    static std::unordered_set<AEffect*> records;
    return records;
}

bool retire(AEffect* effect) {
    std::lock_guard<std::mutex> lock(liveMutex);
    return liveRecords().erase(effect) != 0;
}

intptr_t copyText(void* ptr, const char* text) {
    if (ptr != nullptr) {
        std::memcpy(ptr, text, std::strlen(text) + 1);
    }
    return 1;
}

} // namespace

// Called by the host, normally on its main thread. Only the opcode and ptr are
// looked at; the record itself carries no state.
intptr_t dispatcher(AEffect* effect, int32_t opcode, int32_t /*index*/, intptr_t /*value*/,
                    void* ptr, float /*opt*/) {
    switch (opcode) {
    case effOpen:
        createGUI();
        return 1;
    case effClose:
        destroyGUI();
        dragging.store(false, std::memory_order_relaxed);
        effectEnabled.store(true, std::memory_order_relaxed);
        if (retire(effect)) {
            std::free(effect);
        }
        return 1;
    case effGetEffectName:
    case effGetProductString:
        return copyText(ptr, "Thudmore");
    case effGetVendorString:
        return copyText(ptr, "Orvelle");
    default:
        return 0;
    }
}

// Called from any host thread; the audio thread picks the value up at its next block.
void setParameter(AEffect* /*effect*/, int32_t index, float value) {
    if (index == 0) {
        params[0].store(value, std::memory_order_relaxed);
    }
}

// Called from any host thread.
float getParameter(AEffect* /*effect*/, int32_t index) {
    return index == 0 ? params[0].load(std::memory_order_relaxed) : 0.0f;
}

// Called by the host once per instance, on whatever thread it creates plug-ins.
// The callback is neither kept nor called.
extern "C" AEffect* VSTPluginMain(HostCallback /*audioMaster*/) {
    chooseProcessorPath();
    auto* effect = static_cast<AEffect*>(std::calloc(1, sizeof(AEffect)));
    if (effect == nullptr) {
        return nullptr;
    }
    try {
        std::lock_guard<std::mutex> lock(liveMutex);
        liveRecords().insert(effect);
    } catch (const std::bad_alloc&) {
        std::free(effect);
        return nullptr;
    }
    effect->magic = kEffectMagic;
    effect->dispatcher = dispatcher;
    effect->setParameter = setParameter;
    effect->getParameter = getParameter;
    effect->numParams = 1;
    effect->numInputs = 2;
    effect->numOutputs = 2;
    effect->flags = effFlagsCanReplacing;
    effect->uniqueID = kUniqueId;
    effect->version = 1;
    effect->processReplacing = processReplacing;
    return effect;
}
