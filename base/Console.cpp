#include "base/Console.h"

#include <atomic>
#include <cerrno>
#include <iostream>
#include <streambuf>

namespace nert {

namespace {

std::atomic<int> firstError{0};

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

}  // namespace

void watchConsole() {
    // Never destroyed: the console is flushed at exit, after static objects go.
    static ConsoleWatch* watch = new ConsoleWatch(std::cout.rdbuf());
    std::cout.rdbuf(watch);
}

int consoleError() {
    return firstError.load();
}

void noteConsoleError(int error) {
    int expected = 0;
    firstError.compare_exchange_strong(expected, error != 0 ? error : EIO);
}

}  // namespace nert
