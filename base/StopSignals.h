// Stop signals: every signal that ends the process by default and that the
// process does not cause itself (a bad address, an abort). A stop removes
// the temporary files being written; where a moment must not be cut short
// (a temporary file made but not yet listed, a table being rewritten where
// it is), stops wait.
#pragma once

#include <vector>

namespace nert {

// The two sets of stop signals, defined side by side (StopSignals.cpp):
// - stopsThatCleanUp: the signals whose handler removes the temporary files
//   being written and then ends the process by the same signal
//   (guardProcess installs it);
// - stopsHeldDuringWrites: the signals that wait while a write must not be
//   cut short (StopSignalsHeld), on POSIX systems; on Windows the handler
//   waits instead.
const std::vector<int>& stopsThatCleanUp();
#ifndef _WIN32
const std::vector<int>& stopsHeldDuringWrites();
#endif

// Stop signals wait while an object of this class lives on the thread that
// writes tables: on POSIX systems they are blocked for the thread; on
// Windows, where a stop's handler runs on a thread of its own, the handler
// waits (waitForHeldStops) and a thread that would hold them once a stop has
// begun waits for the end of the process instead.
class StopSignalsHeld {
  public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
};

// For a stop's handler on Windows: no table write holds stops any more, and
// none will again. Returns at once on POSIX systems.
void waitForHeldStops();

}  // namespace nert
