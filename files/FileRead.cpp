// Reading whole table and structure files, with limits that stop endless or
// binary input before it costs the machine its memory.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "files/Files.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace nert {

namespace {

// Bytes asked of the system at a time, and the first room made for a file
// whose size is not known in advance.
constexpr size_t kChunkBytes = 256 * 1024;

// The room doubles from one chunk, so it reaches kMaxFileBytes exactly.
static_assert(kMaxFileBytes % kChunkBytes == 0 &&
                  ((kMaxFileBytes / kChunkBytes) & (kMaxFileBytes / kChunkBytes - 1)) == 0,
              "the file limit is a power of two times the chunk");

std::string systemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// What an open file is: a directory, a plain file whose size is known, or a
// pipe or device whose length shows only by reading it to its end.
enum class Kind { Directory, Plain, Stream };

#ifdef _WIN32

int openForReading(const std::string& path) {
    return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

bool isDirectory(const std::string& path) {
    struct _stat64 st;
    return ::_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

bool kindOf(int fd, Kind& kind, long long& size) {
    struct _stat64 st;
    if (::_fstat64(fd, &st) != 0) return false;
    const int type = st.st_mode & _S_IFMT;
    kind = type == _S_IFDIR ? Kind::Directory : type == _S_IFREG ? Kind::Plain : Kind::Stream;
    size = static_cast<long long>(st.st_size);
    return true;
}

long long readSome(int fd, char* to, size_t bytes) {
    return ::_read(fd, to, static_cast<unsigned>(bytes));
}

void closeFile(int fd) {
    ::_close(fd);
}

#else

int openForReading(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);  // a FIFO waits in open for its writer
    return fd;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool kindOf(int fd, Kind& kind, long long& size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    kind = S_ISDIR(st.st_mode) ? Kind::Directory : S_ISREG(st.st_mode) ? Kind::Plain : Kind::Stream;
    size = static_cast<long long>(st.st_size);
    return true;
}

long long readSome(int fd, char* to, size_t bytes) {
    ssize_t n;
    do n = ::read(fd, to, bytes);
    while (n < 0 && errno == EINTR);
    return static_cast<long long>(n);
}

void closeFile(int fd) {
    ::close(fd);
}

#endif

struct OpenFile {
    int fd;
    ~OpenFile() { closeFile(fd); }
};

// Room for `more` bytes after the content, which the caller keeps within the
// limit. A fresh string gets exactly the room asked for, where reserve on a
// filled one may round it up to twice its capacity, past the limit.
void makeRoom(std::string& content, size_t more) {
    const size_t needed = content.size() + more;
    if (needed <= content.capacity()) return;
    const size_t room =
        std::min(kMaxFileBytes, std::max({needed, content.capacity() * 2, kChunkBytes}));
    std::string larger;
    larger.reserve(room);
    larger.append(content);
    content.swap(larger);
}

ReadResult failed(ReadStatus status, int error = 0) {
    ReadResult result;
    result.status = status;
    if (error != 0) result.reason = systemReason(error);
    return result;
}

}  // namespace

ReadResult readTextFile(const std::string& path, std::string& content) {
    std::string().swap(content);
    const int fd = openForReading(path);
    if (fd < 0) {
        const int error = errno;
        // Windows refuses to open a directory at all; say what it is there too.
        const bool directory = error == EACCES && isDirectory(path);
        return failed(ReadStatus::CannotOpen, directory ? EISDIR : error);
    }
    OpenFile file{fd};
    Kind kind = Kind::Stream;
    long long size = 0;
    if (!kindOf(fd, kind, size)) return failed(ReadStatus::CannotRead, errno);
    // A directory opens for reading on POSIX systems, but holds no text.
    if (kind == Kind::Directory) return failed(ReadStatus::CannotOpen, EISDIR);
    if (kind == Kind::Plain) {
        // A sparse file of a terabyte fails here, before any room is made.
        if (size > static_cast<long long>(kMaxFileBytes)) return failed(ReadStatus::FileTooLong);
        if (size > 0) content.reserve(static_cast<size_t>(size));
    }

    std::vector<char> buffer(kChunkBytes);
    size_t lineBytes = 0;  // of the line being read, so far
    long long line = 1;
    for (;;) {
        // Never more than one byte past the limit: that byte tells the file is
        // too long.
        const size_t wanted = std::min(buffer.size(), kMaxFileBytes + 1 - content.size());
        const long long got = readSome(fd, buffer.data(), wanted);
        if (got < 0) {
            const int error = errno;
            std::string().swap(content);
            return failed(ReadStatus::CannotRead, error);
        }
        if (got == 0) break;
        const size_t n = static_cast<size_t>(got);
        const char* p = buffer.data();
        const char* const end = p + n;
        while (p < end) {
            const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
            const char* eol = found ? static_cast<const char*>(found) : end;
            lineBytes += static_cast<size_t>(eol - p);
            if (lineBytes > kMaxLineBytes) {
                std::string().swap(content);
                ReadResult result = failed(ReadStatus::LineTooLong);
                result.longLine = line;
                return result;
            }
            if (eol == end) break;
            lineBytes = 0;
            ++line;
            p = eol + 1;
        }
        if (content.size() + n > kMaxFileBytes) {
            std::string().swap(content);
            return failed(ReadStatus::FileTooLong);
        }
        makeRoom(content, n);
        content.append(buffer.data(), n);
    }
    return ReadResult();
}

std::string readFailure(const std::string& path, const ReadResult& result) {
    std::string message;
    switch (result.status) {
        case ReadStatus::CannotOpen:
            message = "\tCan't open file " + path + " for reading";
            break;
        case ReadStatus::LineTooLong:
            return "\tCan't read file " + path + ": line " + std::to_string(result.longLine) +
                   " is longer than " + std::to_string(kMaxLineBytes) + " bytes";
        case ReadStatus::FileTooLong:
            return "\tCan't read file " + path + ": it is longer than " +
                   std::to_string(kMaxFileBytes) + " bytes";
        default:
            message = "\tCan't read file " + path;
            break;
    }
    return message + "\n\t" + (result.reason.empty() ? "Input/output error" : result.reason);
}

}  // namespace nert
