// The reference model's tanh: the exact tanh of a float rounded to the nearest
// float, worked out on its own rather than taken from the plug-in. The C
// library's double tanh decides it wherever that double lies clear of a
// rounding boundary between two floats; near one, double-double arithmetic (a
// value held as the unevaluated sum of two doubles, about 100 bits) built from
// plain double operations does. tanh_digest checks it on every float, on
// each build, against the digest of the correctly rounded results.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace reference {

namespace dd {

struct Double2 {
    double hi;
    double lo;
};

constexpr Double2 quickTwoSum(double a, double b) { // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

constexpr Double2 twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Dekker's exact product: each factor split into halves of 26 bits.
constexpr Double2 twoProduct(double a, double b) {
    constexpr double kSplit = 134217729.0; // 2^27 + 1
    const double ta = kSplit * a;
    const double aHi = ta - (ta - a);
    const double aLo = a - aHi;
    const double tb = kSplit * b;
    const double bHi = tb - (tb - b);
    const double bLo = b - bHi;
    const double p = a * b;
    return {p, (((aHi * bHi - p) + aHi * bLo) + aLo * bHi) + aLo * bLo};
}

constexpr Double2 add(Double2 a, Double2 b) {
    Double2 s = twoSum(a.hi, b.hi);
    const Double2 t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}

constexpr Double2 multiply(Double2 a, Double2 b) {
    const Double2 p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

constexpr Double2 divide(Double2 a, Double2 b) {
    const double q1 = a.hi / b.hi;
    Double2 r = add(a, multiply(b, {-q1, 0.0}));
    const double q2 = r.hi / b.hi;
    r = add(r, multiply(b, {-q2, 0.0}));
    const double q3 = r.hi / b.hi;
    return add(quickTwoSum(q1, q2), {q3, 0.0});
}

// expm1(t) = t (1 + t/2! + t^2/3! + ...): 14 terms leave an error below
// 2^-110 of the result for t <= 1/32.
constexpr int kTerms = 14;
constexpr std::array<Double2, kTerms + 1> inverseFactorials() {
    std::array<Double2, kTerms + 1> c{};
    c[0] = {1.0, 0.0};
    for (int n = 1; n <= kTerms; ++n) {
        c[n] = divide(c[n - 1], {static_cast<double>(n), 0.0});
    }
    return c;
}
inline constexpr std::array<Double2, kTerms + 1> kInverseFactorials = inverseFactorials();

// expm1(t) for 0 <= t <= 20: halved until the series converges fast, then
// doubled back with expm1(2u) = expm1(u) (expm1(u) + 2), each doubling at
// most doubling the relative error.
inline Double2 expm1(double t) {
    int halvings = 0;
    while (t > 1.0 / 32.0) {
        t *= 0.5;
        ++halvings;
    }
    Double2 p = kInverseFactorials[kTerms];
    for (int n = kTerms - 1; n >= 1; --n) {
        p = add(multiply(p, {t, 0.0}), kInverseFactorials[n]);
    }
    Double2 e = multiply(p, {t, 0.0});
    for (int i = 0; i < halvings; ++i) {
        e = multiply(e, add(e, {2.0, 0.0}));
    }
    return e;
}

// The float nearest to v. Rounding v.hi alone goes wrong only when v.hi lies
// exactly halfway between two floats; then v.lo says which side v is on.
inline float nearestFloat(Double2 v) {
    const float f = static_cast<float>(v.hi);
    if (static_cast<double>(f) == v.hi) {
        return f;
    }
    const float other = std::nextafter(f, v.hi > static_cast<double>(f) ? 2.0f : -2.0f);
    const double half = 0.5 * (static_cast<double>(f) + static_cast<double>(other));
    if (v.hi != half) {
        return f;
    }
    return (v.lo > 0.0) == (static_cast<double>(other) > half) ? other : f;
}

// tanh(ax) for 0 <= ax < 10.
inline Double2 tanh(double ax) {
    const Double2 e = expm1(ax + ax);
    return divide(e, add(e, {2.0, 0.0}));
}

} // namespace dd

// The float every double within this many ulps of the C library's tanh rounds
// to is the answer: C libraries keep their double tanh within a few ulps.
constexpr uint64_t kLibraryMarginUlps = uint64_t{1} << 16;

// The library's double tanh rounded to float, or 0 (never a tanh of a
// non-zero float) where it lies too near a rounding boundary to tell.
inline float roundedLibraryTanh(double ax) {
    const double d = std::tanh(ax);
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    if (b <= kLibraryMarginUlps) {
        return 0.0f;
    }
    const uint64_t bounds[2] = {b - kLibraryMarginUlps, b + kLibraryMarginUlps};
    float rounded[2];
    for (int i = 0; i < 2; ++i) {
        double v;
        std::memcpy(&v, &bounds[i], sizeof v);
        rounded[i] = static_cast<float>(v);
    }
    return rounded[0] == rounded[1] ? rounded[0] : 0.0f;
}

inline float tanh(float x) {
    if (std::isnan(x)) {
        return x + x;
    }
    const double ax = std::fabs(static_cast<double>(x));
    // 1 - tanh(10) is below 2^-27, well inside the half step below 1.
    float magnitude = ax == 0.0 ? 0.0f : 1.0f;
    if (ax != 0.0 && ax < 10.0) {
        magnitude = roundedLibraryTanh(ax);
        if (magnitude == 0.0f) {
            magnitude = dd::nearestFloat(dd::tanh(ax));
        }
    }
    return std::signbit(x) ? -magnitude : magnitude;
}

} // namespace reference
