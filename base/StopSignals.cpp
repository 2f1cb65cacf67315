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

namespace {

// Nested holds block once and restore the mask the outermost one found.
thread_local int depth = 0;
thread_local sigset_t before;

}  // namespace

StopSignalsHeld::StopSignalsHeld() {
    if (depth++ > 0) return;
    sigset_t stops;
    sigfillset(&stops);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
        sigdelset(&stops, fault);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
}

StopSignalsHeld::~StopSignalsHeld() {
    if (--depth > 0) return;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void waitForHeldStops() {}

#else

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
