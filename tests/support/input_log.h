// What the input checks (input_checks.h) speak of, apart from gtest for the
// hosts that include X11's headers first.
#pragma once

#include <cstdint>

namespace input_checks {

// What a host heard, in order: 'b'egin, 'p'erform, 'e'nd of a control.
struct Heard {
    char kind;
    uint32_t id;
    double value;
};

// The keys the checks press.
enum class Key { up, down, home, end, pageDown };

} // namespace input_checks
