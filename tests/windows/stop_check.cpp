// Windows: Ctrl-C or Ctrl-Break in the middle of writing a table leaves no
// temporary file. A thread writes a large table over and over; once its
// temporary file is there, the signal is raised, as the console's handler
// thread raises it on a key press. The caller then finds no ".tmp" file.
//
//   nert-stop-check <dir> INT|BREAK
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "files/Files.h"
#include "files/Process.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: nert-stop-check <dir> INT|BREAK\n", stderr);
        return 2;
    }
    nert::guardProcess();
    const std::string dir = argv[1];
    const int number = std::string(argv[2]) == "BREAK" ? SIGBREAK : SIGINT;
    const std::string table = dir + "\\t.tab";
    std::thread([table] {
        const std::string text(8 << 20, 's');
        for (;;) nert::writeTextFile(table, text);
    }).detach();
    for (int waited = 0; waited < 20000; ++waited) {
        WIN32_FIND_DATAA found;
        HANDLE h = ::FindFirstFileA((dir + "\\.t.tab.*.tmp").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            ::FindClose(h);
            std::raise(number);
            break;
        }
        ::Sleep(1);
    }
    std::fputs("nert-stop-check: the signal did not end the process\n", stderr);
    return 2;
}
