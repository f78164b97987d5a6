// The instance's window for CLAP hosts: the platform window of the VST 3
// views (vst3/view/, which knows no plug-in format) embedded in the host's,
// driven on Linux by the host's descriptor and timer support and on Windows
// by its own window procedure, with the host's timer for values the audio
// thread sets. Main thread only.
#pragma once

#include "clap.h"
#include "edits.h"

#include <cstdint>

namespace thudmore_clap {

// What a window needs of its instance.
class GuiOwner : public thudmore_view::Edits {
  public:
    // The values as they play, any thread.
    virtual float shownAmount() const = 0;
    virtual bool shownPower() const = 0;

  protected:
    ~GuiOwner() = default;
};

class Gui;

// The platform's window API, for is_api_supported and get_preferred_api.
const char* guiApi();

// create: null if `api` is not the platform's, the window is to float, or
// the host lacks what the window needs (on Linux its descriptor and timer
// support).
Gui* createGui(const clap::clap_host* host, GuiOwner& owner, const char* api, bool floating);
void destroyGui(Gui* gui);

bool setGuiScale(Gui* gui, double scale);
void guiSize(const Gui* gui, uint32_t& width, uint32_t& height);
bool setGuiParent(Gui* gui, const clap::clap_window* window);
// The host's descriptor and timer calls; those not the window's are ignored.
void guiFd(Gui* gui, int fd, uint32_t flags);
void guiTimer(Gui* gui, clap::clap_id timer);
// The instance's values changed on the main thread: shown at once.
void guiChanged(Gui* gui);

} // namespace thudmore_clap
