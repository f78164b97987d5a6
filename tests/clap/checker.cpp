// A conformance checker for Thudmore.clap: loads the file by path, as a CLAP
// host does (dlopen with every symbol bound, or LoadLibrary under Wine), and
// runs a table of what hosts and the ecosystem's validators hold a plug-in
// to, with every block compared bit for bit with the reference model. The
// permanent names (the plug-in id, parameter ids and names) are pinned here
// by their literal values, not by the plug-in's table.
//     clap_check FILE
#include "clap.h"
#include "clap_host.h"
#include "conformance.h"
#include "reference_model.h"

#ifdef THUDMORE_CALL_COUNTER
#include "call_counter.h"
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace clap;
using namespace clap_host_side;

namespace {

using namespace conformance;

// --- The file --------------------------------------------------------------

const clap_plugin_entry* entry = nullptr;
// Set once by main, after the entry's init and before the first check runs. Instance and the
// checks use it without testing it for null, so main ends early when there is none.
const clap_plugin_factory* factory = nullptr;

// The cast is unchecked, so the type named at the call must be the one that belongs to `id`. The
// result is null when the plug-in lacks the extension.
template <typename Ext> const Ext* ext(const clap_plugin* p, const char* id) {
    return static_cast<const Ext*>(p->get_extension(p, id));
}

// --- An instance, as a host holds one ---------------------------------------

struct Instance {
    // The plug-in is handed the address of this host and may call it until destroyed. The
    // destructor's body runs before the members are torn down, so the host outlives the plug-in.
    TestHost host;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    InEvents none_;
    OutEvents ignored_;

    // Made, initialized and, if `start`, activated at `rate` and processing.
    explicit Instance(bool start = true, double rate = 48000.0) {
        // A null result leaves `params` and `state` null as well, and the members below do not
        // test for that. A check that goes on with such an instance would crash.
        plugin = factory->create_plugin(factory, &host.host, "orvelle.thudmore");
        EXPECT(plugin != nullptr);
        if (plugin == nullptr) {
            return;
        }
        EXPECT(plugin->init(plugin));
        // The extensions are fetched only after init, since CLAP lets a plug-in refuse or defer
        // them before it.
        params = ext<clap_plugin_params>(plugin, kExtParams);
        state = ext<clap_plugin_state>(plugin, kExtState);
        EXPECT(params != nullptr && state != nullptr);
        // Checks that need values in place before the first frame pass false, call set() and
        // activate by themselves, because a flush is refused once processing has begun.
        if (start) {
            EXPECT(plugin->activate(plugin, rate, 1, 4096));
            EXPECT(plugin->start_processing(plugin));
        }
    }
    // Destroys the plug-in in whatever state the check left it, with no stop_processing or
    // deactivate first. Many checks end while still active, so destroy has to cope with that.
    ~Instance() {
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
    }
    // A copy would destroy the same plug-in twice, and the plug-in would still point at the first
    // object's host.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // One block through the plug-in. A null `in0` or `out0` means no bus on that side, with a
    // count of 0 and a null pointer; the second channel's pointer is not looked at for this. The
    // bus structs live on the stack, so they hold only for the length of the call.
    clap_process_status process(const float* in0, const float* in1, float* out0, float* out1,
                                uint32_t frames, const InEvents* events = nullptr,
                                OutEvents* out = nullptr) {
        // The CLAP buffer struct has no const form for inputs. The cast only fits the type;
        // passing the same pointers for input and output is how the checks run a block in place.
        float* ins[2] = {const_cast<float*>(in0), const_cast<float*>(in1)};
        float* outs[2] = {out0, out1};
        clap_audio_buffer inBus{ins, nullptr, 2, 0, 0};
        clap_audio_buffer outBus{outs, nullptr, 2, 0, 0};
        clap_process data{};
        // In CLAP, -1 says the host has no steady sample clock to offer.
        data.steady_time = -1;
        data.frames_count = frames;
        data.audio_inputs = in0 != nullptr ? &inBus : nullptr;
        data.audio_inputs_count = in0 != nullptr ? 1 : 0;
        data.audio_outputs = out0 != nullptr ? &outBus : nullptr;
        data.audio_outputs_count = out0 != nullptr ? 1 : 0;
        data.in_events = events != nullptr ? &events->list : &none_.list;
        data.out_events = out != nullptr ? &out->list : &ignored_.list;
        return plugin->process(plugin, &data);
    }

    double value(clap_id id) {
        // No parameter's range reaches -1, so a get_value that returns true without writing still
        // fails the caller's comparison.
        double v = -1.0;
        EXPECT(params->get_value(plugin, id, &v));
        return v;
    }

    std::vector<unsigned char> save() {
        OutStream s;
        EXPECT(state->save(plugin, &s.stream));
        return s.bytes;
    }
    // `piece` is the most bytes one read hands over. The default gives the chunk as asked for,
    // while 1 makes the plug-in loop over short reads. The return value is the plug-in's own
    // verdict, left for the caller to judge since many checks expect a refusal.
    bool load(std::vector<unsigned char> bytes, size_t piece = SIZE_MAX) {
        InStream s(std::move(bytes));
        s.piece = piece;
        return state->load(plugin, &s.stream);
    }

