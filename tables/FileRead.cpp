// Reading whole table and structure files, with limits that stop endless or
// binary input before it costs the machine its memory.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "tables/Files.h"

namespace nert {

// ---------------------------------------------------------------- reading

ReadStatus readTextFile(const std::string& path, std::string& content, long long& longLine) {
    content.clear();
    longLine = 0;
    // A directory opens as a stream on some systems, but holds no text.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return ReadStatus::CannotOpen;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return ReadStatus::CannotOpen;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size < content.max_size()) content.reserve(static_cast<size_t>(size));

    std::vector<char> buffer(256 * 1024);
    size_t lineBytes = 0;  // of the line being read, so far
    long long line = 1;
    for (;;) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const size_t n = static_cast<size_t>(in.gcount());
        const char* p = buffer.data();
        const char* const end = p + n;
        while (p < end) {
            const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
            const char* eol = found ? static_cast<const char*>(found) : end;
            lineBytes += static_cast<size_t>(eol - p);
            if (lineBytes > kMaxLineBytes) {
                longLine = line;
                std::string().swap(content);
                return ReadStatus::LineTooLong;
            }
            if (eol == end) break;
            lineBytes = 0;
            ++line;
            p = eol + 1;
        }
        content.append(buffer.data(), n);
        if (!in) break;
    }
    return in.bad() ? ReadStatus::CannotRead : ReadStatus::Read;
}

std::string readFailure(const std::string& path, ReadStatus status, long long longLine) {
    switch (status) {
        case ReadStatus::CannotOpen:
            return "\tCan't open file " + path + " for reading";
        case ReadStatus::LineTooLong:
            return "\tCan't read file " + path + ": line " + std::to_string(longLine) +
                   " is longer than " + std::to_string(kMaxLineBytes) + " bytes";
        default:
            return "\tCan't read file " + path;
    }
}

}  // namespace nert
