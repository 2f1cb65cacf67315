// Preloaded into nert by the fault tests: logs every rename and every fsync
// (with the path of the synced descriptor) to the file named by
// NERT_SYNC_LOG, so that a test can see what reaches the disk in which order.
// With NERT_FAIL_FSYNC set, every fsync of a plain file fails with EIO, as
// on a failing disk.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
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

}  // namespace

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
