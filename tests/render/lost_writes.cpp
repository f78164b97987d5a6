// Preloaded into thudmore-render (LD_PRELOAD) in place of libsndfile's
// sf_writef_float: the first call writes, every later one reports all its
// frames written and writes none, as a write lost between the library and
// the disk would. Nothing the tool sees while rendering is wrong; only the
// file read back shows the frames missing.
#include <sndfile.h>

#include <dlfcn.h>

#include <cstring>

extern "C" sf_count_t sf_writef_float(SNDFILE* file, const float* ptr, sf_count_t frames) {
    using Write = sf_count_t (*)(SNDFILE*, const float*, sf_count_t);
    static Write real = nullptr;
    static bool wroteOnce = false;
    if (real == nullptr) {
        void* found = dlsym(RTLD_NEXT, "sf_writef_float");
        std::memcpy(&real, &found, sizeof real);
    }
    if (wroteOnce) {
        return frames;
    }
    wroteOnce = true;
    return real(file, ptr, frames);
}
