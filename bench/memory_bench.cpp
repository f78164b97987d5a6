// Memory per instance of each edition whose instances are their own, and the
// time to make and activate one: COUNT instances (1000) made as a host makes
// them, LV2 through lilv, VST 3 through its factory and CLAP through its entry
// in hosts of ours, each
// made and activated, then given one block, so that every page an instance
// uses is touched. The resident memory they add is read from /proc/self/statm.
// Each edition is measured in a process of its own (a fork), so that memory
// freed by one is not counted for another.
// usage: memory_bench LV2_BUNDLE VST3_MODULE CLAP_FILE [COUNT]
#include "clap.h"
#include "vst3_instance.h"

#include <dlfcn.h>
#include <lilv/lilv.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// For each row of kEditions the parent forks a child, waits for it and folds its exit status into
// its own. The child loads its edition as an Instances object and passes it to measure, which
// reads resident memory, times the make calls, runs one block through all instances and reads
// memory again. The difference and the time, each divided by the count, form the printed row. All
// instances of an edition share one set of audio buffers, so sample storage adds nothing per
// instance.
constexpr int kFrames = 64;

// One edition's instances: made and activated by make, given a block by run,
// all freed by the destructor.
class Instances {
  public:
    // Virtual because main destroys the editions through a unique_ptr to this base.
    virtual ~Instances() = default;
    virtual bool make() = 0;
    virtual void run() = 0;
};

// ins and outs point into the vectors above them, so the vectors must be declared first, and a
// copied Buffers would still point at the original's samples.
struct Buffers {
    std::vector<float> in0 = std::vector<float>(kFrames, 0.25f);
    std::vector<float> in1 = std::vector<float>(kFrames, -0.5f);
    std::vector<float> out0 = std::vector<float>(kFrames), out1 = std::vector<float>(kFrames);
    float* ins[2] = {in0.data(), in1.data()};
    float* outs[2] = {out0.data(), out1.data()};
};

class Lv2Instances final : public Instances {
  public:
    explicit Lv2Instances(const char* bundle) : world_(lilv_world_new()) {
        // LV2 bundle URIs name a directory and need the trailing slash, hence the one appended
        // here. If the bundle does not hold the plug-in, plugin_ ends up null and make reports the
        // failure.
        LilvNode* dir = lilv_new_file_uri(world_, nullptr, (std::string(bundle) + "/").c_str());
        lilv_world_load_bundle(world_, dir);
        lilv_node_free(dir);
        LilvNode* uri = lilv_new_uri(world_, "urn:orvelle:thudmore");
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
        lilv_node_free(uri);
    }
    // The instances go before the world, which owns the plug-in description they were made from.
    ~Lv2Instances() override {
        for (LilvInstance* instance : instances_) {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        lilv_world_free(world_);
    }
    bool make() override {
        LilvInstance* instance =
            plugin_ != nullptr ? lilv_plugin_instantiate(plugin_, 48000.0, nullptr) : nullptr;
        if (instance == nullptr) {
            return false;
        }
        // Ports 0 to 3 are the audio channels, inputs first; 4 and 5 are controls. LV2 ports are
        // bound by address, so amount_ and power_ are members that live as long as the instances.
        float* audio[] = {b_.in0.data(), b_.in1.data(), b_.out0.data(), b_.out1.data()};
        for (uint32_t port = 0; port < 4; ++port) {
            lilv_instance_connect_port(instance, port, audio[port]);
        }
        lilv_instance_connect_port(instance, 4, &amount_);
        lilv_instance_connect_port(instance, 5, &power_);
        lilv_instance_activate(instance);
        instances_.push_back(instance);
        return true;
    }
    void run() override {
        for (LilvInstance* instance : instances_) {
            lilv_instance_run(instance, kFrames);
        }
    }

  private:
    LilvWorld* world_;
    const LilvPlugin* plugin_ = nullptr;
    std::vector<LilvInstance*> instances_;
    Buffers b_;
    float amount_ = 1.0f;
    float power_ = 1.0f;
};

class Vst3Instances final : public Instances {
  public:
    explicit Vst3Instances(const char* module) {
        module_ = dlopen(module, RTLD_NOW | RTLD_LOCAL);
        auto entry =
            module_ ? reinterpret_cast<bool (*)(void*)>(dlsym(module_, "ModuleEntry")) : nullptr;
        auto get =
            module_
                ? reinterpret_cast<vst3::IPluginFactory* (*)()>(dlsym(module_, "GetPluginFactory"))
                : nullptr;
        // ModuleEntry has to succeed before the factory is requested. If the load, a symbol lookup
        // or the entry call fails, factory_ stays null and make returns false.
        if (entry != nullptr && get != nullptr && entry(module_)) {
            factory_ = get();
        }
    }
    ~Vst3Instances() override {
        // Cleared by hand because members are destroyed only after this body, which would release
        // the instances after ModuleExit had run.
        instances_.clear();
        if (module_ != nullptr) {
            if (auto exit = reinterpret_cast<bool (*)()>(dlsym(module_, "ModuleExit"))) {
                exit();
            }
        }
        // The module stays loaded until the process ends, as hosts often keep it.
    }
    bool make() override {
        if (factory_ == nullptr) {
            return false;
        }
        // The Vst3Instance constructor already activates and starts processing, so nothing more is
        // needed here. The wrapper is allocated per instance too, and its size is part of the
        // bytes reported.
        instances_.push_back(
            std::make_unique<bench::Vst3Instance>(factory_, b_.ins, b_.outs, kFrames, 1.0));
        return true;
    }
    void run() override {
        for (auto& instance : instances_) {
            instance->process();
        }
    }

