// The CLAP edition: the entry, the factory and one plug-in, every instance of
// which owns its core and its values. Values are held in relaxed atomics:
// the host's main thread reads and sets them (state, window, get_value) while
// its audio thread plays them and applies its events.
#include "about.h"
#include "clap.h"
#include "controls.h"
#include "default_mode.h"
#include "dsp.h"
#include "float_bits.h"
#include "gui.h"
#include "instance.h"
#include "state_chunk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace {

using namespace clap;
using namespace thudmore;
using thudmore_clap::Gui;

constexpr auto relaxed = std::memory_order_relaxed;

constexpr const char* kPluginId = "orvelle.thudmore";
const char* const kFeatures[] = {"audio-effect", "stereo", nullptr};
const clap_plugin_descriptor kDescriptor = {
    kVersion, kPluginId, kProductName,     kVendorName,  "",
    "",       "",        THUDMORE_VERSION, kDescription, kFeatures,
};

template <typename Ext> const Ext* hostExtension(const clap_host* host, const char* id) {
    if (host == nullptr || host->get_extension == nullptr) {
        return nullptr;
    }
    return static_cast<const Ext*>(host->get_extension(host, id));
}

// A window's edits on their way to the host, from the main thread to
// whichever thread next drains them (process, or flush): one producer, one
// consumer at a time. Each parameter holds at most a gesture's begin, its
// latest value and its end, in that order: values inside a gesture fold into
// the last, and a gesture begun before the last one's end went out continues
// it. However long the host neither processes nor flushes, the user's last
// value and balanced gestures reach it, in a few bytes.
class EditQueue {
  public:
    enum : uint32_t { kBegin = 1, kValue = 2, kEnd = 4 };

    // The main thread's.
    void begin(ControlId id) { add(pending_[id], kBegin); }
    void value(ControlId id, double v) {
        pending_[id].value.store(v, relaxed);
        add(pending_[id], kValue);
    }
    void end(ControlId id) { add(pending_[id], kEnd); }

    // Each parameter's begin, value and end in order, until `send(type, id,
    // value)` refuses one, which waits with the rest for next time.
    template <typename Send> void drain(Send send) {
        for (uint32_t id = 0; id < kControlCount; ++id) {
            Carried& c = carried_[id];
            Pending& p = pending_[id];
            const uint32_t taken = p.bits.exchange(0, std::memory_order_acquire);
            const double v = p.value.load(relaxed);
            c.bits = fold(c.bits, taken);
            if ((taken & kValue) != 0) {
                c.value = v;
            }
            for (const auto& [bit, type] : kOrder) {
                if ((c.bits & bit) != 0) {
                    if (!send(type, static_cast<ControlId>(id), c.value)) {
                        return;
                    }
                    c.bits &= ~bit;
                }
            }
        }
    }

  private:
    struct Pending {
        std::atomic<uint32_t> bits{0};
        std::atomic<double> value{0.0};
    };
    struct Carried {
        uint32_t bits = 0;
        double value = 0.0;
    };
    static constexpr std::pair<uint32_t, uint16_t> kOrder[] = {{kBegin, kEventParamGestureBegin},
                                                               {kValue, kEventParamValue},
                                                               {kEnd, kEventParamGestureEnd}};

    // What `later` adds to `held`: a begin right after an end continues the
    // gesture; a value replaces the one held.
    static uint32_t fold(uint32_t held, uint32_t later) {
        if ((later & kBegin) != 0) {
            held = (held & kEnd) != 0 ? held & ~kEnd : held | kBegin;
        }
        return held | (later & (kValue | kEnd));
    }
    static void add(Pending& p, uint32_t bit) {
        uint32_t held = p.bits.load(relaxed);
        while (!p.bits.compare_exchange_weak(held, fold(held, bit), std::memory_order_release,
                                             relaxed)) {
        }
    }

    Pending pending_[kControlCount];
    Carried carried_[kControlCount]; // the consumer's: what the host refused
};

