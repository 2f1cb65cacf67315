// Preloaded into nert by the fault tests: logs every rename and every fsync
// (with the path of the synced descriptor) to the file named by
// NERT_SYNC_LOG, so that a test can see what reaches the disk in which order.
// With NERT_FAIL_FSYNC set, every fsync of a plain file fails with EIO, as
// on a failing disk. With NERT_STOP_PATH and NERT_STOP_AT=<signal>:<n>, the
// n-th change to that file (a write, a cut, an allocation, a sync) meets the
// signal: a write after half of its bytes, anything else before it; and
// every open of that file is logged with its flags. With NERT_NO_FALLOCATE
// set, fallocate fails as on a file system that has none.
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

// The signal, when this change to the stop target is the n-th.
int stopSignalFor(int fd) {
    static int changes = 0;
    const char* at = std::getenv("NERT_STOP_AT");
    if (!at || !isStopTarget(fd)) return 0;
    int number = 0, nth = 0;
    if (std::sscanf(at, "%d:%d", &number, &nth) != 2) return 0;
    return ++changes == nth ? number : 0;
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
    const int number = stopSignalFor(fd);
    if (number == 0) return next(fd, data, size);
    const ssize_t written = size > 1 ? next(fd, data, size / 2) : 0;
    ::raise(number);
    return written;
}

extern "C" int ftruncate(int fd, off_t size) {
    using Ftruncate = int (*)(int, off_t);
    static Ftruncate next = reinterpret_cast<Ftruncate>(::dlsym(RTLD_NEXT, "ftruncate"));
    if (const int number = stopSignalFor(fd)) ::raise(number);
    return next(fd, size);
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t size) {
    using Fallocate = int (*)(int, int, off_t, off_t);
    static Fallocate next = reinterpret_cast<Fallocate>(::dlsym(RTLD_NEXT, "fallocate"));
    if (const int number = stopSignalFor(fd)) ::raise(number);
    if (std::getenv("NERT_NO_FALLOCATE")) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return next(fd, mode, offset, size);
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
    return fd;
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
    const int fd = next(dir, path, flags, mode);
    logOpen(fd, flags);
    return fd;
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
    if (const int number = stopSignalFor(fd)) ::raise(number);
    struct stat st;
    if (std::getenv("NERT_FAIL_FSYNC") && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    const int result = next(fd);
    char path[PATH_MAX];
    pathOf(fd, path, sizeof path);
    if (result == 0) logLine("fsync", path, nullptr);
    return result;
}
