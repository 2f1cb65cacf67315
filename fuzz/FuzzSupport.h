// Shared pieces of the fuzz targets: a run that would end (nert::endRun)
// throws instead, so that the target survives it, and console output is
// swallowed while an input runs.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>

#include "base/Run.h"

namespace fuzz {

// Thrown in place of ending the process.
struct RunEnded {
    int status;
};

[[noreturn]] inline void throwRunEnded(int status) {
    throw RunEnded{status};
}

inline void installEndRunHandler() {
    nert::setEndRunHandler(throwRunEnded);
}

// Discards everything written to it.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c == EOF ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Silences std::cout and std::cerr for its lifetime.
class QuietConsole {
  public:
    QuietConsole() : out(std::cout.rdbuf(&sink)), err(std::cerr.rdbuf(&sink)) {}
    ~QuietConsole() {
        std::cout.rdbuf(out);
        std::cerr.rdbuf(err);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

  private:
    NullBuffer sink;
    std::streambuf* out;
    std::streambuf* err;
};

// A property of the code under test does not hold: report and crash, so that
// libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
