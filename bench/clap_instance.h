// One instance of the CLAP edition as a host runs it, for the benchmark: made
// through the entry and factory (the plug-in is linked in from
// clap/plugin.cpp), active and processing, with one block's buffers and no
// events.
#pragma once

#include "clap.h"

// Construction takes the linked-in plug-in through a whole CLAP start-up: entry, factory, create,
// init, one parameter flush that delivers the amount, activate, start processing. It then fills a
// single clap_process record, which process() hands over unchanged on every call, so repeated
// calls do the same block. The channel arrays and samples stay the caller's and must outlive the
// object.
extern "C" const clap::clap_plugin_entry clap_entry;

namespace bench {

class ClapInstance {
  public:
    ClapInstance(float** ins, float** outs, int frames, double amount) {
        using namespace clap;
        clap_entry.init("");
        const auto* factory =
            static_cast<const clap_plugin_factory*>(clap_entry.get_factory(kPluginFactoryId));
        host_.version = kVersion;
        host_.name = host_.vendor = host_.url = host_.version_text = "bench";
        host_.get_extension = [](const clap_host*, const char*) -> const void* { return nullptr; };
        plugin_ = factory->create_plugin(factory, &host_, "orvelle.thudmore");
        plugin_->init(plugin_);
        clap_event_param_value set{};
        set.header = {sizeof set, 0, kCoreEventSpace, kEventParamValue, 0};
        set.param_id = 0;
        set.value = amount;
        events_.ctx = &set;
        events_.size = [](const clap_input_events*) { return 1u; };
        events_.get = [](const clap_input_events* l, uint32_t) {
            return static_cast<const clap_event_header*>(l->ctx);
        };
        const auto* params =
            static_cast<const clap_plugin_params*>(plugin_->get_extension(plugin_, kExtParams));
        params->flush(plugin_, &events_, &out_);
        // events_.ctx still points at the local set, which dies with this constructor. A count of
        // zero from here on tells process there is no event to fetch through it.
        events_.size = [](const clap_input_events*) { return 0u; };
        out_.try_push = [](const clap_output_events*, const clap_event_header*) { return false; };
        plugin_->activate(plugin_, 48000.0, 1, static_cast<uint32_t>(frames));
        plugin_->start_processing(plugin_);
        in_ = {ins, nullptr, 2, 0, 0};
        outBus_ = {outs, nullptr, 2, 0, 0};
        // In CLAP, -1 says that the host offers no steady sample clock.
        data_.steady_time = -1;
        data_.frames_count = static_cast<uint32_t>(frames);
        data_.audio_inputs = &in_;
        data_.audio_outputs = &outBus_;
        data_.audio_inputs_count = data_.audio_outputs_count = 1;
        data_.in_events = &events_;
        data_.out_events = &out_;
    }
    ~ClapInstance() {
        plugin_->stop_processing(plugin_);
        plugin_->deactivate(plugin_);
        plugin_->destroy(plugin_);
    }
    // The plug-in was given the address of host_, and data_ points at this object's own members,
    // so a copy would refer back to the original.
    ClapInstance(const ClapInstance&) = delete;
    ClapInstance& operator=(const ClapInstance&) = delete;

    void process() { plugin_->process(plugin_, &data_); }

  private:
    clap::clap_host host_{};
    const clap::clap_plugin* plugin_ = nullptr;
    clap::clap_input_events events_{};
    clap::clap_output_events out_{};
    clap::clap_audio_buffer in_{};
    clap::clap_audio_buffer outBus_{};
    clap::clap_process data_{};
};

} // namespace bench
