// Bad input from outside: table and structure texts read from memory as from
// files, files too long or not readable (each with its reason), CR LF tables
// extended by the program, output that cannot be written, and the
// command-line splitting; stop signals kept from the helper threads.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "ann/ANN.h"
#include "ann/WeightPrefetch.h"
#include "base/Parallel.h"
#include "base/Run.h"
#include "base/Text.h"
#include "files/Files.h"
#include "files/Process.h"
#include "orven/ORVEN.h"
#include "structure/PDB.h"
#include "tables/GDB.h"

using testing_support::dataPath;
using testing_support::readFile;
using testing_support::tempDir;
using testing_support::writeFile;

namespace {

std::vector<std::pair<std::string, std::string>> rowsOf(const GDB& t) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : t.entries)
        for (const auto& cell : entry.second.sorted()) out.push_back(cell);
    return out;
}

}  // namespace

TEST(BadInput, TableTextReadsAsItsFile) {
    const std::string path = dataPath("ubiquitin/shifts.tab");
    GDB fromFile(path), fromText;
    fromText.loadText(readFile(path));
    EXPECT_EQ(fromText.remarks, fromFile.remarks);
    EXPECT_EQ(fromText.dataLines, fromFile.dataLines);
    EXPECT_EQ(fromText.residNames, fromFile.residNames);
    EXPECT_EQ(fromText.varFormats, fromFile.varFormats);
    EXPECT_EQ(rowsOf(fromText), rowsOf(fromFile));
    EXPECT_EQ(fromText.getEntryCount(), 451);
}

TEST(BadInput, StructureTextReadsAsItsFile) {
    const std::string path = dataPath("ubiquitin/model1.pdb");
    PDB fromFile(path), fromText;
    fromText.loadText(readFile(path));
    EXPECT_EQ(fromText.resName1, fromFile.resName1);
    for (int i = 1; i <= 76; ++i) {
        EXPECT_EQ(fromText.getPhi(1, i), fromFile.getPhi(1, i)) << i;
        EXPECT_EQ(fromText.getPsi(1, i), fromFile.getPsi(1, i)) << i;
    }
    // A text without a line end still gives its one atom.
    PDB one;
    one.loadText("ATOM      1  CA  ALA A   7       1.000   2.000   3.000  1.00  0.00");
    EXPECT_EQ(one.getEntry(1, 7, "CA").y, 2.0f);
}

// A line may hold kMaxLineBytes bytes, its end not counted; a longer one
// makes the file unreadable, named with its line, wherever the reading in
// pieces cuts it. Without the limit a file such as /dev/zero is never done.
TEST(BadInput, LinesLongerThanTheLimitAreRefused) {
    using nert::ReadStatus;
    const size_t max = nert::kMaxLineBytes;
    const std::string row = "REMARK a short line\n";
    std::string manyRows;
    while (manyRows.size() <= 3 * max) manyRows += row;
    struct Case {
        const char* label;
        std::string text;
        ReadStatus status;
        long long line;
    };
    const Case cases[] = {
        {"a line of the limit", std::string(max, 'x') + "\n" + row, ReadStatus::Read, 0},
        {"the limit without a line end", row + std::string(max, 'x'), ReadStatus::Read, 0},
        {"one byte more", std::string(max + 1, 'x'), ReadStatus::LineTooLong, 1},
        {"its CR counts", std::string(max, 'x') + "\r\n", ReadStatus::LineTooLong, 1},
        {"on the third line", row + row + std::string(max + 1, 'x') + "\n" + row,
         ReadStatus::LineTooLong, 3},
        {"many short lines", manyRows, ReadStatus::Read, 0},
    };
    for (const Case& c : cases) {
        const std::string path = writeFile("long-lines.tab", c.text);
        std::string content = "stale";
        const nert::ReadResult read = nert::readTextFile(path, content);
        EXPECT_EQ(read.status, c.status) << c.label;
        EXPECT_EQ(read.longLine, c.line) << c.label;
        EXPECT_EQ(read.reason, "") << c.label;
        EXPECT_EQ(content, c.status == ReadStatus::Read ? c.text : "") << c.label;
    }

    const std::string path =
        writeFile("long-line.tab", row + row + std::string(max + 1, 'x') + "\n");
    std::string content;
    const std::string message =
        "\tCan't read file " + path + ": line 3 is longer than " + std::to_string(max) + " bytes";
    EXPECT_EQ(nert::readFailure(path, nert::readTextFile(path, content)), message);
    EXPECT_EXIT(GDB table(path), testing::ExitedWithCode(1), message + "\n$");
    EXPECT_EXIT(PDB structure(path), testing::ExitedWithCode(1), message + "\n$");
    GDB quiet;
    EXPECT_FALSE(quiet.loadQuietly(path));
}

