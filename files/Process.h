// The guards of the process that runs nert (or the table generator): what
// a stop signal, a file-size limit, exhausted memory or an uncaught
// exception does to a run, and the status a run ends with once its console
// has been checked.
#pragma once

namespace nert {

// For a program's main (`program` names it in its messages): a file-size
// limit fails the write instead of killing the process; a stop signal
// removes the temporary files in flight and then ends the process by the
// same signal; running out of memory ends the run with one line on standard
// error and kStatusFailure; an uncaught exception is named on standard error
// before the process aborts; a run ended by endRun ends with consoleStatus.
void guardProcess(const char* program = "nert");

// The status to end the run with: `status`, or kStatusFailure (after one
// line on standard error) when standard output could not be written and the
// status was 0. A reader that closed a pipe early ends the run by SIGPIPE
// before this; where the caller ignores SIGPIPE, it is a failure like any
// other ("Broken pipe").
int consoleStatus(int status);

}  // namespace nert
