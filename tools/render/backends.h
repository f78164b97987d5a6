// The two ways to run the plug-in on a render's frames.
#pragma once

#include "options.h"
#include "sound_files.h"

#include <string>

// The Linux plug-in, loaded into this process.
bool renderInProcess(const std::string& so, const Options& o, Source& source, Sink& sink,
                     std::string& error);

// A Wine session in a folder, through the session script in scripts: started
// here unless one is already running there, and then stopped again at the end.
class WineSession {
  public:
    WineSession(std::string scripts, std::string dir);
    WineSession(const WineSession&) = delete;
    WineSession& operator=(const WineSession&) = delete;
    ~WineSession();

    bool ensure(std::string& error);
    std::string script(const char* name) const { return scripts_ + "/" + name; }
    const std::string& dir() const { return dir_; }

  private:
    bool running() const;

    std::string scripts_;
    std::string dir_;
    bool started_ = false;
};

// The Windows DLL under Wine, in thudmore-host.exe.
bool renderUnderWine(const std::string& dll, const std::string& exe, WineSession& wine,
                     const Options& o, Source& source, Sink& sink, std::string& error);
