#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

#include "tables/Files.h"
#include "tables/Text.h"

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
// ---------------------------------------------------------------- temporary files in flight

namespace {

// The names of the temporary files being written, where a signal handler can
// read them: fixed slots, each published by an atomic flag once its name is
// complete. A slot is claimed before its file is made and freed after the
// file was renamed or removed, so that no file exists unlisted.
constexpr int kSlots = 16;
constexpr size_t kSlotBytes = 4096;
enum SlotState : int { kFree, kFilling, kListed };
struct Slot {
    std::atomic<int> state{kFree};
    char name[kSlotBytes];
};
Slot slots[kSlots];
std::atomic<unsigned> nextSlot{0};

// -1 when the name does not fit or every slot is taken; the write then goes
// on unlisted.
int listTemporary(const std::string& name) {
    if (name.size() >= kSlotBytes) return -1;
    // Slots are taken in turn, so a freed one is not refilled while a signal
    // handler may still be reading it.
    for (int tries = 0; tries < kSlots; ++tries) {
        const int i = static_cast<int>(nextSlot.fetch_add(1) % kSlots);
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        slots[i].state.store(kListed);
        return i;
    }
    return -1;
}

void unlist(int slot) {
    if (slot >= 0) slots[slot].state.store(kFree);
}

static_assert(std::atomic<int>::is_always_lock_free, "the slot flags are read in signal handlers");

}  // namespace

void removeTemporaryFiles() {
    for (Slot& slot : slots) {
        if (slot.state.load() != kListed) continue;
#ifdef _WIN32
        ::_unlink(slot.name);
#else
        ::unlink(slot.name);
#endif
    }
}

// ---------------------------------------------------------------- writing

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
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

enum class Allocation { Done, Unsupported, Failed };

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

