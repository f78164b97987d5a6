// exactTanh on every float bit pattern against the correctly rounded tanh:
// glibc's double tanh rounded to float, or MPFR where that double is too near
// a float rounding boundary to decide. Also checks that kExceptions holds
// exactly the arguments the fast path gets wrong, and prints them as table
// entries so the table can be regenerated after a change to the fast path.
// usage: tanh_exhaustive [--ulps]   (--ulps: also measure the fast path's
// double error against MPFR; slow)
#include "exact_tanh.h"
#include "float_bits.h"

#include <mpfr.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMagnitudes = uint64_t{1} << 31;
constexpr uint64_t kChunk = uint64_t{1} << 20;
// glibc documents its double tanh within 2 ulps; decide by it only well clear of that.
constexpr uint64_t kMarginUlps = 8;
constexpr size_t kShown = 10;
constexpr size_t kListed = 256; // fast path misses printed as table entries

struct Miss {
    uint32_t argument;
    uint32_t got;
    uint32_t want;
};

uint64_t bitsOfDouble(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

// Correctly rounded in one step: float's precision, exponent range and
// subnormals, so no double rounding.
uint32_t mpfrTanh(float x) {
    const mpfr_exp_t emin = mpfr_get_emin();
    const mpfr_exp_t emax = mpfr_get_emax();
    mpfr_set_emin(-148);
    mpfr_set_emax(128);
    mpfr_t v;
    mpfr_init2(v, 24);
    mpfr_set_flt(v, x, MPFR_RNDN);
    const int t = mpfr_tanh(v, v, MPFR_RNDN);
    mpfr_subnormalize(v, t, MPFR_RNDN);
    const float r = mpfr_get_flt(v, MPFR_RNDN);
    mpfr_clear(v);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    return bitsOf(r);
}

// Correctly rounded tanh of a non-negative float other than NaN, as bits.
uint32_t referenceTanh(float x, uint64_t& viaMpfr) {
    const uint64_t b = bitsOfDouble(std::tanh(static_cast<double>(x)));
    const uint64_t below = b > kMarginUlps ? b - kMarginUlps : 0;
    const uint32_t lo = bitsOf(static_cast<float>(doubleOf(below)));
    const uint32_t hi = bitsOf(static_cast<float>(doubleOf(b + kMarginUlps)));
    if (lo == hi) {
        return lo;
    }
    ++viaMpfr;
    return mpfrTanh(x);
}

// Error of the fast path's double, in ulps of that double.
double fastErrorUlps(float x) {
    const double d = exact_tanh_detail::tanhNear(x);
    mpfr_t e;
    mpfr_init2(e, 160);
    mpfr_set_flt(e, x, MPFR_RNDN);
    mpfr_tanh(e, e, MPFR_RNDN);
    mpfr_sub_d(e, e, d, MPFR_RNDN);
    const double err = std::fabs(mpfr_get_d(e, MPFR_RNDN));
    mpfr_clear(e);
    return err / std::ldexp(1.0, std::ilogb(d) - 52);
}

struct Tally {
    uint64_t checked = 0;
    uint64_t mismatches = 0;
    uint64_t viaMpfr = 0;
    uint64_t fastMisses = 0;
    std::vector<Miss> shown;
    std::vector<Miss> listed;
    double maxUlps = 0.0;
    uint32_t maxUlpsArgument = 0;

    void mismatch(uint32_t argument, uint32_t got, uint32_t want) {
        ++mismatches;
        if (shown.size() < kShown) {
            shown.push_back({argument, got, want});
        }
    }
};

void checkMagnitude(uint32_t m, bool measure, Tally& t) {
    const float x = floatOf(m);
    const uint32_t gotPos = bitsOf(exactTanh(x));
    const uint32_t gotNeg = bitsOf(exactTanh(-x));
    t.checked += 2;
    if (std::isnan(x)) {
        if (!std::isnan(floatOf(gotPos))) {
            t.mismatch(m, gotPos, 0x7fc00000u);
        }
        if (!std::isnan(floatOf(gotNeg))) {
            t.mismatch(m | 0x80000000u, gotNeg, 0xffc00000u);
        }
        return;
    }
    const uint32_t want = referenceTanh(x, t.viaMpfr);
    if (gotPos != want) {
        t.mismatch(m, gotPos, want);
    }
    if (gotNeg != (want | 0x80000000u)) { // tanh is odd, -0 included
        t.mismatch(m | 0x80000000u, gotNeg, want | 0x80000000u);
    }
    const uint32_t fast = exact_tanh_detail::fastMagnitude(m);
    if (fast != want && t.fastMisses++ < kListed) {
        t.listed.push_back({m, fast, want});
    }
    if (measure && m != 0 && m < 0x41200000u) {
        const double ulps = fastErrorUlps(x);
        if (ulps > t.maxUlps) {
            t.maxUlps = ulps;
            t.maxUlpsArgument = m;
        }
    }
}

void printMiss(const char* indent, const Miss& miss) {
    std::printf("%sx = 0x%08" PRIx32 " (%.9g): got 0x%08" PRIx32 " (%.9g), want 0x%08" PRIx32
                " (%.9g)\n",
                indent, miss.argument, floatOf(miss.argument), miss.got, floatOf(miss.got),
                miss.want, floatOf(miss.want));
}

bool byArgument(const Miss& a, const Miss& b) {
    return a.argument < b.argument;
}

} // namespace

