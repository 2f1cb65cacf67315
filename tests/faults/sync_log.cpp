// Preloaded into nert by the fault tests: logs every rename and every fsync
// (with the path of the synced descriptor) to the file named by
// NERT_SYNC_LOG, so that a test can see what reaches the disk in which order.
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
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
    char line[3 * PATH_MAX];
    int n = std::snprintf(line, sizeof line, "%s %s%s%s\n", what, first, second ? " " : "",
                          second ? second : "");
    if (n > 0) (void)!::write(fd, line, static_cast<size_t>(n) < sizeof line ? n : sizeof line);
    ::close(fd);
}

}  // namespace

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
    const int result = next(fd);
    char link[64], path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    if (result == 0) logLine("fsync", path, nullptr);
    return result;
}