  private:
    void* module_ = nullptr;
    vst3::IPluginFactory* factory_ = nullptr;
    std::vector<std::unique_ptr<bench::Vst3Instance>> instances_;
    Buffers b_;
};

class ClapInstances final : public Instances {
  public:
    explicit ClapInstances(const char* file) {
        using namespace clap;
        file_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        entry_ =
            file_ ? static_cast<const clap_plugin_entry*>(dlsym(file_, "clap_entry")) : nullptr;
        if (entry_ != nullptr && entry_->init(file)) {
            factory_ =
                static_cast<const clap_plugin_factory*>(entry_->get_factory(kPluginFactoryId));
        }
        host_.version = kVersion;
        host_.name = host_.vendor = host_.url = host_.version_text = "memory_bench";
        host_.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
        in_ = {b_.ins, nullptr, 2, 0, 0};
        out_ = {b_.outs, nullptr, 2, 0, 0};
        data_.frames_count = kFrames;
        // data_ and the buses point into this object, and plug-ins receive the address of host_,
        // so it must stay where it was built; the unique_ptr from load keeps it in place.
        data_.audio_inputs = &in_;
        data_.audio_outputs = &out_;
        data_.audio_inputs_count = data_.audio_outputs_count = 1;
    }
    ~ClapInstances() override {
        // Plug-ins are destroyed before deinit, which ends the use of the entry they came from.
        for (const clap::clap_plugin* p : instances_) {
            p->deactivate(p);
            p->destroy(p);
        }
        if (entry_ != nullptr) {
            entry_->deinit();
        }
    }
    bool make() override {
        const clap::clap_plugin* p =
            factory_ != nullptr ? factory_->create_plugin(factory_, &host_, "orvelle.thudmore")
                                : nullptr;
        // The chain stops at the first step that fails. A plug-in that was created but not
        // activated is destroyed here and never stored, so the destructor deactivates only active
        // ones.
        if (p == nullptr || !p->init(p) || !p->activate(p, 48000.0, 1, kFrames)) {
            if (p != nullptr) {
                p->destroy(p);
            }
            return false;
        }
        instances_.push_back(p);
        return true;
    }
    void run() override {
        for (const clap::clap_plugin* p : instances_) {
            p->process(p, &data_);
        }
    }