class Plugin final : private thudmore_clap::GuiOwner {
  public:
    explicit Plugin(const clap_host* host) : host_(host) {
        clap_ = {&kDescriptor,    this,           init,  destroy, activate,     deactivate,
                 startProcessing, stopProcessing, reset, process, getExtension, onMainThread};
        for (const Control& c : kControls) {
            values_[c.id].store(c.defaultValue, relaxed);
        }
    }

    const clap_plugin* clap() const { return &clap_; }

    static const clap_plugin_audio_ports kAudioPorts;
    static const clap_plugin_params kParams;
    static const clap_plugin_state kState;
    static const clap_plugin_latency kLatency;
    static const clap_plugin_tail kTail;
    static const clap_plugin_render kRender;
    static const clap_plugin_gui kGui;
    static const clap_plugin_timer_support kTimer;
#ifndef _WIN32
    static const clap_plugin_posix_fd_support kPosixFd;
#endif

  private:
    static Plugin* self(const clap_plugin* plugin) {
        return plugin != nullptr ? static_cast<Plugin*>(plugin->plugin_data) : nullptr;
    }

    // With the host's thread check, a call on a thread it does not belong
    // to is refused; without one, the host is taken at its word.
    bool onMainThread() const {
        return threads_ == nullptr || threads_->is_main_thread == nullptr ||
               threads_->is_main_thread(host_);
    }
    bool onAudioThread() const {
        return threads_ == nullptr || threads_->is_audio_thread == nullptr ||
               threads_->is_audio_thread(host_);
    }

    double value(ControlId id) const {
        return values_[id].load(relaxed);
    }
    void set(ControlId id, double v) {
        values_[id].store(heldControl(id, v), relaxed);
    }

    // --- The plug-in: the host's main thread, but for the audio calls ------

    static bool init(const clap_plugin* plugin) {
        Plugin* p = self(plugin);
        if (p == nullptr) {
            return false;
        }
        p->threads_ = hostExtension<clap_host_thread_check>(p->host_, kExtThreadCheck);
        p->hostParams_ = hostExtension<clap_host_params>(p->host_, kExtParams);
        return true;
    }

    static void destroy(const clap_plugin* plugin) {
        Plugin* p = self(plugin);
        if (p != nullptr) {
            thudmore_clap::destroyGui(p->gui_);
            delete p;
        }
    }

    // Any rate and block size: the effect depends on neither. A fresh start.
    static bool activate(const clap_plugin* plugin, double, uint32_t, uint32_t) {
        Plugin* p = self(plugin);
        if (p == nullptr || !p->onMainThread() || p->active_.load(relaxed)) {
            return false;
        }
        p->core_.reset();
        p->ringQuiet_ = p->inputQuiet_ = 0;
        p->active_.store(true, relaxed);
        return true;
    }

    static void deactivate(const clap_plugin* plugin) {
        Plugin* p = self(plugin);
        if (p != nullptr && p->onMainThread()) {
            p->processing_.store(false, relaxed);
            p->active_.store(false, relaxed);
        }
    }

    static bool startProcessing(const clap_plugin* plugin) {
        Plugin* p = self(plugin);
        if (p == nullptr || !p->onAudioThread() || !p->active_.load(relaxed)) {
            return false;
        }
        p->processing_.store(true, relaxed);
        return true;
    }

    static void stopProcessing(const clap_plugin* plugin) {
        Plugin* p = self(plugin);
        if (p != nullptr && p->onAudioThread()) {
            p->processing_.store(false, relaxed);
        }
    }

    // Silence, as after activate.
    static void reset(const clap_plugin* plugin) {
        Plugin* p = self(plugin);
        if (p != nullptr && p->onAudioThread() && p->active_.load(relaxed)) {
            p->core_.reset();
            p->ringQuiet_ = p->inputQuiet_ = 0;
        }
    }

    static clap_process_status process(const clap_plugin* plugin, const clap_process* data);

    static const void* getExtension(const clap_plugin* plugin, const char* id);

    static void onMainThread(const clap_plugin*) {}

