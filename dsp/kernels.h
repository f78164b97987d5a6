// What the block logic (stereo.cpp) shares with its kernels, one file per
// instruction set (kernels_sse2.cpp, kernels_avx2.cpp). Internal to the
// library.
#pragma once

namespace processor_kernels {

// The longest pass, in frames: what waits on the stack between the two
// stages fits in a few kilobytes. The clipper takes passes of at most this.
constexpr int kPassFrames = 256;

struct Block {
    float* out0;
    float* out1;
    float a;    // the amount
    float gain; // kGainOffset + a
};

// The mono sums of n frames.
void monoSse2(const float* in0, const float* in1, float* m, int n);
void monoAvx2(const float* in0, const float* in1, float* m, int n);

// The vector stage: the clipper for frames first..first+n-1 of the block,
// from their mono sums and taps. The clipper inputs of the pass go to the
// stack first, one channel after the other. The AVX2 one needs AVX2 and FMA.
void finishSse2(const Block& b, const float* m, const float* tL, const float* tR, int first, int n);
void finishAvx2(const Block& b, const float* m, const float* tL, const float* tR, int first, int n);

// The frames from..n-1 that the vector loops leave over, one by one.
void finishTail(const Block& b, const float* m, const float* tL, const float* tR, int first,
                int from, int n);

} // namespace processor_kernels
