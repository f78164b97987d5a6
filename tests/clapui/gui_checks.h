// The checks both platforms' CLAP window tests make, on a window of the
// platform's own test (`Shown`: set, captureWhen, pressAt, moveTo, sweepTo,
// release, value, flushed and its host): the picture at the amounts a host
// can set, and a drag and a click held at once and sent to the host as
// gestures, however many of them a host leaves unsent.
#pragma once

#include "clap_host.h"
#include "editor_picture.h"
#include "knob.h"

#include <gtest/gtest.h>

#include <vector>

namespace clap_gui_checks {

using namespace clap;
using clap_host_side::OutEvents;

// One instance as both platforms' tests hold it: made through `factory`, its
// window opened on a parent the platform's test makes, the host's timers
// fired as they fall due.
struct Instance {
    explicit Instance(const clap_plugin_factory* factory) {
        plugin = factory->create_plugin(factory, &host.host, "orvelle.thudmore");
        if (plugin != nullptr && plugin->init(plugin)) {
            gui = static_cast<const clap_plugin_gui*>(plugin->get_extension(plugin, kExtGui));
            params =
                static_cast<const clap_plugin_params*>(plugin->get_extension(plugin, kExtParams));
            timer = static_cast<const clap_plugin_timer_support*>(
                plugin->get_extension(plugin, kExtTimerSupport));
        }
    }
    ~Instance() {
        if (plugin != nullptr) {
            plugin->destroy(plugin);
        }
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // create, set_scale (unless 0), set_parent, show: true if the window is up.
    bool openOn(const clap_window& parent, double scale) {
        if (!gui->create(plugin, parent.api, false)) {
            return false;
        }
        if (scale != 0.0 && !gui->set_scale(plugin, scale)) {
            return false;
        }
        return gui->set_parent(plugin, &parent) && gui->show(plugin);
    }
    void close() { gui->destroy(plugin); }

    void fireTimers(uint64_t nowMs) {
        const std::vector<clap_host_side::TestHost::Timer> timers = host.timers;
        for (const auto& t : timers) {
            if (nowMs >= lastTimer + t.period) {
                timer->on_timer(plugin, t.id);
                lastTimer = nowMs;
            }
        }
    }

    // What the window's edits sent the host, through the flush it asked for.
    std::vector<OutEvents::Sent> flushed() {
        OutEvents out;
        params->flush(plugin, nullptr, &out.list);
        return out.sent;
    }
    double value(clap_id id) {
        double v = -1.0;
        params->get_value(plugin, id, &v);
        return v;
    }
    // A value as the host's automation sets it, through a flush; what the
    // window had sent by then is kept in `unsent`.
    void set(clap_id id, double v) {
        clap_host_side::InEvents in;
        in.add(0, id, v);
        OutEvents out;
        params->flush(plugin, &in.list, &out.list);
        unsent.insert(unsent.end(), out.sent.begin(), out.sent.end());
    }

    clap_host_side::TestHost host;
    const clap_plugin* plugin = nullptr;
    const clap_plugin_gui* gui = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_timer_support* timer = nullptr;
    uint64_t lastTimer = 0;
    std::vector<OutEvents::Sent> unsent;
};

// Begin, values, end for one parameter, each value inside the gesture.
inline bool oneGesture(const std::vector<OutEvents::Sent>& sent, clap_id id) {
    if (sent.size() < 3 || sent.front().type != kEventParamGestureBegin ||
        sent.back().type != kEventParamGestureEnd) {
        return false;
    }
    for (size_t i = 0; i < sent.size(); ++i) {
        const bool inside = i > 0 && i + 1 < sent.size();
        if (sent[i].id != id || (inside && sent[i].type != kEventParamValue)) {
            return false;
        }
    }
    return true;
}

// The pointer ends of the amounts the host sets, power on and off (the knob
// dimmed), drawn from the host's timer; the text under the knob is the one
// value_to_text gives the host for the amount.
template <typename Shown> void expectPicturesAtAmountsAndPower(Shown& s) {
    struct Case {
        double set;
        PointerCase drawn;
        const char* text;
    };
    const Case cases[] = {{0.0, kPointerEnds[0], "0"},   {0.25, kPointerEnds[1], "0.25"},
                          {0.5, kPointerEnds[2], "0.5"}, {0.75, kPointerEnds[3], "0.75"},
                          {1.0, kPointerEnds[4], "1"},   {1.5, kPointerEnds[4], "1"},
                          {-0.5, kPointerEnds[0], "0"},  {0.62, {0.62f, 242, 226}, "0.62"}};
    Image on, off;
    std::vector<ValuePicture> values;
    for (bool power : {true, false}) {
        s.set(1, power ? 1.0 : 0.0);
        s.captureWhen(150, 325, power ? kButtonOn : kButtonOff);
        const uint32_t pointer = power ? kPointer : kPointerDimmed;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "amount " << c.set << " power " << power);
            s.set(0, c.set);
            const Image image = s.captureWhen(c.drawn.endX, c.drawn.endY, pointer);
            ASSERT_EQ(image.width, 414);
            ASSERT_EQ(image.height, 405);
            expectRingAndFace(image, power ? kRing : kRingDimmed);
            expectPointerLine(image, c.drawn, pointer);
            expectButton(image, power ? kButtonOn : kButtonOff);
            expectInstanceTexts(image);
            if (power) {
                values.push_back({c.text, image});
                char text[64] = {};
                EXPECT_TRUE(s.params->value_to_text(s.plugin, 0, s.value(0), text, sizeof text));
                EXPECT_STREQ(text, c.text);
            }
            (power ? on : off) = image;
        }
    }
    expectButtonLabels(on, off);
    expectValueTexts(values);
}

