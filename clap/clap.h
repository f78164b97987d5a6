// The part of the CLAP 1.2 interface this edition uses, declared here from
// the published ABI: the entry, the factory, the plug-in and host records,
// processing and its events, and the extensions below. Every struct is
// plain C layout; each size and the offsets a host depends on are asserted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace clap {

using clap_id = uint32_t;
// All bits set stands for no id, so a real id must differ from it. Gui starts its timer id at this
// value until the host writes one.
constexpr clap_id kInvalidId = UINT32_MAX;
// Both sizes are array lengths inside structs that cross the ABI, so changing one moves each field
// after the array. A name holds up to 255 bytes and its terminating null.
constexpr size_t kNameSize = 256;
constexpr size_t kPathSize = 1024;

extern "C" {

// Three 32-bit words, 12 bytes with 4-byte alignment. Where a pointer follows it in a record, 4
// bytes of padding bring that pointer to offset 16.
struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
};

// The version this edition declares.
constexpr clap_version kVersion = {1, 2, 0};

// Named ahead of their definitions because the factory's functions take pointers to them.
struct clap_host;
struct clap_plugin;

// The host calls init after loading the module, asks get_factory for a table and calls deinit
// before unloading. The table comes back as an untyped pointer, so the id alone tells the caller
// which struct to cast it to.
struct clap_plugin_entry {
    clap_version version;
    bool (*init)(const char* plugin_path);
    void (*deinit)();
    const void* (*get_factory)(const char* factory_id);
};

// The strings are plain pointers, so they must live as long as the host may read the record.
// version is the CLAP version, while version_text is the plug-in's own.
struct clap_plugin_descriptor {
    clap_version version;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manual_url;
    const char* support_url;
    const char* version_text;
    const char* description;
    // An array of strings ended by a null pointer. No count travels with it, so without the null a
    // reader runs past the end.
    const char* const* features;
};

// Compared by its characters, not by its address, since the host has its own copy of the string.
constexpr const char* kPluginFactoryId = "clap.plugin-factory";

// Indexes run from 0 to the plug-in count less one, but create_plugin chooses by the descriptor's
// id string, not by index.
struct clap_plugin_factory {
    uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
    const clap_plugin_descriptor* (*get_plugin_descriptor)(const clap_plugin_factory* factory,
                                                           uint32_t index);
    const clap_plugin* (*create_plugin)(const clap_plugin_factory* factory, const clap_host* host,
                                        const char* plugin_id);
};

// --- Events ---------------------------------------------------------------

struct clap_event_header {
    // Lets a reader step over or copy an event whose type it does not know. It is 56 for a
    // parameter value and 20 for a gesture.
    uint32_t size; // of the whole event, header included
    // Counted from the block's first frame, so it stays below frames_count: 64 in a block of 512
    // takes effect from frame 64 on. A list is sorted by this field.
    uint32_t time; // frame inside the block
    // A type number has a meaning only within its space, so space_id is tested before type is used
    // to choose a cast.
    uint16_t space_id;
    uint16_t type;
    uint32_t flags;
};

constexpr uint16_t kCoreEventSpace = 0;
// The numbers are fixed by the ABI. The gap from 1 to 4 belongs to core events not declared here
// and must not be closed up.
enum : uint16_t {
    kEventNoteOn = 0,
    kEventParamValue = 5,
    kEventParamMod = 6,
    kEventParamGestureBegin = 7,
    kEventParamGestureEnd = 8,
    kEventTransport = 9,
    kEventMidi = 10,
};
enum : uint32_t { kEventIsLive = 1u << 0, kEventDontRecord = 1u << 1 };

// Reached by casting a header pointer once its space and type match, so header must stay the first
// member. param_id ends at 20 and the cookie starts at 24, with padding between.
struct clap_event_param_value {
    clap_event_header header;
    clap_id param_id;
    // The pointer the plug-in gave in clap_param_info, handed back to save a lookup. It may be
    // null, and then param_id is what finds the parameter.
    void* cookie;
    int32_t note_id; // -1 for all
    // As with note_id, -1 here and in channel and key matches all of them, so a change to the
    // whole parameter has -1 in each of these fields.
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
};

// Begin and end share this struct and differ only in header.type. The pair brackets the value
// events of one drag, so the host can treat them as a single edit.
struct clap_event_param_gesture {
    clap_event_header header;
    clap_id param_id;
};