    // --- Audio: the host's audio thread ---------------------------------------

    void apply(const clap_event_header* event) {
        if (event == nullptr || event->space_id != kCoreEventSpace ||
            event->type != kEventParamValue || event->size < sizeof(clap_event_param_value)) {
            return;
        }
        const auto* change = reinterpret_cast<const clap_event_param_value*>(event);
        if (change->param_id < kControlCount) {
            set(static_cast<ControlId>(change->param_id), change->value);
        }
    }

    void render(const DefaultMode& mode, const float* in0, const float* in1, float* out0,
                float* out1, uint32_t from, uint32_t to);

    // A window's edits, into the host's list; those it refuses wait.
    void sendEdits(const clap_output_events* out) {
        if (out == nullptr || out->try_push == nullptr) {
            return;
        }
        edits_.drain([out](uint16_t type, ControlId id, double value) {
            if (type == kEventParamValue) {
                clap_event_param_value event{};
                event.header = {sizeof event, 0, kCoreEventSpace, type, 0};
                event.param_id = id;
                event.note_id = -1;
                event.port_index = event.channel = event.key = -1;
                event.value = value;
                return out->try_push(out, &event.header);
            }
            clap_event_param_gesture event{};
            event.header = {sizeof event, 0, kCoreEventSpace, type, 0};
            event.param_id = id;
            return out->try_push(out, &event.header);
        });
    }

    // --- Extensions -----------------------------------------------------------

    static uint32_t portCount(const clap_plugin*, bool) {
        return 1;
    }
    static bool portInfo(const clap_plugin*, uint32_t index, bool input,
                         clap_audio_port_info* info) {
        if (index != 0 || info == nullptr) {
            return false;
        }
        std::memset(info, 0, sizeof *info);
        info->id = 0;
        std::strcpy(info->name, input ? "Stereo in" : "Stereo out");
        info->flags = kAudioPortIsMain;
        info->channel_count = 2;
        info->port_type = kPortStereo;
        info->in_place_pair = 0;
        return true;
    }

    static uint32_t paramCount(const clap_plugin*) {
        return kControlCount;
    }
    static bool paramInfo(const clap_plugin*, uint32_t index, clap_param_info* info) {
        if (index >= kControlCount || info == nullptr) {
            return false;
        }
        const Control& c = kControls[index];
        std::memset(info, 0, sizeof *info);
        info->id = c.id;
        info->flags = kParamIsAutomatable;
        if (c.kind == ControlKind::toggle) {
            info->flags |= kParamIsStepped;
        }
        if (c.id == kBypass) {
            info->flags |= kParamIsBypass;
        }
        std::strncpy(info->name, c.name, sizeof info->name - 1);
        info->min_value = c.minimum;
        info->max_value = c.maximum;
        info->default_value = c.defaultValue;
        return true;
    }
    static bool paramValue(const clap_plugin* plugin, clap_id id, double* out) {
        Plugin* p = self(plugin);
        if (p == nullptr || id >= kControlCount || out == nullptr) {
            return false;
        }
        *out = p->value(static_cast<ControlId>(id));
        return true;
    }
    // A text that does not fit whole is refused, not cut.
    static bool valueToText(const clap_plugin*, clap_id id, double value, char* text,
                            uint32_t capacity) {
        char own[64];
        const size_t n = id < kControlCount
                             ? formatControl(static_cast<ControlId>(id), value, own, sizeof own)
                             : 0;
        if (n == 0 || text == nullptr || n >= capacity) {
            return false;
        }
        std::memcpy(text, own, n + 1);
        return true;
    }
    static bool textToValue(const clap_plugin*, clap_id id, const char* text, double* out) {
        double v;
        if (id >= kControlCount || text == nullptr || out == nullptr ||
            !parseControl(static_cast<ControlId>(id), text, v)) {
            return false;
        }
        *out = v;
        return true;
    }
    // Not processing: on the audio thread while active, else the main one.
    static void flush(const clap_plugin* plugin, const clap_input_events* in,
                      const clap_output_events* out) {
        Plugin* p = self(plugin);
        if (p == nullptr || p->processing_.load(relaxed) ||
            !(p->active_.load(relaxed) ? p->onAudioThread() : p->onMainThread())) {
            return;
        }
        // As in process: the host's mode set aside while its values are held.
        const DefaultMode mode;
        if (in != nullptr && in->size != nullptr && in->get != nullptr) {
            const uint32_t n = in->size(in);
            for (uint32_t i = 0; i < n; ++i) {
                p->apply(in->get(in, i));
            }
        }
        p->sendEdits(out);
    }

