// Writing whole tables so that a failed or stopped write never does worse
// than a plain one: a table is written beside its target and renamed over it
// once complete; what cannot be replaced is written where it is, and only
// after the text is known to fit.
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
#include <iostream>
#include <system_error>
#include <utility>
#include <vector>

#include "tables/FileAttributes.h"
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
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace nert {

// ---------------------------------------------------------------- temporary files in flight

namespace {

// The temporary files being written, where a signal handler can read them:
// fixed slots, each claimed with its name before the file is created and
// published once the file exists, freed after the file was renamed or
// removed. A handler removes only published files: never a file of that name
// that this process did not make. On POSIX systems stop signals are held
// from the claim to the publication, so that no file exists unlisted; on
// Windows, where a stop's handler runs on a thread of its own, the handler
// waits for a creation in progress. A slot holds the directory's descriptor
// and the file's name in it (on Windows the whole path).
constexpr int kSlots = 16;
#ifdef _WIN32
constexpr size_t kSlotBytes = 1024;
#else
constexpr size_t kSlotBytes = 320;  // a temporary name is at most about 100 bytes
#endif
enum SlotState : int { kFree, kClaimed, kListed };
struct Slot {
    std::atomic<int> state{kFree};
    int dir = -1;
    char name[kSlotBytes];
};
Slot slots[kSlots];
std::atomic<unsigned> nextSlot{0};

// -1 when the name does not fit or every slot is taken; the write then goes
// on unlisted (neither happens in a run, which writes one table at a time).
int claimSlot(int dir, const std::string& name) {
    if (name.size() >= kSlotBytes) return -1;
    // Slots are taken in turn, so a freed one is not refilled while a signal
    // handler may still be reading it.
    for (int tries = 0; tries < kSlots; ++tries) {
        const int i = static_cast<int>(nextSlot.fetch_add(1) % kSlots);
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kClaimed)) continue;
        slots[i].dir = dir;
        std::memcpy(slots[i].name, name.c_str(), name.size() + 1);
        return i;
    }
    return -1;
}

void publish(int slot) {
    if (slot >= 0) slots[slot].state.store(kListed);
}

void unlist(int slot) {
    if (slot >= 0) slots[slot].state.store(kFree);
}

static_assert(std::atomic<int>::is_always_lock_free, "the slot flags are read in signal handlers");

}  // namespace

void removeTemporaryFiles() {
#ifdef _WIN32
    for (int waited = 0; waited < 1000; ++waited) {
        bool creating = false;
        for (Slot& slot : slots) creating = creating || slot.state.load() == kClaimed;
        if (!creating) break;
        ::Sleep(1);
    }
#endif
    for (Slot& slot : slots) {
        if (slot.state.load() != kListed) continue;
#ifdef _WIN32
        // The file was opened to be deleted while open: it goes when the
        // process's handles close.
        ::DeleteFileA(slot.name);
#else
        ::unlinkat(slot.dir, slot.name, 0);
#endif
    }
}

// ---------------------------------------------------------------- the system

namespace {

std::error_code errorOf(int number) {
    return std::error_code(number, std::generic_category());
}

std::error_code lastError() {
    return errorOf(errno);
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

// A descriptor's number, as a name in /dev/fd shows it.
bool allDigits(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// The descriptor a name of the process's own descriptors stands for
// ("/dev/stdout" 1, "/dev/fd/7" and "/proc/self/fd/7" 7), -1 for any other.
int descriptorNamed(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    std::string digits;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        const size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) == 0) digits = path.substr(n);
    }
    return allDigits(digits) ? std::atoi(digits.c_str()) : -1;
}

// Stop signals wait while an object of this class lives.
class SignalsHeld {
  public:
    SignalsHeld() {
#ifndef _WIN32
        sigset_t all;
        sigfillset(&all);
        held = ::pthread_sigmask(SIG_BLOCK, &all, &before) == 0;
#endif
    }
    ~SignalsHeld() {
#ifndef _WIN32
        if (held) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
    }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
#ifndef _WIN32
    sigset_t before;
    bool held = false;
#endif
};

long processId() {
#ifdef _WIN32
    return static_cast<long>(::_getpid());
#else
    return static_cast<long>(::getpid());
#endif
}

