// Who the effect is and what it does, as the editions tell their hosts: one
// text each, so that every format's listing says the same.
#pragma once

namespace thudmore {

constexpr const char* kProductName = "Thudmore";
constexpr const char* kVendorName = "Orvelle";
// What a host shows in a list, and beside the name.
constexpr const char* kShortDescription = "Stereo thickener";
// What a host shows as the plug-in's description; its last sentence says how
// to report a problem.
constexpr const char* kDescription =
    "A stereo thickener: the mono sum and one very short echo of it on each side, longer on the "
    "right, into a soft clipper. To report a problem, tell Orvelle, its maker, which version and "
    "host you use and what happened.";

} // namespace thudmore