    // Values through a flush, as a host sets them when not processing.
    void set(std::initializer_list<std::pair<clap_id, double>> values) {
        // All the events sit at time 0 and go in the order listed. Nothing is reported when the
        // plug-in refuses the flush, so callers read the values back to see what took effect.
        InEvents events;
        for (const auto& [id, v] : values) {
            events.add(0, id, v);
        }
        OutEvents out;
        params->flush(plugin, &events.list, &out.list);
    }
};

// --- Signals and the model ---------------------------------------------------------

// `in` through the instance in blocks of the given sizes (cycled).
Stereo play(Instance& fx, const Stereo& in, const std::vector<uint32_t>& blocks) {
    // `blocks` must not be empty and must hold some size above 0, or the loop could not advance.
    // The last block is cut to what is left: 12000 frames with {512, 1, 97, 2048, 3, 4096} take
    // one full cycle of 6757, then 512, 1, 97, 2048 and 3, and the final 4096 becomes 2582.
    Stereo out(in.size());
    size_t done = 0;
    for (size_t k = 0; done < in.size(); ++k) {
        const auto n =
            static_cast<uint32_t>(std::min<size_t>(blocks[k % blocks.size()], in.size() - done));
        const clap_process_status s =
            fx.process(&in.l[done], &in.r[done], &out.l[done], &out.r[done], n);
        // Both statuses are fine here because the signal may hold silence. An error status is
        // counted but does not stop the run, so the comparison with the model fails as well.
        EXPECT(s == kProcessContinue || s == kProcessSleep);
        done += n;
    }
    return out;
}

// --- The checks --------------------------------------------------------------------

void entryAndFactory() {
    EXPECT(entry->version.major == 1 && entry->version.minor == 2);
    // Asking again must give the very same pointer that main was given.
    EXPECT(entry->get_factory("clap.plugin-factory") == factory);
    for (const char* other :
         {"clap.plugin-factory ", "clap.preset-discovery-factory/2", "", "clap.plugin-factor"}) {
        where = other;
        // The near misses are one character longer or shorter than the real id, so a compare by
        // prefix in either direction would be caught.
        EXPECT(entry->get_factory(other) == nullptr);
    }
    where.clear();
    EXPECT(factory->get_plugin_count(factory) == 1);
    EXPECT(factory->get_plugin_descriptor(factory, 1) == nullptr);
    const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
    EXPECT(d != nullptr);
    if (d == nullptr) {
        return;
    }
    EXPECT(d->version.major == 1 && d->version.minor == 2);
    EXPECT(std::strcmp(d->id, "orvelle.thudmore") == 0);
    EXPECT(std::strcmp(d->name, "Thudmore") == 0);
    EXPECT(std::strcmp(d->vendor, "Orvelle") == 0);
    EXPECT(std::strcmp(d->version_text, THUDMORE_VERSION) == 0);
    // Only the first 20 characters are pinned, that is the text up to and including the space
    // after the colon. The rest of the description is free to change.
    EXPECT(std::strncmp(d->description, "A stereo thickener: ", 20) == 0);
    EXPECT(d->url != nullptr && d->manual_url != nullptr && d->support_url != nullptr);
    std::vector<std::string> features;
    // The list ends at a null pointer. A null list is read as empty, which then fails the
    // comparison instead of crashing the checker.
    for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f) {
        features.emplace_back(*f);
    }
    // The extra parentheses keep the comma inside the braces from splitting the macro's argument.
    EXPECT((features == std::vector<std::string>{"audio-effect", "stereo"}));

    TestHost host;
    for (const char* bad : {"orvelle.thudmore ", "orvelle.thudmorex", "orvelle.thudmor", "",
                            "Orvelle.Thudmore", "urn:orvelle:thudmore"}) {
        where = bad;
        EXPECT(factory->create_plugin(factory, &host.host, bad) == nullptr);
    }
    where.clear();
    EXPECT(factory->create_plugin(factory, &host.host, nullptr) == nullptr);
    EXPECT(factory->create_plugin(factory, nullptr, "orvelle.thudmore") == nullptr);
    const clap_plugin* p = factory->create_plugin(factory, &host.host, "orvelle.thudmore");
    // The instance must carry the factory's own descriptor, the same pointer and not an equal
    // copy.
    EXPECT(p != nullptr && p->desc == d);
    if (p != nullptr) {
        // Destroyed without init or activate, as a scanner may.
        p->destroy(p);
    }
}

void extensions() {
    Instance fx(false);
    for (const char* id : {"clap.audio-ports", "clap.params", "clap.state", "clap.latency",
                           "clap.tail", "clap.render", "clap.gui", "clap.timer-support"}) {
        where = id;
        const void* e = fx.plugin->get_extension(fx.plugin, id);
        // A host may keep an extension pointer for the life of the instance, so two requests must
        // give the same address.
        EXPECT(e != nullptr && e == fx.plugin->get_extension(fx.plugin, id));
    }
#ifndef _WIN32
    EXPECT(fx.plugin->get_extension(fx.plugin, "clap.posix-fd-support") != nullptr);
#endif
    for (const char* id :
         {"clap.note-ports", "clap.params ", "clap.voice-info", "", "clap.audio-ports-config"}) {
        where = id;
        EXPECT(fx.plugin->get_extension(fx.plugin, id) == nullptr);
    }
    where.clear();
    EXPECT(fx.plugin->get_extension(fx.plugin, nullptr) == nullptr);

    const auto* latency = ext<clap_plugin_latency>(fx.plugin, kExtLatency);
    const auto* tail = ext<clap_plugin_tail>(fx.plugin, kExtTail);
    const auto* render = ext<clap_plugin_render>(fx.plugin, kExtRender);
    EXPECT(latency->get(fx.plugin) == 0);
    // In frames. processStatus relies on the same figure: with blocks of 10 silent frames it takes
    // six of them to cover 51.
    EXPECT(tail->get(fx.plugin) == 51);
    EXPECT(!render->has_hard_realtime_requirement(fx.plugin));
    EXPECT(render->set(fx.plugin, kRenderRealtime) && render->set(fx.plugin, kRenderOffline));
    // The render mode is a plain integer, so values on either side of the two defined ones are
    // tried.
    EXPECT(!render->set(fx.plugin, 2) && !render->set(fx.plugin, -1));
}

void audioPorts() {
    Instance fx(false);
    const auto* ports = ext<clap_plugin_audio_ports>(fx.plugin, kExtAudioPorts);
    for (bool input : {true, false}) {
        where = input ? "input" : "output";
        EXPECT(ports->count(fx.plugin, input) == 1);
        clap_audio_port_info info;
        // Filling the struct with a nonzero pattern first makes a field the plug-in forgot to
        // write fail its comparison. With zeroed memory a missing `id` or `in_place_pair` would
        // pass, as 0 is the expected value.
        std::memset(&info, 0xAB, sizeof info);
        EXPECT(ports->get(fx.plugin, 0, input, &info));
        EXPECT(info.id == 0 && info.channel_count == 2 && info.in_place_pair == 0);
        EXPECT(info.flags == kAudioPortIsMain); // 32-bit samples only
        EXPECT(info.port_type != nullptr && std::strcmp(info.port_type, "stereo") == 0);
        EXPECT(std::strcmp(info.name, input ? "Stereo in" : "Stereo out") == 0);
        // One port on each side, so index 1 is the first that must be refused.
        EXPECT(!ports->get(fx.plugin, 1, input, &info));
    }
    where.clear();
}

