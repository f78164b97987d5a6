/*
 * Pulls blocks from source, runs each through the plug-in in one shared buffer and pushes it to
 * sink, until a read gives 0 frames or something fails.
 */
#include "backends.h"

#include "plugin_loader.h"

#include <vector>

bool renderInProcess(const std::string& so, const Options& o, Source& source, Sink& sink,
                     std::string& error) {
    PluginModule module;
    if (module.load(so.c_str(), true, error) != LoadResult::ok) {
        return false;
    }
    AEffect* effect = module.effect();
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0.0f);
    effect->setParameter(effect, 0, o.amount);

    const size_t frames = static_cast<size_t>(o.block);
    // Two floats a frame, left and right in turn, so a full block fits.
    std::vector<float> interleaved(2 * frames);
    StereoBlock processor(effect, frames);
    bool ok = true;
    for (;;) {
        sf_count_t got = 0;
        if (!source.read(interleaved.data(), o.block, got)) {
            error = std::string("cannot read ") + o.in + ": " + source.error();
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        // A block may be short, so got, not o.block, goes to the plug-in and the sink.
        processor.process(interleaved.data(), static_cast<size_t>(got));
        if (!sink.write(interleaved.data(), got)) {
            error = std::string("cannot write ") + o.out + ": " + sink.error();
            ok = false;
            break;
        }
    }
    // Failures break out of the loop instead of returning, so an opened effect is closed on those
    // paths too.
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
    return ok;
}