// A temporary file that replaces a table is readable by its owner alone
// until it has the table's own mode bits: the table may be private. One
// that makes a new table gets the mode the umask gives, as the table will.
int createExclusive(const std::string& name, const Target& target) {
    const mode_t mode = target.kind == TargetKind::Regular ? 0600 : 0666;
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

int openInPlace(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

// Bytes written, or -1 with errno.
long long writeSome(int fd, const char* p, size_t n) {
    ssize_t written;
    do written = ::write(fd, p, n);
    while (written < 0 && errno == EINTR);
    return written;
}

// On the disk before the rename makes it the table. A file (or device) that
// cannot sync says EINVAL; the data has been handed over all the same.
bool syncFile(int fd, std::error_code& error) {
    if (::fsync(fd) == 0 || errno == EINVAL) return true;
    error = lastError();
    return false;
}

// The replaced file keeps its mode bits, setuid, setgid and sticky included
// (and, where we may, its owner). After the text is written: a write by
// another user than root clears the setuid and setgid bits.
bool keepMode(int fd, const Target& target, std::error_code& error) {
    if (target.kind != TargetKind::Regular) return true;
    const struct stat& st = target.status;
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
        (void)!::fchown(fd, st.st_uid, st.st_gid);  // best effort: only root may give away
    if (::fchmod(fd, st.st_mode & 07777) == 0) return true;
    error = lastError();
    return false;
}

bool replaceWith(const std::string& temp, const std::string& target, std::error_code& error) {
    if (::rename(temp.c_str(), target.c_str()) == 0) return true;
    error = lastError();
    return false;
}

// The rename is an entry of the directory: synced too, so that a power loss
// after the run cannot bring back the earlier table. Best effort.
void syncDirectory(const std::string& target) {
    const std::string dir = directoryOf(target);
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

long processId() {
    return static_cast<long>(::getpid());
}

bool closeFile(int fd) {
    return ::close(fd) == 0;
}

// Size of the open file when it is a plain file; false for devices and pipes.
bool plainFileSize(int fd, long long& size) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<long long>(st.st_size);
    return true;
}

bool seekTo(int fd, long long offset) {
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool cutTo(int fd, long long size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

// Blocks for the file's new length, from the file system where it can;
// Failed comes with the reason.
Allocation allocate(int fd, long long size, std::error_code& error) {
#if defined(__linux__) || defined(__FreeBSD__)
    const int r = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (r == 0) return Allocation::Done;
    if (r == EINVAL || r == EOPNOTSUPP || r == ENODEV || r == EBADF || r == ENOSYS)
        return Allocation::Unsupported;
    error = std::error_code(r, std::generic_category());
    return Allocation::Failed;
#else
    (void)fd;
    (void)size;
    (void)error;
    return Allocation::Unsupported;
#endif
}

void removeFile(const std::string& name) {
    ::unlink(name.c_str());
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

int createExclusive(const std::string& name, const Target&) {
    return ::_open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
}

int openInPlace(const std::string& path) {
    return ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
}

long long writeSome(int fd, const char* p, size_t n) {
    return ::_write(fd, p, n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n));
}

bool syncFile(int fd, std::error_code& error) {
    if (::_commit(fd) == 0 || errno == EBADF) return true;  // a device has nothing to commit
    error = lastError();
    return false;
}

bool keepMode(int, const Target&, std::error_code&) {
    return true;  // a writable file has no other bits to keep
}

bool replaceWith(const std::string& temp, const std::string& target, std::error_code& error) {
    if (::MoveFileExA(temp.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return false;
}

void syncDirectory(const std::string&) {}  // the move was written through

long processId() {
    return static_cast<long>(::_getpid());
}

bool closeFile(int fd) {
    return ::_close(fd) == 0;
}

bool plainFileSize(int fd, long long& size) {
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) return false;
    size = static_cast<long long>(st.st_size);
    return true;
}

bool seekTo(int fd, long long offset) {
    return ::_lseeki64(fd, offset, SEEK_SET) >= 0;
}

bool cutTo(int fd, long long size) {
    return ::_chsize_s(fd, size) == 0;
}

Allocation allocate(int, long long, std::error_code&) {
    return Allocation::Unsupported;
}

void removeFile(const std::string& name) {
    ::_unlink(name.c_str());
}

#endif

bool writeAll(int fd, const std::string& text, std::error_code& error) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const long long n = writeSome(fd, p, left);
        if (n <= 0) {
            error = n < 0 ? lastError() : std::make_error_code(std::errc::io_error);
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool noSpace(const std::error_code& error) {
    if (error.category() != std::generic_category()) return false;
#ifdef EDQUOT
    if (error.value() == EDQUOT) return true;
#endif
    return error.value() == ENOSPC;
}

// Room for `size` bytes in a plain file of `oldSize` bytes before any of its
// bytes change; on failure the file is as it was.
bool reserve(int fd, long long oldSize, long long size, std::error_code& error) {
    if (size <= oldSize) return true;
    const Allocation allocation = allocate(fd, size, error);
    if (allocation == Allocation::Done) return true;
    if (allocation == Allocation::Unsupported) {
        // Zeros after the old end, which the text then overwrites.
        const std::string zeros(64 * 1024, '\0');
        bool ok = seekTo(fd, oldSize);
        if (!ok) error = lastError();
        for (long long at = oldSize; ok && at < size;) {
            const long long n =
                std::min<long long>(size - at, static_cast<long long>(zeros.size()));
            ok = writeAll(fd, zeros.substr(0, static_cast<size_t>(n)), error);
            at += n;
        }
        if (ok && seekTo(fd, 0)) return true;
        if (ok) error = lastError();
    }
    (void)cutTo(fd, oldSize);  // a failed allocation may have grown it
    return false;
}

// For targets that cannot be replaced. A plain file gets room for the new
// text before a byte of it changes, so that a full disk leaves it whole; the
// text is then written from its start and the file cut to its new length.
bool writeInPlace(const std::string& path, const std::string& text, std::error_code& error) {
    struct stat before;
    const bool existed = ::stat(path.c_str(), &before) == 0;
    const int fd = openInPlace(path);
    if (fd < 0) {
        error = lastError();
        return false;
    }
    long long oldSize = 0;
    const bool plain = plainFileSize(fd, oldSize);
    const long long size = static_cast<long long>(text.size());
    const bool reserved = !plain || reserve(fd, oldSize, size, error);
    bool ok = reserved && writeAll(fd, text, error);
    if (ok && plain && !cutTo(fd, size)) {
        error = lastError();
        ok = false;
    }
    if (ok && plain) ok = syncFile(fd, error);
    if (!closeFile(fd) && ok) {
        error = lastError();
        ok = false;
    }
    if (ok) return true;
    // A file this write made, or changed in part, holds no table: removed
    // where we may. Only a plain file, never a device such as /dev/full.
    if (plain && (!existed || reserved)) removeFile(path);
    return false;
}

std::atomic<unsigned> tempCounter{0};

// A temporary file beside the target, listed for the signal handlers from
// before it exists until it is renamed or removed.
class TemporaryFile {
  public:
    std::string name;
    int fd = -1;

    // A hidden name beside the target that no table of ours carries; the
    // exclusive create never takes over a file that is already there.
    bool create(const Target& target, std::error_code& error) {
        const std::string dir = directoryOf(target.path);
        std::string base = target.path.substr(dir.size());
        if (base.size() > 64) base.resize(64);  // room for the suffix within a name's length
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = dir + "." + base + format(".%ld-%u.tmp", processId(), tempCounter++);
            slot = listTemporary(name);
            fd = createExclusive(name, target);
            if (fd >= 0) return true;
            error = lastError();
            unlist(slot);
            slot = -1;
            if (error != std::errc::file_exists) break;
        }
        name.clear();
        return false;
    }
    bool close(std::error_code& error) {
        const int open = fd;
        fd = -1;
        if (closeFile(open)) return true;
        error = lastError();
        return false;
    }
    void renamed() { name.clear(); }
    ~TemporaryFile() {
        if (fd >= 0) closeFile(fd);
        if (!name.empty()) removeFile(name);
        unlist(slot);
    }

  private:
    int slot = -1;
};

// The new table goes to a temporary file beside the target and replaces it
// only when complete, so that a full disk never costs the table an earlier
// run left there.
bool writeReplacing(const std::string& path, const std::string& text, std::error_code& error) {
    const Target target =
        path.empty() || isSeparator(path.back()) ? Target{path} : findTarget(path);
    if (target.kind == TargetKind::Direct) return writeInPlace(path, text, error);
    TemporaryFile temp;
    if (!temp.create(target, error)) {
        // No file can be made beside it (a directory we may not write to):
        // the target itself may still be writable. Not on a full disk, where
        // rewriting in place would only lose the earlier table.
        if (noSpace(error)) return false;
        error.clear();
        return writeInPlace(path, text, error);
    }
    if (!writeAll(temp.fd, text, error) || !keepMode(temp.fd, target, error) ||
        !syncFile(temp.fd, error) || !temp.close(error) ||
        !replaceWith(temp.name, target.path, error))
        return false;
    temp.renamed();
    syncDirectory(target.path);
    return true;
}

}  // namespace

bool writeTextFile(const std::string& path, const std::string& text, std::string& reason) {
    reason.clear();
    std::error_code error;
    if (writeReplacing(path, text, error)) return true;
    reason = error ? error.message() : std::string("Input/output error");
    noteWriteFailure();
    return false;
}

bool writeTextFile(const std::string& path, const std::string& text) {
    std::string reason;
    return writeTextFile(path, text, reason);
}

void reportWriteFailure(const std::string& message, const std::string& reason) {
    std::cerr << message << "\n\t" << reason << std::endl;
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

}  // namespace nert
