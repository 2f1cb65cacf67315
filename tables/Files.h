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

// Writes a whole text file at once; false when it cannot be opened or written
// (noted with noteWriteFailure), with the system's words for why in reason.
// The text goes to a hidden temporary file beside the target (".<name>.<pid>-
// <n>.tmp"), which replaces the target only once complete: a failed write
// leaves an earlier file as it was. The replaced file keeps its mode bits, and
// a symbolic link keeps pointing where it did while the file it leads to gets
// the text. Devices, pipes and /dev or /proc entries are written directly,
// and so is a file in a directory where no temporary file can be made: its
// new length is reserved before a byte of it changes.
bool writeTextFile(const std::string& path, const std::string& text, std::string& reason);
bool writeTextFile(const std::string& path, const std::string& text);

// A table that could not be written: the caller's message, then the reason
// on a line of its own, on standard error.
void reportWriteFailure(const std::string& message, const std::string& reason);

// An output table that could not be written is reported where it happens and
// the run goes on; the run then ends with kStatusFailure rather than 0.
void noteWriteFailure();
bool writeFailed();

// Removes every temporary file being written at this moment. Safe to call
// from a signal handler.
void removeTemporaryFiles();

}  // namespace nert
