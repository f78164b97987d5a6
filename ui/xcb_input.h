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
constexpr ui_input::KeyCode<uint32_t> kKeys[] = {
    {0xff52, ui_input::Key::up},       {0xff97, ui_input::Key::up},       // Up, KP_Up
    {0xff54, ui_input::Key::down},     {0xff99, ui_input::Key::down},     // Down
    {0xff51, ui_input::Key::left},     {0xff96, ui_input::Key::left},     // Left
    {0xff53, ui_input::Key::right},    {0xff98, ui_input::Key::right},    // Right
    {0xff55, ui_input::Key::pageUp},   {0xff9a, ui_input::Key::pageUp},   // Prior
    {0xff56, ui_input::Key::pageDown}, {0xff9b, ui_input::Key::pageDown}, // Next
    {0xff50, ui_input::Key::home},     {0xff95, ui_input::Key::home},     // Home
    {0xff57, ui_input::Key::end},      {0xff9c, ui_input::Key::end},      // End
};

inline bool keyOf(uint32_t keysym, ui_input::Key& key) {
    return ui_input::keyOf(kKeys, keysym, key);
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