// ctx belongs to whoever made the list, and each function gets the list itself back to find it.
// Valid indexes run from 0 to size less one.
struct clap_input_events {
    void* ctx;
    uint32_t (*size)(const clap_input_events* list);
    const clap_event_header* (*get)(const clap_input_events* list, uint32_t index);
};

struct clap_output_events {
    void* ctx;
    // False means the event was not taken, so a sender that must not lose an edit has to keep it
    // and offer it again.
    bool (*try_push)(const clap_output_events* list, const clap_event_header* event);
};

// --- Processing -------------------------------------------------------------

struct clap_audio_buffer {
    // data32 and data64 each point to channel_count channel pointers, and each channel holds
    // frames_count samples. The sample size in play decides which of the two is used.
    float** data32;
    double** data64;
    uint32_t channel_count;
    uint32_t latency;
    // One bit per channel, with bit 0 for channel 0: a mask of 3 says that both channels of a
    // stereo buffer hold one value for the whole block. It is a hint, and the samples are still
    // written.
    uint64_t constant_mask;
};

// Left incomplete, since the process record only points to it. Code can test that pointer for null
// but cannot read any field.
struct clap_event_transport;

// The arguments of one process call. frames_count at 8 is padded up to transport at 16, while the
// two bus counts share the 8 bytes from 40.
struct clap_process {
    int64_t steady_time;
    uint32_t frames_count;
    const clap_event_transport* transport;
    const clap_audio_buffer* audio_inputs;
    clap_audio_buffer* audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events* in_events;
    const clap_output_events* out_events;
};

using clap_process_status = int32_t;
// Zero is the error here, so a status left zeroed, or a false converted to it, reports failure.
// Normal processing has to return 1 explicitly.
enum : clap_process_status {
    kProcessError = 0,
    kProcessContinue = 1,
    kProcessContinueIfNotQuiet = 2,
    kProcessTail = 3,
    kProcessSleep = 4,
};

// --- The plug-in and the host -----------------------------------------------

struct clap_plugin {
    const clap_plugin_descriptor* desc;
    // Carries the instance: each function gets only the clap_plugin pointer and casts this field
    // back to its own object.
    void* plugin_data;
    // The calls nest: init, activate, start_processing, process, then stop_processing, deactivate
    // and destroy. Memory sized for max_frames in activate therefore lasts for each process call
    // up to deactivate.
    bool (*init)(const clap_plugin* plugin);
    void (*destroy)(const clap_plugin* plugin);
    bool (*activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames,
                     uint32_t max_frames);
    void (*deactivate)(const clap_plugin* plugin);
    bool (*start_processing)(const clap_plugin* plugin);
    void (*stop_processing)(const clap_plugin* plugin);
    void (*reset)(const clap_plugin* plugin);
    clap_process_status (*process)(const clap_plugin* plugin, const clap_process* process);
    // Null for an extension the plug-in lacks. Otherwise it points to the table that belongs to
    // the id, which must stay valid while the host uses the plug-in.
    const void* (*get_extension)(const clap_plugin* plugin, const char* id);
    void (*on_main_thread)(const clap_plugin* plugin);
};

struct clap_host {
    clap_version version;
    void* host_data;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version_text;
    const void* (*get_extension)(const clap_host* host, const char* extension_id);
    void (*request_restart)(const clap_host* host);
    void (*request_process)(const clap_host* host);
    // Asks the host for a later on_main_thread call, which is how another thread hands over work
    // that belongs on the main thread.
    void (*request_callback)(const clap_host* host);
};

// --- Extensions ---------------------------------------------------------------

constexpr const char* kExtAudioPorts = "clap.audio-ports";
constexpr const char* kPortStereo = "stereo";
enum : uint32_t {
    kAudioPortIsMain = 1u << 0,
    kAudioPortSupports64Bits = 1u << 1,
    kAudioPortPrefers64Bits = 1u << 2,
    kAudioPortRequiresCommonSampleSize = 1u << 3,
};

// The plug-in fills this in the caller's memory. name runs from 4 to 260, already a multiple of 4,
// so flags follows at once, while the port_type pointer is padded to 272.
struct clap_audio_port_info {
    clap_id id;
    char name[kNameSize];
    uint32_t flags;
    uint32_t channel_count;
    const char* port_type;
    // The port of the other direction that may share this one's buffer, or kInvalidId for none.
    // With a pair named, input and output can be the same memory, so a sample has to be read
    // before its place is written.
    clap_id in_place_pair;
};