// Bytes written, or -1 with errno.
long long writeSome(int fd, const char* p, size_t n) {
#ifdef _WIN32
    return ::_write(fd, p, n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n));
#else
    ssize_t written;
    do written = ::write(fd, p, n);
    while (written < 0 && errno == EINTR);
    return written;
#endif
}

bool writeAll(int fd, const char* p, size_t left, std::error_code& error) {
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

bool closeFile(int fd, std::error_code& error) {
#ifdef _WIN32
    if (::_close(fd) == 0) return true;
#else
    if (::close(fd) == 0) return true;
#endif
    error = lastError();
    return false;
}

// On the disk before the rename makes it the table. A file (or device) that
// cannot sync says so; its data has been handed over all the same.
bool syncFile(int fd, std::error_code& error) {
#ifdef _WIN32
    if (::_commit(fd) == 0 || errno == EBADF) return true;
#else
    if (::fsync(fd) == 0 || errno == EINVAL) return true;
#endif
    error = lastError();
    return false;
}

bool seekTo(int fd, long long offset) {
#ifdef _WIN32
    return ::_lseeki64(fd, offset, SEEK_SET) >= 0;
#else
    return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
#endif
}

bool cutTo(int fd, long long size) {
#ifdef _WIN32
    return ::_chsize_s(fd, size) == 0;
#else
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
#endif
}

// Size of the open file when it is a plain file; false for devices and pipes.
bool plainFileSize(int fd, long long& size) {
#ifdef _WIN32
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0 || !(st.st_mode & _S_IFREG)) return false;
#else
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
#endif
    size = static_cast<long long>(st.st_size);
    return true;
}

// False when a file of `size` bytes would pass the process's file-size limit.
bool withinFileSizeLimit(long long size) {
#ifdef _WIN32
    (void)size;
    return true;
#else
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    return static_cast<unsigned long long>(size) <= static_cast<unsigned long long>(limit.rlim_cur);
#endif
}

enum class Allocation { Done, Unsupported, Failed };

// Blocks for `size` bytes from the file's start without changing its
// length, where the file system can; Failed comes with the reason.
Allocation allocateKeepingSize(int fd, long long size, std::error_code& error) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
        return Allocation::Done;
    const int r = errno;
    if (r == EOPNOTSUPP || r == ENOSYS || r == EINVAL || r == ENODEV)
        return Allocation::Unsupported;
    error = errorOf(r);
    return Allocation::Failed;
#else
    (void)fd;
    (void)size;
    (void)error;
    return Allocation::Unsupported;
#endif
}

// Room for `size` bytes in a plain file of `oldSize` bytes before any of its
// bytes change; on failure the file is as it was.
bool reserve(int fd, long long oldSize, long long size, std::error_code& error) {
    if (size <= oldSize) return true;
    const Allocation allocation = allocateKeepingSize(fd, size, error);
    if (allocation == Allocation::Done) return true;
    if (allocation == Allocation::Unsupported) {
        // Zeros after the old end, which the text then overwrites.
        const std::string zeros(64 * 1024, '\0');
        bool ok = seekTo(fd, oldSize);
        if (!ok) error = lastError();
        for (long long at = oldSize; ok && at < size;) {
            const long long n =
                std::min<long long>(size - at, static_cast<long long>(zeros.size()));
            ok = writeAll(fd, zeros.data(), static_cast<size_t>(n), error);
            at += n;
        }
        if (ok) return true;
    }
    (void)cutTo(fd, oldSize);  // gives back what a failed reservation took
    return false;
}

// ---------------------------------------------------------------- where a name leads

// A directory the table is in or goes into. On POSIX systems it is held
// open, and the table's files are made, renamed and synced relative to it:
// a path of any length the system can open is then replaced whole.
class Directory {
  public:
    Directory() = default;
    Directory(Directory&& other) noexcept { *this = std::move(other); }
    Directory& operator=(Directory&& other) noexcept {
        std::swap(fd, other.fd);
        std::swap(path, other.path);
        return *this;
    }
    ~Directory() {
#ifndef _WIN32
        if (fd >= 0) ::close(fd);
#endif
    }
    int fd = -1;       // POSIX: the open directory
    std::string path;  // Windows: the directory's path with its separator, "" for the current one
};