    static bool saveState(const clap_plugin* plugin, const clap_ostream* stream);
    static bool loadState(const clap_plugin* plugin, const clap_istream* stream);

    static uint32_t latency(const clap_plugin*) {
        return 0;
    }
    static uint32_t tail(const clap_plugin*) {
        return kLongestDelay;
    }
    static bool hardRealtime(const clap_plugin*) {
        return false;
    }
    // Realtime and offline play the same.
    static bool renderMode(const clap_plugin*, int32_t mode) {
        return mode == kRenderRealtime || mode == kRenderOffline;
    }

    static bool guiApiSupported(const clap_plugin*, const char* api, bool floating) {
        return !floating && api != nullptr && std::strcmp(api, thudmore_clap::guiApi()) == 0;
    }
    static bool guiPreferredApi(const clap_plugin*, const char** api, bool* floating) {
        if (api == nullptr || floating == nullptr) {
            return false;
        }
        *api = thudmore_clap::guiApi();
        *floating = false;
        return true;
    }
    static bool guiCreate(const clap_plugin* plugin, const char* api, bool floating) {
        Plugin* p = self(plugin);
        if (p == nullptr || !p->onMainThread() || p->gui_ != nullptr) {
            return false;
        }
        p->gui_ = thudmore_clap::createGui(p->host_, *p, api, floating);
        return p->gui_ != nullptr;
    }
    static void guiDestroy(const clap_plugin* plugin) {
        Plugin* p = self(plugin);
        if (p != nullptr && p->onMainThread()) {
            Gui* gui = p->gui_;
            p->gui_ = nullptr;
            thudmore_clap::destroyGui(gui);
        }
    }
    static Gui* gui(const clap_plugin* plugin) {
        Plugin* p = self(plugin);
        return p != nullptr && p->onMainThread() ? p->gui_ : nullptr;
    }
    static bool guiSetScale(const clap_plugin* plugin, double scale) {
        Gui* g = gui(plugin);
        return g != nullptr && thudmore_clap::setGuiScale(g, scale);
    }
    static bool guiGetSize(const clap_plugin* plugin, uint32_t* width, uint32_t* height) {
        Gui* g = gui(plugin);
        if (g == nullptr || width == nullptr || height == nullptr) {
            return false;
        }
        thudmore_clap::guiSize(g, *width, *height);
        return true;
    }
    static bool guiCanResize(const clap_plugin*) {
        return false;
    }
    static bool guiResizeHints(const clap_plugin*, clap_gui_resize_hints*) {
        return false;
    }
    static bool guiAdjustSize(const clap_plugin*, uint32_t*, uint32_t*) {
        return false;
    }
    // The size is the window's own; another one is refused.
    static bool guiSetSize(const clap_plugin* plugin, uint32_t width, uint32_t height) {
        uint32_t w = 0, h = 0;
        return guiGetSize(plugin, &w, &h) && w == width && h == height;
    }
    static bool guiSetParent(const clap_plugin* plugin, const clap_window* window) {
        Gui* g = gui(plugin);
        return g != nullptr && thudmore_clap::setGuiParent(g, window);
    }
    static bool guiSetTransient(const clap_plugin*, const clap_window*) {
        return false;
    }
    static void guiSuggestTitle(const clap_plugin*, const char*) {}
    // Embedded: the host shows and hides its own window, and ours with it.
    static bool guiShow(const clap_plugin* plugin) {
        return gui(plugin) != nullptr;
    }
    static bool guiHide(const clap_plugin* plugin) {
        return gui(plugin) != nullptr;
    }

