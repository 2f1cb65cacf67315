// The temporary files being written at any moment, where a stop's handler
// finds and removes them.
#pragma once

#include <string>
#include <system_error>

#include "files/SystemFiles.h"

namespace nert {

// Removes every temporary file being written at this moment. Safe to call
// from a signal handler.
void removeTemporaryFiles();

// A hidden file beside a table (".<name>.<pid>-<n>.tmp"), listed for the
// stop handlers from its creation until it is renamed or removed; the
// object removes it unless it was renamed.
class TemporaryFile {
  public:
    explicit TemporaryFile(const sys::Directory& dir) : dir(dir) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    // A name that no table of ours carries, for the table `table`, with the
    // permission bits `mode`; a file already there (a stale one of a process
    // with the same id) is never taken over: the next name is tried.
    bool create(const std::string& table, unsigned mode, std::error_code& error);
    bool close(std::error_code& error);
    // Now the table: no longer removed.
    void renamed();
    void discard();

    std::string name;
    int fd = -1;

  private:
    const sys::Directory& dir;
    int slot = -1;
};

}  // namespace nert
