// The console the run prints to: standard output is watched, so that the
// reason its first write failed is known at the end of the run and to a
// table written to it, long after the C library's errno has moved on.
#pragma once

namespace nert {

// Puts the watch between std::cout and its buffer; output and its order are
// unchanged.
void watchConsole();

// The errno value of the first failed write to standard output, 0 while
// none failed.
int consoleError();

// Notes a failed console write with its errno value (EIO where it has none);
// only the first one counts.
void noteConsoleError(int error);

}  // namespace nert
