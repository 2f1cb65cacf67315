// Writing whole tables so that a failed or stopped write never does worse
// than a plain one: a table is written beside its target and renamed over it
// once complete; what cannot be replaced is written where it is, and only
// after the text is known to fit.
#include <cerrno>
#include <iostream>
#include <string>
#include <system_error>

#include "base/Console.h"
#include "files/Files.h"
#include "files/InPlace.h"
#include "files/Place.h"
#include "files/SystemFiles.h"
#include "files/TemporaryFiles.h"

namespace nert {

namespace {

using sys::Kind;

// A rename the system refuses where a plain write would do: another user's
// file in a sticky directory, a file mounted on its own.
bool refused(const std::error_code& error) {
    const int e = error.value();
    return error.category() == std::generic_category() &&
           (e == EPERM || e == EACCES || e == EBUSY || e == EXDEV);
}

// No room on the disk, or in the runner's share of it.
bool noSpace(const std::error_code& error) {
    if (error.category() != std::generic_category()) return false;
#ifdef EDQUOT
    if (error.value() == EDQUOT) return true;
#endif
    return error.value() == ENOSPC;
}

bool writeAll(int fd, const char* p, size_t size, std::error_code& error) {
    while (size > 0) {
        const long long n = sys::writeSome(fd, p, size);
        if (n <= 0) {
            error = n < 0 ? sys::lastError() : sys::errorOf(EIO);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A table named as standard output or error goes into the process's own
// stream, after the console lines before it, at the stream's position: it
// is never reopened, cut or removed. A console that failed before gives the
// reason it failed then.
bool writeToStream(int stream, const std::string& text, std::error_code& error) {
    std::ostream& out = stream == 1 ? std::cout : std::cerr;
    errno = 0;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out.bad()) return true;
    const int earlier = stream == 1 ? consoleError() : 0;
    error = sys::errorOf(earlier != 0 ? earlier : errno != 0 ? errno : EIO);
    return false;
}

// A descriptor of the run that is open on a plain file.
bool isPlainDescriptor(int fd) {
    sys::Status status;
    return sys::statusOf(fd, status) && status.kind == Kind::Regular;
}

// For what cannot be replaced: the file is opened as a plain write opens it
// and written where it is; a device, pipe or terminal as it comes, a plain
// file by rewriteInPlace, read through the same descriptor where it may be.
// A failure removes only a file this write made.
bool writeInPlace(const Place& place, const std::string& path, const std::string& text,
                  std::error_code& error) {
    const bool plain = place.kind == Kind::Regular ||
                       (place.kind == Kind::Descriptor && isPlainDescriptor(place.descriptor));
    const auto open = [&](bool alsoRead) {
        return place.kind == Kind::Descriptor ? sys::openDescriptorName(path, alsoRead)
                                              : sys::openToWrite(place.dir, place.name, alsoRead);
    };
    bool created = false, readable = false;
    int fd = -1;
    if (place.kind == Kind::Missing) {
        fd = sys::createExclusive(place.dir, place.name, 0666);
        created = fd >= 0;
        if (fd < 0 && errno != EEXIST) {
            error = sys::lastError();
            return false;
        }
    }
    if (fd < 0 && plain) {
        fd = open(true);
        readable = fd >= 0;
        if (fd < 0 && errno != EACCES) {
            error = sys::lastError();
            return false;
        }
    }
    if (fd < 0) fd = open(false);
    if (fd < 0) {
        error = sys::lastError();
        return false;
    }
    bool ok;
    bool locked = false;
    if (isPlainDescriptor(fd)) {
        // Two runs that rewrite one file take turns. A descriptor of the run
        // is not locked: its caller may hold the lock already.
        locked = place.kind != Kind::Descriptor;
        ok = (!locked || lockForRewrite(fd, error)) && rewriteInPlace(fd, readable, text, error);
    } else {
        ok = writeAll(fd, text.data(), text.size(), error);
    }
    if (locked) sys::unlock(fd);
    std::error_code closeError;
    if (!sys::closeFile(fd, closeError) && ok) {
        error = closeError;
        ok = false;
    }
    if (!ok && created) sys::removeEntry(place.dir, place.name);
    return ok;
}

// An existing table is opened as a plain write would open it, and closed
// again, before it is replaced: the system's guards for existing files (the
// permission bits, another user's file in a sticky directory) then refuse
// what they refuse a plain write, with the same reason, and the file stays
// as it was.
bool mayReplace(const Place& place, std::error_code& error) {
    const int fd = sys::openToWrite(place.dir, place.name);
    if (fd < 0) {
        error = sys::lastError();
        return false;
    }
    return sys::closeFile(fd, error);
}

enum class Outcome { Written, Failed, InPlace };

// The new table goes to a temporary file beside the target and replaces it
// only when complete, so that a full disk never costs the table an earlier
// run left there. InPlace where the replacement could not be what a plain
// write would leave, or where there is no room for a second copy (the table
// may still fit where it is).
Outcome writeBeside(const Place& place, const std::string& text, std::error_code& error) {
    const bool replacing = place.kind == Kind::Regular;
    TemporaryFile temp(place.dir);
    // Readable by its owner alone while it replaces a table, which may be
    // private; a new table's gets the mode the umask gives, as the table will.
    if (!temp.create(place.name, replacing ? 0600 : 0666, error)) {
        // No file can be made beside it (a directory we may not write to,
        // no inode left): the target itself may still be writable.
        return Outcome::InPlace;
    }
    if (replacing && !sys::keepOwner(temp.fd, place.status)) return Outcome::InPlace;
    if (!writeAll(temp.fd, text.data(), text.size(), error))
        return noSpace(error) ? Outcome::InPlace : Outcome::Failed;
    if (replacing && !sys::keepAttributes(temp.fd, place.dir, place.name)) return Outcome::InPlace;
    if ((replacing && !sys::keepMode(temp.fd, place.status, error)) ||
        !sys::syncFile(temp.fd, error) || !temp.close(error))
        return noSpace(error) ? Outcome::InPlace : Outcome::Failed;
    if (!sys::renameEntry(place.dir, temp.name, place.name, error))
        return refused(error) ? Outcome::InPlace : Outcome::Failed;
    temp.renamed();
    sys::syncDirectory(place.dir);
    return Outcome::Written;
}

bool writeFile(const std::string& path, const std::string& text, std::error_code& error) {
    const Place place = locate(path);
    switch (place.kind) {
        case Kind::Nowhere:
        case Kind::Link:
            error = sys::errorOf(place.error != 0 ? place.error : ENOENT);
            return false;
        case Kind::Stream:
            return writeToStream(place.descriptor, text, error);
        case Kind::Descriptor:
        case Kind::Special:
        case Kind::Directory:  // fails there with the reason
            return writeInPlace(place, path, text, error);
        case Kind::Regular:
            if (!mayReplace(place, error)) return false;
            break;
        case Kind::Missing:
            break;
    }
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

}  // namespace

bool writeTextFile(const std::string& path, const std::string& text, std::string& reason) {
    reason.clear();
    std::error_code error;
    if (writeFile(path, text, error)) return true;
    reason = error ? error.message() : std::string("Input/output error");
    return false;
}

bool writeTextFile(const std::string& path, const std::string& text) {
    std::string reason;
    return writeTextFile(path, text, reason);
}

}  // namespace nert
