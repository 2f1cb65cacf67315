#include "files/Place.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace nert {

namespace {

// "dir/name" -> "dir/" (with its separator), "name" -> "".
std::string directoryOf(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !sys::isSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

// A descriptor's number as the system's descriptor directories name it:
// "0", or digits without a leading zero ("01" is no entry there).
bool isDescriptorNumber(const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos &&
           (text[0] != '0' || text.size() == 1);
}

// The descriptor a name of the process's own descriptors stands for
// ("/dev/stdout" 1, "/dev/fd/7" and "/proc/thread-self/fd/7" 7), -1 for any
// other.
int descriptorNamed(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char* prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        const size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) == 0) {
            const std::string digits = path.substr(n);
            return isDescriptorNumber(digits) ? std::atoi(digits.c_str()) : -1;
        }
    }
    return -1;
}

// The place of one of the process's descriptors.
Place descriptorPlace(int fd) {
    Place place;
    place.kind = fd == 1 || fd == 2 ? sys::Kind::Stream : sys::Kind::Descriptor;
    place.descriptor = fd;
    return place;
}

Place nowhere(int error) {
    Place place;
    place.error = error;
    return place;
}

std::string fileKey(const sys::Status& status) {
    return "file " + std::to_string(status.device) + ":" + std::to_string(status.inode);
}

}  // namespace

Place locate(const std::string& path) {
    constexpr int kMaxLinks = 40;  // the system's own limit
    if (path.empty()) return nowhere(ENOENT);
    std::string current = path;
    sys::Directory base;  // the directory of the last link: relative link texts start there
    for (int links = 0;;) {
        const int named = descriptorNamed(current);
        if (named == 1 || named == 2 || (named >= 0 && sys::kDescriptorNames))
            return descriptorPlace(named);
        if (sys::isSeparator(current.back()))
            return nowhere(EISDIR);  // as an open for writing says of such a name
        const std::string dirText = directoryOf(current);
        const std::string name = current.substr(dirText.size());
        sys::Directory dir;
        int error = sys::openDirectory(links > 0 ? &base : nullptr, dirText, dir);
        if (error != 0) return nowhere(error);
        if (sys::kDescriptorNames && sys::isOwnDescriptorDirectory(dir))
            return isDescriptorNumber(name) ? descriptorPlace(std::atoi(name.c_str()))
                                            : nowhere(ENOENT);
        sys::Status status;
        error = sys::lookAt(dir, name, status);
        if (error != 0) return nowhere(error);
        if (status.kind != sys::Kind::Link) {
            Place place;
            place.kind = status.kind;
            place.dir = std::move(dir);
            place.name = name;
            place.status = status;
            return place;
        }
        if (!sys::mayFollow(dir, status)) return nowhere(EACCES);
        if (links == kMaxLinks) return nowhere(ELOOP);
        ++links;
        error = sys::readLink(dir, name, current);
        if (error != 0) return nowhere(error);
        base = std::move(dir);
    }
}

std::string identityOf(const Place& place) {
    using sys::Kind;
    switch (place.kind) {
        case Kind::Nowhere:
        case Kind::Link:
            return "";
        case Kind::Stream:
            return "stream " + std::to_string(place.descriptor);
        case Kind::Descriptor: {
            sys::Status status;
            return sys::statusOf(place.descriptor, status) ? fileKey(status) : "";
        }
        case Kind::Special:
            // Where the system has no inode numbers, the entry is all there is.
            if (place.status.inode != 0) return fileKey(place.status);
            break;
        case Kind::Missing:
        case Kind::Regular:
        case Kind::Directory:
            break;
    }
    std::string key;
    return sys::directoryKey(place.dir, key) ? "entry " + key + "/" + place.name : "";
}

bool sameFile(const std::string& a, const std::string& b) {
    const std::string x = identityOf(locate(a));
    return !x.empty() && x == identityOf(locate(b));
}

}  // namespace nert