    static void onTimer(const clap_plugin* plugin, clap_id timer) {
        if (Gui* g = gui(plugin)) {
            thudmore_clap::guiTimer(g, timer);
        }
    }
#ifndef _WIN32
    static void onFd(const clap_plugin* plugin, int fd, uint32_t flags) {
        if (Gui* g = gui(plugin)) {
            thudmore_clap::guiFd(g, fd, flags);
        }
    }
#endif

    // --- GuiOwner: the window, on the main thread ---------------------------

    float shownAmount() const override {
        return nearestFloat(value(kAmount));
    }
    bool shownPower() const override {
        return isOn(value(kPower));
    }

    static ControlId idOf(thudmore_view::Control control) {
        return control == thudmore_view::Control::amount ? kAmount : kPower;
    }
    // An edit holds in the instance at once, and goes to the host with the
    // next block, or a flush the host is asked for when it is not processing.
    void askForFlush() {
        if (!processing_.load(relaxed) && hostParams_ != nullptr &&
            hostParams_->request_flush != nullptr) {
            hostParams_->request_flush(host_);
        }
    }
    void begin(thudmore_view::Control control) override {
        edits_.begin(idOf(control));
        askForFlush();
    }
    void perform(thudmore_view::Control control, double v) override {
        const ControlId id = idOf(control);
        set(id, v);
        if (gui_ != nullptr) {
            thudmore_clap::guiChanged(gui_);
        }
        edits_.value(id, value(id));
        askForFlush();
    }
    void end(thudmore_view::Control control) override {
        edits_.end(idOf(control));
        askForFlush();
    }

    clap_plugin clap_;
    const clap_host* host_;
    const clap_host_thread_check* threads_ = nullptr;
    const clap_host_params* hostParams_ = nullptr;
    std::atomic<double> values_[kControlCount];
    static_assert(std::atomic<double>::is_always_lock_free);
    std::atomic<bool> active_{false};
    std::atomic<bool> processing_{false};
    EditQueue edits_;
    Gui* gui_ = nullptr; // the main thread's

    // The audio thread's: the core, and how many frames of silence have gone
    // into its history and come in (for the process status).
    InstanceCore core_;
    uint32_t ringQuiet_ = 0;
    uint32_t inputQuiet_ = 0;
};

// One stretch of a block at the values that hold for all of it, and the
// silence it brought.
void Plugin::render(const DefaultMode& mode, const float* in0, const float* in1, float* out0,
                    float* out1, uint32_t from, uint32_t to) {
    if (to <= from) {
        return;
    }
    const auto frames = static_cast<int32_t>(to - from);
    // The last frame with sound, before the inputs may be overwritten; read
    // as bits, so that no floating-point mode the host left set calls a
    // subnormal silence.
    const auto silent = [](float x) { return (bitsOf(x) << 1) == 0; };
    uint32_t last = to;
    while (last > from && silent(in0[last - 1]) && silent(in1[last - 1])) {
        --last;
    }
    const bool power = isOn(value(kPower));
    if (isOn(value(kBypass))) {
        core_.bypass(mode, power, in0 + from, in1 + from, out0 + from, out1 + from, frames);
    } else {
        core_.process(mode, nearestFloat(value(kAmount)), power, in0 + from, in1 + from,
                      out0 + from, out1 + from, frames);
    }
    // Counted up to a bound far past the longest echo.
    const auto after = [&](uint32_t quiet) {
        const uint64_t tail = to - last;
        return static_cast<uint32_t>(
            std::min<uint64_t>(last > from ? tail : quiet + tail, 1u << 30));
    };
    inputQuiet_ = after(inputQuiet_);
    if (power) {
        ringQuiet_ = after(ringQuiet_);
    }
}