  private:
    void* file_ = nullptr;
    const clap::clap_plugin_entry* entry_ = nullptr;
    const clap::clap_plugin_factory* factory_ = nullptr;
    clap::clap_host host_{};
    std::vector<const clap::clap_plugin*> instances_;
    Buffers b_;
    clap::clap_audio_buffer in_{};
    clap::clap_audio_buffer out_{};
    clap::clap_process data_{};
};

// The first two fields of statm are total and resident size in pages. With 4096-byte pages, 2500
// resident pages give 10240000 bytes. An unreadable file gives 0.
long residentBytes() {
    long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Measures one edition in this process and prints its line.
bool measure(const char* name, Instances& instances, int count) {
    const long before = residentBytes();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (!instances.make()) {
            std::fprintf(stderr, "memory_bench: cannot make a %s instance\n", name);
            return false;
        }
    }
    // The clock stops before run, so the time covers making and activating only, while the second
    // memory reading comes after run and includes the pages the block touched.
    const auto made = std::chrono::steady_clock::now();
    instances.run();
    const long after = residentBytes();
    // With 1000 instances made in 50000 us this is 50 us each; growth from 10000000 to 74000000
    // bytes would print as 64000 each.
    const double us = std::chrono::duration<double, std::micro>(made - start).count() / count;
    std::printf("%-8s %10.0f %12.2f\n", name, static_cast<double>(after - before) / count, us);
    return true;
}

// load is a function pointer, so the table itself loads nothing; each edition is opened only in
// the child that measures it.
struct Edition {
    const char* name;
    std::unique_ptr<Instances> (*load)(char** argv);
};

// One row per edition whose instances are their own.
const Edition kEditions[] = {
    {"LV2",
     [](char** argv) -> std::unique_ptr<Instances> {
         return std::make_unique<Lv2Instances>(argv[1]);
     }},
    {"VST 3",
     [](char** argv) -> std::unique_ptr<Instances> {
         return std::make_unique<Vst3Instances>(argv[2]);
     }},
    {"CLAP",
     [](char** argv) -> std::unique_ptr<Instances> {
         return std::make_unique<ClapInstances>(argv[3]);
     }},
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: memory_bench LV2_BUNDLE VST3_MODULE CLAP_FILE [COUNT]\n");
        return 2;
    }
    // atoi turns text that is not a number into 0, which the check below rejects; count is also a
    // divisor in measure.
    const int count = argc == 5 ? std::atoi(argv[4]) : 1000;
    if (count < 1) {
        std::fprintf(stderr, "memory_bench: COUNT must be at least 1\n");
        return 2;
    }
    std::printf("%d instances each, made, activated and given a block of %d frames\n", count,
                kFrames);
    std::printf("%-8s %10s %12s\n", "edition", "bytes each", "make+act us");
    // Output still buffered at the fork would be copied into each child and printed again by the
    // child's own flush, as happens when stdout is a pipe or a file.
    std::fflush(stdout);
    bool ok = true;
    for (const Edition& edition : kEditions) {
        const pid_t child = fork();
        if (child == 0) {
            // Loading the module or the world is the host's cost once, not an
            // instance's: done before the first reading.
            std::unique_ptr<Instances> instances = edition.load(argv);
            const bool measured = measure(edition.name, *instances, count);
            // _exit does not flush stdio, so the row is written out here, before the teardown
            // starts.
            std::fflush(stdout);
            instances.reset();
            _exit(measured ? 0 : 1);
        }
        int status = 0;
        // ok stands last so that waitpid runs even after an earlier edition failed; put first, it
        // would skip the wait and let children overlap. A failed fork gives -1 and skips the wait,
        // and a child killed by a signal fails WIFEXITED.
        ok = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0 && ok;
    }
    return ok ? 0 : 1;
}
