// Process guards: stop signals, exhausted memory, file-size limits and the
// console's status at the end of a run.
#include "app/Process.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <streambuf>
#include <system_error>

#include "tables/Files.h"
#include "tables/Text.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace nert {

namespace {

[[noreturn]] void outOfMemory() {
    removeTemporaryFiles();
    std::fflush(stdout);
    std::fputs("nert: out of memory\n", stderr);
    std::fflush(stderr);
    std::_Exit(kStatusFailure);
}

// An exception nobody caught, on any thread: a size that memory cannot hold
// is the same end as an allocation that failed.
[[noreturn]] void onTerminate() {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            outOfMemory();
        } catch (const std::length_error&) {
            outOfMemory();
        } catch (...) {
        }
    }
    removeTemporaryFiles();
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

// Every signal whose default action ends the process, but for SIGKILL and
// SIGSTOP, which cannot be caught, and SIGXFSZ, which is ignored.
void guardStopSignals() {
    const int numbers[] = {
        SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS, SIGFPE,    SIGSEGV,
        SIGUSR1,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGSYS, SIGVTALRM, SIGPROF,
#ifdef __linux__
        SIGIO,     SIGPWR,
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#endif
#ifdef SIGEMT
        SIGEMT,
#endif
    };
    for (int number : numbers) guardSignal(number);
#ifdef SIGRTMIN
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) guardSignal(number);
#endif
}
#else
extern "C" void stopBySignal(int number) {
    const int saved = errno;
    removeTemporaryFiles();
    std::signal(number, SIG_DFL);
    std::raise(number);
    errno = saved;
}

// Ctrl-C, Ctrl-Break and a termination request.
void guardStopSignals() {
    for (int number : {SIGINT, SIGBREAK, SIGTERM}) std::signal(number, stopBySignal);
}
#endif

// The reason of the first console write that failed. The C library keeps
// only that one failed; by the end of the run its errno is long gone.
std::atomic<int> consoleError{0};

void noteConsoleError(int error) {
    int expected = 0;
    consoleError.compare_exchange_strong(expected, error != 0 ? error : EIO);
}

// Passes everything on to the console's own buffer, noting the reason when
// it fails: unbuffered itself, so output and its order are unchanged.
class ConsoleWatch : public std::streambuf {
  public:
    explicit ConsoleWatch(std::streambuf* console) : console(console) {}

  protected:
    int overflow(int c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? 0 : c;
        errno = 0;
        const int r = console->sputc(traits_type::to_char_type(c));
        if (traits_type::eq_int_type(r, traits_type::eof())) note();
        return r;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        errno = 0;
        const std::streamsize written = console->sputn(s, n);
        if (written != n) note();
        return written;
    }
    int sync() override {
        errno = 0;
        const int r = console->pubsync();
        if (r != 0) note();
        return r;
    }

  private:
    std::streambuf* console;
    void note() { noteConsoleError(errno); }
};

[[noreturn]] void endChecked(int status) {
    std::exit(consoleStatus(status));
}

}  // namespace

void guardProcess() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    guardStopSignals();
    setEndRunHandler(endChecked);
    std::set_new_handler(outOfMemory);
    std::set_terminate(onTerminate);
    // Never destroyed: the console is flushed at exit, after static objects go.
    static ConsoleWatch* watch = new ConsoleWatch(std::cout.rdbuf());
    std::cout.rdbuf(watch);
}

int consoleStatus(int status) {
    std::cout.flush();  // through the watch, which keeps the reason of a failure
    errno = 0;
    if (std::fflush(stdout) != 0) noteConsoleError(errno);
    if (!std::ferror(stdout) && !std::cout.fail()) return status;
    // A reader that closed its pipe ended the run by SIGPIPE already, unless
    // the caller ignores SIGPIPE: then it is a failed write like any other.
    const int error = consoleError.load();
    if (error != 0)
        std::fprintf(stderr, "nert: write error: %s\n",
                     std::generic_category().message(error).c_str());
    else
        std::fputs("nert: write error\n", stderr);
    std::fflush(stderr);
    return status == 0 ? kStatusFailure : status;
}

}  // namespace nert
