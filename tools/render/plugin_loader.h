// Loads a VST 2 plug-in file and takes its effect record: shared by the
// command-line host and the render tool.
#pragma once

#include "vst2.h"

#include <cstddef>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

// What went wrong, in the order the checks run.
enum class LoadResult {
    ok,
    missingFile,
    notLoadable,
    noEntry,
    nullRecord,
    badMagic,
    unsupported,
};

// The loaded module, unloaded when it goes out of scope.
class PluginModule {
  public:
    PluginModule() = default;
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    ~PluginModule();

    // Loads path, calls VSTPluginMain and checks the record it returns. With
    // needProcessing the record must be a stereo replacing effect with a
    // setParameter. On failure, error says why in one phrase.
    LoadResult load(const char* path, bool needProcessing, std::string& error);
    AEffect* effect() const { return effect_; }

  private:
    void* symbol(const char* name) const;
#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    AEffect* effect_ = nullptr;
};

// Interleaved stereo frames through processReplacing, in place, one call per
// process(): the plug-in takes a channel array each side.
class StereoBlock {
  public:
    StereoBlock(AEffect* effect, size_t maxFrames);
    // frames is at most the constructor's maxFrames.
    void process(float* interleaved, size_t frames);

  private:
    AEffect* effect_;
    std::vector<float> inL_, inR_, outL_, outR_;
};