#ifndef _WIN32

// Opened for reading where we may (so that it can be synced), else only to
// be named relative to (a directory we may add to but not list).
int openDirectory(int base, const std::string& name) {
    int fd = ::openat(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES)
        fd = ::openat(base, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

// True for the directory of this process's descriptors (/proc/self/fd),
// whichever name or link led to it.
bool isOwnDescriptorDirectory(int fd) {
#ifdef __linux__
    struct stat own, st;
    return ::stat("/proc/self/fd", &own) == 0 && ::fstat(fd, &st) == 0 && own.st_dev == st.st_dev &&
           own.st_ino == st.st_ino;
#else
    (void)fd;
    return false;
#endif
}

#endif

enum class Kind {
    Missing,    // nothing there yet: the table is created
    Regular,    // a plain file
    Special,    // a device, pipe or socket (or, on Windows, a link): written where it is
    Directory,  // no table
};

// Where a name leads: one of the process's standard streams, another of its
// descriptors, a file (or the place for one) in a directory, or nowhere.
struct Place {
    int stream = 0;       // 1 standard output, 2 standard error
    int descriptor = -1;  // another descriptor of this process
    Directory dir;
    std::string name;  // the entry in dir, links followed
    Kind kind = Kind::Missing;
    int error = 0;  // why the name leads nowhere (its directory is missing, a loop of links)
#ifndef _WIN32
    struct stat status {};
#endif
};

#ifndef _WIN32

void setDescriptor(Place& place, int fd) {
    if (fd == 1 || fd == 2)
        place.stream = fd;
    else
        place.descriptor = fd;
}

// Follows the chain of symbolic links from `path`, each relative to the
// directory of the link that holds it, as the system reads them, so that
// the file a link leads to gets the table and the link stays.
Place locate(const std::string& path) {
    constexpr int kMaxLinks = 40;  // the system's own loop limit
    Place place;
    if (path.empty()) {
        place.error = ENOENT;
        return place;
    }
    std::string current = path;
    Directory base;  // the directory of the last link: relative link texts start there
    for (int hop = 0;; ++hop) {
        const int named = descriptorNamed(current);
        if (named >= 0) {
            setDescriptor(place, named);
            return place;
        }
        if (isSeparator(current.back())) {
            place.error = EISDIR;  // as an open for writing says of a name ending so
            return place;
        }
        const std::string dirText = directoryOf(current);
        const std::string name = current.substr(dirText.size());
        Directory dir;
        dir.fd = openDirectory(current[0] == '/' || base.fd < 0 ? AT_FDCWD : base.fd,
                               dirText.empty() ? "." : dirText);
        if (dir.fd < 0) {
            place.error = errno;
            return place;
        }
        if (isOwnDescriptorDirectory(dir.fd) && allDigits(name)) {
            setDescriptor(place, std::atoi(name.c_str()));
            return place;
        }
        struct stat st;
        if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                place.error = errno;
                return place;
            }
            place.dir = std::move(dir);
            place.name = name;
            place.kind = Kind::Missing;
            return place;
        }
        if (!S_ISLNK(st.st_mode)) {
            place.dir = std::move(dir);
            place.name = name;
            place.status = st;
            place.kind = S_ISREG(st.st_mode)   ? Kind::Regular
                         : S_ISDIR(st.st_mode) ? Kind::Directory
                                               : Kind::Special;
            return place;
        }
        std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        const ssize_t n = ::readlinkat(dir.fd, name.c_str(), link.data(), link.size());
        if (hop == kMaxLinks || n <= 0 || static_cast<size_t>(n) >= link.size()) {
            place.error = n <= 0 ? (n < 0 ? errno : ENOENT) : ELOOP;  // a loop, or a link changing
            return place;
        }
        current.assign(link.data(), static_cast<size_t>(n));
        base = std::move(dir);
    }
}

#else  // _WIN32