// The host's audio thread, once per block, between start and stop
// processing (only activate is required). Each value event applies from its
// frame. Allocates nothing, takes no lock, makes no system call. Runs in the
// default floating-point mode, every exception masked, whatever the host
// left set (a value it sends may be subnormal or NaN), and hands the host's
// mode back as it came, flags and all.
clap_process_status Plugin::process(const clap_plugin* plugin, const clap_process* data) {
    Plugin* p = self(plugin);
    if (p == nullptr || data == nullptr || !p->active_.load(relaxed)) {
        return kProcessError;
    }
    const DefaultMode mode;

    const uint32_t frames = data->frames_count;
    auto stereo = [](const clap_audio_buffer* buffers, uint32_t count) -> float* const* {
        if (buffers == nullptr || count < 1 || buffers[0].channel_count < 2 ||
            buffers[0].data32 == nullptr || buffers[0].data32[0] == nullptr ||
            buffers[0].data32[1] == nullptr) {
            return nullptr;
        }
        return buffers[0].data32;
    };
    float* const* out =
        frames > 0 ? stereo(data->audio_outputs, data->audio_outputs_count) : nullptr;
    const float* const* in =
        frames > 0 ? stereo(data->audio_inputs, data->audio_inputs_count) : nullptr;
    if (out != nullptr) {
        data->audio_outputs[0].constant_mask = 0;
        if (in == nullptr) {
            // No input is silence: the echoes still sound out.
            std::fill_n(out[0], frames, 0.0f);
            std::fill_n(out[1], frames, 0.0f);
            in = out;
        }
    }

    const clap_input_events* events = data->in_events;
    const uint32_t count = events != nullptr && events->size != nullptr && events->get != nullptr
                               ? events->size(events)
                               : 0;
    uint32_t done = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const clap_event_header* event = events->get(events, i);
        if (event == nullptr) {
            continue;
        }
        const uint32_t at = std::min(event->time, frames);
        if (at > done && out != nullptr) {
            p->render(mode, in[0], in[1], out[0], out[1], done, at);
            done = at;
        }
        p->apply(event);
    }
    if (out != nullptr) {
        p->render(mode, in[0], in[1], out[0], out[1], done, frames);
    }
    p->sendEdits(data->out_events);

    // Asleep once the input is silent and the history holds no sound (or the
    // power is off, when only the input sounds).
    const bool quiet = p->inputQuiet_ >= kLongestDelay &&
                       (p->ringQuiet_ >= kLongestDelay || !isOn(p->value(kPower)));
    return quiet ? kProcessSleep : kProcessContinue;
}

