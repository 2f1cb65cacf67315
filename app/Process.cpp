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

#ifndef _WIN32
extern "C" void stopBySignal(int number) {
    removeTemporaryFiles();
    // The handler was reset to the default: raised again, the signal ends the
    // process as soon as this handler returns.
    ::raise(number);
}

// A signal the caller ignores (as nohup does) stays ignored.
void guardSignal(int number) {
    struct sigaction old;
    if (::sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = stopBySignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(number, &action, nullptr);
}
#else
extern "C" void stopBySignal(int number) {
    removeTemporaryFiles();
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void guardSignal(int number) {
    std::signal(number, stopBySignal);
}
#endif

// The reason of the first console write that failed. The C library keeps
// only that one failed; by the end of the run its errno is long gone.
std::atomic<int> consoleError{0};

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
    void note() {
        int expected = 0;
        consoleError.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
    }
};

[[noreturn]] void endChecked(int status) {
    std::exit(consoleStatus(status));
}

}  // namespace

void guardProcess() {
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    guardSignal(SIGINT);
    guardSignal(SIGTERM);
#ifdef SIGHUP
    guardSignal(SIGHUP);
#endif
    setEndRunHandler(endChecked);
    std::set_new_handler(outOfMemory);
    std::set_terminate(onTerminate);
    // Never destroyed: the console is flushed at exit, after static objects go.
    static ConsoleWatch* watch = new ConsoleWatch(std::cout.rdbuf());
    std::cout.rdbuf(watch);
}

int consoleStatus(int status) {
    std::cout.flush();
    errno = 0;
    const bool flushFailed = std::fflush(stdout) != 0;
    const int error = flushFailed ? errno : consoleError.load();
    if (!flushFailed && !std::ferror(stdout) && !std::cout.fail()) return status;
    if (error == EPIPE) return status;
    if (error != 0)
        std::fprintf(stderr, "nert: write error: %s\n",
                     std::generic_category().message(error).c_str());
    else
        std::fputs("nert: write error\n", stderr);
    std::fflush(stderr);
    return status == 0 ? kStatusFailure : status;
}

}  // namespace nert
