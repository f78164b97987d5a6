// A careless or hostile CLAP host, driven by bytes: any sequence of calls on
// up to three instances, in any order and with any values, each checked
// against what the plug-in promises, every block bit for bit against the
// reference model. The native libFuzzer (tests/fuzz) feeds it its inputs;
// the Windows fuzzer (tests/hostile) feeds it seeded random bytes and runs it
// on Thudmore.clap under Wine.
//
// Input: bytes read front to back, integers little-endian; reading past the
// end gives zeros. Steps until the input runs out, each a u8 kind and its
// arguments (see ClapSequence::run). An instance u8 picks (i % instances);
// with none, steps other than create do nothing.
#pragma once

#include "byte_reader.h"
#include "clap.h"
#include "clap_host.h"
#include "float_bits.h"
#include "reference_model.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace clap_sequences {

using namespace clap;
using namespace clap_host_side;

// Set by the program, to say where a failure happened (a seed, say).
inline void (*onFailure)() = nullptr;

// Ends the process by abort, which a fuzzer records as a crash. The hook runs first, as it would
// get no chance afterwards.
[[noreturn]] inline void failed(const char* what, int line) {
    std::fprintf(stderr, "clap_sequences.h:%d: check failed: %s\n", line, what);
    if (onFailure != nullptr) {
        onFailure();
    }
    std::abort();
}
// An expression rather than a statement, so it can stand wherever a call can. The condition's text
// and the line of the check go into the message.
#define CLAP_CHECK(cond) ((cond) ? void(0) : clap_sequences::failed(#cond, __LINE__))

using Reader = ByteReader;

// A value as the plug-in documents holding it: NaN is the minimum, the rest
// held to 0..1, a switch on from one half up.
inline double held(uint32_t id, double v) {
    // Must come before the clamp, which would hand a NaN back unchanged because its comparisons
    // are all false.
    if (std::isnan(v)) {
        return 0.0;
    }
    v = std::clamp(v, 0.0, 1.0);
    // Id 0 is the amount and keeps its value; the others are switches, so 0.49999999999999994
    // becomes 0 and 0.5 becomes 1.
    return id == 0 ? v : (v >= 0.5 ? 1.0 : 0.0);
}

