// A CLAP host's side for the tests: a host record whose extensions count what
// the plug-in asks of them, event lists, and streams that deliver or take
// bytes in short pieces or fail. Header-only, for the checker, the window
// host and the fuzzers.
#pragma once

#include "clap.h"

#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

namespace clap_host_side {

using namespace clap;

// The object a plug-in gets as its host. host_data points back here and the callbacks come back
// through of(), so the function tables in extension() can be shared by all TestHosts while the
// counts and lists stay per host. It must outlive a plug-in created with it.
struct TestHost {
    clap_host host{};
    // Thread check: the main and audio threads as the host sees them; with
    // `checkThreads` off the host offers no thread check.
    bool checkThreads = true;
    // Both ids start as the thread that builds the host, so both checks answer true there. A test
    // that processes on another thread has to set audioThread to that thread's id first.
    std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id audioThread = std::this_thread::get_id();
    // Counted as the plug-in asks.
    std::atomic<int> rescans{0};
    // The flags of all rescans so far, ORed together: a rescan with 1 and then one with 4 leave 5
    // here and 2 in rescans.
    std::atomic<uint32_t> rescanFlags{0};
    std::atomic<int> flushRequests{0};
    std::atomic<int> resizeRequests{0};
    std::atomic<int> callbacks{0};
    // The window's support: descriptors and timers registered and live.
    bool offerFds = true;
    // The offers are read whenever the plug-in asks for the extension, so a test has to clear them
    // before it asks.
    bool offerTimers = true;
    // Live descriptors only; one registered twice stands here twice. Unlike the counters the lists
    // are not atomic, so registration and serveFds belong on one thread.
    std::vector<int> fds;
    struct Timer {
        clap_id id;
        uint32_t period;
    };
    std::vector<Timer> timers;
    // Ids count up and are not reused: the first timer is 7 and the next 8, even if 7 was
    // unregistered in between.
    clap_id nextTimer = 7;
    // Totals that unregistering does not lower. Register, unregister, register leaves 2 here and
    // one entry in fds, so a test can tell a renewed registration from a kept one.
    int fdRegistrations = 0;
    int timerRegistrations = 0;

    TestHost() {
        host.version = kVersion;
        host.host_data = this;
        host.name = "Thudmore tests";
        host.vendor = "Orvelle";
        host.url = "";
        host.version_text = "1";
        host.get_extension = extension;
        // Requests to restart or process do nothing and are not counted, but the pointers must be
        // set, as a plug-in may call them.
        host.request_restart = [](const clap_host*) {};
        host.request_process = [](const clap_host*) {};
        host.request_callback = [](const clap_host* h) { ++of(h).callbacks; };
    }
    // A copy's host_data would still point at the original, and its callbacks would count there.
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    static TestHost& of(const clap_host* h) { return *static_cast<TestHost*>(h->host_data); }

#ifndef _WIN32
    // Waits up to `ms` for the registered descriptors, and hands `plugin`
    // those that are ready, as a host's loop does.
    void serveFds(const clap_plugin* plugin, int ms) {
        // May be null if the plug-in lacks the extension; the wait below still happens, but
        // nothing is delivered.
        const auto* fd = static_cast<const clap_plugin_posix_fd_support*>(
            plugin->get_extension(plugin, kExtPosixFdSupport));
        // A list of its own, because on_fd may register or unregister descriptors, which changes
        // fds and would invalidate an iterator over it.
        std::vector<pollfd> ready;
        for (int f : fds) {
            ready.push_back({f, POLLIN, 0});
        }
        // The result is not needed: on a timeout or an error revents keeps the 0 set above, and
        // the loop below delivers nothing. A negative `ms` waits without limit.
        poll(ready.data(), ready.size(), ms);
        for (const pollfd& p : ready) {
            // A hang-up or error counts too, since poll reports those without being asked; the
            // plug-in hears of them as a read.
            if (p.revents != 0 && fd != nullptr) {
                fd->on_fd(plugin, p.fd, kPosixFdRead);
            }
        }
    }
#endif