struct clap_plugin_audio_ports {
    uint32_t (*count)(const clap_plugin* plugin, bool is_input);
    bool (*get)(const clap_plugin* plugin, uint32_t index, bool is_input,
                clap_audio_port_info* info);
};

constexpr const char* kExtParams = "clap.params";
// Bits to be combined: stepped, bypass and automatable give 1 + 16 + 32 = 49. The unused positions
// between them are taken in the standard, so these must not be renumbered.
enum : uint32_t {
    kParamIsStepped = 1u << 0,
    kParamIsPeriodic = 1u << 1,
    kParamIsHidden = 1u << 2,
    kParamIsReadonly = 1u << 3,
    kParamIsBypass = 1u << 4,
    kParamIsAutomatable = 1u << 5,
    kParamIsModulatable = 1u << 10,
    kParamRequiresProcess = 1u << 15,
    kParamIsEnum = 1u << 16,
};

// The plug-in fills this in the caller's memory: name from 16 to 272, module from 272 to 1296,
// then three doubles up to 1320.
struct clap_param_info {
    clap_id id;
    uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize];
    double min_value;
    double max_value;
    double default_value;
};

struct clap_plugin_params {
    uint32_t (*count)(const clap_plugin* plugin);
    bool (*get_info)(const clap_plugin* plugin, uint32_t param_index, clap_param_info* info);
    bool (*get_value)(const clap_plugin* plugin, clap_id param_id, double* value);
    // capacity counts the terminating null, so a text longer than capacity less one has to be cut
    // to fit.
    bool (*value_to_text)(const clap_plugin* plugin, clap_id param_id, double value, char* text,
                          uint32_t capacity);
    bool (*text_to_value)(const clap_plugin* plugin, clap_id param_id, const char* text,
                          double* value);
    // Brings parameter events in and out when no process call carries them, so both routes must
    // apply an event in the same way.
    void (*flush)(const clap_plugin* plugin, const clap_input_events* in,
                  const clap_output_events* out);
};

// Bits to be combined in one rescan call: changed values and changed text give 3.
enum : uint32_t {
    kParamRescanValues = 1u << 0,
    kParamRescanText = 1u << 1,
    kParamRescanInfo = 1u << 2,
    kParamRescanAll = 1u << 3,
};

struct clap_host_params {
    void (*rescan)(const clap_host* host, uint32_t flags);
    void (*clear)(const clap_host* host, clap_id param_id, uint32_t flags);
    void (*request_flush)(const clap_host* host);
};

// A read may give fewer bytes than asked for, so a loader repeats it, moving the buffer on by the
// returned count, until it has enough or gets 0 or less.
struct clap_istream {
    void* ctx;
    // Bytes read, 0 at the end, below 0 on an error.
    int64_t (*read)(const clap_istream* stream, void* buffer, uint64_t size);
};

