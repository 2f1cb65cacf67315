// Windows: a table that cannot be replaced is written where it stands, and
// two writers of one file in place take turns.
// - Another process's handle that does not let the file be deleted makes the
//   rename fail: the table is then written in place, the handle still open.
// - The lock one writer holds keeps the next one waiting, a bounded time,
//   while the file stays readable; once free, it is taken at once.
//
//   nert-in-place-check <dir>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "files/Files.h"
#include "files/InPlace.h"
#include "files/SystemFiles.h"

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (ok) return;
    std::fprintf(stderr, "nert-in-place-check: %s\n", what.c_str());
    ++failures;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: nert-in-place-check <dir>\n", stderr);
        return 2;
    }
    const std::string table = std::string(argv[1]) + "\\t.tab";
    const std::string earlier(20000, 'e'), text = "REMARK the new table\nrow 1\nrow 2\n";

    put(table, earlier);
    HANDLE held = ::CreateFileA(table.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    expect(held != INVALID_HANDLE_VALUE, "the table could not be held open");
    std::string reason;
    expect(nert::writeTextFile(table, text, reason), "not written in place: " + reason);
    expect(contentOf(table) == text, "the table is not the new one");
    // The handle reads the new text: the file it holds was written.
    char buffer[256] = {};
    DWORD read = 0;
    ::SetFilePointer(held, 0, nullptr, FILE_BEGIN);
    expect(::ReadFile(held, buffer, sizeof buffer, &read, nullptr) &&
               std::string(buffer, read) == text,
           "the table was replaced, not written where it stands");
    ::CloseHandle(held);

    put(table, earlier);
    const int first = ::_open(table.c_str(), _O_RDWR | _O_BINARY);
    const int second = ::_open(table.c_str(), _O_RDWR | _O_BINARY);
    expect(first >= 0 && second >= 0, "the table could not be opened twice");
    std::error_code error;
    expect(nert::lockForRewrite(first, error, 1), "a free lock was not taken");
    expect(!nert::lockForRewrite(second, error, 1) &&
               error.message() == "Locked by another writer (waited 1 s)",
           "a held lock was not awaited: " + error.message());
    expect(contentOf(table) == earlier, "the locked table could not be read");
    nert::sys::unlock(first);
    error.clear();
    expect(nert::lockForRewrite(second, error, 1), "a lock set free was not taken");
    ::_close(first);
    ::_close(second);

    std::fprintf(stderr, "nert-in-place-check: %s\n", failures == 0 ? "passed" : "FAILED");
    return failures == 0 ? 0 : 1;
}
