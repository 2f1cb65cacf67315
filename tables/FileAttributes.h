// What a file carries besides its text, owner and mode bits: its extended
// attributes, the access control list among them.
#pragma once

#include <string>
#include <system_error>

namespace nert {

// Gives the file open as `toFd` the extended attributes of the entry `name`
// of the directory open as `dirFd` (the entry itself, never a link's
// target), and takes from it those the entry lacks, such as an access
// control list inherited from the directory: a file renamed over the entry
// then keeps what a plain write would. The entry need not be readable.
// False, with the reason, where an attribute cannot be read or given: the
// entry is then to be written in place. Does nothing where the file system
// keeps no extended attributes, nor on systems other than Linux.
bool copyAttributes(int dirFd, const std::string& name, int toFd, std::error_code& error);

}  // namespace nert