// The host's main thread. The chunk is written whole, through any number of
// short writes.
bool Plugin::saveState(const clap_plugin* plugin, const clap_ostream* stream) {
    Plugin* p = self(plugin);
    if (p == nullptr || stream == nullptr || stream->write == nullptr || !p->onMainThread()) {
        return false;
    }
    unsigned char chunk[kMaxStateChunk];
    const size_t size = writeStateChunk(
        {p->value(kAmount), isOn(p->value(kPower)), isOn(p->value(kBypass))}, chunk, sizeof chunk);
    for (size_t done = 0; done < size;) {
        const int64_t n = stream->write(stream, chunk + done, size - done);
        if (n <= 0 || static_cast<uint64_t>(n) > size - done) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// The host's main thread. A chunk that is not ours changes nothing; one that
// changes a value has the host rescan the values and the window show them.
bool Plugin::loadState(const clap_plugin* plugin, const clap_istream* stream) {
    Plugin* p = self(plugin);
    if (p == nullptr || stream == nullptr || stream->read == nullptr || !p->onMainThread()) {
        return false;
    }
    const ReadSome readSome = [](void* context, void* buffer, int64_t size) -> int64_t {
        const auto* s = static_cast<const clap_istream*>(context);
        return size <= 0 ? 0 : s->read(s, buffer, static_cast<uint64_t>(size));
    };
    StateValues values{};
    if (!readStateChunk(readSome, const_cast<clap_istream*>(stream), values)) {
        return false;
    }
    const double loaded[kControlCount] = {values.amount, values.power ? 1.0 : 0.0,
                                          values.bypass ? 1.0 : 0.0};
    bool changed = false;
    for (const Control& c : kControls) {
        const double before = p->value(c.id);
        p->set(c.id, loaded[c.id]);
        changed = changed || p->value(c.id) != before;
    }
    if (changed) {
        if (p->hostParams_ != nullptr && p->hostParams_->rescan != nullptr) {
            p->hostParams_->rescan(p->host_, kParamRescanValues);
        }
        if (p->gui_ != nullptr) {
            thudmore_clap::guiChanged(p->gui_);
        }
    }
    return true;
}

const clap_plugin_audio_ports Plugin::kAudioPorts = {portCount, portInfo};
const clap_plugin_params Plugin::kParams = {paramCount,  paramInfo,   paramValue,
                                            valueToText, textToValue, flush};
const clap_plugin_state Plugin::kState = {saveState, loadState};
const clap_plugin_latency Plugin::kLatency = {latency};
const clap_plugin_tail Plugin::kTail = {tail};
const clap_plugin_render Plugin::kRender = {hardRealtime, renderMode};
const clap_plugin_gui Plugin::kGui = {
    guiApiSupported, guiPreferredApi, guiCreate,       guiDestroy,    guiSetScale,
    guiGetSize,      guiCanResize,    guiResizeHints,  guiAdjustSize, guiSetSize,
    guiSetParent,    guiSetTransient, guiSuggestTitle, guiShow,       guiHide};
const clap_plugin_timer_support Plugin::kTimer = {onTimer};
#ifndef _WIN32
const clap_plugin_posix_fd_support Plugin::kPosixFd = {onFd};
#endif

// Any thread; the same pointer for an extension every time.
const void* Plugin::getExtension(const clap_plugin*, const char* id) {
    if (id == nullptr) {
        return nullptr;
    }
    const struct {
        const char* id;
        const void* extension;
    } extensions[] = {
        {kExtAudioPorts, &kAudioPorts},
        {kExtParams, &kParams},
        {kExtState, &kState},
        {kExtLatency, &kLatency},
        {kExtTail, &kTail},
        {kExtRender, &kRender},
        {kExtGui, &kGui},
        {kExtTimerSupport, &kTimer},
#ifndef _WIN32
        {kExtPosixFdSupport, &kPosixFd},
#endif
    };
    for (const auto& e : extensions) {
        if (std::strcmp(id, e.id) == 0) {
            return e.extension;
        }
    }
    return nullptr;
}

// --- The factory and the entry --------------------------------------------------

uint32_t pluginCount(const clap_plugin_factory*) {
    return 1;
}

const clap_plugin_descriptor* pluginDescriptor(const clap_plugin_factory*, uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}

// The host's main thread: the id exactly, nothing before or after it.
const clap_plugin* createPlugin(const clap_plugin_factory*, const clap_host* host, const char* id) {
    if (host == nullptr || id == nullptr || std::strcmp(id, kPluginId) != 0) {
        return nullptr;
    }
    chooseProcessorPath();
    Plugin* plugin = new (std::nothrow) Plugin(host);
    return plugin != nullptr ? plugin->clap() : nullptr;
}

const clap_plugin_factory kFactory = {pluginCount, pluginDescriptor, createPlugin};

bool entryInit(const char*) {
    chooseProcessorPath();
    return true;
}

void entryDeinit() {}

const void* entryFactory(const char* id) {
    return id != nullptr && std::strcmp(id, kPluginFactoryId) == 0 ? &kFactory : nullptr;
}

} // namespace

// The .def file exports it on Windows.
#ifdef _WIN32
#define THUDMORE_EXPORT
#else
#define THUDMORE_EXPORT __attribute__((visibility("default")))
#endif

// What a CLAP host looks up once it has loaded the file; every call through
// it is thread-safe.
extern "C" THUDMORE_EXPORT const clap::clap_plugin_entry clap_entry = {clap::kVersion, entryInit,
                                                                       entryDeinit, entryFactory};