// A write may take only a part: if 60 of 100 bytes are taken, the other 40 must be sent again from
// buffer + 60.
struct clap_ostream {
    void* ctx;
    // Bytes written, below 0 on an error.
    int64_t (*write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};

constexpr const char* kExtState = "clap.state";

struct clap_plugin_state {
    bool (*save)(const clap_plugin* plugin, const clap_ostream* stream);
    bool (*load)(const clap_plugin* plugin, const clap_istream* stream);
};

// Tells the host that the state differs from what it last saved, for changes the host did not make
// itself.
struct clap_host_state {
    void (*mark_dirty)(const clap_host* host);
};

// The latency and tail tables have the same shape, so only the id string tells them apart after an
// untyped get_extension.
constexpr const char* kExtLatency = "clap.latency";
struct clap_plugin_latency {
    uint32_t (*get)(const clap_plugin* plugin);
};

constexpr const char* kExtTail = "clap.tail";
struct clap_plugin_tail {
    uint32_t (*get)(const clap_plugin* plugin);
};

constexpr const char* kExtRender = "clap.render";
enum : int32_t { kRenderRealtime = 0, kRenderOffline = 1 };
struct clap_plugin_render {
    bool (*has_hard_realtime_requirement)(const clap_plugin* plugin);
    bool (*set)(const clap_plugin* plugin, int32_t mode);
};

constexpr const char* kExtThreadCheck = "clap.thread-check";
// Provided by the host, so a plug-in must check that it exists before relying on it.
struct clap_host_thread_check {
    bool (*is_main_thread)(const clap_host* host);
    bool (*is_audio_thread)(const clap_host* host);
};

constexpr const char* kExtGui = "clap.gui";
constexpr const char* kWindowApiWin32 = "win32";
constexpr const char* kWindowApiX11 = "x11";
constexpr const char* kWindowApiCocoa = "cocoa";
constexpr const char* kWindowApiWayland = "wayland";

// api names the union member that is set, so it is compared before the union is read.
// Gui::setParent does this.
struct clap_window {
    const char* api;
    union {
        void* cocoa;
        // unsigned long has 4 bytes on Windows x64 and 8 on 64-bit Linux, but the pointers beside
        // it keep the union at 8, so the struct is 16 bytes on both.
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
};

// A host goes through create, set_scale, get_size, set_parent and show, with destroy at the end.
// The order of the members is the ABI: set_parent has ten pointers before it, hence offset 80.
struct clap_plugin_gui {
    bool (*is_api_supported)(const clap_plugin* plugin, const char* api, bool is_floating);
    bool (*get_preferred_api)(const clap_plugin* plugin, const char** api, bool* is_floating);
    bool (*create)(const clap_plugin* plugin, const char* api, bool is_floating);
    void (*destroy)(const clap_plugin* plugin);
    bool (*set_scale)(const clap_plugin* plugin, double scale);
    bool (*get_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*can_resize)(const clap_plugin* plugin);
    bool (*get_resize_hints)(const clap_plugin* plugin, clap_gui_resize_hints* hints);
    bool (*adjust_size)(const clap_plugin* plugin, uint32_t* width, uint32_t* height);
    bool (*set_size)(const clap_plugin* plugin, uint32_t width, uint32_t height);
    bool (*set_parent)(const clap_plugin* plugin, const clap_window* window);
    bool (*set_transient)(const clap_plugin* plugin, const clap_window* window);
    void (*suggest_title)(const clap_plugin* plugin, const char* title);
    bool (*show)(const clap_plugin* plugin);
    bool (*hide)(const clap_plugin* plugin);
};

struct clap_host_gui {
    void (*resize_hints_changed)(const clap_host* host);
    bool (*request_resize)(const clap_host* host, uint32_t width, uint32_t height);
    bool (*request_show)(const clap_host* host);
    bool (*request_hide)(const clap_host* host);
    void (*closed)(const clap_host* host, bool was_destroyed);
};

constexpr const char* kExtPosixFdSupport = "clap.posix-fd-support";
// Bits to be combined: Gui registers for read and error, 1 | 4 = 5.
enum : uint32_t { kPosixFdRead = 1u << 0, kPosixFdWrite = 1u << 1, kPosixFdError = 1u << 2 };
struct clap_plugin_posix_fd_support {
    void (*on_fd)(const clap_plugin* plugin, int fd, uint32_t flags);
};
struct clap_host_posix_fd_support {
    bool (*register_fd)(const clap_host* host, int fd, uint32_t flags);
    bool (*modify_fd)(const clap_host* host, int fd, uint32_t flags);
    bool (*unregister_fd)(const clap_host* host, int fd);
};

constexpr const char* kExtTimerSupport = "clap.timer-support";
struct clap_plugin_timer_support {
    void (*on_timer)(const clap_plugin* plugin, clap_id timer_id);
};
// register_timer writes the new id through timer_id. The host passes that id to on_timer, and
// unregister_timer needs it again.
struct clap_host_timer_support {
    bool (*register_timer)(const clap_host* host, uint32_t period_ms, clap_id* timer_id);
    bool (*unregister_timer)(const clap_host* host, clap_id timer_id);
};

} // extern "C"

// The layout every 64-bit host shares (x86-64 System V and Windows x64).
static_assert(sizeof(clap_version) == 12);
// 12 bytes of version and 4 of padding put init at 16, then three 8-byte pointers end at 40.
static_assert(sizeof(clap_plugin_entry) == 40 && offsetof(clap_plugin_entry, init) == 16 &&
              offsetof(clap_plugin_entry, get_factory) == 32);
static_assert(sizeof(clap_plugin_descriptor) == 88 && offsetof(clap_plugin_descriptor, id) == 16 &&
              offsetof(clap_plugin_descriptor, version_text) == 64 &&
              offsetof(clap_plugin_descriptor, features) == 80);
// Three pointers make 24 bytes only when a pointer has 8, so a 32-bit build stops at these
// assertions.
static_assert(sizeof(clap_plugin_factory) == 24);
static_assert(sizeof(clap_event_header) == 16 && offsetof(clap_event_header, space_id) == 8 &&
              offsetof(clap_event_header, type) == 10 && offsetof(clap_event_header, flags) == 12);
// The checks on port_index and key also pin channel between them at 38. After key ends at 42,
// padding brings the double to 48.
static_assert(sizeof(clap_event_param_value) == 56 &&
              offsetof(clap_event_param_value, param_id) == 16 &&
              offsetof(clap_event_param_value, cookie) == 24 &&
              offsetof(clap_event_param_value, note_id) == 32 &&
              offsetof(clap_event_param_value, port_index) == 36 &&
              offsetof(clap_event_param_value, key) == 40 &&
              offsetof(clap_event_param_value, value) == 48);
static_assert(sizeof(clap_event_param_gesture) == 20);
static_assert(sizeof(clap_input_events) == 24 && sizeof(clap_output_events) == 16);
static_assert(sizeof(clap_audio_buffer) == 32 && offsetof(clap_audio_buffer, channel_count) == 16 &&
              offsetof(clap_audio_buffer, constant_mask) == 24);
// These offsets cover both sides of the padding after frames_count, so a field inserted or
// reordered stops the build instead of misreading the host's memory.
static_assert(sizeof(clap_process) == 64 && offsetof(clap_process, frames_count) == 8 &&
              offsetof(clap_process, audio_inputs) == 24 &&
              offsetof(clap_process, audio_inputs_count) == 40 &&
              offsetof(clap_process, in_events) == 48 && offsetof(clap_process, out_events) == 56);
static_assert(sizeof(clap_plugin) == 96 && offsetof(clap_plugin, init) == 16 &&
              offsetof(clap_plugin, process) == 72 && offsetof(clap_plugin, on_main_thread) == 88);
static_assert(sizeof(clap_host) == 88 && offsetof(clap_host, host_data) == 16 &&
              offsetof(clap_host, get_extension) == 56 &&
              offsetof(clap_host, request_callback) == 80);
// in_place_pair ends at 284, and the pointer's 8-byte alignment rounds the whole up to 288.
static_assert(sizeof(clap_audio_port_info) == 288 && offsetof(clap_audio_port_info, flags) == 260 &&
              offsetof(clap_audio_port_info, port_type) == 272 &&
              offsetof(clap_audio_port_info, in_place_pair) == 280);
static_assert(sizeof(clap_plugin_audio_ports) == 16);
static_assert(sizeof(clap_param_info) == 1320 && offsetof(clap_param_info, name) == 16 &&
              offsetof(clap_param_info, module) == 272 &&
              offsetof(clap_param_info, min_value) == 1296 &&
              offsetof(clap_param_info, default_value) == 1312);
static_assert(sizeof(clap_plugin_params) == 48 && sizeof(clap_host_params) == 24);
static_assert(sizeof(clap_istream) == 16 && sizeof(clap_ostream) == 16);
static_assert(sizeof(clap_plugin_state) == 16 && sizeof(clap_host_state) == 8);
static_assert(sizeof(clap_plugin_render) == 16 && sizeof(clap_host_thread_check) == 16);
static_assert(sizeof(clap_window) == 16 && offsetof(clap_window, x11) == 8);
static_assert(sizeof(clap_gui_resize_hints) == 12 &&
              offsetof(clap_gui_resize_hints, aspect_ratio_width) == 4);
// Checks one slot in the table and the last one, so a function added or dropped before them is
// caught.
static_assert(sizeof(clap_plugin_gui) == 120 && offsetof(clap_plugin_gui, set_parent) == 80 &&
              offsetof(clap_plugin_gui, hide) == 112);
static_assert(sizeof(clap_host_gui) == 40);
static_assert(sizeof(clap_host_posix_fd_support) == 24 && sizeof(clap_host_timer_support) == 16);

} // namespace clap