void parameters() {
    Instance fx(false);
    EXPECT(fx.params->count(fx.plugin) == 3);
    const struct {
        clap_id id;
        const char* name;
        double min, max, def;
        uint32_t flags;
    } expected[] = {
        {0, "Amount", 0.0, 1.0, 0.5, kParamIsAutomatable},
        {1, "Power", 0.0, 1.0, 1.0, kParamIsAutomatable | kParamIsStepped},
        {2, "Bypass", 0.0, 1.0, 0.0, kParamIsAutomatable | kParamIsStepped | kParamIsBypass},
    };
    // Index and id happen to be equal here, but they are separate things: get_info takes the
    // index, get_value the id.
    for (uint32_t i = 0; i < 3; ++i) {
        where = expected[i].name;
        clap_param_info info;
        std::memset(&info, 0xAB, sizeof info);
        EXPECT(fx.params->get_info(fx.plugin, i, &info));
        EXPECT(info.id == expected[i].id && std::strcmp(info.name, expected[i].name) == 0);
        EXPECT(info.flags == expected[i].flags);
        EXPECT(info.min_value == expected[i].min && info.max_value == expected[i].max);
        EXPECT(info.default_value == expected[i].def);
        EXPECT(info.module[0] != '/' && std::strlen(info.module) < sizeof info.module);
        // Read before anything has been set, so a new instance must start at the defaults it
        // declares.
        EXPECT(fx.value(info.id) == expected[i].def);
    }
    where.clear();
    clap_param_info info;
    EXPECT(!fx.params->get_info(fx.plugin, 3, &info));
    double v = 0.0;
    // 3 is the first unused id. The checks below use it again wherever an unknown parameter has to
    // be refused.
    EXPECT(!fx.params->get_value(fx.plugin, 3, &v) &&
           !fx.params->get_value(fx.plugin, kInvalidId, &v));

    // Value to text to value, and the text again: the same.
    const struct {
        clap_id id;
        double value;
        const char* text;
    } texts[] = {
        {0, 0.0, "0"},     {0, 0.5, "0.5"}, {0, 1.0, "1"},
        {0, 0.25, "0.25"}, {0, 0.1, "0.1"}, {0, 1.0 / 3.0, "0.33333334"},
        {0, 2.0, "1"},     {0, -1.0, "0"},  {1, 1.0, "On"},
        {1, 0.0, "Off"},   {2, 1.0, "On"},  {2, 0.0, "Off"},
        {1, 0.7, "On"},
    };
    // The second conversion is compared as text, not as a number, because Amount is written with a
    // float's precision. 1/3 gives "0.33333334", which reads back as a slightly different double
    // yet prints the same again. The table also holds values out of range, 2.0 shown as "1" and
    // -1.0 as "0", and a stepped value between its ends, 0.7 shown as "On".
    for (const auto& t : texts) {
        where = t.text;
        char text[64];
        EXPECT(fx.params->value_to_text(fx.plugin, t.id, t.value, text, sizeof text));
        EXPECT(std::strcmp(text, t.text) == 0);
        double back = -1.0;
        EXPECT(fx.params->text_to_value(fx.plugin, t.id, text, &back));
        char again[64];
        EXPECT(fx.params->value_to_text(fx.plugin, t.id, back, again, sizeof again));
        EXPECT(std::strcmp(again, text) == 0);
    }
    // Each text is refused whole for Amount and for Power. A reader that stops at the first odd
    // character would take 0.5 from "0.5x", and one that skips blanks would accept " 0.5" or "On
    // ".
    for (const char* bad : {"", "abc", "0.5x", " 0.5", "On ", "nan", "0,5"}) {
        where = bad;
        double out = 7.0;
        EXPECT(!fx.params->text_to_value(fx.plugin, 0, bad, &out));
        EXPECT(!fx.params->text_to_value(fx.plugin, 1, bad, &out));
    }
    where.clear();
    char tiny[2];
    // "0.25" needs five bytes with its terminator and there are two. Cutting it to "0" would show
    // a wrong value, so the call must fail instead.
    EXPECT(!fx.params->value_to_text(fx.plugin, 0, 0.25, tiny, sizeof tiny));
    EXPECT(!fx.params->value_to_text(fx.plugin, 3, 0.25, tiny, sizeof tiny));
    char room[64];
    EXPECT(!fx.params->value_to_text(fx.plugin, 0, std::numeric_limits<double>::quiet_NaN(), room,
                                     sizeof room));
    double out = 0.0;
    EXPECT(!fx.params->text_to_value(fx.plugin, 3, "0.5", &out));

    // A flush while inactive sets values as they are held.
    fx.set({{0, 0.25}, {1, 0.0}, {2, 1.0}});
    EXPECT(fx.value(0) == 0.25 && fx.value(1) == 0.0 && fx.value(2) == 1.0);
    // 7.0 is held at the upper end, 1.0; 0.6 on a stepped parameter becomes 1.0; the unknown id 5
    // is skipped without spoiling its neighbours. Bypass is not named and keeps the 1.0 of the
    // flush before.
    fx.set({{0, 7.0}, {1, 0.6}, {5, 0.3}});
    EXPECT(fx.value(0) == 1.0 && fx.value(1) == 1.0 && fx.value(2) == 1.0);
    // Bypass is at 1.0 when the NaN arrives and must read 0.0 afterwards, so a NaN is neither
    // stored nor passed over.
    fx.set({{0, -3.0}, {2, std::numeric_limits<double>::quiet_NaN()}});
    EXPECT(fx.value(0) == 0.0 && fx.value(2) == 0.0);
}

void amounts() {
    const Stereo in = noise(12000, 3);
    // Blocks of a single frame, of odd lengths and of the full 4096 come in turn, so a result that
    // depends on where blocks begin and end would part from the model.
    const std::vector<uint32_t> blocks = {512, 1, 97, 2048, 3, 4096};
    for (float amount : {0.0f, 0.1f, 0.25f, 0.5f, 0.7f, 0.999f, 1.0f}) {
        where = "amount " + std::to_string(amount);
        // Amount is set while the plug-in is inactive, so it holds from the very first frame. Each
        // case has a new instance, as echoes left from the last amount would spoil the comparison.
        Instance fx(false);
        fx.set({{0, amount}});
        EXPECT(fx.plugin->activate(fx.plugin, 48000.0, 1, 4096));
        EXPECT(fx.plugin->start_processing(fx.plugin));
        EXPECT(sameBits(play(fx, in, blocks), modelled(in, amount)));
    }
    where = "power off";
    {
        Instance fx(false);
        // The plug-in is given the double 0.8 and the model the float 0.8f. The bits agree only if
        // the plug-in narrows the value to float before its arithmetic.
        fx.set({{0, 0.8}, {1, 0.0}});
        EXPECT(fx.plugin->activate(fx.plugin, 48000.0, 1, 4096));
        EXPECT(sameBits(play(fx, in, blocks), modelled(in, 0.8f, false)));
    }
    where = "bypass";
    {
        Instance fx(false);
        fx.set({{0, 0.8}, {2, 1.0}});
        EXPECT(fx.plugin->activate(fx.plugin, 48000.0, 1, 4096));
        // Compared with the input itself and not with a model: a bypassed block comes out
        // unchanged and undelayed, in keeping with a latency of 0.
        EXPECT(sameBits(play(fx, in, blocks), in));
    }
    where.clear();
}

