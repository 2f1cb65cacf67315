/*
 * Keeps the handler called at the end of a run and a process-wide flag for failed writes. endRun
 * calls the handler if one is set, then flushes both standard streams and exits, while
 * reportWriteFailure sets the flag that writeFailed reads.
 */
#include "base/Run.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace nert {

namespace {

EndRunHandler endRunHandler = nullptr;
std::atomic<bool> anyWriteFailed{false};

}  // namespace

void setEndRunHandler(EndRunHandler handler) {
    endRunHandler = handler;
}

void endRun(int status) {
    if (endRunHandler) endRunHandler(status);
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(status);
}

void reportWriteFailure(const std::string& message, const std::string& reason) {
    anyWriteFailed = true;
    std::cerr << message << "\n\t" << reason << std::endl;
}

bool writeFailed() {
    return anyWriteFailed;
}

}  // namespace nert
