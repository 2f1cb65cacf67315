// Process guards: stop signals, exhausted memory, uncaught exceptions,
// file-size limits and the console's status at the end of a run.
#include "files/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

#if defined(__has_include)
#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define NERT_HAVE_DEMANGLE 1
#endif
#endif

#ifndef _WIN32
#include <signal.h>
#endif

#include "base/Console.h"
#include "base/Run.h"
#include "base/StopSignals.h"
#include "files/TemporaryFiles.h"

namespace nert {

namespace {

const char* programName = "nert";

[[noreturn]] void outOfMemory() {
    removeTemporaryFiles();
    std::fflush(stdout);
    std::fprintf(stderr, "%s: out of memory\n", programName);
    std::fflush(stderr);
    std::_Exit(kStatusFailure);
}

// The readable name of an exception's type.
std::string typeName(const std::type_info& type) {
#ifdef NERT_HAVE_DEMANGLE
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && name) {
        std::string text(name);
        std::free(name);
        return text;
    }
#endif
    return type.name();
}

// An exception nobody caught, on any thread: a size that memory cannot hold
// is the same end as an allocation that failed; any other is named, so that
// the abort that follows says more than "Aborted".
[[noreturn]] void onTerminate() {
    removeTemporaryFiles();
    std::fflush(stdout);
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            outOfMemory();
        } catch (const std::length_error&) {
            outOfMemory();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: uncaught exception %s: %s\n", programName,
                         typeName(typeid(e)).c_str(), e.what());
        } catch (...) {
            std::fprintf(stderr, "%s: uncaught exception of unknown type\n", programName);
        }
    }
    std::fflush(stderr);
    std::abort();
}

// Removes the temporary files in flight, then lets the signal end the
// process as it would have without us (SIGQUIT dumps core where enabled).
// errno is the interrupted code's own.
#ifndef _WIN32
extern "C" void stopBySignal(int number) {
    const int saved = errno;
    removeTemporaryFiles();
    // The handler was reset to the default: raised again and let through,
    // the signal ends the process here. Let through whatever the mask this
    // handler runs under: a handler run later than the signal came (as
    // ThreadSanitizer runs them) may run where stop signals are held while a
    // temporary file is made, and the signal must not wait for that file.
    ::raise(number);
    sigset_t raised;
    sigemptyset(&raised);
    sigaddset(&raised, number);
    ::pthread_sigmask(SIG_UNBLOCK, &raised, nullptr);
    errno = saved;
}

// A signal the caller ignores (as nohup does), or that a handler before
// ours (a sanitizer's) already takes, stays as it is.
void guardSignal(int number) {
    struct sigaction old;
    if (::sigaction(number, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
        return;
    struct sigaction action {};
    action.sa_handler = stopBySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(number, &action, nullptr);
}

void guardStopSignals() {
    for (int number : stopsThatCleanUp()) guardSignal(number);
}
#else
// Runs on a thread of its own: a table write in progress finishes its
// moment first.
extern "C" void stopBySignal(int number) {
    const int saved = errno;
    waitForHeldStops();
    removeTemporaryFiles();
    std::signal(number, SIG_DFL);
    std::raise(number);
    errno = saved;
}

void guardStopSignals() {
    for (int number : stopsThatCleanUp()) std::signal(number, stopBySignal);
}
#endif

[[noreturn]] void endChecked(int status) {
    std::exit(consoleStatus(status));
}

}  // namespace

void guardProcess(const char* program) {
    programName = program;
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    guardStopSignals();
    setEndRunHandler(endChecked);
    std::set_new_handler(outOfMemory);
    std::set_terminate(onTerminate);
    watchConsole();
}

int consoleStatus(int status) {
    std::cout.flush();  // through the watch, which keeps the reason of a failure
    errno = 0;
    if (std::fflush(stdout) != 0) noteConsoleError(errno);
    if (!std::ferror(stdout) && !std::cout.fail()) return status;
    // A reader that closed its pipe ended the run by SIGPIPE already, unless
    // the caller ignores SIGPIPE: then it is a failed write like any other.
    const int error = consoleError();
    if (error != 0)
        std::fprintf(stderr, "%s: write error: %s\n", programName,
                     std::generic_category().message(error).c_str());
    else
        std::fprintf(stderr, "%s: write error\n", programName);
    std::fflush(stderr);
    return status == 0 ? kStatusFailure : status;
}

}  // namespace nert