// Events at frames inside a block, the block split at each; events for no
// parameter, of another kind or space, or too short for a value are ignored.
void eventsInsideABlock() {
    const Stereo in = noise(3000, 9);
    struct Point {
        uint32_t frame;
        clap_id id;
        double value;
    };
    // The points must be in order of frame, since the model's loop below walks them once. They
    // take in the first and last frames of blocks (0, 1023, 1024, 2047, 2999), neighbouring frames
    // and two events on one frame.
    const std::vector<Point> points = {
        {0, 0, 0.2},    {1, 0, 0.9},    {100, 1, 0.0},  {100, 0, 0.4},  {101, 1, 1.0},
        {511, 2, 1.0},  {700, 0, 0.6},  {900, 2, 0.0},  {1023, 0, 1.0}, {1024, 0, 0.3},
        {1500, 1, 0.0}, {1600, 2, 1.0}, {1601, 1, 1.0}, {2047, 2, 0.0}, {2999, 0, 0.05}};
    Instance fx;
    Stereo out(in.size());
    InEvents events[3];
    // In turn: a foreign event space, a core event of another type, and a parameter event whose
    // size covers the header alone. Behind the last there is no value to read, so the plug-in has
    // to test the size before it treats the event as a parameter change.
    clap_event_header foreign[3] = {
        {sizeof(clap_event_header), 5, 1, kEventParamValue, 0},
        {sizeof(clap_event_header), 6, kCoreEventSpace, kEventMidi, 0},
        {sizeof(clap_event_header), 7, kCoreEventSpace, kEventParamValue, 0}};
    for (const Point& p : points) {
        // Absolute frames become a block and an offset in it: 1023 is the last frame of block 0,
        // 1024 is frame 0 of block 1, and 2999 is frame 951 of block 2.
        InEvents& e = events[p.frame / 1024];
        e.add(p.frame % 1024, p.id, p.value);
    }
    events[0].add(200, 9, 0.5).add(201, kInvalidId, 0.5);
    for (const clap_event_header& f : foreign) {
        events[0].order.push_back(&f);
    }
    // A null entry in the list must be passed over like the foreign events.
    events[0].order.push_back(nullptr);
    for (uint32_t b = 0; b < 3; ++b) {
        const uint32_t from = b * 1024;
        // The blocks start at 0, 1024 and 2048. The last has 3000 - 2048 = 952 frames.
        const uint32_t n = std::min<uint32_t>(1024, static_cast<uint32_t>(in.size()) - from);
        fx.process(&in.l[from], &in.r[from], &out.l[from], &out.r[from], n, &events[b]);
    }
    // The model stepped at the same frames (a point at a block's end applies
    // from the next block's first frame).
    reference::Model model;
    Stereo expected(in.size());
    float amount = 0.5f;
    bool power = true, bypass = false;
    size_t done = 0;
    // One turn more than there are points, so that the last stretch up to the end of the signal is
    // run too. Each turn first runs the model up to the point with the old values and only then
    // applies the new one.
    for (size_t i = 0; i <= points.size(); ++i) {
        const size_t at = i < points.size() ? points[i].frame : in.size();
        // Two points on one frame leave nothing to run between them. At frame 100 Power goes off
        // and Amount goes to 0.4, and both hold from frame 100 on.
        if (at > done) {
            modelRun(model, in, expected, done, at, amount, power, bypass);
            done = at;
        }
        if (i < points.size()) {
            const Point& p = points[i];
            (p.id == 0   ? (void)(amount = static_cast<float>(p.value))
             : p.id == 1 ? (void)(power = p.value >= 0.5)
                         : (void)(bypass = p.value >= 0.5));
        }
    }
    EXPECT(sameBits(out, expected));
    // The last point, on the final frame, must have been taken. The comparison is with the double
    // 0.05, so the parameter keeps the double it was sent even though the sound uses a float.
    EXPECT(fx.value(0) == 0.05);
}

// Rates and block sizes as activate gives them, nothing written past the
// block's frames, and deactivate then activate starting afresh.
void ratesAndBlocks() {
    const Stereo in = noise(5000, 21);
    // The model is given no rate: the same input must produce the same bits at each of them, since
    // the effect works in frames and not in seconds.
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0}) {
        where = "rate " + std::to_string(rate);
        for (uint32_t max : {1u, 64u, 1000u, 4096u}) {
            Instance fx(false);
            EXPECT(fx.plugin->activate(fx.plugin, rate, 1, max));
            EXPECT(fx.plugin->start_processing(fx.plugin));
            // Half of `max` is rounded up so that a `max` of 1 gives 1 and not 0. No block is
            // larger than the size promised to activate.
            std::vector<uint32_t> blocks = {max, 1, (max + 1) / 2, max};
            EXPECT(sameBits(play(fx, in, blocks), modelled(in, 0.5f)));
        }
    }
    where = "guard frames";
    {
        Instance fx;
        // Each buffer has 16 frames more than the block, and the block runs in place. Those 16
        // must keep their bits, also when the block has no frames at all.
        for (uint32_t n : {0u, 1u, 2u, 31u, 512u, 4095u}) {
            Stereo buf = noise(n + 16, n);
            Stereo before = buf;
            fx.process(buf.l.data(), buf.r.data(), buf.l.data(), buf.r.data(), n);
            EXPECT(std::memcmp(&buf.l[n], &before.l[n], 16 * sizeof(float)) == 0);
            EXPECT(std::memcmp(&buf.r[n], &before.r[n], 16 * sizeof(float)) == 0);
        }
    }
    where = "fresh after reactivation";
    {
        Instance fx;
        // What a new instance plays is the yardstick. Echoes kept over a deactivate or a reset
        // would change the first frames of the later runs.
        const Stereo first = play(fx, in, {333});
        fx.plugin->stop_processing(fx.plugin);
        fx.plugin->deactivate(fx.plugin);
        EXPECT(fx.plugin->activate(fx.plugin, 44100.0, 32, 333));
        EXPECT(fx.plugin->start_processing(fx.plugin));
        EXPECT(sameBits(play(fx, in, {333}), first));
        // reset clears the history while the plug-in stays active and processing, with no new
        // activate.
        fx.plugin->reset(fx.plugin);
        EXPECT(sameBits(play(fx, in, {333}), first));
    }
    where.clear();
}

