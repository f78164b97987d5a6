// The default floating-point mode of SSE, every exception masked, for the
// length of a host's call into an edition whose instances are their own; the
// caller's mode handed back as it came, flags and all. Set only when the
// caller's control bits differ: its flags alone change nothing an operation
// gives. What the call does with the host's values (a subnormal compared, a
// double narrowed) then raises nothing the host unmasked and sets no flag of
// its own.
#pragma once

#include <xmmintrin.h>

namespace thudmore {

class DefaultMode {
  public:
    DefaultMode() : mode_(_mm_getcsr()) {
        if ((mode_ & ~kFlags) != kDefault) {
            _mm_setcsr(kDefault);
        }
    }
    // Loaded back without first reading whether the call changed it: after a
    // short block that read costs more than the load it could save.
    ~DefaultMode() { _mm_setcsr(mode_); }
    DefaultMode(const DefaultMode&) = delete;
    DefaultMode& operator=(const DefaultMode&) = delete;

  private:
    static constexpr unsigned kDefault = 0x1F80;
    static constexpr unsigned kFlags = 0x3F;
    const unsigned mode_;
};

} // namespace thudmore