    static const void* extension(const clap_host* h, const char* name) {
        // The tables are static, so a pointer the plug-in keeps stays good after this call. Their
        // lambdas capture nothing, as plain function pointers require, and find their host from
        // the argument.
        static const clap_host_thread_check threads = {
            [](const clap_host* x) { return std::this_thread::get_id() == of(x).mainThread; },
            [](const clap_host* x) { return std::this_thread::get_id() == of(x).audioThread; }};
        static const clap_host_params params = {[](const clap_host* x, uint32_t flags) {
                                                    ++of(x).rescans;
                                                    of(x).rescanFlags |= flags;
                                                },
                                                [](const clap_host*, clap_id, uint32_t) {},
                                                [](const clap_host* x) { ++of(x).flushRequests; }};
        static const clap_host_state state = {[](const clap_host*) {}};
        // A resize is counted and granted, though no window changes here; requests to show or hide
        // are refused.
        static const clap_host_gui gui = {[](const clap_host*) {},
                                          [](const clap_host* x, uint32_t, uint32_t) {
                                              ++of(x).resizeRequests;
                                              return true;
                                          },
                                          [](const clap_host*) { return false; },
                                          [](const clap_host*) { return false; },
                                          [](const clap_host*, bool) {}};
        static const clap_host_posix_fd_support fds = {
            [](const clap_host* x, int fd, uint32_t) {
                of(x).fds.push_back(fd);
                ++of(x).fdRegistrations;
                return true;
            },
            [](const clap_host*, int, uint32_t) { return true; },
            [](const clap_host* x, int fd) {
                auto& v = of(x).fds;
                // Removes the first match only and returns at once, as the erase invalidates the
                // iterator. A descriptor that is not registered gives false.
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (*it == fd) {
                        v.erase(it);
                        return true;
                    }
                }
                return false;
            }};
        static const clap_host_timer_support timers = {
            [](const clap_host* x, uint32_t period, clap_id* id) {
                TestHost& t = of(x);
                *id = t.nextTimer++;
                // Only recorded: the host fires no timer itself, so a test that wants ticks has to
                // deliver them, using the id kept here.
                t.timers.push_back({*id, period});
                ++t.timerRegistrations;
                return true;
            },
            [](const clap_host* x, clap_id id) {
                auto& v = of(x).timers;
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (it->id == id) {
                        v.erase(it);
                        return true;
                    }
                }
                return false;
            }};
        const TestHost& t = of(h);
        if (name == nullptr) {
            return nullptr;
        }
        if (std::strcmp(name, kExtThreadCheck) == 0) {
            return t.checkThreads ? &threads : nullptr;
        }
        if (std::strcmp(name, kExtParams) == 0) {
            return &params;
        }
        if (std::strcmp(name, kExtState) == 0) {
            return &state;
        }
        if (std::strcmp(name, kExtGui) == 0) {
            return &gui;
        }
        if (std::strcmp(name, kExtPosixFdSupport) == 0) {
            return t.offerFds ? &fds : nullptr;
        }
        if (std::strcmp(name, kExtTimerSupport) == 0) {
            return t.offerTimers ? &timers : nullptr;
        }
        return nullptr;
    }
};

// A block's input events, in the order given.
struct InEvents {
    // The plug-in sees `order` through this list, while `events` owns the values that add() makes.
    // Keeping them apart lets a test put nulls or events of its own into `order`.
    clap_input_events list{};
    std::deque<clap_event_param_value> events;   // stays where it is as it grows
    std::vector<const clap_event_header*> order; // may hold nulls and foreign events

    InEvents() {
        list.ctx = this;
        list.size = [](const clap_input_events* l) {
            return static_cast<uint32_t>(static_cast<const InEvents*>(l->ctx)->order.size());
        };
        list.get = [](const clap_input_events* l, uint32_t i) -> const clap_event_header* {
            const auto* self = static_cast<const InEvents*>(l->ctx);
            // An index past the end gives null instead of reading outside the vector.
            return i < self->order.size() ? self->order[i] : nullptr;
        };
    }
    // ctx and the pointers in `order` would still lead into the original.
    InEvents(const InEvents&) = delete;
    InEvents& operator=(const InEvents&) = delete;