// In place, without input (silence), without output, with one channel, with
// no buffers at all or no events.
void edgeBlocks() {
    const Stereo in = noise(2000, 5);
    {
        Instance fx;
        // Input and output share their memory, so each input sample has to be read before the
        // output written over it, and earlier input has to come from the plug-in's own history.
        Stereo buf = in;
        for (size_t done = 0; done < buf.size(); done += 500) {
            fx.process(&buf.l[done], &buf.r[done], &buf.l[done], &buf.r[done], 500);
        }
        EXPECT(sameBits(buf, modelled(in, 0.5f)));
    }
    {
        // The input gone mid-stream: the echoes of what came sound out.
        Instance fx;
        Stereo out(2000);
        fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 1000);
        fx.process(nullptr, nullptr, &out.l[1000], &out.r[1000], 1000);
        // A missing input bus must equal 1000 frames of zeros, so the model is simply fed the same
        // noise with its second half blanked.
        Stereo withSilence = in;
        std::fill(withSilence.l.begin() + 1000, withSilence.l.end(), 0.0f);
        std::fill(withSilence.r.begin() + 1000, withSilence.r.end(), 0.0f);
        EXPECT(sameBits(out, modelled(withSilence, 0.5f)));
    }
    {
        // No output: events still apply; one channel: nothing written.
        Instance fx;
        InEvents events;
        // With no output there is no sound to compare. Reading the parameter back is what shows
        // that the event was applied.
        events.add(10, 0, 0.9);
        EXPECT(fx.process(in.l.data(), in.r.data(), nullptr, nullptr, 100, &events) !=
               kProcessError);
        EXPECT(fx.value(0) == 0.9);
        Stereo out(100);
        std::fill(out.l.begin(), out.l.end(), 3.0f);
        float* outs[1] = {out.l.data()};
        float* ins[2] = {const_cast<float*>(in.l.data()), const_cast<float*>(in.r.data())};
        clap_audio_buffer inBus{ins, nullptr, 2, 0, 0};
        clap_audio_buffer outBus{outs, nullptr, 1, 0, 0};
        // The event lists stay null in this struct, so the three process calls that use it also
        // cover a host that passes none.
        clap_process data{};
        data.frames_count = 100;
        data.audio_inputs = &inBus;
        data.audio_inputs_count = 1;
        data.audio_outputs = &outBus;
        data.audio_outputs_count = 1;
        EXPECT(fx.plugin->process(fx.plugin, &data) != kProcessError);
        // The left channel was filled with 3.0 beforehand. With one channel where two are expected
        // the plug-in leaves the buffer alone and still does not report an error.
        EXPECT(std::all_of(out.l.begin(), out.l.end(), [](float x) { return x == 3.0f; }));
        // 64-bit buffers alone are not ours to write.
        std::vector<double> d0(100, 3.0), d1(100, 3.0);
        double* d[2] = {d0.data(), d1.data()};
        // The 32-bit pointer is null and only the 64-bit one is set, so a plug-in that uses the
        // first without testing it would crash here.
        clap_audio_buffer out64{nullptr, d, 2, 0, 0};
        data.audio_outputs = &out64;
        EXPECT(fx.plugin->process(fx.plugin, &data) != kProcessError);
        EXPECT(std::all_of(d0.begin(), d0.end(), [](double x) { return x == 3.0; }));
        data.audio_inputs = nullptr;
        data.audio_outputs = nullptr;
        data.audio_inputs_count = data.audio_outputs_count = 0;
        EXPECT(fx.plugin->process(fx.plugin, &data) != kProcessError);
    }
}

// The status: continue while an echo may sound, then sleep, and a block
// after a sleep is silence.
void processStatus() {
    for (float amount : {0.0f, 0.5f, 1.0f}) {
        for (int mode = 0; mode < 3; ++mode) { // power on, power off, bypass
            where = "amount " + std::to_string(amount) + " mode " + std::to_string(mode);
            Instance fx;
            InEvents events;
            // The settings travel as events on frame 0 of the loud block, so they hold from its
            // first frame and no flush is needed.
            events.add(0, 0, amount)
                .add(0, 1, mode == 1 ? 0.0 : 1.0)
                .add(0, 2, mode == 2 ? 1.0 : 0.0);
            Stereo loud = noise(64, 4), out(64);
            EXPECT(fx.process(loud.l.data(), loud.r.data(), out.l.data(), out.r.data(), 64,
                              &events) == kProcessContinue);
            const Stereo silence(10);
            int silentBlocks = 0;
            clap_process_status s = kProcessContinue;
            // The limit of 20 ends the loop for a plug-in that never sleeps, and the check after
            // it then fails.
            for (; silentBlocks < 20 && s == kProcessContinue; ++silentBlocks) {
                s = fx.process(silence.l.data(), silence.r.data(), out.l.data(), out.r.data(), 10);
            }
            EXPECT(s == kProcessSleep);
            // Five blocks make 50 frames, one short of the tail of 51, so the sixth is the first
            // that may answer sleep. The count is the same with power off and in bypass.
            EXPECT(silentBlocks == 6); // 51 frames of silence or more
            // The host may go on calling after a sleep. `quiet` must come out as exact zeros, with
            // no late echo.
            for (int k = 0; k < 5; ++k) {
                Stereo quiet(10);
                fx.process(silence.l.data(), silence.r.data(), quiet.l.data(), quiet.r.data(), 10);
                EXPECT(sameBits(quiet, Stereo(10)));
            }
        }
    }
    where.clear();
}

// The rules of CLAP's threads and states: calls out of order, or on a thread
// the host's thread check says is not theirs, are refused and change nothing.
void callOrders() {
    const Stereo in = noise(256, 8);
    {
        Instance fx(false);
        Stereo out(256);
        std::fill(out.l.begin(), out.l.end(), 5.0f);
        // Not yet activated, so process must answer with an error and leave the output alone. The
        // 5.0 at both ends of the buffer shows it.
        EXPECT(fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 256) ==
               kProcessError);
        EXPECT(out.l[0] == 5.0f && out.l[255] == 5.0f);
        EXPECT(!fx.plugin->start_processing(fx.plugin));
        // These three return nothing and are called in a state where they do not apply. They must
        // do no harm, and the activation after them has to work as usual.
        fx.plugin->stop_processing(fx.plugin);
        fx.plugin->deactivate(fx.plugin);
        fx.plugin->reset(fx.plugin);
        EXPECT(fx.plugin->activate(fx.plugin, 48000.0, 1, 256));
        // A second activate without a deactivate between is refused, and the first one stays in
        // force.
        EXPECT(!fx.plugin->activate(fx.plugin, 48000.0, 1, 256));
        EXPECT(fx.plugin->start_processing(fx.plugin));
        // A flush while processing is not the host's to make.
        fx.set({{0, 0.1}});
        EXPECT(fx.value(0) == 0.5);
        // The refused flush must not reach the sound either: the model runs at 0.5, not at 0.1.
        EXPECT(sameBits(play(fx, in, {256}), modelled(in, 0.5f)));
        // Destroyed while active and processing.
    }
    {
        // Audio calls on the main thread, main calls on the audio thread.
        Instance fx(false);
        // A default std::thread::id belongs to no thread, so the host's check now denies that this
        // is the audio thread. The same is done to the main thread's id further down.
        fx.host.audioThread = std::thread::id();
        EXPECT(fx.plugin->activate(fx.plugin, 48000.0, 1, 256));
        EXPECT(!fx.plugin->start_processing(fx.plugin));
        fx.host.audioThread = std::this_thread::get_id();
        EXPECT(fx.plugin->start_processing(fx.plugin));
        fx.host.mainThread = std::thread::id();
        fx.plugin->deactivate(fx.plugin); // refused: still active
        Stereo out(256);
        // This is how the refused deactivate is seen: had it gone through, process would answer
        // with an error.
        EXPECT(fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 256) ==
               kProcessContinue);
        OutStream saved;
        EXPECT(!fx.state->save(fx.plugin, &saved.stream) && saved.bytes.empty());
        // A well-formed chunk in the layout versionOne writes, so the thread is the sole ground
        // for refusing it. The values are read back below to show that nothing was taken from it.
        EXPECT(!fx.load({'T', 'h', 'd', 'm', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0}));
        const auto* gui = ext<clap_plugin_gui>(fx.plugin, kExtGui);
        // Asks for the window system this build does support, so the refusal comes from the thread
        // and not from the name.
        EXPECT(!gui->create(
            fx.plugin, gui->is_api_supported(fx.plugin, "x11", false) ? "x11" : "win32", false));
        // Put back before the values are read and before the destructor destroys the plug-in on
        // this thread.
        fx.host.mainThread = std::this_thread::get_id();
        EXPECT(fx.value(0) == 0.5 && fx.value(1) == 1.0);
    }
    {
        // Without a thread check, the host is taken at its word.
        Instance fx(false);
        fx.host.checkThreads = false;
        fx.plugin->init(fx.plugin);
        // With neither id naming a thread, a check that was still consulted would refuse both
        // calls below.
        fx.host.mainThread = fx.host.audioThread = std::thread::id();
        EXPECT(fx.plugin->activate(fx.plugin, 48000.0, 1, 256));
        EXPECT(fx.plugin->start_processing(fx.plugin));
    }
    {
        // Made on one thread, played on another, destroyed on the first.
        Instance fx(false);
        EXPECT(fx.plugin->activate(fx.plugin, 48000.0, 1, 256));
        Stereo out;
        std::thread audio([&] {
            // The thread names itself as the audio thread before its first audio call, or
            // start_processing would be refused.
            fx.host.audioThread = std::this_thread::get_id();
            EXPECT(fx.plugin->start_processing(fx.plugin));
            out = play(fx, in, {64});
            fx.plugin->stop_processing(fx.plugin);
        });
        // `out` is written on the other thread, so it may be read only after the join. The plug-in
        // is then destroyed here while still active.
        audio.join();
        EXPECT(sameBits(out, modelled(in, 0.5f)));
    }
}

