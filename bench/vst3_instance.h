// One instance of the VST 3 edition as a host runs it, for the benchmarks and
// the instruction count: made through the factory (the object linked in from
// vst3/plugin.cpp, or a module's), set up, active and processing, with one
// block's buffers and no parameter changes.
#pragma once

#include "vst3.h"

extern "C" vst3::IPluginFactory* GetPluginFactory();

namespace bench {

class Vst3Instance {
  public:
    Vst3Instance(float** ins, float** outs, int frames, double amount)
        : Vst3Instance(GetPluginFactory(), ins, outs, frames, amount) {}
    // Through a factory a host found in a module it loaded.
    Vst3Instance(vst3::IPluginFactory* factory, float** ins, float** outs, int frames,
                 double amount) {
        using namespace vst3;
        const Uid cid = makeUid(0xF4C429ED, 0x38FE4D2F, 0x95143549, 0xD564FA11);
        void* obj = nullptr;
        factory->createInstance(cid.bytes, kIComponentIid.bytes, &obj);
        component_ = static_cast<IComponent*>(obj);
        component_->queryInterface(kIAudioProcessorIid.bytes, &obj);
        processor_ = static_cast<IAudioProcessor*>(obj);
        component_->queryInterface(kIEditControllerIid.bytes, &obj);
        controller_ = static_cast<IEditController*>(obj);
        component_->initialize(nullptr);
        controller_->setParamNormalized(0, amount);
        ProcessSetup setup{kRealtime, kSample32, frames, 48000.0};
        processor_->setupProcessing(setup);
        component_->setActive(1);
        processor_->setProcessing(1);
        in_ = {2, 0, {ins}};
        out_ = {2, 0, {outs}};
        data_.processMode = kRealtime;
        data_.symbolicSampleSize = kSample32;
        data_.numSamples = frames;
        data_.numInputs = 1;
        data_.numOutputs = 1;
        data_.inputs = &in_;
        data_.outputs = &out_;
    }
    ~Vst3Instance() {
        processor_->setProcessing(0);
        component_->setActive(0);
        component_->terminate();
        controller_->release();
        processor_->release();
        component_->release();
    }
    Vst3Instance(const Vst3Instance&) = delete;
    Vst3Instance& operator=(const Vst3Instance&) = delete;

    void process() { processor_->process(data_); }

  private:
    vst3::IComponent* component_ = nullptr;
    vst3::IAudioProcessor* processor_ = nullptr;
    vst3::IEditController* controller_ = nullptr;
    vst3::AudioBusBuffers in_{};
    vst3::AudioBusBuffers out_{};
    vst3::ProcessData data_{};
};

} // namespace bench
