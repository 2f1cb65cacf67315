// Preloaded into nert by the fault tests: logs every rename and every fsync
// (with the path of the synced descriptor) to the file named by
// NERT_SYNC_LOG, so that a test can see what reaches the disk in which order.
// With NERT_FAIL_FSYNC set, every fsync of a plain file fails with EIO, as
// on a failing disk. With NERT_NO_FALLOCATE set, fallocate fails as on a
// file system that has none.
// NERT_STOP_PATH names one file; every open of it is logged with its flags,
// and each change to it (a write, a cut, an allocation, a sync) is counted
// and logged before it is made ("change <n> <kind> <offset> <bytes>", the
// kind one of zeros, text, cut, allocate, sync; offset -1 for a write at the
// descriptor's position):
// - with NERT_STOP_AT=<signal>:<n>, the n-th change meets the signal: a
//   write of text after half of its bytes, a write of zeros after all of
//   them, anything else before it; with NERT_STOP_AFTER set too, any change
//   after it is whole;
// - with NERT_FAIL_AT=<errno>:<n>, the n-th change fails with that errno
//   and makes no change; with <n>+, so does every change from the n-th on
//   but a cut, as on a disk that has filled up or fails to write;
// - with NERT_SHORT_AT=<n>, the n-th change, a write, writes only the first
//   half of its bytes (at least one) and says so, as on a disk that fills up
//   during the write;
// - with NERT_FAIL_CUTS=<errno>, every cut fails with that errno;
// - with NERT_FAIL_ALLOCATE=<errno>, every allocation fails with that
//   errno, as on a full file system that refuses room even where the file
//   holds it;
// - with NERT_NO_READ set, an open of it for reading and writing fails with
//   EACCES, as for a file one may write but not read;
// - with NERT_SLOW_CHANGES=<ms>, each change waits that long first;
// - each attempt to lock it (flock) is logged with its result and the
//   process id.
// With NERT_NO_TEMPORARY set, no temporary file (".<name>.<...>.tmp") can be
// made, as in a directory one may not add to: tables are written in place.
// With NERT_STOP_TEMPORARY=<signal>, the first write to a temporary file
// meets that signal before it is made.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void logLine(const char* what, const char* first, const char* second) {
    const char* log = std::getenv("NERT_SYNC_LOG");
    if (!log) return;
    int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[5 * PATH_MAX];
    int n = std::snprintf(line, sizeof line, "%s %s%s%s\n", what, first, second ? " " : "",
                          second ? second : "");
    if (n > 0) (void)!::write(fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line);
    ::close(fd);
}

// The path of an open descriptor, or "." for the current directory.
void pathOf(int fd, char* path, size_t size) {
    char link[64];
    if (fd == AT_FDCWD)
        std::snprintf(link, sizeof link, "/proc/self/cwd");
    else
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, size - 1);
    path[n > 0 ? n : 0] = '\0';
}

// A name relative to a directory descriptor, as a whole path.
void joined(int dir, const char* name, char* path, size_t size) {
    if (name[0] == '/') {
        std::snprintf(path, size, "%s", name);
        return;
    }
    char base[PATH_MAX];
    pathOf(dir, base, sizeof base);
    std::snprintf(path, size, "%s/%s", base, name);
}

// True when fd is open on the file NERT_STOP_PATH names.
bool isStopTarget(int fd) {
    const char* target = std::getenv("NERT_STOP_PATH");
    if (!target || fd < 0) return false;
    char path[PATH_MAX];
    pathOf(fd, path, sizeof path);
    return std::strcmp(path, target) == 0;
}

// What meets a change to the stop target: the signal and the errno value
// of the n-th change, 0 for none.
struct Meeting {
    int signal = 0;
    int error = 0;
    bool every = false;  // one failure of all from the n-th change on
    bool shortWrite = false;
};