// `clicks` (odd) clicks on the button from power on, unsent until a flush:
// one gesture, to off, held in the instance.
template <typename Shown> void expectClicksSentAsOneGesture(Shown& s, int clicks) {
    for (int click = 0; click < clicks; ++click) {
        s.pressAt(200, 340);
        s.release();
    }
    const std::vector<OutEvents::Sent> sent = s.flushed();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(oneGesture(sent, 1));
    EXPECT_EQ(sent[1].value, 0.0);
    EXPECT_EQ(s.value(1), 0.0);
}

// A drag holds in the instance at once (the knob moves with no echo from the
// host) and reaches the host as gesture begin, values, gesture end, through
// a flush it is asked for; a click on the button is a gesture of its own.
// The window starts at 0.5, power on.
template <typename Shown> void expectEditsHeldAndSent(Shown& s) {
    s.pressAt(200, 260);
    for (int y = 255; y >= 220; y -= 5) {
        s.moveTo(200, y);
    }
    const double dragged = double(knob::draggedFrom(0.5f, 40));
    EXPECT_EQ(s.value(0), dragged);
    const knob::PointerEnd end = knob::pointerEnd(float(dragged));
    expectPointerLine(s.captureWhen(end.x, end.y, kPointer), {float(dragged), end.x, end.y});
    s.release();
    EXPECT_GT(s.host.flushRequests.load(), 0);
    std::vector<OutEvents::Sent> sent = s.flushed();
    EXPECT_TRUE(oneGesture(sent, 0));
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[sent.size() - 2].value, dragged);
    EXPECT_TRUE(s.flushed().empty()); // sent once

    expectClicksSentAsOneGesture(s, 1);
    s.captureWhen(150, 325, kButtonOff);
}

// A host that neither processes nor flushes for a long gesture: far more
// values than a block could carry fold into the last, and what goes out when
// it flushes at last is one whole gesture ending on the user's value. A
// gesture begun before the last one went out continues it; a flush in the
// middle of a drag takes what has come, and the rest follows.
// The window starts at 0.5, power on.
template <typename Shown> void expectLongGestureFolded(Shown& s) {
    s.pressAt(200, 260);
    for (int sweep = 0; sweep < 6; ++sweep) { // 600 values, each new
        for (int i = 1; i <= 100; ++i) {
            s.sweepTo(200, sweep % 2 == 0 ? 260 - i : 160 + i);
        }
    }
    s.moveTo(200, 230);
    s.release();
    const double dragged = double(knob::draggedFrom(0.5f, 30));
    EXPECT_EQ(s.value(0), dragged);
    std::vector<OutEvents::Sent> sent = s.flushed();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(oneGesture(sent, 0));
    EXPECT_EQ(sent[1].value, dragged);

    expectClicksSentAsOneGesture(s, 3); // off, on, off

    s.pressAt(200, 260);
    s.moveTo(200, 250);
    sent = s.flushed();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, kEventParamGestureBegin);
    EXPECT_EQ(sent[1].type, kEventParamValue);
    EXPECT_EQ(sent[1].value, double(knob::draggedFrom(float(dragged), 10)));
    s.moveTo(200, 240);
    s.release();
    sent = s.flushed();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].type, kEventParamValue);
    EXPECT_EQ(sent[0].value, double(knob::draggedFrom(float(dragged), 20)));
    EXPECT_EQ(sent[1].type, kEventParamGestureEnd);
}

} // namespace clap_gui_checks
