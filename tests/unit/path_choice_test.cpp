// The path the module chooses, against what the processor reports through
// cpuid itself: AVX2 where it has AVX2 and FMA and the system saves the YMM
// registers, SSE2 otherwise. A wrong choice changes no bit, only the speed,
// so nothing else would notice it. A program of its own: the choice is made
// once per module, before anything else picks a path.
#include "processor.h"

#include <gtest/gtest.h>

#include <cpuid.h>

#include <cstdint>
#include <ostream>

void PrintTo(ProcessorPath path, std::ostream* os) {
    *os << (path == ProcessorPath::avx2 ? "avx2" : "sse2");
}

namespace {

bool processorHasAvx2AndFma() {
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    const bool fma = (ecx & bit_FMA) != 0;
    const bool osSavesYmm = (ecx & bit_OSXSAVE) != 0 && (ecx & bit_AVX) != 0;
    if (!fma || !osSavesYmm) {
        return false;
    }
    uint32_t xcr0Low = 0;
    uint32_t xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0x6) != 0x6) { // XMM and YMM state
        return false;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & bit_AVX2) != 0;
}

TEST(PathChoice, Avx2WhereTheProcessorHasAvx2AndFmaElseSse2) {
    const bool avx2 = processorHasAvx2AndFma();
    EXPECT_TRUE(processorPathSupported(ProcessorPath::sse2));
    EXPECT_EQ(processorPathSupported(ProcessorPath::avx2), avx2);
    chooseProcessorPath();
    EXPECT_EQ(processorPath(), avx2 ? ProcessorPath::avx2 : ProcessorPath::sse2);

    // A path chosen by hand stands: the module chooses once.
    ASSERT_TRUE(setProcessorPath(ProcessorPath::sse2));
    chooseProcessorPath();
    EXPECT_EQ(processorPath(), ProcessorPath::sse2);
    EXPECT_EQ(setProcessorPath(ProcessorPath::avx2), avx2);
    EXPECT_EQ(processorPath(), avx2 ? ProcessorPath::avx2 : ProcessorPath::sse2);
}

} // namespace
