// Where a table's name lands, as the system would resolve it, and what is
// there; and when two names are one file.
#pragma once

#include <string>

#include "files/SystemFiles.h"

namespace nert {

struct Place {
    sys::Kind kind = sys::Kind::Nowhere;
    int error = 0;        // with Nowhere: why (a missing directory, a loop of links)
    int descriptor = -1;  // with Stream 1 or 2, with Descriptor its number
    sys::Directory dir;   // the directory of the entry
    std::string name;     // the entry in dir, links followed
    sys::Status status;   // what the entry is
};

// Follows the chain of symbolic links from `path`, each relative to the
// directory of the link that holds it, as the system reads them and only
// where the system would follow them, so that the file a link leads to gets
// the table and the link stays.
Place locate(const std::string& path);

// What a place is as a file: equal for two names when writing to one
// replaces or writes what the other names (one directory entry once links
// are followed, one stream, one special file); empty where it reaches none.
std::string identityOf(const Place& place);

// True when writing to one name replaces or writes what the other names, as
// the system resolves them: one directory entry once links are followed
// (two hard links are two names), one standard stream, or one special file.
// A name whose directory does not exist reaches no file and matches none.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace nert
