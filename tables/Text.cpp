#include "tables/Text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace nert {

int textToInt(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n && isWhite(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    bool saturated = false;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (!saturated) {
            value = value * 10 + (text[i] - '0');
            if (value > static_cast<long long>(INT_MAX) + 1) saturated = true;
        }
    }
    if (negative) value = -value;
    if (saturated || value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double textToDouble(std::string_view text) {
    size_t i = 0, n = text.size();
    while (i < n && isWhite(text[i])) ++i;
    const char* begin = text.data() + i;
    const char* end = text.data() + n;
    // The fast path covers plain decimal numbers; anything unusual (a '+'
    // sign, hexadecimal, words such as "inf") goes through strtod.
    bool plain = false;
    if (begin < end) {
        const char* p = begin;
        if (*p == '-') ++p;
        if (p < end && ((*p >= '0' && *p <= '9') || *p == '.')) {
            plain = !(p + 1 < end && p[0] == '0' && (p[1] == 'x' || p[1] == 'X'));
        }
    }
    if (plain) {
        double value = 0;
        auto result = std::from_chars(begin, end, value);
        if (result.ec == std::errc()) return value;
        if (result.ec == std::errc::invalid_argument) return 0.0;
        // Out of range: let strtod give its infinity or zero.
    }
    std::string copy(begin, end);
    return std::strtod(copy.c_str(), nullptr);
}

std::string vformat(const char* fmt, va_list args) {
    char small[256];
    va_list again;
    va_copy(again, args);
    int needed = std::vsnprintf(small, sizeof small, fmt, args);
    if (needed < 0) {
        va_end(again);
        return std::string();
    }
    if (static_cast<size_t>(needed) < sizeof small) {
        va_end(again);
        return std::string(small, static_cast<size_t>(needed));
    }
    std::vector<char> big(static_cast<size_t>(needed) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, again);
    va_end(again);
    return std::string(big.data(), static_cast<size_t>(needed));
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = vformat(fmt, args);
    va_end(args);
    return s;
}

namespace {

// For targets that cannot be replaced: open with truncation and write.
// Written in part (a full disk): no half table is left behind, but only a
// plain file is removed, never a device such as /dev/full.
bool writeInPlace(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (file) return true;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
    return false;
}

bool isSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}

// "dir/name" -> "dir/" (with its separator), "name" -> "".
std::string directoryOf(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !isSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

enum class TargetKind {
    Missing,  // nothing there yet: created by the rename
    Regular,  // a plain file we may write: replaced by the rename
    Direct,   // a device, pipe, directory, unreadable entry: written (or failed) as is
};

struct Target {
    std::string path;  // where the table ends up: links followed
    TargetKind kind = TargetKind::Direct;
#ifndef _WIN32
    struct stat status {};
#endif
};

#ifndef _WIN32

// Device and process entries (/dev/stdout, /dev/fd/3, /proc/self/fd/1) may
// name a plain file that the process holds open: that file is written where
// it is, never replaced.
bool isSystemEntry(const std::string& path) {
    return path.compare(0, 5, "/dev/") == 0 || path.compare(0, 6, "/proc/") == 0;
}

// Follows the chain of symbolic links at `path` so that the rename replaces
// the file a link points to, not the link itself. A link's relative text is
// relative to the link's own directory, as the system reads it.
Target findTarget(const std::string& path) {
    constexpr int kMaxLinks = 40;  // as the system's own loop limit
    Target target;
    target.path = path;
    for (int hop = 0;; ++hop) {
        if (isSystemEntry(target.path)) return Target{path};
        struct stat st;
        if (::lstat(target.path.c_str(), &st) != 0) {
            // A missing table (or the end of a dangling link) is created.
            target.kind = errno == ENOENT ? TargetKind::Missing : TargetKind::Direct;
            return target;
        }
        if (!S_ISLNK(st.st_mode)) {
            target.status = st;
            bool replaceable = S_ISREG(st.st_mode) && ::access(target.path.c_str(), W_OK) == 0;
            target.kind = replaceable ? TargetKind::Regular : TargetKind::Direct;
            return target;
        }
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = ::readlink(target.path.c_str(), link.data(), link.size());
        if (hop == kMaxLinks || n <= 0 || static_cast<size_t>(n) >= link.size())
            return Target{path};  // a loop, or a link changing under us: the open reports it
        std::string text(link.data(), static_cast<size_t>(n));
        target.path = text[0] == '/' ? text : directoryOf(target.path) + text;
    }
}

int createExclusive(const std::string& name) {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    // On the disk before the rename makes it the table. A file system that
    // cannot sync says EINVAL; the data has been handed over all the same.
    return ::fsync(fd) == 0 || errno == EINVAL;
}

// The replaced file keeps its permission bits (and, where we may, owner).
bool keepMode(int fd, const Target& target) {
    if (target.kind != TargetKind::Regular) return true;
    const struct stat& st = target.status;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)!::fchown(fd, st.st_uid, st.st_gid);  // best effort: only root may give away
    return ::fchmod(fd, st.st_mode & 07777) == 0;
}

bool replaceWith(const std::string& temp, const std::string& target) {
    return ::rename(temp.c_str(), target.c_str()) == 0;
}

long processId() {
    return static_cast<long>(::getpid());
}

#else  // _WIN32

Target findTarget(const std::string& path) {
    Target target;
    target.path = path;
    DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
        return target;  // a link is written through, a directory fails
    // Device names (NUL, CON, COM1) open as character devices, not disk files.
    HANDLE h =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) target.kind = TargetKind::Missing;
        return target;
    }
    bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    ::CloseHandle(h);
    if (disk && ::_access(path.c_str(), 2) == 0) target.kind = TargetKind::Regular;
    return target;
}