// Same bits whatever mode the host's audio thread is in, and the mode handed
// back.
void floatModes() {
    const Stereo in = noise(4096, 17);
    const Stereo expected = modelled(in, 0.63f);
    const unsigned before = _mm_getcsr();
    for (unsigned mode :
         {0x1F80u, 0x9FC0u, 0x3F80u, 0x5F80u, 0x7F80u, 0x0000u, 0x1D80u, 0x1FA0u, 0x1FBFu}) {
        where = "MXCSR " + std::to_string(mode);
        Instance fx(false);
        // The setup and the model both run in the checker's own mode. Only process sees the
        // altered one.
        fx.set({{0, 0.63}});
        fx.plugin->activate(fx.plugin, 48000.0, 1, 4096);
        Stereo out(in.size());
        // The mode is read back right after process and the checker's own restored before anything
        // else, so that the macros and the next case's arithmetic do not run under it.
        _mm_setcsr(mode);
        fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 4096);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(before);
        // The whole register is compared. MXCSR holds status flags next to the control bits, so
        // flags raised by the plug-in's own arithmetic must not be left behind.
        EXPECT(after == mode);
        EXPECT(sameBits(out, expected));
    }
    where.clear();
}

// Builds the 18-byte version 1 chunk: four tag bytes, the version in four bytes, Amount as a
// double in eight, then one byte each for Power and Bypass. Nothing is checked, so the refusal
// cases can use it for values out of range.
std::vector<unsigned char> versionOne(double amount, unsigned char power, unsigned char bypass) {
    std::vector<unsigned char> c = {'T', 'h', 'd', 'm', 1, 0, 0, 0};
    uint64_t bits;
    std::memcpy(&bits, &amount, 8);
    for (int i = 0; i < 8; ++i) {
        // The lowest byte goes first, whatever the machine's own order. For 0.25 the last two
        // bytes are 0xD0 and 0x3F, as in the literal chunk below.
        c.push_back(static_cast<unsigned char>(bits >> (8 * i)));
    }
    c.push_back(power);
    c.push_back(bypass);
    return c;
}

void stateRoundTripAndRefusal() {
    {
        Instance fx(false);
        // All three differ from the defaults 0.5, 1 and 0, so a load that reports success and does
        // nothing would be caught.
        fx.set({{0, 0.3}, {1, 0.0}, {2, 1.0}});
        const std::vector<unsigned char> saved = fx.save();
        EXPECT(saved == versionOne(0.3, 0, 1));
        Instance other(false);
        EXPECT(other.load(saved, 1)); // a byte a read
        EXPECT(other.value(0) == 0.3 && other.value(1) == 0.0 && other.value(2) == 1.0);
        EXPECT(other.save() == saved);
        // One load asks the host to re-read the values once, even though the chunk came in 18
        // reads.
        EXPECT(other.host.rescans == 1 && (other.host.rescanFlags & kParamRescanValues) != 0);
        OutStream slow;
        // The stream takes one byte per write, so save must go on from where each short write
        // ended.
        slow.piece = 1;
        EXPECT(other.state->save(other.plugin, &slow.stream) && slow.bytes == saved);
        OutStream failing;
        failing.failAt = 5;
        failing.piece = 1;
        EXPECT(!other.state->save(other.plugin, &failing.stream));
    }
    {
        // The 18-byte version 1 chunk of the earlier editions loads forever.
        Instance fx(false);
        // Written out byte by byte and not through versionOne, so a change made to that helper
        // cannot shift the format unnoticed.
        EXPECT(fx.load({'T', 'h', 'd', 'm', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD0, 0x3F, 1, 0}));
        EXPECT(fx.value(0) == 0.25 && fx.value(1) == 1.0 && fx.value(2) == 0.0);
    }
    std::vector<unsigned char> random(18);
    for (size_t i = 0; i < random.size(); ++i) {
        // A fixed pattern, the same on each run, with the proper length of 18. Its first byte is
        // 13 and not 'T', so it has to be refused by its content.
        random[i] = static_cast<unsigned char>(i * 97 + 13);
    }
    // One byte too many and one too few: 19 and 17 instead of 18. Each of the other altered chunks
    // has a single fault in an otherwise valid one.
    std::vector<unsigned char> longer = versionOne(0.3, 1, 0);
    longer.push_back(0);
    std::vector<unsigned char> shorter = versionOne(0.3, 1, 0);
    shorter.pop_back();
    std::vector<unsigned char> foreign = versionOne(0.3, 1, 0);
    foreign[0] = 'X';
    std::vector<unsigned char> newer = versionOne(0.3, 1, 0);
    newer[4] = 99;
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
    } refused[] = {
        {"empty", {}},
        {"short", shorter},
        {"long", longer},
        {"random", random},
        {"foreign tag", foreign},
        {"newer version", newer},
        {"amount NaN", versionOne(std::numeric_limits<double>::quiet_NaN(), 1, 0)},
        {"amount past 1", versionOne(1.5, 1, 0)},
        {"power 2", versionOne(0.3, 2, 0)},
        {"bypass 255", versionOne(0.3, 1, 255)},
        {"text", {'a', 'm', 'o', 'u', 'n', 't', '=', '0', '.', '3'}},
    };
    for (const auto& r : refused) {
        where = r.name;
        Instance fx(false);
        // 0.7 is neither the default nor an amount in any chunk of the table, so falling back to
        // the default or taking over part of the chunk both show.
        fx.set({{0, 0.7}});
        EXPECT(!fx.load(r.bytes));
        // In single bytes the plug-in learns of a wrong length only as the stream ends, and the
        // verdict must be the same.
        EXPECT(!fx.load(r.bytes, 1));
        EXPECT(fx.value(0) == 0.7 && fx.value(1) == 1.0 && fx.value(2) == 0.0);
        // Nothing changed, so the host must not be asked to read the values again.
        EXPECT(fx.host.rescans == 0);
    }
    where = "read error";
    {
        Instance fx(false);
        InStream s(versionOne(0.3, 1, 0));
        // The chunk itself is good; the stream breaks off partway through. Amount must stay at its
        // default, so nothing may be applied before the whole chunk is in.
        s.failAt = 9;
        EXPECT(!fx.state->load(fx.plugin, &s.stream) && fx.value(0) == 0.5);
    }
    where = "loaded while playing";
    {
        const Stereo in = noise(2048, 31);
        Instance fx;
        Stereo out(2048);
        fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 1024);
        // Loaded between two blocks while active and processing. The new Amount holds from the
        // first frame of the next block.
        EXPECT(fx.load(versionOne(0.9, 1, 0)));
        fx.process(&in.l[1024], &in.r[1024], &out.l[1024], &out.r[1024], 1024);
        reference::Model model;
        Stereo expected(2048);
        // One model runs both stretches, so the echoes of the first 1024 frames carry on under the
        // new Amount. A load that cleared the history would fail here.
        modelRun(model, in, expected, 0, 1024, 0.5f, true, false);
        modelRun(model, in, expected, 1024, 2048, 0.9f, true, false);
        EXPECT(sameBits(out, expected));
    }
    where.clear();
}