namespace {

// A source of `bytes` bytes of short lines (the last one perhaps cut) that
// tells its length only by ending: a pipe, named by its descriptor, fed by a
// thread. Its first line comes alone, as from a slow producer, so that room
// grown in steps from the first read's length would pass the file limit.
class PipedLines {
  public:
    explicit PipedLines(size_t bytes) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        readEnd = ends[0];
        path = "/dev/fd/" + std::to_string(readEnd);
        writer = std::thread([bytes, fd = ends[1]] {
            // A reader that stops early ends the writing with EPIPE, not the
            // whole test by SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const std::string& block = lineBlock();
            const size_t first = std::min(bytes, block.find('\n') + 1);
            size_t left = bytes;
            if (::write(fd, block.data(), first) == static_cast<ssize_t>(first)) left -= first;
            int queued = 0;
            for (int wait = 0; wait < 5000; ++wait) {  // until the reader took it
                if (::ioctl(fd, FIONREAD, &queued) != 0 || queued == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            while (left > 0) {
                const ssize_t n = ::write(fd, block.data(), std::min(left, block.size()));
                if (n <= 0) break;
                left -= static_cast<size_t>(n);
            }
            ::close(fd);
        });
    }
    ~PipedLines() {
        if (readEnd >= 0) ::close(readEnd);
        if (writer.joinable()) writer.join();
    }
    // 1 MiB of lines of 16 bytes: the file limit is a whole number of them.
    static const std::string& lineBlock() {
        static const std::string block = [] {
            std::string b;
            while (b.size() < (size_t(1) << 20)) b += "REMARK 12345678\n";
            return b;
        }();
        return block;
    }
    std::string path;

  private:
    int readEnd = -1;
    std::thread writer;
};

// Whether text is lineBlock() over and over, the last one perhaps cut.
bool allLineBlocks(const std::string& text) {
    const std::string& block = PipedLines::lineBlock();
    for (size_t at = 0; at < text.size(); at += block.size()) {
        const size_t n = std::min(block.size(), text.size() - at);
        if (text.compare(at, n, block, 0, n) != 0) return false;
    }
    return true;
}

}  // namespace

// A whole file may hold kMaxFileBytes bytes; a longer one is refused, from
// its size when the system knows it (even a sparse file of a terabyte, with
// no room made for it), else once the byte past the limit arrives. The text
// read never takes more room than the limit.
TEST(BadInput, FilesLongerThanTheLimitAreRefused) {
    using nert::ReadStatus;
    const size_t max = nert::kMaxFileBytes;
    const size_t line = size_t(1) << 20;
    {
        // Holes, with a line end closing every MiB: lines just within their own limit.
        const std::string path = writeFile("sparse-limit.tab", "");
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (size_t end = line - 1; end < max; end += line)
            ASSERT_EQ(::pwrite(fd, "\n", 1, static_cast<off_t>(end)), 1);
        ::close(fd);
        std::string content;
        EXPECT_EQ(nert::readTextFile(path, content).status, ReadStatus::Read);
        EXPECT_EQ(content.size(), max);
        EXPECT_EQ(content.find('\n'), line - 1);
        EXPECT_LE(content.capacity(), max);
        ::unlink(path.c_str());
    }
    struct Sized {
        const char* label;
        off_t size;
    };
    // All holes: the first line is far too long, so only the size can tell.
    const Sized sized[] = {{"one byte more", static_cast<off_t>(max) + 1},
                           {"a terabyte", off_t(1) << 40}};
    for (const Sized& c : sized) {
        const std::string path = writeFile("sparse-long.tab", "");
        ASSERT_EQ(::truncate(path.c_str(), c.size), 0) << c.label;
        std::string content = "stale";
        const nert::ReadResult read = nert::readTextFile(path, content);
        EXPECT_EQ(read.status, ReadStatus::FileTooLong) << c.label;
        EXPECT_EQ(content.size(), 0u) << c.label;
        EXPECT_EQ(nert::readFailure(path, read),
                  "\tCan't read file " + path + ": it is longer than 268435456 bytes")
            << c.label;
        ::unlink(path.c_str());
    }
    {
        PipedLines source(max);
        std::string content;
        EXPECT_EQ(nert::readTextFile(source.path, content).status, ReadStatus::Read);
        EXPECT_EQ(content.size(), max);
        EXPECT_TRUE(allLineBlocks(content));
        EXPECT_LE(content.capacity(), max);
    }
    {
        PipedLines source(max + 1);
        std::string content;
        EXPECT_EQ(nert::readTextFile(source.path, content).status, ReadStatus::FileTooLong);
        EXPECT_EQ(content.size(), 0u);
    }

    const std::string path = writeFile("sparse-long.tab", "");
    ASSERT_EQ(::truncate(path.c_str(), off_t(1) << 40), 0);
    const std::string message =
        "\tCan't read file " + path + ": it is longer than " + std::to_string(max) + " bytes\n$";
    EXPECT_EXIT(GDB table(path), testing::ExitedWithCode(1), message);
    EXPECT_EXIT(PDB structure(path), testing::ExitedWithCode(1), message);
    GDB quiet;
    EXPECT_FALSE(quiet.loadQuietly(path));
    ::unlink(path.c_str());
}

namespace {

// Permission bits do not bind root: the reading runs as the user nobody.
void becomeNobody() {
    if (::geteuid() != 0) return;
    const struct passwd* nobody = ::getpwnam("nobody");
    if (::setgroups(0, nullptr) != 0 || ::setgid(nobody ? nobody->pw_gid : 65534) != 0 ||
        ::setuid(nobody ? nobody->pw_uid : 65534) != 0)
        std::_Exit(100);
}

}  // namespace

// A file that cannot be opened or read is reported on two lines, the second
// with the system's reason, by every reader that ends the run; the quiet
// table reading reports nothing.
TEST(BadInput, UnreadableFilesSayWhy) {
    const std::string dir = tempDir().string();
    const std::string missing = dir + "/missing.tab";
    // Where the user nobody can reach it, so that its own mode refuses it.
    const std::string locked = (testing_support::sharedTempDir() / "locked.tab").string();
    std::ofstream(locked) << "REMARK no one may read this\n";
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    struct Case {
        const char* label;
        std::string path;
        void (*setup)();
        std::string message;
    };
    const Case cases[] = {
        {"missing", missing, nullptr,
         "\tCan't open file " + missing + " for reading\n\tNo such file or directory"},
        {"directory", dir, nullptr, "\tCan't open file " + dir + " for reading\n\tIs a directory"},
        {"no permission", locked, becomeNobody,
         "\tCan't open file " + locked + " for reading\n\tPermission denied"},
        {"unreadable bytes", "/proc/self/mem", nullptr,
         "\tCan't read file /proc/self/mem\n\tInput/output error"},
    };
    for (const Case& c : cases) {
        const auto setup = [&c] {
            if (c.setup) c.setup();
        };
        // Run where the setup cannot touch the test itself; a wrong text shows.
        EXPECT_EXIT(
            {
                setup();
                std::string content;
                const std::string text =
                    nert::readFailure(c.path, nert::readTextFile(c.path, content));
                std::cerr << text;
                std::_Exit(text == c.message ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << c.label;
        EXPECT_EXIT(
            {
                setup();
                GDB table(c.path);
            },
            testing::ExitedWithCode(1), c.message + "\n$")
            << c.label;
        EXPECT_EXIT(
            {
                setup();
                PDB structure(c.path);
            },
            testing::ExitedWithCode(1), c.message + "\n$")
            << c.label;
        EXPECT_EXIT(
            {
                setup();
                GDB quiet;
                std::_Exit(quiet.loadQuietly(c.path) ? 1 : 0);
            },
            testing::ExitedWithCode(0), "^$")
            << c.label;
    }
}

// A CR LF table keeps the CR in its last column format; a column the program
// adds after it must not carry that CR into the middle of every row.
TEST(BadInput, CarriageReturnStaysAtTheEndOfRows) {
    GDB t;
    t.loadText("VARS A B\r\nFORMAT %2s %2s\r\nx y\r\n");
    EXPECT_EQ(t.toText(), "\n\nVARS   A B \nFORMAT %2s %2s\r\n\n x  y\r\n");
    t.addVAR("C", " %3s");
    t.setEntry(1, "C", "z");
    const std::string text = t.toText();
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_NE(text.find("FORMAT %2s %2s  %3s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n x  y    z\n"), std::string::npos) << text;
    GDB back;
    back.loadText(text);
    EXPECT_EQ(back.getEntryCount(), 1);
}

// A table that cannot be written is reported, the run goes on, and the run's
// status at the end is a failure.
TEST(BadInput, UnwritableTableMarksTheRunFailed) {
    EXPECT_EXIT(
        {
            GDB t;
            t.VARS_str_parser("A");
            t.FORMAT_str_parser("%s");
            t.saveGDB((tempDir() / "no-such-dir" / "t.tab").string());
            std::exit(nert::writeFailed() ? 1 : 0);
        },
        testing::ExitedWithCode(1), "\tCan't save file .*t.tab");
    EXPECT_EXIT(
        {
            std::string reason;
            if (nert::writeTextFile((tempDir() / "no-such-dir" / "t.txt").string(), "x", reason))
                std::exit(0);
            nert::reportWriteFailure("\tCan't open t.txt", reason);
            std::exit(nert::writeFailed() ? 1 : 0);
        },
        testing::ExitedWithCode(1), "\tCan't open t.txt\n\tNo such file or directory");
}

TEST(BadInput, CommandLineSplitting) {
    struct Case {
        std::vector<const char*> args;
        OptionMap options;
        std::string messages;
    };
    const Case cases[] = {
        {{"-in", "a.tab", "-in", "b.tab"}, {{"in", "b.tab"}}, ""},
        {{"-verb"}, {{"verb", "verb"}}, ""},
        {{"-first", "-5"}, {{"first", "first"}, {"5", "5"}}, " Invaid arg name -5\n"},
        {{"shifts.tab", "-noclip", "no"},
         {{"", "shifts.tab"}, {"noclip", "true"}},
         " Invaid arg name -\n"},
        {{"-out", "my-pred.tab", "-in", "a   b.tab"},
         {{"out", "my-pred.tab"}, {"in", "a b.tab"}},
         ""},
        {{"-in", ""}, {{"in", ""}}, ""},
        {{"-IN", "x", "-nodetail"},
         {{"IN", "x"}, {"nodetail", "nodetail"}},
         " Invaid arg name -IN\n Invaid arg name -nodetail\n"},
    };
    ORVEN orven;
    for (const Case& c : cases) {
        std::vector<const char*> argv{"nert"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testing::internal::CaptureStderr();
        OptionMap options = orven.parseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.args[0];
        EXPECT_EQ(options, c.options) << c.args[0];
    }
}

// Found by fuzzing: a value holding a zero byte was cut there when saved, so
// that a row could come back as a FORMAT line.
TEST(BadInput, ZeroBytesInValuesAreWrittenWhole) {
    using namespace std::string_literals;
    GDB t;
    t.loadText("VARS A B C\nFORMAT %s %-4s %.2s\nFORMAT\0\0 %\0 a\0b\n"s);
    ASSERT_EQ(t.getEntryCount(), 1);
    const std::string saved = t.toText();
    EXPECT_NE(saved.find("\nFORMAT\0\0 %\0   a\0\n"s), std::string::npos);
    GDB back;
    back.loadText(saved);
    ASSERT_EQ(back.getEntryCount(), 1);
    EXPECT_EQ(back.entries.at(1).get("A"), "FORMAT\0\0"s);
    EXPECT_EQ(back.entries.at(1).get("B"), "%\0"s);
    EXPECT_EQ(back.entries.at(1).get("C"), "a\0"s);
    EXPECT_EQ(back.varFormats, t.varFormats);
}

// An exception nobody catches, on any thread, is named on standard error
// with its type and message, by the program that had it, before the process
// aborts: more than "Aborted" alone.
TEST(BadInput, UncaughtExceptionsAreNamed) {
    EXPECT_DEATH(
        {
            nert::guardProcess();
            std::thread([] { throw std::runtime_error("no table there"); }).join();
        },
        "^nert: uncaught exception std::runtime_error: no table there\n$");
    EXPECT_DEATH(
        {
            nert::guardProcess("nert-tables");
            std::thread([] { throw 7; }).join();
        },
        "^nert-tables: uncaught exception of unknown type\n$");
}

namespace {

sigset_t blockedHere() {
    sigset_t mask;
    sigemptyset(&mask);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

// What is wrong with a helper thread's mask: a stop signal that could reach
// it, or a fault it could not take itself. Empty when nothing is.
std::string wrongForAHelper(const sigset_t& mask) {
    std::string wrong;
    for (int stop :
         {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGUSR1, SIGALRM, SIGXCPU, SIGIO, SIGRTMIN})
        if (!sigismember(&mask, stop)) wrong += std::string(" takes ") + strsignal(stop);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        if (sigismember(&mask, fault)) wrong += std::string(" blocks ") + strsignal(fault);
    return wrong;
}

// The blocked signals of each thread of the process, by thread id, as /proc
// shows them.
std::map<std::string, sigset_t> threadMasks() {
    std::map<std::string, sigset_t> masks;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return masks;
    while (const dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + task->d_name + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.compare(0, 7, "SigBlk:") != 0) continue;
            const unsigned long long bits = std::stoull(line.substr(7), nullptr, 16);
            sigset_t& mask = masks[task->d_name];
            sigemptyset(&mask);
            for (int number = 1; number <= 64; ++number)
                if (bits >> (number - 1) & 1) sigaddset(&mask, number);
        }
    }
    ::closedir(tasks);
    return masks;
}

bool sameSignals(const sigset_t& a, const sigset_t& b) {
    for (int number = 1; number < NSIG; ++number)
        if (sigismember(&a, number) != sigismember(&b, number)) return false;
    return true;
}

}  // namespace

// Stop signals go to the run's own thread, which removes the temporary files
// of a stopped run. A helper thread has them blocked from its start, not from
// some moment after it (a signal that reached a thread still starting crashed
// or hung the run under ThreadSanitizer); faults stay with the thread that
// has them; the creator's own mask is as it was.
TEST(StopSignals, HelperThreadsHaveThemBlockedFromTheirStart) {
    sigset_t own, saved;
    sigemptyset(&own);
    sigaddset(&own, SIGUSR2);  // the creator's own choice, kept
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &own, &saved), 0);

    sigset_t atStart;
    nert::startHelperThread([&] { atStart = blockedHere(); }).join();
    EXPECT_EQ(wrongForAHelper(atStart), "");
    EXPECT_TRUE(sameSignals(blockedHere(), own)) << "the creator's mask changed";

    // The worker pool: a chunk on a helper thread. The caller's first chunk
    // waits (a few seconds at most) until a helper has taken one.
    nert::setThreads(4);
    const std::thread::id caller = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<std::string> helpers;
    nert::parallelFor(64, 1, [&](int, int) {
        if (std::this_thread::get_id() != caller) {
            const std::string wrong = wrongForAHelper(blockedHere());
            std::lock_guard<std::mutex> lock(mutex);
            helpers.push_back(wrong);
            return;
        }
        for (int waited = 0; waited < 5000; ++waited) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!helpers.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    nert::setThreads(0);
    ASSERT_FALSE(helpers.empty()) << "no helper thread took a chunk";
    for (const std::string& wrong : helpers) EXPECT_EQ(wrong, "") << "a pool thread";
    EXPECT_TRUE(sameSignals(blockedHere(), own)) << "the pool changed the caller's mask";

    // The weight read-ahead, held at its first table, a named pipe, until
    // this thread opens the pipe's other end (within a few seconds).
    const std::string dir = (tempDir() / "prefetch-signals").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(::mkfifo((dir + "/p.level1.WI.tab").c_str(), 0600), 0);
    const std::map<std::string, sigset_t> before = threadMasks();
    WeightPrefetch::start(dir, {{{1, 1, 1, 1, 1, 1}, "p"}});
    int pipe = -1;
    for (int waited = 0; waited < 5000 && pipe < 0; ++waited) {
        pipe = ::open((dir + "/p.level1.WI.tab").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (pipe < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(pipe, 0) << "the read-ahead never opened its first table";
    int started = 0;
    for (const auto& thread : threadMasks()) {
        if (before.count(thread.first)) continue;
        ++started;
        EXPECT_EQ(wrongForAHelper(thread.second), "") << "the read-ahead thread";
    }
    EXPECT_EQ(started, 1) << "threads started by the read-ahead";
    EXPECT_TRUE(sameSignals(blockedHere(), own)) << "the read-ahead changed the caller's mask";
    ::close(pipe);  // an empty table: the read-ahead gives up quietly
    ANN net(1, 1, 1, 1, 1, 1, dir, "p");
    EXPECT_FALSE(WeightPrefetch::take(net));
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    std::filesystem::remove_all(dir);
}
