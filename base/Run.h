// How a run ends: its exit statuses, the one way every fatal path ends it,
// and the note that a table could not be written.
#pragma once

#include <string>

namespace nert {

// Exit statuses of the program.
constexpr int kStatusFailure = 1;       // something could not be read, written or does not fit
constexpr int kStatusInputError = 255;  // bad input table, and the end of a check-only run

// Ends the run with an exit status. Every fatal path of the program goes
// through here, so that the program can check its console first and test
// harnesses can intercept it.
[[noreturn]] void endRun(int status);
using EndRunHandler = void (*)(int status);
void setEndRunHandler(EndRunHandler handler);

// A table that could not be written: the caller's message, then the reason
// on a line of its own, on standard error. The run goes on and ends with
// kStatusFailure rather than 0 (writeFailed).
void reportWriteFailure(const std::string& message, const std::string& reason);
bool writeFailed();

}  // namespace nert
