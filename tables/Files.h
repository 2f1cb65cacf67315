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

enum class ReadStatus { Read, CannotOpen, CannotRead, LineTooLong };

// Reads a whole file into content. With LineTooLong, longLine is the number
// (from 1) of the first line longer than kMaxLineBytes.
ReadStatus readTextFile(const std::string& path, std::string& content, long long& longLine);

// The one-line message (tab first) for a file that could not be read.
std::string readFailure(const std::string& path, ReadStatus status, long long longLine);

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
