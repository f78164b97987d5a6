// What a stopped render must undo: the output's temporary file, the Wine
// host, and a Wine session this run started. A termination signal does it
// in its handler, since a read blocked in libsndfile (a FIFO for input) goes
// on after EINTR and the loop would never see the signal.
#pragma once

#include <sys/types.h>

#include <string>

// Handlers for every signal that ends the program by default: they undo the
// above, say which signal stopped the render of out, and end the program by
// that signal. SIGPIPE is ignored: a host that dies shows as a short write.
void installStopHandlers(const std::string& out);

// For the handlers: the running Wine host (0: none), and the session script
// and folder to stop (empty: none).
void stopHostOnSignal(pid_t pid);
void stopSessionOnSignal(const std::string& script, const std::string& dir);

// The output's temporary file, beside it so the rename stays on one file
// system; removed unless committed, by a signal too. An output that is a
// symbolic link keeps it: the file the link names is the one replaced.
class TempFile {
  public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // An open descriptor, or -1 with errno set.
    int create(const std::string& out);
    // Renames it over the file out names; false with errno set.
    bool commit();

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string target_;
};