// The saved chunk as documented: the tag, version 1, the amount as a
// little-endian double, power and bypass as a byte each.
inline std::vector<uint8_t> chunkOf(double amount, uint8_t power, uint8_t bypass) {
    // Always 18 bytes: 8 of header, 8 of amount, 2 switches. An amount of 0.5 with power on and
    // bypass off ends in E0 3F 01 00. Arguments are not held to range, so load() can build chunks
    // that must be refused.
    std::vector<uint8_t> c = {'T', 'h', 'd', 'm', 1, 0, 0, 0};
    uint64_t bits;
    std::memcpy(&bits, &amount, 8);
    for (int i = 0; i < 8; ++i) {
        c.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    c.push_back(power);
    c.push_back(bypass);
    return c;
}

// Bit for bit, so that NaNs compare too.
inline bool same(const float* a, const float* b, uint32_t frames) {
    // With no frames the vectors' pointers may be null, which memcmp must not be given.
    return frames == 0 || std::memcmp(a, b, frames * sizeof(float)) == 0;
}

// Keeps beside each live plug-in what it ought to hold, and moves both on with the same call.
// run() takes steps until the reader is empty; a step reads its arguments, calls the plug-in,
// updates the expectation and compares. State lasts from step to step, so a fault can surface some
// calls after its cause.
class ClapSequence {
  public:
    // Tallies of what the calls reached, so a program can see whether its inputs got past the
    // refusals.
    struct Reached {
        uint64_t instances = 0, blocks = 0, frames = 0, events = 0, statesTaken = 0,
                 statesRefused = 0;
    };

    explicit ClapSequence(const clap_plugin_factory* factory) : factory_(factory) {}
    // The plug-ins go while their hosts still exist; live_ itself is torn down only after this
    // body.
    ~ClapSequence() {
        for (auto& fx : live_) {
            fx->plugin->destroy(fx->plugin);
        }
    }
    ClapSequence(const ClapSequence&) = delete;
    ClapSequence& operator=(const ClapSequence&) = delete;

    const Reached& reached() const { return reached_; }

    void run(Reader& in) {
        while (!in.done()) {
            step(in);
        }
    }

  private:
    // One instance and what is expected of it. `values` starts at the plug-in's defaults, indexed
    // by parameter id: amount 0.5, power on, bypass off.
    struct Fx {
        TestHost host;
        const clap_plugin* plugin = nullptr;
        const clap_plugin_params* params = nullptr;
        const clap_plugin_state* state = nullptr;
        double values[3] = {0.5, 1.0, 0.0};
        bool active = false;
        bool processing = false;
        reference::Model model;
    };

    Fx* pick(Reader& in) {
        // Read even with no instance alive, so the byte is used up either way.
        const uint8_t i = in.take<uint8_t>();
        return live_.empty() ? nullptr : live_[i % live_.size()].get();
    }

    void expectValues(Fx& fx) {
        for (uint32_t id = 0; id < 3; ++id) {
            // No held value is -1, so a get_value that returns true without writing is caught.
            double v = -1.0;
            CLAP_CHECK(fx.params->get_value(fx.plugin, id, &v));
            CLAP_CHECK(v == fx.values[id]);
        }
    }

    void step(Reader& in) {
        const uint8_t kind = in.take<uint8_t>() % 12;
        if (kind == 0) {
            // With three alive the step ends here and reads no further byte.
            if (live_.size() < 3) {
                // On the heap, because the plug-in is given the address of the host inside, which
                // must not move when live_ grows or loses an element.
                auto fx = std::make_unique<Fx>();
                fx->host.checkThreads = (in.take<uint8_t>() & 1) != 0;
                fx->plugin = factory_->create_plugin(factory_, &fx->host.host, "orvelle.thudmore");
                CLAP_CHECK(fx->plugin != nullptr && fx->plugin->init(fx->plugin));
                fx->params = static_cast<const clap_plugin_params*>(
                    fx->plugin->get_extension(fx->plugin, kExtParams));
                fx->state = static_cast<const clap_plugin_state*>(
                    fx->plugin->get_extension(fx->plugin, kExtState));
                CLAP_CHECK(fx->params != nullptr && fx->state != nullptr);
                live_.push_back(std::move(fx));
                ++reached_.instances;
            }
            return;
        }
        Fx* fx = pick(in);
        if (fx == nullptr) {
            return;
        }
        const clap_plugin* p = fx->plugin;
        switch (kind) {
        case 1: {
            // Destroy comes before the erase, which frees the host the plug-in points to. The case
            // returns rather than breaks, since expectValues would read the freed Fx.
            p->destroy(p);
            for (auto it = live_.begin(); it != live_.end(); ++it) {
                if (it->get() == fx) {
                    live_.erase(it);
                    break;
                }
            }
            return;
        }
        case 2: {
            // The rate may be negative, infinite or NaN, and the smallest block larger than the
            // largest. Activation must succeed all the same, and fail only when already active.
            const double rate = hostileValue(in) * 192000.0;
            const uint32_t minFrames = in.take<uint16_t>(), maxFrames = in.take<uint16_t>();
            const bool ok = p->activate(p, rate, minFrames, maxFrames);
            CLAP_CHECK(ok == !fx->active);
            if (ok) {
                fx->active = true;
                // Activation starts from an empty history, so the model is made anew; the
                // parameter values stay.
                fx->model = reference::Model();
            }
            break;
        }
        case 3:
            p->deactivate(p);
            fx->active = fx->processing = false;
            break;
        case 4: {
            const bool ok = p->start_processing(p);
            // Starting again while already processing must succeed as well; only an inactive
            // instance refuses.
            CLAP_CHECK(ok == fx->active);
            fx->processing = ok;
            break;
        }
        case 5:
            p->stop_processing(p);
            fx->processing = false;
            break;
        case 6:
            p->reset(p);
            // A reset while inactive needs no new model, as the next activation makes one.
            if (fx->active) {
                fx->model = reference::Model();
            }
            break;
        case 7:
            block(*fx, in);
            break;
        case 8: {
            InEvents events;
            const uint8_t n = in.take<uint8_t>() % 6;
            for (uint8_t i = 0; i < n; ++i) {
                const uint32_t id = in.take<uint8_t>() % 5;
                const double v = hostileValue(in);
                events.add(in.take<uint16_t>(), id, v);
                // While processing, a flush must leave the values alone, and expectValues below
                // checks that. Ids 3 and 4 do not exist and must change nothing.
                if (!fx->processing && id < 3) {
                    fx->values[id] = held(id, v);
                }
            }
            OutEvents out;
            fx->params->flush(p, &events.list, &out.list);
            CLAP_CHECK(out.sent.empty());
            break;
        }
        case 9: {
            OutStream s;
            // From 1 to 20 bytes a write: at 1 the plug-in needs 18 writes for its chunk, at 18 or
            // more a single one will do.
            s.piece = 1 + in.take<uint8_t>() % 20;
            CLAP_CHECK(fx->state->save(p, &s.stream));
            CLAP_CHECK(s.bytes == chunkOf(fx->values[0], fx->values[1] == 1.0 ? 1 : 0,
                                          fx->values[2] == 1.0 ? 1 : 0));
            break;
        }
        case 10:
            load(*fx, in);
            break;
        case 11:
            texts(*fx, in);
            break;
        default:
            break;
        }
        expectValues(*fx);
    }

    // A state: a chunk of any values, changed or cut, or raw bytes.
    void load(Fx& fx, Reader& in) {
        // 0 leaves the chunk whole, 1 alters one byte, 2 sets a length of 0 to 23, cutting or
        // adding zeros, and 3 makes 0 to 31 raw bytes. Switch bytes run from 0 to 2, so 2 gives
        // one that must be refused.
        const uint8_t how = in.take<uint8_t>() % 4;
        const double amount = hostileValue(in);
        std::vector<uint8_t> bytes =
            chunkOf(amount, in.take<uint8_t>() % 3, in.take<uint8_t>() % 3);
        if (how == 1) {
            bytes[in.take<uint8_t>() % bytes.size()] ^= in.take<uint8_t>();
        } else if (how == 2) {
            bytes.resize(in.take<uint8_t>() % 24, 0);
        } else if (how == 3) {
            bytes.resize(in.take<uint8_t>() % 32);
            for (uint8_t& b : bytes) {
                b = in.take<uint8_t>();
            }
        }
        // Whether the documented layout takes it.
        bool good = bytes.size() == 18 && std::memcmp(bytes.data(), "Thdm\1\0\0\0", 8) == 0 &&
                    bytes[16] <= 1 && bytes[17] <= 1;
        double a = 0.0;
        if (good) {
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) {
                bits |= uint64_t{bytes[8 + static_cast<size_t>(i)]} << (8 * i);
            }
            a = doubleOf(bits);
            // NaN fails both comparisons and is refused; -0.0 equals 0.0 and is taken.
            good = a >= 0.0 && a <= 1.0;
        }
        InStream s(bytes);
        s.piece = 1 + in.take<uint8_t>() % 20;
        const bool taken = fx.state->load(fx.plugin, &s.stream);
        // A refused state must also leave the old values, which expectValues checks after the
        // step.
        CLAP_CHECK(taken == good);
        if (taken) {
            fx.values[0] = a;
            fx.values[1] = bytes[16];
            fx.values[2] = bytes[17];
            ++reached_.statesTaken;
        } else {
            ++reached_.statesRefused;
        }
    }

    // Value to text and back, for any value and any id.
    void texts(Fx& fx, Reader& in) {
        const uint32_t id = in.take<uint8_t>() % 4;
        const double v = hostileValue(in);
        char text[64];
        const uint32_t capacity = 1 + in.take<uint8_t>() % 64;
        if (!fx.params->value_to_text(fx.plugin, id, v, text, capacity)) {
            // Refusal is allowed for an unknown id, for NaN, and for a buffer under 16 bytes; any
            // other value must have a text.
            CLAP_CHECK(id >= 3 || capacity < 16 || std::isnan(v));
            return;
        }
        CLAP_CHECK(id < 3 && std::strlen(text) < capacity);
        double back = -1.0;
        CLAP_CHECK(fx.params->text_to_value(fx.plugin, id, text, &back));
        // The amount has to survive its text at float precision. For the switches, the second
        // conversion below is the test: the value read back must give the same text.
        CLAP_CHECK(back == held(id, static_cast<float>(held(id, v))) || id != 0);
        char again[64];
        CLAP_CHECK(fx.params->value_to_text(fx.plugin, id, back, again, sizeof again));
        CLAP_CHECK(std::strcmp(again, text) == 0);
    }

    // One block: any length, buffers in any of the ways a host hands them
    // over, events at any frames, any floating-point mode around it.
    void block(Fx& fx, Reader& in) {
        const uint32_t frames = in.take<uint16_t>() % 2049;
        // 0 is the plain stereo block, 1 works in place, 2 has no input bus, 3 no output bus, 4
        // one output channel, 5 64-bit output only, and 6 an output pointer with a count of 0.
        const uint8_t layout = in.take<uint8_t>() % 7;
        std::vector<float> buf[4];
        for (auto& b : buf) {
            b.resize(frames);
        }
        // Noise from a seed, silence in stretches, and any float at a few frames.
        uint32_t seed = in.take<uint32_t>();
        const uint8_t quiet = in.take<uint8_t>();
        for (uint32_t i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                seed = seed * 1664525u + 1013904223u;
                // Silence covers the first (quiet & 15) sixteenths: with 2048 frames and 8, frames
                // 0 to 1024 are zero. The seed moves on through the silence too.
                buf[c][i] = (i * 16 / (frames + 1)) < (quiet & 15)
                                ? 0.0f
                                : static_cast<float>(static_cast<int32_t>(seed)) / 2147483648.0f;
            }
        }
        // The test on frames keeps the remainder below from dividing by zero.
        for (uint8_t k = in.take<uint8_t>() % 8; k > 0 && frames > 0; --k) {
            const uint32_t at = in.take<uint16_t>() % frames;
            buf[in.take<uint8_t>() & 1][at] = floatOf(in.take<uint32_t>());
        }
        // Copied before the call, since an in-place block overwrites its input. The model reads
        // these, and they show whether the plug-in wrote to input it should only read.
        const std::vector<float> inputs[2] = {buf[0], buf[1]};
        float* ins[2] = {buf[0].data(), buf[1].data()};
        float* outs[2] = {buf[2].data(), buf[3].data()};
        if (layout == 1) { // in place
            outs[0] = ins[0];
            outs[1] = ins[1];
        }
        std::vector<float> before[2] = {buf[2], buf[3]};
        clap_audio_buffer inBus{ins, nullptr, 2, 0, 0};
        clap_audio_buffer outBus{outs, nullptr, 2, 0, 0};
        std::vector<double> d0(frames), d1(frames);
        double* d[2] = {d0.data(), d1.data()};
        if (layout == 4) {
            outBus.channel_count = 1;
        } else if (layout == 5) {
            outBus.data32 = nullptr;
            outBus.data64 = d;
        }
        clap_process data{};
        data.frames_count = frames;
        data.audio_inputs = layout == 2 ? nullptr : &inBus;
        data.audio_inputs_count = layout == 2 ? 0 : 1;
        data.audio_outputs = layout == 3 ? nullptr : &outBus;
        data.audio_outputs_count = layout == 3 ? 0 : (layout == 6 ? 0 : 1);

        InEvents events;
        const uint8_t n = in.take<uint8_t>() % 10;
        uint32_t time = 0;
        for (uint8_t i = 0; i < n; ++i) {
            const uint8_t t = in.take<uint8_t>();
            // Below 200 the time moves on by t; up to 229 it is any u16, perhaps far past the
            // block; from 230 it jumps to 30 to 55. So times may run backwards.
            time = t < 200 ? time + t : (t < 230 ? in.take<uint16_t>() : t - 200u);
            const uint32_t id = in.take<uint8_t>() % 5;
            events.add(time, id, hostileValue(in));
            const uint8_t odd = in.take<uint8_t>();
            if (odd < 8) {
                // Changes the stored event, which `order` already points at. In turn: another
                // event space, another type, a size too short for a value, and a null entry; 4 to
                // 7 change nothing.
                auto& e = events.events.back();
                if (odd == 0) {
                    e.header.space_id = 3;
                } else if (odd == 1) {
                    e.header.type = kEventParamMod;
                } else if (odd == 2) {
                    e.header.size = sizeof(clap_event_header);
                } else if (odd == 3) {
                    events.order.back() = nullptr;
                }
            }
        }
        OutEvents out;
        data.in_events = &events.list;
        data.out_events = &out.list;

        constexpr unsigned modes[] = {0x1F80u, 0x9FC0u, 0x3F80u, 0x5F80u,
                                      0x7F80u, 0x0000u, 0x1FBFu};
        const unsigned mode = modes[in.take<uint8_t>() % 7];
        const unsigned saved = _mm_getcsr();
        // The mode surrounds the plug-in's call alone, so the model and the checks run in the mode
        // from before. The plug-in must hand the register back unchanged, flags included.
        _mm_setcsr(mode);
        const clap_process_status status = fx.plugin->process(fx.plugin, &data);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        CLAP_CHECK(after == mode);
        CLAP_CHECK(out.sent.empty());
        // An inactive instance must refuse the block, leave the output alone and apply none of the
        // events. Being active is enough otherwise; start_processing is not required.
        if (!fx.active) {
            CLAP_CHECK(status == kProcessError);
            CLAP_CHECK(same(before[0].data(), buf[2].data(), frames) || layout == 1);
            return;
        }
        CLAP_CHECK(status == kProcessContinue || status == kProcessSleep);
        ++reached_.blocks;

        // The model: stretches between events at the values then held.
        const bool hasOut = frames > 0 && layout != 3 && layout != 4 && layout != 5 && layout != 6;
        const bool hasIn = layout != 2;
        std::vector<float> zero(frames, 0.0f);
        const float* m0 = hasIn ? inputs[0].data() : zero.data();
        const float* m1 = hasIn ? inputs[1].data() : zero.data();
        std::vector<float> e0(frames), e1(frames);
        uint32_t done = 0;
        // Renders from `done` up to `to` with the current values. A time at or before `done`
        // renders nothing, so an event that steps back takes effect from `done`.
        auto render = [&](uint32_t to) {
            if (!hasOut || to <= done) {
                return;
            }
            const auto k = static_cast<int32_t>(to - done);
            if (fx.values[2] == 1.0) {
                // Bypass puts out the input unchanged, but the model still runs into scratch
                // buffers so that its history is right when bypass ends.
                std::vector<float> s0(k), s1(k);
                fx.model.enabled = fx.values[1] == 1.0; // the history hears it with the power on
                fx.model.process(m0 + done, m1 + done, s0.data(), s1.data(), k,
                                 static_cast<float>(fx.values[0]));
                std::copy(m0 + done, m0 + to, e0.data() + done);
                std::copy(m1 + done, m1 + to, e1.data() + done);
            } else {
                fx.model.enabled = fx.values[1] == 1.0;
                fx.model.process(m0 + done, m1 + done, e0.data() + done, e1.data() + done, k,
                                 static_cast<float>(fx.values[0]));
            }
            done = to;
        };
        for (size_t i = 0; i < events.order.size(); ++i) {
            const clap_event_header* h = events.order[i];
            if (h == nullptr) {
                continue;
            }
            // Renders up to the event before its value changes. In 512 frames, events at 100 and
            // 700 give stretches 0 to 99 and 100 to 511, and the second value counts from the next
            // block.
            render(std::min(h->time, frames));
            const auto* e = reinterpret_cast<const clap_event_param_value*>(h);
            // The size is tested before param_id is read, so a shortened event is skipped.
            if (h->space_id == kCoreEventSpace && h->type == kEventParamValue &&
                h->size >= sizeof(clap_event_param_value) && e->param_id < 3) {
                fx.values[e->param_id] = held(e->param_id, e->value);
                ++reached_.events;
            }
        }
        render(frames);
        if (hasOut) {
            reached_.frames += frames;
            CLAP_CHECK(same(e0.data(), outs[0], frames));
            CLAP_CHECK(same(e1.data(), outs[1], frames));
        } else if (layout == 4 || layout == 5 || layout == 3 || layout == 6) {
            CLAP_CHECK(same(before[0].data(), buf[2].data(), frames));
            CLAP_CHECK(std::all_of(d0.begin(), d0.end(), [](double x) { return x == 0.0; }));
        }
        // Input must come through untouched, except in place, where it is the output.
        if (layout != 1) {
            CLAP_CHECK(same(inputs[0].data(), buf[0].data(), frames));
            CLAP_CHECK(same(inputs[1].data(), buf[1].data(), frames));
        }
    }

    const clap_plugin_factory* factory_;
    // Owns the Fx objects but not the plug-ins in them: each needs its own destroy call before its
    // Fx goes.
    std::vector<std::unique_ptr<Fx>> live_;
    Reached reached_;
};

} // namespace clap_sequences
