// The LV2 edition's entry points. Unlike the VST 2 edition, every instance
// owns its core (dsp/instance.h), which holds its history; the processing
// kernel is the same.
#include "default_mode.h"
#include "dsp.h"
#include "instance.h"
#include "ports.h"

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <new>

namespace {

using namespace thudmore_lv2;

struct Instance {
    thudmore::InstanceCore core;
    // Host buffers, as connect_port gave them; null until connected.
    float* ports[kPortCount];

    float control(Port port) const {
        return ports[port] != nullptr ? *ports[port] : kPorts[port].defaultValue;
    }
};

// Instantiation class: called by the host on any thread, never beside another
// call for this instance.
LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
    chooseProcessorPath();
    auto* instance = new (std::nothrow) Instance;
    if (instance == nullptr) {
        return nullptr;
    }
    std::fill(std::begin(instance->ports), std::end(instance->ports), nullptr);
    return instance;
}

// Audio class: may be called between runs on the audio thread. Indexes not in
// the table are ignored.
void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    if (port < kPortCount) {
        static_cast<Instance*>(handle)->ports[port] = static_cast<float*>(data);
    }
}

// Instantiation class: a fresh start, the history silent.
void activate(LV2_Handle handle) {
    static_cast<Instance*>(handle)->core.reset();
}

// Audio class: one block, any length, in place or not. The controls are read
// once per block, with the host's floating-point mode set aside (a subnormal
// control compared raises nothing it unmasked). Allocates nothing, takes no
// lock, makes no system call.
void run(LV2_Handle handle, uint32_t sampleCount) {
    Instance& instance = *static_cast<Instance*>(handle);
    float* const* ports = instance.ports;
    if (ports[kInL] == nullptr || ports[kInR] == nullptr || ports[kOutL] == nullptr ||
        ports[kOutR] == nullptr) {
        return;
    }
    const thudmore::DefaultMode mode;
    // The core holds it to the port's range, as heldAmount does.
    static_assert(kPorts[kAmount].minimum == 0.0f && kPorts[kAmount].maximum == 1.0f);
    const float amount = instance.control(kAmount);
    // lv2:toggled: above zero is on.
    const bool power = instance.control(kPower) > 0.0f;
    // The kernel counts frames in an int32_t.
    constexpr uint32_t kMaxFrames = 1u << 30;
    for (uint32_t done = 0; done < sampleCount;) {
        const uint32_t n = std::min(sampleCount - done, kMaxFrames);
        instance.core.process(mode, amount, power, ports[kInL] + done, ports[kInR] + done,
                              ports[kOutL] + done, ports[kOutR] + done, static_cast<int32_t>(n));
        done += n;
    }
}

// Instantiation class. Nothing to do; there, for hosts that call it unchecked.
void deactivate(LV2_Handle) {}

// Instantiation class.
void cleanup(LV2_Handle handle) {
    delete static_cast<Instance*>(handle);
}

// Discovery class: no extensions.
const void* extensionData(const char*) {
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    kPluginUri, instantiate, connectPort, activate, run, deactivate, cleanup, extensionData,
};

} // namespace

// Discovery class: the host lists the plug-ins in this library.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