// Counts and logs a change to fd where it is the stop target, and tells
// what meets it.
Meeting changeTo(int fd, const char* kind, long long offset, long long bytes) {
    static int changes = 0;
    Meeting meeting;
    if (!isStopTarget(fd)) return meeting;
    if (const char* slow = std::getenv("NERT_SLOW_CHANGES")) ::usleep(1000 * std::atoi(slow));
    const int nth = ++changes;
    char text[96];
    std::snprintf(text, sizeof text, "%d %s %lld %lld", nth, kind, offset, bytes);
    logLine("change", text, nullptr);
    if (const char* shortAt = std::getenv("NERT_SHORT_AT"))
        meeting.shortWrite = std::atoi(shortAt) == nth;
    int number = 0, at = 0;
    if (const char* stop = std::getenv("NERT_STOP_AT"))
        if (std::sscanf(stop, "%d:%d", &number, &at) == 2 && at == nth) meeting.signal = number;
    if (const char* fail = std::getenv("NERT_FAIL_AT")) {
        char from = 0;
        const int fields = std::sscanf(fail, "%d:%d%c", &number, &at, &from);
        meeting.every = fields == 3 && from == '+';
        if (fields >= 2 && (at == nth || (meeting.every && nth > at))) meeting.error = number;
    }
    return meeting;
}

bool allZeros(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    for (size_t i = 0; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A temporary file of the writer's, by its name.
bool isTemporaryName(const char* name) {
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    const size_t n = std::strlen(base);
    return base[0] == '.' && n > 4 && std::strcmp(base + n - 4, ".tmp") == 0;
}

// The signal NERT_STOP_TEMPORARY asks for, once, at the first write to a
// temporary file.
void stopAtTemporary(int fd) {
    static bool stopped = false;
    const char* stop = std::getenv("NERT_STOP_TEMPORARY");
    if (!stop || stopped || fd < 0) return;
    char path[PATH_MAX];
    pathOf(fd, path, sizeof path);
    if (!isTemporaryName(path)) return;
    stopped = true;
    ::raise(std::atoi(stop));
}

// A write (at `offset`, or at the descriptor's position where it is -1)
// through `next`, with what meets it.
template <typename Next>
ssize_t changedWrite(int fd, const void* data, size_t size, long long offset, Next next) {
    stopAtTemporary(fd);
    const bool zeros = allZeros(data, size);
    const Meeting meeting =
        changeTo(fd, zeros ? "zeros" : "text", offset, static_cast<long long>(size));
    if (meeting.error != 0) {
        errno = meeting.error;
        return -1;
    }
    if (meeting.shortWrite && size > 1) size /= 2;
    if (meeting.signal == 0) return next(data, size);
    const bool whole = zeros || std::getenv("NERT_STOP_AFTER");
    const ssize_t written = next(data, whole ? size : size / 2);
    ::raise(meeting.signal);
    return written;
}

// The signal that meets a change once it is made.
int signalAfter = 0;

// Any other change: the signal before it (or after it: raiseAfter), or the
// failure in its place.
bool failedChange(int fd, const char* kind, long long offset, long long bytes) {
    const bool cut = std::strcmp(kind, "cut") == 0;
    const Meeting meeting = changeTo(fd, kind, offset, bytes);
    if (meeting.signal != 0) {
        if (std::getenv("NERT_STOP_AFTER"))
            signalAfter = meeting.signal;
        else
            ::raise(meeting.signal);
    }
    if (cut && isStopTarget(fd))
        if (const char* cuts = std::getenv("NERT_FAIL_CUTS")) {
            errno = std::atoi(cuts);
            return true;
        }
    if (meeting.error == 0 || (cut && meeting.every)) return false;
    errno = meeting.error;
    return true;
}

template <typename T>
T raiseAfter(T result) {
    const int number = signalAfter;
    signalAfter = 0;
    if (number != 0) ::raise(number);
    return result;
}

void logOpen(int fd, int flags) {
    if (!isStopTarget(fd)) return;
    char text[32];
    std::snprintf(text, sizeof text, "%d", flags);
    logLine("open", std::getenv("NERT_STOP_PATH"), text);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static Write next = reinterpret_cast<Write>(::dlsym(RTLD_NEXT, "write"));
    return changedWrite(fd, data, size, -1,
                        [&](const void* d, size_t n) { return next(fd, d, n); });
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
    static Pwrite next = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, "pwrite"));
    return changedWrite(fd, data, size, offset,
                        [&](const void* d, size_t n) { return next(fd, d, n, offset); });
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
    using Pwrite = ssize_t (*)(int, const void*, size_t, off64_t);
    static Pwrite next = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, "pwrite64"));
    return changedWrite(fd, data, size, offset,
                        [&](const void* d, size_t n) { return next(fd, d, n, offset); });
}