// Two instances interleaved, then on two threads at once, each against its
// own model.
void instancesApart() {
    const Stereo a = noise(20000, 1), b = noise(20000, 2);
    {
        Instance x, y;
        InEvents ev;
        ev.add(0, 0, 0.9).add(0, 1, 1.0);
        Stereo ox(a.size()), oy(b.size());
        // A block of no frames: its events must still be applied. Only `y` gets them, so `x` keeps
        // the default 0.5 that its model uses.
        y.process(b.l.data(), b.r.data(), oy.l.data(), oy.r.data(), 0, &ev);
        for (size_t done = 0; done < a.size(); done += 500) {
            x.process(&a.l[done], &a.r[done], &ox.l[done], &ox.r[done], 500);
            y.process(&b.l[done], &b.r[done], &oy.l[done], &oy.r[done], 500);
        }
        EXPECT(sameBits(ox, modelled(a, 0.5f)) && sameBits(oy, modelled(b, 0.9f)));
    }
    {
        Instance x(false), y(false);
        x.set({{0, 0.2}});
        y.set({{0, 0.8}, {1, 0.0}});
        x.plugin->activate(x.plugin, 48000.0, 1, 512);
        y.plugin->activate(y.plugin, 48000.0, 1, 512);
        Stereo ox, oy;
        // Each thread enters itself in its own host, so either instance's thread check sees a
        // different audio thread.
        std::thread tx([&] {
            x.host.audioThread = std::this_thread::get_id();
            x.plugin->start_processing(x.plugin);
            ox = play(x, a, {512, 7});
        });
        std::thread ty([&] {
            y.host.audioThread = std::this_thread::get_id();
            y.plugin->start_processing(y.plugin);
            oy = play(y, b, {3, 512});
        });
        // The main thread reads and saves meanwhile.
        for (int i = 0; i < 200; ++i) {
            // get_value must give the held value at any moment while the audio threads are inside
            // process.
            EXPECT(x.value(0) == 0.2 && y.value(1) == 0.0);
        }
        // Both results are written on the threads and must not be read before the joins.
        tx.join();
        ty.join();
        EXPECT(sameBits(ox, modelled(a, 0.2f)) && sameBits(oy, modelled(b, 0.8f, false)));
    }
}

// Noise of any loudness, and silence: never NaN, infinite or subnormal out.
void cleanOutput() {
    Instance fx;
    // One instance serves all the gains, so echoes of one loudness fall into the next. 3e38 lies
    // just under the largest float, about 3.4e38, where adding an echo could overflow to infinity;
    // at 1e-30 small products can fall below the smallest normal float.
    for (float gain : {1.0f, 1e-3f, 1e3f, 1e-30f, 3e38f}) {
        Stereo in = noise(4096, 77);
        for (size_t i = 0; i < in.size(); ++i) {
            in.l[i] *= gain;
            in.r[i] *= gain;
        }
        Stereo out(in.size());
        fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 4096);
        bool clean = true;
        for (size_t i = 0; i < out.size(); ++i) {
            for (float x : {out.l[i], out.r[i]}) {
                // min() is the smallest normal float, about 1.18e-38. Anything nearer to zero but
                // not zero is subnormal, which many processors handle far more slowly.
                const bool normalOrZero =
                    x == 0.0f || std::fabs(x) >= std::numeric_limits<float>::min();
                clean = clean && std::isfinite(x) && normalOrZero;
            }
        }
        where = "gain " + std::to_string(gain);
        EXPECT(clean);
    }
    where.clear();
}

