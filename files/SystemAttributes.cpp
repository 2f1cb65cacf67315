// The table writer's copy of a file's extended attributes, the access
// control list among them (Linux; elsewhere there is nothing to copy).
#include "files/SystemFiles.h"

#if defined(__linux__) && defined(__has_include)
#if __has_include(<sys/xattr.h>)
#define NERT_EXTENDED_ATTRIBUTES 1
#endif
#endif

#ifdef NERT_EXTENDED_ATTRIBUTES
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

namespace nert {
namespace sys {

#ifdef NERT_EXTENDED_ATTRIBUTES

namespace {

// The table whose attributes are read, held open so that every read is of
// one file however its name changes meanwhile. Opened for reading where it
// may be (without blocking on a lease or following a link); a table its
// owner may write but not read is reached through a path-only descriptor by
// its name in /proc.
class Source {
  public:
    Source(int dirFd, const std::string& name) {
        fd = ::openat(dirFd, name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            fd = ::openat(dirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) path = "/proc/self/fd/" + std::to_string(fd);
        }
        // A link or a pipe put there since the name was looked up is not the
        // table whose attributes count.
        struct stat st;
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            errno = ELOOP;
        }
    }
    ~Source() {
        if (fd >= 0) ::close(fd);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    bool isOpen() const { return fd >= 0; }
    ssize_t list(char* names, size_t size) const {
        return path.empty() ? ::flistxattr(fd, names, size)
                            : ::listxattr(path.c_str(), names, size);
    }
    ssize_t get(const char* name, char* value, size_t size) const {
        return path.empty() ? ::fgetxattr(fd, name, value, size)
                            : ::getxattr(path.c_str(), name, value, size);
    }

  private:
    int fd = -1;
    std::string path;
};

// The whole of what `call(buffer, size)` reads, sized by a first call with
// no buffer; read again where it grew in between. False with errno.
template <typename Call>
bool readWhole(Call call, std::string& out) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) return false;
        out.assign(static_cast<size_t>(size), '\0');
        if (size == 0) return true;
        const ssize_t n = call(&out[0], out.size());
        if (n >= 0) {
            out.resize(static_cast<size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    errno = ERANGE;
    return false;
}

std::vector<std::string> namesIn(const std::string& list) {
    std::vector<std::string> names;
    for (size_t at = 0; at < list.size();) {
        const size_t end = list.find('\0', at);
        const size_t stop = end == std::string::npos ? list.size() : end;
        if (stop > at) names.push_back(list.substr(at, stop - at));
        at = stop + 1;
    }
    return names;
}

const char* const kCapability = "security.capability";

bool contains(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name) return true;
    return false;
}

}  // namespace

// The entry itself is read, never a link's target, and need not be
// readable. Attributes the new file has and the table lacks (an access
// control list inherited from the directory) are taken away: the new file
// then carries what a plain write would have left, and so a file capability
// (security.capability), which the system drops on every write, is not
// copied. The caller sets the mode bits afterwards, which leaves a copied
// access control list as it is, its mask being the group bits.
bool keepAttributes(int toFd, const Directory& dir, const std::string& name) {
    const Source table(dir.fd, name);
    if (!table.isOpen()) return false;
    std::string list;
    if (!readWhole([&](char* b, size_t n) { return table.list(b, n); }, list)) {
        return errno == ENOTSUP;  // a file system without extended attributes has none to keep
    }
    const std::vector<std::string> names = namesIn(list);

    std::string given;
    if (!readWhole([&](char* b, size_t n) { return ::flistxattr(toFd, b, n); }, given)) {
        if (errno != ENOTSUP) return false;
        given.clear();
    }
    for (const std::string& extra : namesIn(given)) {
        if (contains(names, extra)) continue;
        if (::fremovexattr(toFd, extra.c_str()) != 0 && errno != ENODATA) return false;
    }

    for (const std::string& attribute : names) {
        // A plain write takes a file's capability away: so does a replacement.
        if (attribute == kCapability) continue;
        std::string value;
        if (!readWhole([&](char* b, size_t n) { return table.get(attribute.c_str(), b, n); },
                       value)) {
            if (errno == ENODATA) continue;  // removed since it was listed
            return false;
        }
        // One the new file already has as it is (a security label it was
        // made with) is left alone: giving it again may take a privilege.
        std::string current;
        if (readWhole([&](char* b, size_t n) { return ::fgetxattr(toFd, attribute.c_str(), b, n); },
                      current) &&
            current == value)
            continue;
        if (::fsetxattr(toFd, attribute.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    return true;
}

#else

bool keepAttributes(int, const Directory&, const std::string&) {
    return true;
}

#endif

}  // namespace sys
}  // namespace nert