Place locate(const std::string& path) {
    Place place;
    const int named = descriptorNamed(path);
    if (named == 1 || named == 2) {
        place.stream = named;
        return place;
    }
    if (path.empty() || isSeparator(path.back())) {
        place.error = path.empty() ? ENOENT : EISDIR;
        return place;
    }
    place.dir.path = directoryOf(path);
    place.name = path.substr(place.dir.path.size());
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
            place.kind = Kind::Missing;
        else
            place.error = error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return place;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        place.kind = Kind::Directory;
        return place;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        place.kind = Kind::Special;  // a link is written through
        return place;
    }
    // Device names (NUL, CON, COM1) open as character devices, not disk files.
    HANDLE h =
        ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    place.kind = Kind::Special;
    if (h != INVALID_HANDLE_VALUE) {
        if (::GetFileType(h) == FILE_TYPE_DISK) place.kind = Kind::Regular;
        ::CloseHandle(h);
    }
    return place;
}

#endif

// ---------------------------------------------------------------- files in a directory

#ifndef _WIN32

bool mayWrite(const Place& place) {
    return ::faccessat(place.dir.fd, place.name.c_str(), W_OK, AT_EACCESS) == 0;
}

// A temporary file that replaces a table is readable by its owner alone
// until it has the table's own mode bits: the table may be private. One
// that makes a new table gets the mode the umask gives, as the table will.
int createExclusive(const Directory& dir, const std::string& name, bool replacing) {
    return ::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    replacing ? 0600 : 0666);
}

