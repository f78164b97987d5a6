// The X11 events of the per-instance windows' input rules (input.h), for the
// Linux windows on XCB: the wheel's buttons, Shift, and the keys by their
// keysyms, read from the server's keyboard mapping (the core protocol's, so
// no keyboard library is needed).
#pragma once

#include "input.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace xcb_input {

constexpr uint8_t kWheelUp = 4;
constexpr uint8_t kWheelDown = 5;

inline bool shift(uint16_t state) {
    return (state & XCB_MOD_MASK_SHIFT) != 0;
}

// The keysyms of the keys the windows take, the keypad's too.
inline bool keyOf(uint32_t keysym, ui_input::Key& key) {
    using ui_input::Key;
    switch (keysym) {
    case 0xff52: // Up
    case 0xff97: // KP_Up
        key = Key::up;
        return true;
    case 0xff54: // Down
    case 0xff99:
        key = Key::down;
        return true;
    case 0xff51: // Left
    case 0xff96:
        key = Key::left;
        return true;
    case 0xff53: // Right
    case 0xff98:
        key = Key::right;
        return true;
    case 0xff55: // Prior (Page Up)
    case 0xff9a:
        key = Key::pageUp;
        return true;
    case 0xff56: // Next (Page Down)
    case 0xff9b:
        key = Key::pageDown;
        return true;
    case 0xff50: // Home
    case 0xff95:
        key = Key::home;
        return true;
    case 0xff57: // End
    case 0xff9c:
        key = Key::end;
        return true;
    default:
        return false;
    }
}

// The server's keyboard mapping, asked for when the window opens and again
// when the server says it changed.
class Keymap {
  public:
    Keymap() = default;
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;
    ~Keymap() { std::free(reply_); }

    void load(xcb_connection_t* c) {
        const xcb_setup_t* setup = xcb_get_setup(c);
        std::free(reply_);
        reply_ = xcb_get_keyboard_mapping_reply(
            c,
            xcb_get_keyboard_mapping(
                c, setup->min_keycode,
                static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
            nullptr);
        min_ = setup->min_keycode;
    }

    // The keysym of a keycode, unshifted: arrows and Home read the same either way.
    uint32_t keysym(uint8_t keycode) const {
        if (reply_ == nullptr || keycode < min_) {
            return 0;
        }
        const int per = reply_->keysyms_per_keycode;
        const int index = (keycode - min_) * per;
        if (per == 0 || index >= xcb_get_keyboard_mapping_keysyms_length(reply_)) {
            return 0;
        }
        return xcb_get_keyboard_mapping_keysyms(reply_)[index];
    }

  private:
    xcb_get_keyboard_mapping_reply_t* reply_ = nullptr;
    uint8_t min_ = 0;
};

} // namespace xcb_input
