// Whole text files, read and written so that bad input, a full disk, a
// stopped process or exhausted memory never leave a half table behind.
#pragma once

#include <cstddef>
#include <string>

namespace nert {

// Longest line a table or structure file may hold, end of line not counted:
// far above any real table, and a stop for endless input without line ends
// such as /dev/zero.
constexpr std::size_t kMaxLineBytes = std::size_t(1) << 20;

// Longest table or structure file: far above any real table (the largest are
// a few MB), and a stop for endless input of short lines, such as a pipe that
// never closes or /dev/urandom, before it costs the machine its memory.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 28;

enum class ReadStatus { Read, CannotOpen, CannotRead, LineTooLong, FileTooLong };

// How reading a file went.
struct ReadResult {
    ReadStatus status = ReadStatus::Read;
    long long longLine = 0;  // with LineTooLong: the first line too long, from 1
    std::string reason;      // with CannotOpen and CannotRead: the system's words
};

// Reads a whole file into content; content is empty unless the file was read.
// A file known to be longer than kMaxFileBytes fails before a byte is read.
ReadResult readTextFile(const std::string& path, std::string& content);

// The message (tab first) for a file that could not be read, without a line
// end after it: one line for a line or a whole file too long; a file that
// could not be opened or read gets a second line, tab first, with the
// system's reason, as a failed write reports.
std::string readFailure(const std::string& path, const ReadResult& result);

// Writes a whole text file at once; false when it cannot be opened or
// written, with the system's words for why in reason. Never worse than a
// plain write, and where it can, better:
// - A plain file goes to a hidden temporary file beside it (".<name>.<pid>-
//   <n>.tmp", made and renamed relative to the open directory), which
//   replaces it only once complete: a failed write leaves an earlier file as
//   it was. The earlier file is first opened as a plain write opens it, so
//   that the system refuses what it refuses a plain write. The replacement
//   keeps the file's owner, group, extended attributes and mode bits as a
//   plain write leaves them (no file capability; no setuid bit unless root
//   writes it); a symbolic link keeps pointing where it did while the file
//   it leads to gets the text. Links are followed only where the system
//   itself would follow them.
// - Standard output and error (/dev/stdout, /dev/fd/2, /proc/self/fd/1 ...)
//   get the text through the process's own streams, after what the console
//   printed before it.
// - Devices, pipes, sockets and the process's other descriptors are written
//   where they are, opened as a plain write opens them, and so is a plain
//   file that cannot be replaced as it is: no temporary file may be made
//   beside it or there is no room for one, the rename is refused, or the
//   replacement could not keep its owner, group or attributes. A plain file
//   is then rewritten as rewriteInPlace (InPlace.h) says: its room secured
//   first, its earlier text put back where the new one cannot be written,
//   one run at a time (a descriptor of the process is not locked).
// Only a file the write made itself is ever removed.
bool writeTextFile(const std::string& path, const std::string& text, std::string& reason);
bool writeTextFile(const std::string& path, const std::string& text);

}  // namespace nert