int openExisting(const Directory& dir, const std::string& name) {
    return ::openat(dir.fd, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

int openDescriptorName(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

int createNew(const Directory& dir, const std::string& name) {
    return ::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

void removeEntry(const Directory& dir, const std::string& name) {
    ::unlinkat(dir.fd, name.c_str(), 0);
}

bool renameEntry(const Directory& dir, const std::string& from, const std::string& to,
                 std::error_code& error) {
    if (::renameat(dir.fd, from.c_str(), dir.fd, to.c_str()) == 0) return true;
    error = lastError();
    return false;
}

// The rename is an entry of the directory: synced too, so that a power loss
// after the run cannot bring back the earlier table. Best effort.
void syncDirectory(const Directory& dir) {
    if (::fsync(dir.fd) == 0 || errno != EBADF) return;
    const int fd = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// The replacement keeps the table's owner and group: false when it cannot
// (only root may give a file away, and an owner only to a group of theirs),
// and the table is then written where it is, as it would be by a plain write.
bool keepOwner(int fd, const Place& place) {
    struct stat now;
    if (::fstat(fd, &now) != 0) return false;
    const struct stat& table = place.status;
    if (now.st_uid == table.st_uid && now.st_gid == table.st_gid) return true;
    return ::fchown(fd, table.st_uid, table.st_gid) == 0;
}

// The replaced file keeps its mode bits, setuid, setgid and sticky included.
// After the text is written: a write by another user than root clears the
// setuid and setgid bits.
bool keepMode(int fd, const Place& place, std::error_code& error) {
    if (place.kind != Kind::Regular) return true;
    if (::fchmod(fd, place.status.st_mode & 07777) == 0) return true;
    error = lastError();
    return false;
}

// A rename the system refuses where a plain write would do: another user's
// file in a sticky directory, a file mounted on its own.
bool refused(const std::error_code& error) {
    const int e = error.value();
    return error.category() == std::generic_category() &&
           (e == EPERM || e == EACCES || e == EBUSY || e == EXDEV);
}

#else  // _WIN32

bool mayWrite(const Place& place) {
    return ::_access((place.dir.path + place.name).c_str(), 2) == 0;
}

// Opened so that it may be deleted while open: a Ctrl-C handler, which runs
// on a thread of its own, can then remove it while it is being written.
int createExclusive(const Directory& dir, const std::string& name, bool) {
    HANDLE h =
        ::CreateFileA((dir.path + name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        errno = error == ERROR_FILE_EXISTS                                    ? EEXIST
                : error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC
                : error == ERROR_PATH_NOT_FOUND                               ? ENOENT
                                                                              : EACCES;
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) ::CloseHandle(h);
    return fd;
}

int openExisting(const Directory& dir, const std::string& name) {
    return ::_open((dir.path + name).c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
}

int openDescriptorName(const std::string&) {
    errno = ENOENT;
    return -1;
}

int createNew(const Directory& dir, const std::string& name) {
    return ::_open((dir.path + name).c_str(),
                   _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

void removeEntry(const Directory& dir, const std::string& name) {
    ::DeleteFileA((dir.path + name).c_str());
}

bool renameEntry(const Directory& dir, const std::string& from, const std::string& to,
                 std::error_code& error) {
    if (::MoveFileExA((dir.path + from).c_str(), (dir.path + to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    return false;
}

void syncDirectory(const Directory&) {}  // the move was written through

bool keepOwner(int, const Place&) {
    return true;
}

bool keepMode(int, const Place&, std::error_code&) {
    return true;  // a writable file has no other bits to keep
}

bool refused(const std::error_code& error) {
    return error.category() == std::system_category() &&
           (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION);
}

#endif

bool noSpace(const std::error_code& error) {
    if (error.category() != std::generic_category()) return false;
#ifdef EDQUOT
    if (error.value() == EDQUOT) return true;
#endif
    return error.value() == ENOSPC;
}

// ---------------------------------------------------------------- the three ways to write

// A table named as standard output or error goes into the process's own
// stream, after the console lines before it, at the stream's position: it
// is never reopened, cut or removed.
bool writeToStream(int stream, const std::string& text, std::error_code& error) {
    std::ostream& out = stream == 1 ? std::cout : std::cerr;
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out.bad()) return true;
    error = errorOf(errno != 0 ? errno : EIO);
    return false;
}

// For what cannot be replaced. Nothing changes in a plain file until the
// new text is known to fit: within the file-size limit and with its room
// reserved. The text is then written from the start and the file cut to its
// length. A failure removes only a file this write made itself.
bool writeInPlace(const Place& place, const std::string& path, const std::string& text,
                  std::error_code& error) {
    bool created = false;
    int fd;
    if (place.descriptor >= 0) {
        fd = openDescriptorName(path);
    } else {
        fd = openExisting(place.dir, place.name);
        if (fd < 0 && errno == ENOENT) {
            fd = createNew(place.dir, place.name);
            created = fd >= 0;
        }
    }
    if (fd < 0) {
        error = lastError();
        return false;
    }
    long long oldSize = 0;
    const bool plain = plainFileSize(fd, oldSize);
    const long long size = static_cast<long long>(text.size());
    bool ok = true;
    if (plain) {
        if (!withinFileSizeLimit(size)) {
            error = errorOf(EFBIG);
            ok = false;
        }
        ok = ok && reserve(fd, oldSize, size, error);
        if (ok && !seekTo(fd, 0)) {
            error = lastError();
            ok = false;
        }
    }
    ok = ok && writeAll(fd, text.data(), text.size(), error);
    if (ok && plain && !cutTo(fd, size)) {
        error = lastError();
        ok = false;
    }
    if (ok && plain) ok = syncFile(fd, error);
    std::error_code closeError;
    if (!closeFile(fd, closeError) && ok) {
        error = closeError;
        ok = false;
    }
    if (!ok && created) removeEntry(place.dir, place.name);
    return ok;
}

std::atomic<unsigned> tempCounter{0};

// A temporary file beside the table, listed for the signal handlers from
// its creation until it is renamed or removed.
class TemporaryFile {
  public:
    explicit TemporaryFile(const Directory& dir) : dir(dir) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    std::string name;
    int fd = -1;

    // A hidden name that no table of ours carries; the exclusive create
    // never takes over a file that is already there.
    bool create(const std::string& table, bool replacing, std::error_code& error) {
        const std::string base = table.substr(0, 64);  // room for the suffix within a name's length
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = "." + base + format(".%ld-%u.tmp", processId(), tempCounter++);
            SignalsHeld held;
            slot = claimSlot(dir.fd, dir.path + name);
            fd = createExclusive(dir, name, replacing);
            if (fd >= 0) {
                publish(slot);
                return true;
            }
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
        return closeFile(open, error);
    }
    void renamed() {
        name.clear();
        unlist(slot);
        slot = -1;
    }
    void discard() {
        std::error_code ignored;
        if (fd >= 0) close(ignored);
        if (!name.empty()) removeEntry(dir, name);
        name.clear();
        unlist(slot);
        slot = -1;
    }

  private:
    const Directory& dir;
    int slot = -1;
};

enum class Outcome { Written, Failed, InPlace };

// The new table goes to a temporary file beside the target and replaces it
// only when complete, so that a full disk never costs the table an earlier
// run left there. InPlace where the system will not let the replacement be
// what a plain write would leave.
Outcome writeBeside(const Place& place, const std::string& text, std::error_code& error) {
    const bool replacing = place.kind == Kind::Regular;
    TemporaryFile temp(place.dir);
    if (!temp.create(place.name, replacing, error)) {
        // No file can be made beside it (a directory we may not write to):
        // the target itself may still be writable. Not on a full disk, where
        // rewriting in place would only lose the earlier table.
        return noSpace(error) ? Outcome::Failed : Outcome::InPlace;
    }
    if (replacing && !keepOwner(temp.fd, place)) return Outcome::InPlace;
    if (!writeAll(temp.fd, text.data(), text.size(), error)) return Outcome::Failed;
    if (replacing && !copyAttributes(place.dir.fd, place.name, temp.fd, error))
        return Outcome::InPlace;
    if (!keepMode(temp.fd, place, error) || !syncFile(temp.fd, error) || !temp.close(error))
        return Outcome::Failed;
    if (!renameEntry(place.dir, temp.name, place.name, error))
        return refused(error) ? Outcome::InPlace : Outcome::Failed;
    temp.renamed();
    syncDirectory(place.dir);
    return Outcome::Written;
}

bool writeFile(const std::string& path, const std::string& text, std::error_code& error) {
    const Place place = locate(path);
    if (place.stream != 0) return writeToStream(place.stream, text, error);
    if (place.error != 0) {
        error = errorOf(place.error);
        return false;
    }
    // A directory, or a file we may not write, fails there with the reason.
    if (place.descriptor >= 0 || place.kind == Kind::Special || place.kind == Kind::Directory ||
        (place.kind == Kind::Regular && !mayWrite(place)))
        return writeInPlace(place, path, text, error);
    switch (writeBeside(place, text, error)) {
        case Outcome::Written:
            return true;
        case Outcome::Failed:
            return false;
        case Outcome::InPlace:
            break;
    }
    error.clear();
    return writeInPlace(place, path, text, error);
}

// ---------------------------------------------------------------- one file, two names

// What a name reaches: a standard stream, a file, or the place for a file
// not yet made (its directory and name); nothing when its directory does
// not exist.
struct FileKey {
    enum { None, Stream, File, NewFile } kind = None;
    unsigned long long device = 0, inode = 0;
    std::string name;
};

FileKey keyOf(const std::string& path) {
    FileKey key;
    const Place place = locate(path);
    if (place.stream != 0) {
        key.kind = FileKey::Stream;
        key.inode = static_cast<unsigned long long>(place.stream);
        return key;
    }
    if (place.error != 0) return key;
#ifndef _WIN32
    struct stat st = place.status;
    if (place.descriptor >= 0) {
        if (::fstat(place.descriptor, &st) != 0) return key;
        key.kind = FileKey::File;
    } else if (place.kind == Kind::Missing) {
        if (::fstat(place.dir.fd, &st) != 0) return key;
        key.kind = FileKey::NewFile;
        key.name = place.name;
    } else {
        key.kind = FileKey::File;
    }
    key.device = static_cast<unsigned long long>(st.st_dev);
    key.inode = static_cast<unsigned long long>(st.st_ino);
#else
    // Windows resolves names by their text alone.
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
    if (ec) return key;
    key.kind = FileKey::File;
    key.name = full.string();
#endif
    return key;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
    const FileKey x = keyOf(a);
    if (x.kind == FileKey::None) return false;
    const FileKey y = keyOf(b);
    return x.kind == y.kind && x.device == y.device && x.inode == y.inode && x.name == y.name;
}

bool writeTextFile(const std::string& path, const std::string& text, std::string& reason) {
    reason.clear();
    std::error_code error;
    if (writeFile(path, text, error)) return true;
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
