// The table writer's file operations on Windows: files are named by their
// whole path; links (reparse points) are written through, never followed by
// us; every system error is given as the errno value of the same reason.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>

#include "files/SystemFiles.h"

namespace nert {
namespace sys {

const bool kDescriptorNames = false;

Directory::~Directory() = default;

bool isSeparator(char c) {
    return c == '/' || c == '\\' || c == ':';
}

long processId() {
    return static_cast<long>(::_getpid());
}

std::error_code errorOf(int number) {
    return std::error_code(number, std::generic_category());
}

std::error_code lastError() {
    return errorOf(errno);
}

namespace {

// The errno value of a system error, so that each reads as its own reason;
// 0 for one that has no such value.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_PATHNAME:
            return ENOENT;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_ACCESS_DENIED:
        case ERROR_NETWORK_ACCESS_DENIED:
            return EACCES;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_INVALID_PARAMETER:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        default:
            return 0;
    }
}

// The last system error as errno; one without an errno value keeps the
// system's own words through the returned error.
std::error_code systemError() {
    const DWORD error = ::GetLastError();
    const int number = errnoOf(error);
    errno = number != 0 ? number : EIO;
    if (number != 0) return errorOf(number);
    return std::error_code(static_cast<int>(error), std::system_category());
}

int openHandle(HANDLE h, bool alsoRead = false) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h),
                                     (alsoRead ? _O_RDWR : _O_WRONLY) | _O_BINARY);
    if (fd < 0) ::CloseHandle(h);
    return fd;
}

}  // namespace

// ---------------------------------------------------------------- directories and names

int openDirectory(const Directory*, const std::string& text, Directory& dir) {
    dir.path = text;  // a missing one shows when its entry is looked at
    return 0;
}

int lookAt(const Directory& dir, const std::string& name, Status& status) {
    const std::string path = dir.path + name;
    status = Status();
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            status.kind = Kind::Missing;
            return 0;
        }
        const int number = errnoOf(error);
        return number != 0 ? number : EACCES;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        status.kind = Kind::Directory;
        return 0;
    }
    // A link is written through; device names (NUL, CON, COM1) open as
    // character devices, not disk files.
    status.kind = Kind::Special;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return 0;
    HANDLE h =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        if (::GetFileType(h) == FILE_TYPE_DISK) status.kind = Kind::Regular;
        ::CloseHandle(h);
    }
    return 0;
}

int readLink(const Directory&, const std::string&, std::string&) {
    return ENOSYS;  // lookAt never finds a link to follow
}

bool mayFollow(const Directory&, const Status&) {
    return true;
}

bool isOwnDescriptorDirectory(const Directory&) {
    return false;
}

// Windows resolves names by their text alone.
bool directoryKey(const Directory& dir, std::string& key) {
    std::error_code ec;
    const std::filesystem::path full =
        std::filesystem::weakly_canonical(dir.path.empty() ? std::string(".") : dir.path, ec);
    if (ec) return false;
    key = full.string();
    return true;
}

// ---------------------------------------------------------------- opening and writing

// Opened so that it may be deleted while open: a Ctrl-C handler, which runs
// on a thread of its own, can then remove it while it is being written.
int createExclusive(const Directory& dir, const std::string& name, unsigned) {
    HANDLE h =
        ::CreateFileA((dir.path + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        systemError();
        return -1;
    }
    return openHandle(h);
}

// An existing file or device as it is; a file gone since it was looked at
// is made again, as a plain write would.
int openToWrite(const Directory& dir, const std::string& name, bool alsoRead) {
    const std::string path = dir.path + name;
    const DWORD access = alsoRead ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE;
    for (DWORD disposition : {DWORD(OPEN_EXISTING), DWORD(OPEN_ALWAYS)}) {
        HANDLE h = ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return openHandle(h, alsoRead);
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) break;
    }
    systemError();
    return -1;
}

int openDescriptorName(const std::string&, bool) {
    errno = ENOENT;
    return -1;
}

bool statusOf(int fd, Status& status) {
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0) return false;
    status = Status();
    status.kind = (st.st_mode & _S_IFREG) ? Kind::Regular : Kind::Special;
    status.size = static_cast<long long>(st.st_size);
    return true;
}

long long writeSome(int fd, const char* p, size_t size) {
    return ::_write(fd, p, size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size));
}

long long readAt(int fd, long long offset, char* p, size_t size) {
    if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return ::_read(fd, p, size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size));
}

long long writeAt(int fd, long long offset, const char* p, size_t size) {
    if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return writeSome(fd, p, size);
}

bool closeFile(int fd, std::error_code& error) {
    if (::_close(fd) == 0) return true;
    error = lastError();
    return false;
}

bool syncFile(int fd, std::error_code& error) {
    if (::_commit(fd) == 0 || errno == EBADF) return true;
    error = lastError();
    return false;
}

bool cutTo(int fd, long long size) {
    return ::_chsize_s(fd, size) == 0;
}

bool withinFileSizeLimit(long long) {
    return true;
}

Allocation allocateKeepingSize(int, long long, long long, std::error_code&) {
    return Allocation::Unsupported;
}

namespace {

// One byte far past the end of any table: locked, it keeps other writers
// of ours out while readers, who lock nothing, read the file as it is (a
// lock on the text itself would make their reads fail).
OVERLAPPED lockedByte() {
    OVERLAPPED at{};
    at.Offset = 0;
    at.OffsetHigh = 0x7fffffff;
    return at;
}

}  // namespace

Lock tryLock(int fd) {
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at = lockedByte();
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return Lock::Taken;
    const DWORD e = ::GetLastError();
    return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? Lock::Busy : Lock::None;
}

void unlock(int fd) {
    HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at = lockedByte();
    ::UnlockFileEx(h, 0, 1, 0, &at);
}

// ---------------------------------------------------------------- replacing

void removeEntry(const Directory& dir, const std::string& name) {
    ::DeleteFileA((dir.path + name).c_str());
}

bool renameEntry(const Directory& dir, const std::string& from, const std::string& to,
                 std::error_code& error) {
    if (::MoveFileExA((dir.path + from).c_str(), (dir.path + to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = systemError();
    return false;
}

void syncDirectory(const Directory&) {}  // the move was written through

bool keepOwner(int, const Status&) {
    return true;
}

bool keepMode(int, const Status&, std::error_code&) {
    return true;  // a writable file has no other bits to keep
}

// The file was opened to be deleted while open: it goes when the process's
// handles close.
void removeInHandler(int, const char* name) {
    ::DeleteFileA(name);
}

}  // namespace sys
}  // namespace nert

#endif