int createExclusive(const std::string& name) {
    return ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
        int n = ::_write(fd, p, chunk);
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return ::_commit(fd) == 0;
}

bool keepMode(int, const Target&) {
    return true;  // a writable file has no other bits to keep
}

bool replaceWith(const std::string& temp, const std::string& target) {
    return ::MoveFileExA(temp.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

long processId() {
    return static_cast<long>(::_getpid());
}

#endif

bool closeFile(int fd) {
#ifdef _WIN32
    return ::_close(fd) == 0;
#else
    return ::close(fd) == 0;
#endif
}

bool noSpace(int error) {
#ifdef EDQUOT
    if (error == EDQUOT) return true;
#endif
    return error == ENOSPC;
}

std::atomic<unsigned> tempCounter{0};

// A hidden name beside the target that no table of ours carries; the
// exclusive create never takes over a file that is already there.
int createTemp(const std::string& target, std::string& temp) {
    std::string dir = directoryOf(target);
    std::string name = target.substr(dir.size());
    if (name.size() > 64) name.resize(64);  // room for the suffix within a name's length
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = dir + "." + name + format(".%ld-%u.tmp", processId(), tempCounter++);
        int fd = createExclusive(temp);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

// The new table goes to a temporary file beside the target and replaces it
// only when complete, so that a full disk never costs the table an earlier
// run left there.
bool writeTextFile(const std::string& path, const std::string& text) {
    Target target = path.empty() || isSeparator(path.back()) ? Target{path} : findTarget(path);
    if (target.kind == TargetKind::Direct) {
        if (writeInPlace(path, text)) return true;
        noteWriteFailure();
        return false;
    }
    std::string temp;
    int fd = createTemp(target.path, temp);
    if (fd < 0) {
        // No file can be made beside it (a directory we may not write to):
        // the target itself may still be writable. Not on a full disk, where
        // rewriting in place would only lose the earlier table.
        if (!noSpace(errno) && writeInPlace(path, text)) return true;
        noteWriteFailure();
        return false;
    }
    bool written = writeAll(fd, text) && keepMode(fd, target);
    if (closeFile(fd) && written && replaceWith(temp, target.path)) return true;
    std::remove(temp.c_str());
    noteWriteFailure();
    return false;
}

namespace {
std::atomic<bool> anyWriteFailed{false};
}

void noteWriteFailure() {
    anyWriteFailed = true;
}
bool writeFailed() {
    return anyWriteFailed;
}

namespace {
EndRunHandler endRunHandler = nullptr;
}

void setEndRunHandler(EndRunHandler handler) {
    endRunHandler = handler;
}

void endRun(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (endRunHandler) endRunHandler(status);
    std::exit(status);
}

std::string floatText(float x) {
    // As printf's "%.6lg" writes it (the standard defines the %g form of
    // to_chars so), without the cost of parsing a format.
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, static_cast<double>(x),
                                std::chars_format::general, 6);
    if (result.ec != std::errc()) return format("%.6lg", static_cast<double>(x));
    return std::string(text, result.ptr);
}

}  // namespace nert