extern "C" int ftruncate(int fd, off_t size) {
    using Ftruncate = int (*)(int, off_t);
    static Ftruncate next = reinterpret_cast<Ftruncate>(::dlsym(RTLD_NEXT, "ftruncate"));
    return failedChange(fd, "cut", -1, size) ? -1 : raiseAfter(next(fd, size));
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t size) {
    using Fallocate = int (*)(int, int, off_t, off_t);
    static Fallocate next = reinterpret_cast<Fallocate>(::dlsym(RTLD_NEXT, "fallocate"));
    if (failedChange(fd, "allocate", offset, size)) return -1;
    if (const char* fail = std::getenv("NERT_FAIL_ALLOCATE"))
        if (isStopTarget(fd)) {
            errno = std::atoi(fail);
            return raiseAfter(-1);
        }
    if (std::getenv("NERT_NO_FALLOCATE")) {
        errno = EOPNOTSUPP;
        return raiseAfter(-1);
    }
    return raiseAfter(next(fd, mode, offset, size));
}

// An open for reading and writing of the stop target, refused where
// NERT_NO_READ asks for it.
int refusedRead(int fd, int flags) {
    if (fd < 0 || (flags & O_ACCMODE) != O_RDWR || !std::getenv("NERT_NO_READ") ||
        !isStopTarget(fd))
        return fd;
    ::close(fd);
    errno = EACCES;
    return -1;
}

extern "C" int open(const char* path, int flags, ...) {
    using Open = int (*)(const char*, int, ...);
    static Open next = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "open"));
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    const int fd = next(path, flags, mode);
    logOpen(fd, flags);
    return refusedRead(fd, flags);
}

// A temporary file of the writer's being made.
bool isTemporary(const char* path, int flags) {
    return (flags & O_CREAT) && (flags & O_EXCL) && isTemporaryName(path);
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    using Openat = int (*)(int, const char*, int, ...);
    static Openat next = reinterpret_cast<Openat>(::dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    if (std::getenv("NERT_NO_TEMPORARY") && isTemporary(path, flags)) {
        errno = EACCES;
        return -1;
    }
    const int fd = next(dir, path, flags, mode);
    logOpen(fd, flags);
    return refusedRead(fd, flags);
}

extern "C" int flock(int fd, int operation) {
    using Flock = int (*)(int, int);
    static Flock next = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    const int result = next(fd, operation);
    if (isStopTarget(fd)) {
        char text[64];
        std::snprintf(text, sizeof text, "%d %s %ld", operation, result == 0 ? "taken" : "busy",
                      static_cast<long>(::getpid()));
        logLine("flock", std::getenv("NERT_STOP_PATH"), text);
    }
    return result;
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
    using Renameat = int (*)(int, const char*, int, const char*);
    static Renameat next = reinterpret_cast<Renameat>(::dlsym(RTLD_NEXT, "renameat"));
    char fromPath[2 * PATH_MAX + 2], toPath[2 * PATH_MAX + 2];
    joined(fromDir, from, fromPath, sizeof fromPath);
    joined(toDir, to, toPath, sizeof toPath);
    const int result = next(fromDir, from, toDir, to);
    if (result == 0) logLine("rename", fromPath, toPath);
    return result;
}

extern "C" int rename(const char* from, const char* to) {
    using Rename = int (*)(const char*, const char*);
    static Rename next = reinterpret_cast<Rename>(::dlsym(RTLD_NEXT, "rename"));
    const int result = next(from, to);
    if (result == 0) logLine("rename", from, to);
    return result;
}

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static Fsync next = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
    if (failedChange(fd, "sync", -1, 0)) return -1;
    struct stat st;
    if (std::getenv("NERT_FAIL_FSYNC") && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return raiseAfter(-1);
    }
    const int result = raiseAfter(next(fd));
    char path[PATH_MAX];
    pathOf(fd, path, sizeof path);
    if (result == 0) logLine("fsync", path, nullptr);
    return result;
}
