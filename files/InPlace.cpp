#include "files/InPlace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/StopSignals.h"
#include "files/Files.h"
#include "files/SystemFiles.h"

namespace nert {

namespace {

// The earlier text is cleared a page at a time from its end back, each page
// by one write, which the system makes whole or not at all (a kill is
// noticed between pages): whatever stops the clearing leaves the text's
// start followed by zeros, never zeros followed by the rest of the text.
constexpr long long kPageBytes = 4096;

// The writer's own reason, beside the system's: the seconds it waited for
// the lock, as its value.
class LockCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "lock"; }
    std::string message(int seconds) const override {
        return "Locked by another writer (waited " + std::to_string(seconds) + " s)";
    }
};

std::error_code lockedFor(int seconds) {
    static const LockCategory category;
    return std::error_code(seconds, category);
}

std::error_code writeError(long long n) {
    return n < 0 ? sys::lastError() : sys::errorOf(EIO);
}

// The earlier text, read through the descriptor that rewrites it; false
// where it cannot be read or is longer than a table may be.
bool readEarlier(int fd, long long size, std::string& text) {
    if (size > static_cast<long long>(kMaxFileBytes)) return false;
    text.assign(static_cast<size_t>(size), '\0');
    size_t have = 0;
    for (;;) {
        if (have == text.size()) {
            if (text.size() >= kMaxFileBytes) return false;  // grown past the limit
            text.resize(std::min(kMaxFileBytes, text.size() + 65536));
        }
        const long long n =
            sys::readAt(fd, static_cast<long long>(have), &text[have], text.size() - have);
        if (n < 0) return false;
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    text.resize(have);
    return true;
}

// Room for a file of `length` bytes to grow to `size` before any of its
// bytes change: only what it lacks is asked for (a file system may refuse
// room the file holds already when it is full). On failure the file is as
// it was.
bool reserve(int fd, long long length, long long size, std::error_code& error) {
    if (size <= length) return true;
    const sys::Allocation allocation = sys::allocateKeepingSize(fd, length, size - length, error);
    if (allocation == sys::Allocation::Done) return true;
    if (allocation == sys::Allocation::Unsupported) {
        // Zeros after the old end, which the new text then overwrites.
        static const std::string zeros(64 * 1024, '\0');
        bool ok = true;
        for (long long at = length; ok && at < size;) {
            const long long n =
                sys::writeAt(fd, at, zeros.data(),
                             static_cast<size_t>(std::min<long long>(size - at, zeros.size())));
            ok = n > 0;
            if (ok)
                at += n;
            else
                error = writeError(n);
        }
        if (ok) return true;
    }
    (void)sys::cutTo(fd, length);  // gives back what a failed reservation took
    return false;
}

// The file while it is rewritten: its first `length` bytes are the start of
// `text` (the earlier or the new one), and only zeros or bytes past a later
// cut follow. Every step keeps it so.
class Rewrite {
  public:
    Rewrite(int fd, const std::string* text, long long length)
        : fd(fd), text(text), length(length), firstText(text), firstLength(length) {}

    // The file holds `put` from its start: the text that stands there is
    // cleared first, unless it is `put` itself, whose rest is then written
    // after the part that stands.
    bool put(const std::string& put, std::error_code& error) {
        if (text != &put) {
            if (!clear(error)) return false;
            text = &put;
        }
        const long long size = static_cast<long long>(put.size());
        while (length < size) {
            const size_t chunk = static_cast<size_t>(std::min<long long>(size - length, 1 << 20));
            const long long n = sys::writeAt(fd, length, put.data() + length, chunk);
            if (n <= 0) {
                error = writeError(n);
                return false;
            }
            length += n;
        }
        return true;
    }

    bool cut(std::error_code& error) {
        if (sys::cutTo(fd, length)) return true;
        error = sys::lastError();
        return false;
    }

    // Where the file is longer than `size`, cuts it to that length first, so
    // that a file that cannot be cut keeps what stands at its start rather
    // than get a shorter text followed by zeros.
    bool shorten(long long size, std::error_code& error) {
        sys::Status status;
        if (!sys::statusOf(fd, status)) {
            error = sys::lastError();
            return false;
        }
        if (status.size <= size) return true;
        if (!sys::cutTo(fd, size)) {
            error = sys::lastError();
            return false;
        }
        length = std::min(length, size);
        return true;
    }

    // True while no byte of the text it began with has changed.
    bool untouched() const { return text == firstText && length == firstLength; }

    // How much of `of` stands at the start: all that may be kept.
    long long standing(const std::string& of) const { return text == &of ? length : 0; }

  private:
    // Zeros over the text that stands, a page at a time from its end back.
    bool clear(std::error_code& error) {
        static const char zeros[kPageBytes] = {};
        while (length > 0) {
            const long long from = (length - 1) / kPageBytes * kPageBytes;
            for (long long at = from; at < length;) {
                const long long n = sys::writeAt(fd, at, zeros, static_cast<size_t>(length - at));
                if (n <= 0) {
                    error = writeError(n);
                    // A page cleared in part is no longer the text.
                    if (at > from) length = from;
                    return false;
                }
                at += n;
            }
            length = from;
        }
        return true;
    }

    int fd;
    const std::string* text;
    long long length;
    const std::string* firstText;
    long long firstLength;
};

}  // namespace

bool lockForRewrite(int fd, std::error_code& error, int seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    std::chrono::milliseconds pause(1);
    while (sys::tryLock(fd) == sys::Lock::Busy) {
        if (Clock::now() >= deadline) {
            error = lockedFor(seconds);
            return false;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

bool rewriteInPlace(int fd, bool readable, const std::string& text, std::error_code& error) {
    sys::Status status;
    if (!sys::statusOf(fd, status)) {
        error = sys::lastError();
        return false;
    }
    const long long size = static_cast<long long>(text.size());
    if (!sys::withinFileSizeLimit(size)) {
        error = sys::errorOf(EFBIG);
        return false;
    }
    // An earlier file that could not be written back (longer than any table,
    // or reaching past the file-size limit) is cut to the new length first,
    // as a plain write cuts it, so that it costs no more room or time than
    // the new text.
    const bool cutFirst = status.size > static_cast<long long>(kMaxFileBytes) ||
                          !sys::withinFileSizeLimit(status.size);
    std::string earlier;
    const bool canGoBack =
        !cutFirst && (readable ? readEarlier(fd, status.size, earlier) : status.size == 0);
    const long long oldSize = canGoBack ? static_cast<long long>(earlier.size()) : status.size;

    StopSignalsHeld held;
    if (!reserve(fd, oldSize, size, error)) return false;
    Rewrite file(fd, canGoBack ? &earlier : nullptr, oldSize);
    if (cutFirst && !file.shorten(size, error)) return false;
    if (file.put(text, error) && file.cut(error) && sys::syncFile(fd, error)) return true;

    std::error_code ignored;
    if (canGoBack && file.shorten(oldSize, ignored) && file.put(earlier, ignored) &&
        file.cut(ignored)) {
        // Whether it reaches the disk or not, nothing better could stand there.
        (void)sys::syncFile(fd, ignored);
        return false;
    }
    // A file whose earlier text was never touched loses only the room
    // reserved after it; any other keeps the part of the new text that stands.
    (void)sys::cutTo(fd, file.untouched() ? oldSize : file.standing(text));
    return false;
}

}  // namespace nert