// The window's part that needs no display: what it supports, its size.
void guiWithoutAWindow() {
    Instance fx(false);
    const auto* gui = ext<clap_plugin_gui>(fx.plugin, kExtGui);
#ifdef _WIN32
    const char* api = "win32";
    const char* other = "x11";
#else
    const char* api = "x11";
    const char* other = "win32";
#endif
    EXPECT(gui->is_api_supported(fx.plugin, api, false));
    // The last argument asks for a floating window. Only an embedded one is offered, hence also
    // the `floating` flag that must come back false.
    EXPECT(!gui->is_api_supported(fx.plugin, api, true));
    EXPECT(!gui->is_api_supported(fx.plugin, other, false));
    EXPECT(!gui->is_api_supported(fx.plugin, "wayland", false) &&
           !gui->is_api_supported(fx.plugin, "cocoa", false));
    const char* preferred = nullptr;
    bool floating = true;
    EXPECT(gui->get_preferred_api(fx.plugin, &preferred, &floating));
    EXPECT(preferred != nullptr && std::strcmp(preferred, api) == 0 && !floating);
    uint32_t w = 0, h = 0;
    EXPECT(!gui->get_size(fx.plugin, &w, &h)); // before create
    EXPECT(!gui->create(fx.plugin, api, true) && !gui->create(fx.plugin, other, false));
#ifndef _WIN32
    // The window needs the host to watch its file descriptor. Turned back on afterwards, or the
    // create below would fail for the same reason.
    fx.host.offerFds = false;
    EXPECT(!gui->create(fx.plugin, api, false)); // no descriptor support, no window
    fx.host.offerFds = true;
#endif
    EXPECT(gui->create(fx.plugin, api, false));
    // One window per instance: a second create is refused while the first exists.
    EXPECT(!gui->create(fx.plugin, api, false));
    EXPECT(gui->get_size(fx.plugin, &w, &h) && w == 414 && h == 405);
    EXPECT(!gui->can_resize(fx.plugin));
    EXPECT(gui->set_scale(fx.plugin, 2.0) && gui->get_size(fx.plugin, &w, &h) && w == 828 &&
           h == 810);
    // The sizes are the base of 414 by 405 times the scale, rounded: 405 * 1.5 = 607.5 becomes
    // 608, and 414 * 1.5 is 621 exactly.
    EXPECT(gui->set_scale(fx.plugin, 1.5) && gui->get_size(fx.plugin, &w, &h) && w == 621 &&
           h == 608);
    EXPECT(!gui->set_scale(fx.plugin, 100.0) && !gui->set_scale(fx.plugin, 0.0));
    EXPECT(!gui->set_scale(fx.plugin, std::numeric_limits<double>::quiet_NaN()));
    // The three refused scales must leave the last accepted one, 1.5, in force.
    EXPECT(gui->get_size(fx.plugin, &w, &h) && w == 621 && h == 608);
    // The window cannot be resized, so the single size accepted is the one it has now. The
    // unscaled 414 by 405 is refused at scale 1.5.
    EXPECT(gui->set_size(fx.plugin, 621, 608) && !gui->set_size(fx.plugin, 414, 405));
    uint32_t aw = 500, ah = 500;
    EXPECT(!gui->adjust_size(fx.plugin, &aw, &ah));
    // The window system named here is the one this build does not support, so its null handle must
    // never be used.
    clap_window bad{other, {nullptr}};
    EXPECT(!gui->set_parent(fx.plugin, &bad) && !gui->set_parent(fx.plugin, nullptr));
    gui->destroy(fx.plugin);
    // A second destroy with no window left must do nothing.
    gui->destroy(fx.plugin);
    // Whatever the window registered with the host must be withdrawn by destroy, or the host would
    // go on calling for a window that is gone.
    EXPECT(fx.host.fds.empty() && fx.host.timers.empty());
}

#ifdef THUDMORE_CALL_COUNTER
// process allocates nothing and takes no lock, events, edits and bypass included.
void realTime() {
    Instance fx;
    const Stereo in = noise(2048, 12);
    // The buffers and the event list are built before the count starts, so their allocations are
    // not laid to the plug-in.
    Stereo out(in.size());
    InEvents events;
    events.add(0, 0, 0.3).add(100, 0, 0.9).add(300, 1, 0.0).add(500, 2, 1.0).add(1500, 2, 0.0);
    OutEvents sent;
    const callcount::Tally t = callcount::during([&] {
        fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 2048, &events, &sent);
        // The second block has no events and runs with what the first left: Amount 0.9, Power off,
        // Bypass off.
        fx.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), 2048);
    });
    EXPECT(t.none());
    if (!t.none()) {
        std::fprintf(stderr, "    %s\n", t.describe().c_str());
    }
}
#endif

// `run` returns nothing. A check reports through the shared assertion counters, which main
// compares before and after it.
struct Check {
    const char* name;
    void (*run)();
};

// Run and printed in this order. Each check makes its own instances, so an entry can be moved,
// added or taken out without touching the others.
const Check kChecks[] = {
    {"entry, factory and descriptor", entryAndFactory},
    {"extensions, latency, tail and render", extensions},
    {"audio ports", audioPorts},
    {"parameters", parameters},
    {"amounts, power off, bypass", amounts},
    {"events inside a block", eventsInsideABlock},
    {"sample rates and block sizes", ratesAndBlocks},
    {"in-place, inputless and outputless blocks", edgeBlocks},
    {"process status", processStatus},
    {"call orders and threads", callOrders},
    {"floating-point modes", floatModes},
    {"state round trip and refusal", stateRoundTripAndRefusal},
    {"instances apart", instancesApart},
    {"clean output", cleanOutput},
    {"window without a display", guiWithoutAWindow},
#ifdef THUDMORE_CALL_COUNTER
    {"process is real-time safe", realTime},
#endif
};

} // namespace

// Exits with 0 when all checks pass and the entry's init succeeded, with 2 for a wrong command
// line and with 1 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
#ifdef _WIN32
    HMODULE module = LoadLibraryA(argv[1]);
    entry = module != nullptr
                ? reinterpret_cast<const clap_plugin_entry*>(GetProcAddress(module, "clap_entry"))
                : nullptr;
#else
    // RTLD_NOW resolves all symbols at once, so a missing one fails here with a message and not in
    // the middle of a check. RTLD_LOCAL keeps the plug-in's symbols from serving other modules.
    void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    entry = module != nullptr ? static_cast<const clap_plugin_entry*>(dlsym(module, "clap_entry"))
                              : nullptr;
#endif
    if (entry == nullptr) {
        std::fprintf(stderr, "%s: cannot load %s with clap_entry\n", argv[0], argv[1]);
        return 1;
    }
    // A failed init does not stop the run; the result is kept and turns the exit code to 1 at the
    // end.
    const bool init = entry->init(argv[1]);
    std::printf("entry init: %s\n", init ? "ok" : "FAILED");
    factory = static_cast<const clap_plugin_factory*>(entry->get_factory("clap.plugin-factory"));
    if (factory == nullptr) {
        std::fprintf(stderr, "no plug-in factory\n");
        return 1;
    }
    int failedChecks = 0;
    for (const Check& check : kChecks) {
        // A check has failed if the shared counter grew while it ran, however many assertions were
        // to blame.
        const int before = failedAssertions;
        check.run();
        const bool ok = failedAssertions == before;
        failedChecks += ok ? 0 : 1;
        std::printf("%s: %s\n", check.name, ok ? "ok" : "FAILED");
        // Flushed after each line, so that if a later check crashes the process, the results
        // before it are already out.
        std::fflush(stdout);
    }
    // Called once the checks have destroyed their instances, as CLAP forbids using the plug-in
    // after it.
    entry->deinit();
    std::printf("%zu checks, %d assertions, %d failed\n", std::size(kChecks), assertions.load(),
                failedAssertions.load());
    return failedChecks == 0 && init ? 0 : 1;
}
