/*
 * Opens a plug-in file with the platform's loader, checks the record its entry point returns, and
 * runs interleaved stereo through it. PluginModule::load goes from file to library to entry point
 * to record and stops at the first failed check, with a result code and a phrase for the user. The
 * record is usable only while the module lives, so a StereoBlock, which borrows it, must not be
 * used after the module is gone. Neither class sends effOpen or effClose; those calls are left to
 * the caller.
 */
#include "plugin_loader.h"

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

intptr_t hostCallback(AEffect*, int32_t, int32_t, intptr_t, void*, float) {
    return 0;
}

#ifdef _WIN32
std::string systemMessage(DWORD code) {
    char text[512] = {};
    // The buffer starts zeroed, so a code without a system text leaves it empty and the return
    // falls back to the bare number.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    const size_t insert = message.find("%1");
    if (insert != std::string::npos) {
        message.replace(insert, 2, "the file");
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}
#endif

} // namespace

PluginModule::~PluginModule() {
#ifdef _WIN32
    if (handle_ != nullptr) {
        FreeLibrary(handle_);
    }
#else
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
#endif
}

void* PluginModule::symbol(const char* name) const {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
    return dlsym(handle_, name);
#endif
}

LoadResult PluginModule::load(const char* path, bool needProcessing, std::string& error) {
    struct stat st;
    if (stat(path, &st) != 0) {
        error = std::string("no such file: ") + path;
        return LoadResult::missingFile;
    }
#ifdef _WIN32
    // A name without an extension would otherwise get ".dll" appended.
    std::string name = path;
    // Only the last path component counts: in "plugins.d/thud" the slash is at 9, the search from
    // 10 finds no dot, and the name becomes "plugins.d/thud.".
    const size_t slash = name.find_last_of("/\\");
    if (name.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) {
        name += '.';
    }
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    handle_ = LoadLibraryA(name.c_str());
    const std::string why = handle_ == nullptr ? systemMessage(GetLastError()) : "";
#else
    // A bare name would be searched for on the library path instead.
    const std::string name = std::strchr(path, '/') != nullptr ? path : std::string("./") + path;
    // RTLD_NOW makes an unresolved symbol fail here, with a reason, instead of in the middle of a
    // render.
    handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::string why = handle_ == nullptr ? dlerror() : "";
#endif
    if (handle_ == nullptr) {
        error = std::string("not a loadable plug-in: ") + path + " (" + why + ")";
        return LoadResult::notLoadable;
    }
    auto* entry = reinterpret_cast<AEffect* (*)(HostCallback)>(symbol("VSTPluginMain"));
    if (entry == nullptr) {
        error = std::string("no VSTPluginMain in ") + path;
        return LoadResult::noEntry;
    }
    AEffect* effect = entry(hostCallback);
    if (effect == nullptr) {
        error = "VSTPluginMain returned no effect record";
        return LoadResult::nullRecord;
    }
    // The magic comes before the other fields, since without it the memory may not be an effect
    // record at all.
    if (effect->magic != kEffectMagic) {
        char text[80];
        std::snprintf(text, sizeof text,
                      "effect record has magic 0x%08" PRIx32 ", not 0x%08" PRIx32,
                      static_cast<uint32_t>(effect->magic), static_cast<uint32_t>(kEffectMagic));
        error = text;
        return LoadResult::badMagic;
    }
    if (effect->dispatcher == nullptr) {
        error = "effect record has no dispatcher";
        return LoadResult::unsupported;
    }
    if (needProcessing && (effect->processReplacing == nullptr || effect->numInputs != 2 ||
                           effect->numOutputs != 2 || effect->setParameter == nullptr)) {
        error = "not a stereo effect with replacing processing";
        return LoadResult::unsupported;
    }
    // Set only after every check, so a failed first load leaves effect() null.
    effect_ = effect;
    return LoadResult::ok;
}

StereoBlock::StereoBlock(AEffect* effect, size_t maxFrames)
    : effect_(effect), inL_(maxFrames), inR_(maxFrames), outL_(maxFrames), outR_(maxFrames) {}

// All input is copied out before the call, so the results can overwrite the same buffer. More than
// maxFrames would run past the channel arrays.
void StereoBlock::process(float* interleaved, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        inL_[i] = interleaved[2 * i];
        inR_[i] = interleaved[2 * i + 1];
    }
    float* inputs[2] = {inL_.data(), inR_.data()};
    float* outputs[2] = {outL_.data(), outR_.data()};
    effect_->processReplacing(effect_, inputs, outputs, static_cast<int32_t>(frames));
    for (size_t i = 0; i < frames; ++i) {
        interleaved[2 * i] = outL_[i];
        interleaved[2 * i + 1] = outR_[i];
    }
}
