// The table writer's file operations on POSIX systems: every file is named
// relative to an open directory (openat and its kin).
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "files/SystemFiles.h"

namespace nert {
namespace sys {

const bool kDescriptorNames = true;

Directory::~Directory() {
    if (fd >= 0) ::close(fd);
}

bool isSeparator(char c) {
    return c == '/';
}

long processId() {
    return static_cast<long>(::getpid());
}

std::error_code errorOf(int number) {
    return std::error_code(number, std::generic_category());
}

std::error_code lastError() {
    return errorOf(errno);
}

namespace {

Status statusFrom(const struct stat& st) {
    Status status;
    status.kind = S_ISREG(st.st_mode)   ? Kind::Regular
                  : S_ISDIR(st.st_mode) ? Kind::Directory
                  : S_ISLNK(st.st_mode) ? Kind::Link
                                        : Kind::Special;
    status.device = static_cast<unsigned long long>(st.st_dev);
    status.inode = static_cast<unsigned long long>(st.st_ino);
    status.owner = static_cast<unsigned>(st.st_uid);
    status.group = static_cast<unsigned>(st.st_gid);
    status.mode = static_cast<unsigned>(st.st_mode & 07777);
    status.size = static_cast<long long>(st.st_size);
    return status;
}

bool allDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------- directories and names

// Opened for reading where we may (so that it can be synced), else only to be
// named relative to (a directory we may add to but not list).
int openDirectory(const Directory* base, const std::string& text, Directory& dir) {
    const int from = !text.empty() && text[0] == '/' ? AT_FDCWD : base ? base->fd : AT_FDCWD;
    const char* name = text.empty() ? "." : text.c_str();
    dir.fd = ::openat(from, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (dir.fd < 0 && errno == EACCES)
        dir.fd = ::openat(from, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return dir.fd >= 0 ? 0 : errno;
}

int lookAt(const Directory& dir, const std::string& name, Status& status) {
    struct stat st;
    if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        status = statusFrom(st);
        return 0;
    }
    if (errno != ENOENT) return errno;
    status = Status();
    status.kind = Kind::Missing;
    return 0;
}

int readLink(const Directory& dir, const std::string& name, std::string& text) {
    // A link's text may be as long as a path; one that changes while read
    // (it grew past the buffer) is read again in a larger one.
    for (size_t size = 256; size <= (size_t(1) << 20); size *= 4) {
        std::vector<char> buffer(size);
        const ssize_t n = ::readlinkat(dir.fd, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) < buffer.size()) {
            if (n == 0) return ENOENT;
            text.assign(buffer.data(), static_cast<size_t>(n));
            return 0;
        }
    }
    return ENAMETOOLONG;
}

// As the system guards links where others may plant them: in a directory
// that is sticky and writable by all, only the runner's own links and those
// of the directory's owner lead anywhere.
bool mayFollow(const Directory& dir, const Status& link) {
    struct stat st;
    if (::fstat(dir.fd, &st) != 0) return false;
    if ((st.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
    return link.owner == static_cast<unsigned>(::geteuid()) ||
           link.owner == static_cast<unsigned>(st.st_uid);
}

// /proc/self/fd, /proc/thread-self/fd, /proc/<pid>/fd and
// /proc/<pid>/task/<tid>/fd of this process: a directory of the proc file
// system whose own name ends in "<pid>/fd" or "<pid>/task/<tid>/fd".
bool isOwnDescriptorDirectory(const Directory& dir) {
#ifdef __linux__
    struct stat own, st;
    if (::stat("/proc/self/fd", &own) != 0 || ::fstat(dir.fd, &st) != 0 || own.st_dev != st.st_dev)
        return false;
    if (own.st_ino == st.st_ino) return true;
    char link[64], target[256];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir.fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    std::vector<std::string> parts;
    std::string part;
    for (ssize_t i = 0; i <= n; ++i) {
        if (i == n || target[i] == '/') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += target[i];
        }
    }
    const std::string pid = std::to_string(::getpid());
    const size_t k = parts.size();
    if (k < 2 || parts[k - 1] != "fd") return false;
    if (parts[k - 2] == pid) return true;
    return k >= 4 && allDigits(parts[k - 2]) && parts[k - 3] == "task" && parts[k - 4] == pid;
#else
    (void)dir;
    return false;
#endif
}

bool directoryKey(const Directory& dir, std::string& key) {
    struct stat st;
    if (::fstat(dir.fd, &st) != 0) return false;
    key = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
          std::to_string(static_cast<unsigned long long>(st.st_ino));
    return true;
}

// ---------------------------------------------------------------- opening and writing

int createExclusive(const Directory& dir, const std::string& name, unsigned mode) {
    return ::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    static_cast<mode_t>(mode));
}

// O_CREAT as the shell's ">" gives it: the system then applies its guards
// for files and pipes of other users in sticky directories. The name was
// resolved already; one that has since become a link is not followed.
int openToWrite(const Directory& dir, const std::string& name, bool alsoRead) {
    return ::openat(dir.fd, name.c_str(),
                    (alsoRead ? O_RDWR : O_WRONLY) | O_CREAT | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC,
                    0666);
}

int openDescriptorName(const std::string& path, bool alsoRead) {
    return ::open(path.c_str(), (alsoRead ? O_RDWR : O_WRONLY) | O_CREAT | O_NOCTTY | O_CLOEXEC,
                  0666);
}

bool statusOf(int fd, Status& status) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    status = statusFrom(st);
    return true;
}

long long writeSome(int fd, const char* p, size_t size) {
    ssize_t n;
    do n = ::write(fd, p, size);
    while (n < 0 && errno == EINTR);
    return n;
}

long long readAt(int fd, long long offset, char* p, size_t size) {
    ssize_t n;
    do n = ::pread(fd, p, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

long long writeAt(int fd, long long offset, const char* p, size_t size) {
    ssize_t n;
    do n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

bool closeFile(int fd, std::error_code& error) {
    if (::close(fd) == 0) return true;
    error = lastError();
    return false;
}

// A device or pipe that cannot sync has had its data handed over all the same.
bool syncFile(int fd, std::error_code& error) {
    if (::fsync(fd) == 0 || errno == EINVAL) return true;
    error = lastError();
    return false;
}

bool cutTo(int fd, long long size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

bool withinFileSizeLimit(long long size) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return static_cast<unsigned long long>(size) <= static_cast<unsigned long long>(limit.rlim_cur);
}

Allocation allocateKeepingSize(int fd, long long offset, long long length, std::error_code& error) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) == 0)
        return Allocation::Done;
    const int r = errno;
    if (r == EOPNOTSUPP || r == ENOSYS || r == EINVAL || r == ENODEV)
        return Allocation::Unsupported;
    error = errorOf(r);
    return Allocation::Failed;
#else
    (void)fd;
    (void)offset;
    (void)length;
    (void)error;
    return Allocation::Unsupported;
#endif
}

// A file system without such locks (ENOLCK, EOPNOTSUPP) is written as a
// plain write would write it.
Lock tryLock(int fd) {
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) return Lock::Taken;
    return errno == EWOULDBLOCK ? Lock::Busy : Lock::None;
}

void unlock(int fd) {
    (void)::flock(fd, LOCK_UN);
}

// ---------------------------------------------------------------- replacing

void removeEntry(const Directory& dir, const std::string& name) {
    ::unlinkat(dir.fd, name.c_str(), 0);
}

bool renameEntry(const Directory& dir, const std::string& from, const std::string& to,
                 std::error_code& error) {
    if (::renameat(dir.fd, from.c_str(), dir.fd, to.c_str()) == 0) return true;
    error = lastError();
    return false;
}

// A directory opened only to be named relative to cannot be synced itself.
void syncDirectory(const Directory& dir) {
    if (::fsync(dir.fd) == 0 || errno != EBADF) return;
    const int fd = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// Only root may give a file away, and an owner only to a group of theirs.
bool keepOwner(int fd, const Status& table) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    if (static_cast<unsigned>(now.st_uid) == table.owner &&
        static_cast<unsigned>(now.st_gid) == table.group)
        return true;
    return ::fchown(fd, static_cast<uid_t>(table.owner), static_cast<gid_t>(table.group)) == 0;
}

// As a plain write leaves them: by another user than root, it clears the
// setuid bit, and the setgid bit of a file its group may run.
bool keepMode(int fd, const Status& table, std::error_code& error) {
    mode_t mode = static_cast<mode_t>(table.mode);
    if (::geteuid() != 0) {
        mode &= ~static_cast<mode_t>(S_ISUID);
        if (mode & S_IXGRP) mode &= ~static_cast<mode_t>(S_ISGID);
    }
    if (::fchmod(fd, mode) == 0) return true;
    error = lastError();
    return false;
}

void removeInHandler(int dirFd, const char* name) {
    ::unlinkat(dirFd, name, 0);
}

}  // namespace sys
}  // namespace nert

#endif