int main(int argc, char** argv) {
    const bool measure = argc > 1 && std::strcmp(argv[1], "--ulps") == 0;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Tally> tallies(threads);
    std::atomic<uint64_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            Tally& t = tallies[i];
            for (uint64_t start; (start = next.fetch_add(kChunk)) < kMagnitudes;) {
                for (uint64_t m = start; m < start + kChunk; ++m) {
                    checkMagnitude(static_cast<uint32_t>(m), measure, t);
                }
            }
            mpfr_free_cache();
        });
    }
    for (std::thread& th : pool) {
        th.join();
    }

    Tally all;
    for (const Tally& t : tallies) {
        all.checked += t.checked;
        all.mismatches += t.mismatches;
        all.viaMpfr += t.viaMpfr;
        all.fastMisses += t.fastMisses;
        all.shown.insert(all.shown.end(), t.shown.begin(), t.shown.end());
        all.listed.insert(all.listed.end(), t.listed.begin(), t.listed.end());
        if (t.maxUlps > all.maxUlps) {
            all.maxUlps = t.maxUlps;
            all.maxUlpsArgument = t.maxUlpsArgument;
        }
    }
    std::sort(all.shown.begin(), all.shown.end(), byArgument);
    std::sort(all.listed.begin(), all.listed.end(), byArgument);

    std::printf("tanh_exhaustive: %" PRIu64 " inputs on %u threads, %" PRIu64
                " decided by MPFR, %" PRIu64 " mismatches\n",
                all.checked, threads, all.viaMpfr, all.mismatches);
    for (size_t i = 0; i < all.shown.size() && i < kShown; ++i) {
        printMiss("  ", all.shown[i]);
    }

    // The table must hold exactly the fast path's misses: a missing one is a
    // mismatch above, a stale one costs every call a compare for nothing.
    std::printf("fast path misses, the entries kExceptions needs: %" PRIu64 "\n", all.fastMisses);
    for (size_t i = 0; i < all.listed.size() && i < kListed; ++i) {
        const Miss& miss = all.listed[i];
        std::printf("    {0x%08" PRIx32 "u, 0x%08" PRIx32 "u}, // fast path 0x%08" PRIx32 "\n",
                    miss.argument, miss.want, miss.got);
    }
    uint64_t stale = 0;
    for (const exact_tanh_detail::Exception& ex : exact_tanh_detail::kExceptions) {
        uint64_t ignored = 0;
        if (exact_tanh_detail::fastMagnitude(ex.argument) ==
            referenceTanh(floatOf(ex.argument), ignored)) {
            ++stale;
            std::printf("stale table entry: 0x%08" PRIx32 "\n", ex.argument);
        }
    }
    if (measure) {
        std::printf("fast path double error: at most %.3f ulps, at x = 0x%08" PRIx32 " (%.9g)\n",
                    all.maxUlps, all.maxUlpsArgument, floatOf(all.maxUlpsArgument));
    }
    return all.mismatches == 0 && stale == 0 ? 0 : 1;
}
