// A plain file rewritten where it stands, for a table that cannot be
// replaced through a temporary file: its room is secured before its first
// byte changes, a failure puts the earlier text back, and a run killed at any
// moment leaves the start of one text, never two mixed.
#pragma once

#include <string>
#include <system_error>

namespace nert {

// How long a rewrite waits for another one of the same file to end.
constexpr int kLockWaitSeconds = 30;

// Waits up to `seconds` for the advisory lock that keeps two rewrites of one
// file apart, without holding stop signals (a stop while it waits ends the
// run). True once it is held, or where the file system has no such lock;
// false with a reason of its own once the time is up.
bool lockForRewrite(int fd, std::error_code& error, int seconds = kLockWaitSeconds);

// Rewrites the plain file open as fd (for reading too where `readable`)
// with `text`:
// - nothing changes until the text is known to fit: within the file-size
//   limit, and room reserved for what the file lacks of the new length
//   (fallocate past its end, or zeros there where the file system has
//   none); an earlier file that could not be written back (longer than any
//   table, or reaching past the file-size limit) is cut to the new length
//   first instead;
// - with stop signals held, the earlier text is overwritten with zeros a
//   page at a time from its end back, the new text written from the start,
//   the file cut to its length and synced;
// - where any of these fails, the earlier text (read before the first
//   change, where it can be read) is put back the same way, the file first
//   cut to its length where it is longer, and synced; where that cannot be
//   done either, a file whose earlier text no write reached keeps it, and
//   any other is cut to the part of the new text that stands.
// At every step the file holds the start of one text with only zeros after
// it: a kill leaves no mix of the two, and after a failure zeros stay only
// where the file cannot be cut.
bool rewriteInPlace(int fd, bool readable, const std::string& text, std::error_code& error);

}  // namespace nert