    static clap_event_param_value value(uint32_t time, clap_id id, double v) {
        clap_event_param_value e{};
        e.header = {sizeof e, time, kCoreEventSpace, kEventParamValue, 0};
        e.param_id = id;
        // In CLAP -1 is the wildcard, so the value is meant for the parameter as a whole, not for
        // one note, port, channel or key.
        e.note_id = -1;
        e.port_index = e.channel = e.key = -1;
        e.value = v;
        return e;
    }
    // Appends without sorting, so times out of order reach the plug-in that way. Growing a deque
    // at its end leaves its elements in place, which keeps the earlier pointers valid.
    InEvents& add(uint32_t time, clap_id id, double v) {
        events.push_back(value(time, id, v));
        order.push_back(&events.back().header);
        return *this;
    }
};

// What the plug-in sends out, with room for `room` events at most.
struct OutEvents {
    clap_output_events list{};
    // A copy of the fields tests look at, since the event itself need not outlive the call to
    // try_push.
    struct Sent {
        uint16_t type;
        clap_id id;
        double value;
        uint32_t flags;
    };
    std::vector<Sent> sent;
    size_t room = 1 << 20;

    OutEvents() {
        list.ctx = this;
        list.try_push = [](const clap_output_events* l, const clap_event_header* e) {
            auto* self = static_cast<OutEvents*>(l->ctx);
            // A full list refuses the event and stores nothing; room = 0 refuses them all.
            if (self->sent.size() >= self->room || e == nullptr) {
                return false;
            }
            Sent s{e->type, 0, 0.0, e->flags};
            // The size is checked before the cast, so a short event is not read past its end.
            // Other events long enough for a gesture have their id read as one; the rest keep id
            // 0.
            if (e->type == kEventParamValue && e->size >= sizeof(clap_event_param_value)) {
                const auto* v = reinterpret_cast<const clap_event_param_value*>(e);
                s.id = v->param_id;
                s.value = v->value;
            } else if (e->size >= sizeof(clap_event_param_gesture)) {
                s.id = reinterpret_cast<const clap_event_param_gesture*>(e)->param_id;
            }
            self->sent.push_back(s);
            return true;
        };
    }
    OutEvents(const OutEvents&) = delete;
    OutEvents& operator=(const OutEvents&) = delete;
};

// Bytes in, `piece` at a time; `failAt` bytes in, a read fails.
struct InStream {
    clap_istream stream{};
    std::vector<unsigned char> bytes;
    size_t at = 0;
    size_t piece = SIZE_MAX;
    size_t failAt = SIZE_MAX;

    explicit InStream(std::vector<unsigned char> b) : bytes(std::move(b)) {
        stream.ctx = this;
        stream.read = [](const clap_istream* s, void* buffer, uint64_t size) -> int64_t {
            auto* self = static_cast<InStream*>(s->ctx);
            // Tested only before a read, so one that starts earlier runs to its end. With failAt
            // 10 and piece 8, reads at 0 and 8 succeed and the one at 16 fails.
            if (self->at >= self->failAt) {
                return -1;
            }
            // At the end of the bytes this comes to 0, which tells the plug-in the stream is over;
            // only a failure is negative.
            size_t n = static_cast<size_t>(std::min<uint64_t>(size, self->bytes.size() - self->at));
            n = std::min(n, self->piece);
            if (n > 0) {
                std::memcpy(buffer, self->bytes.data() + self->at, n);
            }
            self->at += n;
            return static_cast<int64_t>(n);
        };
    }
};

// Bytes out, `piece` at a time; past `failAt` bytes, a write fails.
struct OutStream {
    clap_ostream stream{};
    std::vector<unsigned char> bytes;
    size_t piece = SIZE_MAX;
    size_t failAt = SIZE_MAX;

    OutStream() {
        stream.ctx = this;
        stream.write = [](const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t {
            auto* self = static_cast<OutStream*>(s->ctx);
            // As for reading, a write that starts below the limit is taken whole: failAt 10 and
            // piece 8 give 16 bytes, then -1.
            if (self->bytes.size() >= self->failAt) {
                return -1;
            }
            // May take less than offered and returns what it took, so the caller has to write the
            // rest itself.
            const size_t n = static_cast<size_t>(std::min<uint64_t>(size, self->piece));
            const auto* p = static_cast<const unsigned char*>(buffer);
            self->bytes.insert(self->bytes.end(), p, p + n);
            return static_cast<int64_t>(n);
        };
    }
};

} // namespace clap_host_side
