// The file operations the table writer is built on, one version for POSIX
// systems and one for Windows, side by side (SystemFilesPosix.cpp,
// SystemFilesWindows.cpp), so that the writer itself reads the same on both.
// Failures are reported as errno values in std::generic_category, so that a
// reason reads the same on every system ("No space left on device").
#pragma once

#include <string>
#include <system_error>

namespace nert {
namespace sys {

// What a name is: in a directory (Missing to Link, from lookAt) or, once
// resolved, also a standard stream, another descriptor of the process, or
// nothing at all.
enum class Kind {
    Nowhere,     // no file can be reached (a missing directory, a loop of links)
    Stream,      // the process's standard output or error
    Descriptor,  // another descriptor the process holds open
    Missing,     // no entry yet: a table is created there
    Regular,     // a plain file
    Special,     // a device, pipe or socket (on Windows, any name not a plain file)
    Directory,   // no table
    Link,        // a symbolic link, to be followed (never on Windows)
};

// What lookAt and statusOf tell of a file.
struct Status {
    Kind kind = Kind::Missing;
    unsigned long long device = 0, inode = 0;  // 0 and 0 where the system has none
    unsigned owner = 0, group = 0, mode = 0;   // mode: the permission bits, 07777
    long long size = 0;
};

// A directory held open while a table is written in it, so that a path of any
// length the system can open is replaced whole (on Windows its path).
class Directory {
  public:
    Directory() = default;
    Directory(Directory&& other) noexcept { *this = std::move(other); }
    Directory& operator=(Directory&& other) noexcept {
        std::swap(fd, other.fd);
        std::swap(path, other.path);
        return *this;
    }
    ~Directory();
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    int fd = -1;       // POSIX: the open directory
    std::string path;  // Windows: the directory's path with its separator, "" for the current one
};

// True where names like /dev/fd/7 stand for the process's own descriptors.
extern const bool kDescriptorNames;

bool isSeparator(char c);
long processId();

// errno as an error, and an errno value as one.
std::error_code lastError();
std::error_code errorOf(int number);

// ---------------------------------------------------------------- directories and names

// Opens the directory `text` names, relative to `base` (a link's directory)
// or the current directory; 0 or the errno value.
int openDirectory(const Directory* base, const std::string& text, Directory& dir);

// The entry `name` in dir, links not followed: kind Missing where there is
// none. 0 or the errno value.
int lookAt(const Directory& dir, const std::string& name, Status& status);

// The text of the link `name` in dir; 0 or the errno value.
int readLink(const Directory& dir, const std::string& name, std::string& text);

// False where the system guards a link from being followed: in a sticky,
// world-writable directory (such as /tmp), only a link of the runner's own
// or of the directory's owner is followed, whatever the machine's setting.
bool mayFollow(const Directory& dir, const Status& link);

// True for a directory of the process's own descriptors (/proc/self/fd, its
// per-thread forms), whichever name led to it.
bool isOwnDescriptorDirectory(const Directory& dir);

// A text that is the same for two names of one directory and differs for
// two directories; false where it cannot be told.
bool directoryKey(const Directory& dir, std::string& key);

// ---------------------------------------------------------------- opening and writing

// A new file that must not exist yet, with the given permission bits (less
// the umask); -1 with errno.
int createExclusive(const Directory& dir, const std::string& name, unsigned mode);

// An existing file opened as a plain write opens it (created where it is
// gone, never cut), so that the system's checks on such opens apply; with
// `alsoRead` for reading too, which a file one may write but not read
// refuses (the caller then opens it again without). -1 with errno.
int openToWrite(const Directory& dir, const std::string& name, bool alsoRead = false);

// A name of one of the process's descriptors, opened as the system opens it
// (with `alsoRead` as for openToWrite).
int openDescriptorName(const std::string& path, bool alsoRead = false);

bool statusOf(int fd, Status& status);
// Bytes written, up to `size`; -1 with errno.
long long writeSome(int fd, const char* p, size_t size);
// Bytes read from or written at `offset`, up to `size`; -1 with errno.
long long readAt(int fd, long long offset, char* p, size_t size);
long long writeAt(int fd, long long offset, const char* p, size_t size);
bool closeFile(int fd, std::error_code& error);
bool syncFile(int fd, std::error_code& error);
bool cutTo(int fd, long long size);

// False when a file of `size` bytes would pass the process's file-size limit.
bool withinFileSizeLimit(long long size);

enum class Allocation { Done, Unsupported, Failed };

// Blocks for the file's bytes from `offset` on, `length` of them, without
// changing its length, where the file system can; Failed comes with the
// reason.
Allocation allocateKeepingSize(int fd, long long offset, long long length, std::error_code& error);

enum class Lock { Taken, Busy, None };

// An advisory lock of the whole file for one writer, without waiting: Busy
// while another holds it, None where the file system has no such lock.
// Released by unlock or when fd is closed.
Lock tryLock(int fd);
void unlock(int fd);

// ---------------------------------------------------------------- replacing

void removeEntry(const Directory& dir, const std::string& name);
bool renameEntry(const Directory& dir, const std::string& from, const std::string& to,
                 std::error_code& error);
// Best effort: the rename reaches the disk.
void syncDirectory(const Directory& dir);

// The new file fd gets the owner and group of the table it replaces; false
// where the system does not allow it.
bool keepOwner(int fd, const Status& table);
// The new file gets the table's extended attributes (its access control
// list among them) but a file capability, which a plain write takes away,
// and loses those the table lacks; false where one cannot be copied
// (SystemAttributes.cpp).
bool keepAttributes(int fd, const Directory& dir, const std::string& name);
// The new file gets the table's mode bits, less those a plain write by the
// runner clears (setuid and setgid, but for root).
bool keepMode(int fd, const Status& table, std::error_code& error);

// A removal from an open directory, safe in a signal handler.
void removeInHandler(int dirFd, const char* name);

}  // namespace sys
}  // namespace nert
