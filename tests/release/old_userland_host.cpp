// A host of ours for the release test in an older distribution's userland:
// built with the C++ runtime inside and only old C library versions, so it runs
// where the plug-ins are claimed to run. Each mode loads one plug-in file as a
// host does (dlopen, every symbol bound at once) and, but for the window,
// streams raw interleaved 32-bit float stereo from stdin to stdout through it
// in blocks of 512 frames at the plug-in's own defaults.
//     old_userland_host vst3 MODULE     Thudmore.vst3/Contents/x86_64-linux/Thudmore.so
//     old_userland_host lv2 MODULE      thudmore.lv2/thudmore.so
//     old_userland_host lv2ui MODULE    thudmore.lv2/thudmore_ui.so: loaded, descriptor named
//     old_userland_host clap MODULE     Thudmore.clap
// The LV2 port indexes and URIs and the CLAP id are the permanent ones, written
// out here; the CLAP host record and event lists are the tests' own.
#include "clap_host.h"
#include "vst3.h"

#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace vst3;

namespace {

// Frames in one block, shared by every streaming mode: it sizes the channel vectors and the
// interleaved stack arrays, and it is the largest block announced to the VST 3 and CLAP plug-ins.
// readBlock never returns more, so no index below runs past a buffer.
constexpr int32_t kBlock = 512;

// Returns 1 so that a caller can fail and set its status in one expression. The message goes to
// stderr because stdout carries the audio.
int fail(const std::string& message) {
    std::fprintf(stderr, "old_userland_host: %s\n", message.c_str());
    return 1;
}

// Reads up to one block of frames into the two channels; the frames read.
int32_t readBlock(std::vector<float>& l, std::vector<float>& r) {
    float frames[kBlock * 2];
    // One item is a whole stereo frame of 8 bytes, so the count is in frames and a trailing
    // partial frame is dropped. An input of 1000 frames arrives as 512, then 488, then 0, which
    // ends the caller's loop.
    const size_t n = std::fread(frames, sizeof(float) * 2, kBlock, stdin);
    for (size_t i = 0; i < n; ++i) {
        l[i] = frames[2 * i];
        r[i] = frames[2 * i + 1];
    }
    return static_cast<int32_t>(n);
}

// Interleaves the first n frames, n being at most kBlock. True means only that stdio took them
// all; what it still buffers is checked by the flush in main.
bool writeBlock(const std::vector<float>& l, const std::vector<float>& r, int32_t n) {
    float frames[kBlock * 2];
    for (int32_t i = 0; i < n; ++i) {
        frames[2 * i] = l[i];
        frames[2 * i + 1] = r[i];
    }
    return std::fwrite(frames, sizeof(float) * 2, n, stdout) == static_cast<size_t>(n);
}

// Null when the module lacks the symbol, so callers test the result before calling through it.
template <class Fn> Fn entry(void* module, const char* name) {
    return reinterpret_cast<Fn>(dlsym(module, name));
}

int runLv2(void* module, const char* path) {
    const auto descriptorOf = entry<LV2_Descriptor_Function>(module, "lv2_descriptor");
    const LV2_Descriptor* d = descriptorOf != nullptr ? descriptorOf(0) : nullptr;
    if (d == nullptr || std::strcmp(d->URI, "urn:orvelle:thudmore") != 0) {
        return fail("no Thudmore in lv2_descriptor");
    }
    // LV2 wants the bundle's directory with its trailing slash: "thudmore.lv2/thudmore.so" gives
    // "thudmore.lv2/". Without a slash, rfind's npos plus 1 wraps to 0 and the path is empty.
    std::string bundle = path;
    bundle = bundle.substr(0, bundle.rfind('/') + 1);
    // Just the terminator of the list: the plug-in is offered no host features.
    const LV2_Feature* const features[] = {nullptr};
    LV2_Handle h = d->instantiate(d, 48000.0, bundle.c_str(), features);
    if (h == nullptr) {
        return fail("instantiate failed");
    }
    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    float amount = 0.5f, power = 1.0f; // the ports' defaults
    // Connected once for the whole stream: the vectors are never resized and the two control
    // values live until cleanup, so the addresses stay valid for each run.
    d->connect_port(h, 0, inL.data());
    d->connect_port(h, 1, inR.data());
    d->connect_port(h, 2, outL.data());
    d->connect_port(h, 3, outR.data());
    d->connect_port(h, 4, &amount);
    d->connect_port(h, 5, &power);
    d->activate(h);
    int status = 0;
    // The status is tested before the read, so after a failed write no more input is taken and the
    // plug-in is still deactivated and cleaned up below.
    for (int32_t n; status == 0 && (n = readBlock(inL, inR)) > 0;) {
        d->run(h, static_cast<uint32_t>(n));
        status = writeBlock(outL, outR, n) ? 0 : fail("writing");
    }
    d->deactivate(h);
    d->cleanup(h);
    return status;
}

// Stops at the descriptor and instantiates nothing, so it needs no display. The URI goes to
// stdout, where the other modes put audio.
int runLv2Ui(void* module) {
    const auto descriptorOf = entry<LV2UI_DescriptorFunction>(module, "lv2ui_descriptor");
    const LV2UI_Descriptor* d = descriptorOf != nullptr ? descriptorOf(0) : nullptr;
    if (d == nullptr || std::strcmp(d->URI, "urn:orvelle:thudmore#ui") != 0) {
        return fail("no Thudmore window in lv2ui_descriptor");
    }
    std::printf("%s\n", d->URI);
    return 0;
}

int runVst3(void* module) {
    const auto moduleEntry = entry<bool (*)(void*)>(module, "ModuleEntry");
    const auto moduleExit = entry<bool (*)()>(module, "ModuleExit");
    const auto factoryOf = entry<IPluginFactory* (*)()>(module, "GetPluginFactory");
    if (moduleEntry == nullptr || moduleExit == nullptr || factoryOf == nullptr) {
        return fail("the module's entry points are missing");
    }
    // Comes before any use of the factory. From here on failures set status instead of returning,
    // so that the releases and ModuleExit below still run.
    if (!moduleEntry(module)) {
        return fail("ModuleEntry failed");
    }
    int status = 0;
    IPluginFactory* factory = factoryOf();
    PClassInfo info{};
    void* obj = nullptr;
    if (factory == nullptr || factory->getClassInfo(0, &info) != kResultOk ||
        factory->createInstance(info.cid, kIComponentIid.bytes, &obj) != kResultOk) {
        status = fail("no instance from the factory");
    }
    // Taken before queryInterface reuses obj for the processor. It is null if no instance was
    // made, which the cleanup tests for.
    auto* component = static_cast<IComponent*>(obj);
    IAudioProcessor* processor = nullptr;
    if (status == 0 && (component->initialize(nullptr) != kResultOk ||
                        component->queryInterface(kIAudioProcessorIid.bytes, &obj) != kResultOk)) {
        status = fail("initialize or IAudioProcessor failed");
    }
    if (status == 0) {
        processor = static_cast<IAudioProcessor*>(obj);
        // The sample rate and largest block must be set before activation, and processing starts
        // last; the chain stops at the first refusal.
        ProcessSetup setup{kRealtime, kSample32, kBlock, 48000.0};
        if (processor->setupProcessing(setup) != kResultOk ||
            component->setActive(1) != kResultOk || processor->setProcessing(1) != kResultOk) {
            status = fail("setting up failed");
        }
    }
    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    for (int32_t n; status == 0 && (n = readBlock(inL, inR)) > 0;) {
        float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        AudioBusBuffers inBus{2, 0, {ins}};
        AudioBusBuffers outBus{2, 0, {outs}};
        // Zeroed, so no parameter changes are passed and the plug-in stays at its defaults.
        ProcessData data{};
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = n;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &inBus;
        data.outputs = &outBus;
        if (processor->process(data) != kResultOk) {
            status = fail("process failed");
        } else if (!writeBlock(outL, outR, n)) {
            status = fail("writing");
        }
    }
    // Undone in reverse: processing stops before the component goes inactive. The processor and
    // the component each hold a reference of their own to give back.
    if (processor != nullptr) {
        processor->setProcessing(0);
        component->setActive(0);
        processor->release();
    }
    if (component != nullptr) {
        component->terminate();
        component->release();
    }
    if (factory != nullptr) {
        factory->release();
    }
    // Last, once every object from the module has been released.
    moduleExit();
    return status;
}

int runClap(void* module, const char* path) {
    // A data symbol, not a function, hence no use of entry() here. Its init must succeed before
    // get_factory may be called.
    const auto* e = static_cast<const clap::clap_plugin_entry*>(dlsym(module, "clap_entry"));
    if (e == nullptr || !e->init(path)) {
        return fail("no clap_entry, or its init failed");
    }
    int status = 0;
    // Declared before the plug-in is created, so the host record it is given outlives its destroy.
    clap_host_side::TestHost host;
    clap_host_side::InEvents none;
    clap_host_side::OutEvents ignored;
    const auto* factory =
        static_cast<const clap::clap_plugin_factory*>(e->get_factory(clap::kPluginFactoryId));
    const clap::clap_plugin* plugin =
        factory != nullptr ? factory->create_plugin(factory, &host.host, "orvelle.thudmore")
                           : nullptr;
    // Remembers whether activate succeeded, so that deactivate is called only then, even if
    // start_processing refuses afterwards.
    bool started = false;
    if (plugin == nullptr || !plugin->init(plugin) ||
        !(started = plugin->activate(plugin, 48000.0, 1, kBlock)) ||
        !plugin->start_processing(plugin)) {
        status = fail("no instance from the factory, or it did not start");
    }
    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    for (int32_t n; status == 0 && (n = readBlock(inL, inR)) > 0;) {
        float* ins[2] = {inL.data(), inR.data()};
        float* outs[2] = {outL.data(), outR.data()};
        clap::clap_audio_buffer inBus{ins, nullptr, 2, 0, 0};
        clap::clap_audio_buffer outBus{outs, nullptr, 2, 0, 0};
        clap::clap_process data{};
        // CLAP's value for a host without a steady sample clock.
        data.steady_time = -1;
        data.frames_count = static_cast<uint32_t>(n);
        data.audio_inputs = &inBus;
        data.audio_inputs_count = 1;
        data.audio_outputs = &outBus;
        data.audio_outputs_count = 1;
        data.in_events = &none.list;
        data.out_events = &ignored.list;
        // Only an error ends the stream; a status such as sleep is accepted and the next block is
        // sent all the same.
        if (plugin->process(plugin, &data) == clap::kProcessError) {
            status = fail("process failed");
        } else if (!writeBlock(outL, outR, n)) {
            status = fail("writing");
        }
    }
    if (started) {
        if (status == 0) {
            plugin->stop_processing(plugin);
        }
        plugin->deactivate(plugin);
    }
    if (plugin != nullptr) {
        plugin->destroy(plugin);
    }
    e->deinit();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: old_userland_host vst3|lv2|lv2ui|clap MODULE\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    // A symbol or library version the userland lacks makes this fail at once, and dlerror names
    // it.
    void* module = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return fail(dlerror());
    }
    // Stays 2, the usage status, when the mode is none of the four.
    int status = 2;
    if (mode == "vst3") {
        status = runVst3(module);
    } else if (mode == "lv2") {
        status = runLv2(module, argv[2]);
    } else if (mode == "clap") {
        status = runClap(module, argv[2]);
    } else if (mode == "lv2ui") {
        status = runLv2Ui(module);
    } else {
        std::fputs("usage: old_userland_host vst3|lv2|lv2ui|clap MODULE\n", stderr);
    }
    // A short stream may still sit wholly in stdio's buffer, so a full disk or closed pipe can
    // first show here.
    if (std::fflush(stdout) != 0) {
        status = fail("writing");
    }
    dlclose(module);
    return status;
}
