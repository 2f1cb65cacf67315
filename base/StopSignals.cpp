#include "base/StopSignals.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace nert {

#ifndef _WIN32

// Every signal whose default action ends the process, but for SIGKILL and
// SIGSTOP, which cannot be caught, and SIGXFSZ, which is ignored.
const std::vector<int>& stopsThatCleanUp() {
    static const std::vector<int> numbers = [] {
        std::vector<int> list = {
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
#ifdef SIGRTMIN
        for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) list.push_back(number);
#endif
        return list;
    }();
    return numbers;
}

// Every signal but the faults the process causes itself (a bad address, an
// abort), which cannot wait.
const std::vector<int>& stopsHeldDuringWrites() {
    static const std::vector<int> numbers = [] {
        std::vector<int> list;
        for (int number = 1; number < NSIG; ++number) {
            bool fault = false;
            for (int f : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
                fault = fault || number == f;
            if (!fault) list.push_back(number);
        }
        return list;
    }();
    return numbers;
}

namespace {

// Nested holds block once and restore the mask the outermost one found.
thread_local int depth = 0;
thread_local sigset_t before;

}  // namespace

StopSignalsHeld::StopSignalsHeld() {
    if (depth++ > 0) return;
    sigset_t stops;
    sigemptyset(&stops);
    for (int number : stopsHeldDuringWrites()) sigaddset(&stops, number);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
}

StopSignalsHeld::~StopSignalsHeld() {
    if (--depth > 0) return;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void waitForHeldStops() {}

#else

// Ctrl-C, Ctrl-Break and a termination request.
const std::vector<int>& stopsThatCleanUp() {
    static const std::vector<int> numbers = {SIGINT, SIGBREAK, SIGTERM};
    return numbers;
}

namespace {

std::atomic<int> holds{0};
std::atomic<bool> stopping{false};

}  // namespace

StopSignalsHeld::StopSignalsHeld() {
    ++holds;
    if (!stopping.load()) return;
    --holds;
    for (;;) ::Sleep(INFINITE);  // the stop ends the process
}

StopSignalsHeld::~StopSignalsHeld() {
    --holds;
}

// Bounded, so that a write that hangs (a network share gone) cannot keep a
// stop from ending the process.
void waitForHeldStops() {
    stopping.store(true);
    for (int waited = 0; waited < 10000 && holds.load() > 0; ++waited) ::Sleep(1);
}

#endif

}  // namespace nert
