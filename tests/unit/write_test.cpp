// Rewriting an output table: a new table replaces the old one only when it
// is complete, through links, with the old permission bits, and devices,
// pipes and directories we may not add files to are written in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "WriteSupport.h"
#include "base/Run.h"
#include "files/Files.h"
#include "files/InPlace.h"
#include "files/Process.h"
#include "tables/GDB.h"

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::entries;
using testing_support::freshDir;
using testing_support::kCannot;
using testing_support::kNobody;
using testing_support::kNoGroup;
using testing_support::limitFileSize;
using testing_support::put;
using testing_support::readFile;
using testing_support::runUnprivileged;
using testing_support::softFileSizeLimit;
using testing_support::statOf;

namespace {

std::string directoryOfText(const std::string& path) {
    return path.substr(0, path.rfind('/') + 1);
}

std::string linkText(const std::string& path) {
    std::error_code ec;
    return fs::read_symlink(path, ec).string();
}

const std::string kOld = "REMARK the table of the earlier run\n\nVARS   A \nFORMAT %s\n\nold\n";
const std::string kNew(4000, 'n');  // well past the limit below

// The heart of it: a write that fails part way leaves the earlier table byte
// for byte, reports as before and leaves no temporary file.
TEST(TableRewrite, FailedWriteKeepsTheEarlierTable) {
    struct Case {
        const char* label;
        const char* written;  // the path given to the writer
        mode_t mode;
    };
    const Case cases[] = {
        {"plain file", "t.tab", 0644},
        {"owner-only file", "t.tab", 0600},
        {"through a link", "link.tab", 0644},
    };
    for (const Case& c : cases) {
        const std::string dir = freshDir("failed");
        const std::string table = dir + "/t.tab";
        put(table, kOld, c.mode);
        ASSERT_EQ(::symlink("t.tab", (dir + "/link.tab").c_str()), 0);
        const std::string path = dir + "/" + c.written;
        EXPECT_EXIT(
            {
                limitFileSize(kOld.size() * 2);
                std::exit(nert::writeTextFile(path, kNew) ? 0 : 1);
            },
            testing::ExitedWithCode(1), "")
            << c.label;
        EXPECT_EXIT(
            {
                limitFileSize(kOld.size() * 2);
                GDB t;
                t.VARS_str_parser("A");
                t.FORMAT_str_parser("%s");
                for (int row = 1; row <= 500; ++row) t.setEntry(row, "A", "new-row");
                t.saveGDB(path);
                std::exit(nert::writeFailed() ? 1 : 0);
            },
            testing::ExitedWithCode(1), "\tCan't save file .*" + std::string(c.written))
            << c.label;
        EXPECT_EQ(readFile(table), kOld) << c.label;
        EXPECT_EQ(statOf(table).st_mode & 07777, c.mode) << c.label;
        EXPECT_EQ(linkText(dir + "/link.tab"), "t.tab") << c.label;
        EXPECT_EQ(entries(dir), (std::set<std::string>{"t.tab", "link.tab"})) << c.label;
    }
}

// The mode bits a plain write by this process leaves: another user than
// root loses the setuid bit, and the setgid bit of a file its group may run.
mode_t afterPlainWrite(mode_t mode) {
    if (::geteuid() == 0) return mode;
    mode &= ~S_ISUID;
    return (mode & S_IXGRP) ? mode & ~S_ISGID : mode;
}

}  // namespace

// A complete table replaces the old file as a new file (another inode), with
// the old file's mode bits, setuid, setgid and sticky included (as a plain
// write leaves them); a fresh file gets the usual 0666 less umask.
TEST(TableRewrite, ReplacementKeepsPermissionBits) {
    for (mode_t mode : {0600, 0640, 0664, 0755, 04755, 02755, 01644, 07755}) {
        const std::string dir = freshDir("modes");
        const std::string table = dir + "/t.tab";
        put(table, kOld, mode);
        const ino_t before = statOf(table).st_ino;
        ASSERT_TRUE(nert::writeTextFile(table, kNew));
        EXPECT_EQ(readFile(table), kNew);
        EXPECT_NE(statOf(table).st_ino, before) << "not replaced as a whole";
        EXPECT_EQ(statOf(table).st_mode & 07777, afterPlainWrite(mode)) << std::oct << mode;
        EXPECT_EQ(entries(dir), std::set<std::string>{"t.tab"});
    }
    for (mode_t mask : {022, 077, 002}) {
        const std::string dir = freshDir("fresh");
        const mode_t saved = ::umask(mask);
        const bool written = nert::writeTextFile(dir + "/new.tab", kNew);
        ::umask(saved);
        ASSERT_TRUE(written);
        EXPECT_EQ(statOf(dir + "/new.tab").st_mode & 07777, 0666 & ~mask) << std::oct << mask;
        EXPECT_EQ(entries(dir), std::set<std::string>{"new.tab"});
    }
}

// Written by another user than root, a replaced table keeps the mode bits
// a plain write by that user leaves: no setuid bit, no setgid bit where its
// group may run it (the system clears them on such a write), the rest as
// they were.
TEST(TableRewrite, ReplacementByAnotherUserThanRootLeavesWhatAPlainWriteLeaves) {
    const std::string dir = freshDir("setuid");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.c_str(), kNobody, kNoGroup), 0);
    }
    struct Case {
        mode_t mode, after;
    };
    const Case cases[] = {
        {04755, 0755}, {02755, 0755}, {06775, 0775}, {02644, 02644}, {04644, 0644}, {01755, 01755},
    };
    const int status = runUnprivileged([&] {
        int failed = 0;
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
            const std::string table = dir + "/t" + std::to_string(i) + ".tab";
            std::ofstream(table, std::ios::binary) << kOld;
            struct stat st {};
            if (::chmod(table.c_str(), cases[i].mode) != 0 || ::stat(table.c_str(), &st) != 0)
                return kCannot;
            const ino_t before = st.st_ino;
            if (!nert::writeTextFile(table, kNew) || ::stat(table.c_str(), &st) != 0 ||
                st.st_ino == before || (st.st_mode & 07777) != cases[i].after)
                failed |= 1 << i;
        }
        return failed;
    });
    if (status == kCannot) GTEST_SKIP() << "the user nobody cannot be had here";
    EXPECT_EQ(status, 0) << "a bit i set: the case i was not replaced with the bits expected";
}

// A link keeps pointing where it did, and the file at the end of the chain
// gets the table; relative link texts count from the link's own directory.
TEST(TableRewrite, LinksLeadToTheFileThatChanges) {
    const std::string dir = freshDir("links");
    fs::create_directories(dir + "/sub");
    fs::create_directories(dir + "/made");
    put(dir + "/real.tab", kOld);
    struct Link {
        const char* name;
        std::string text;
    };
    const Link links[] = {
        {"near", "real.tab"},                              // beside its target
        {"sub/far", "../near"},                            // a chain, relative to sub/
        {"abs", dir + "/sub/far"},                         // absolute
        {"dangling", "made/new.tab"},                      // to a file that does not exist yet
        {"loop1", "loop2"},           {"loop2", "loop1"},  // never ends
    };
    for (const Link& l : links)
        ASSERT_EQ(::symlink(l.text.c_str(), (dir + "/" + l.name).c_str()), 0) << l.name;

    EXPECT_TRUE(nert::writeTextFile(dir + "/abs", "through three links\n"));
    EXPECT_EQ(readFile(dir + "/real.tab"), "through three links\n");
    EXPECT_TRUE(nert::writeTextFile(dir + "/sub/far", "through two\n"));
    EXPECT_EQ(readFile(dir + "/real.tab"), "through two\n");
    EXPECT_TRUE(nert::writeTextFile(dir + "/dangling", "created\n"));
    EXPECT_EQ(readFile(dir + "/made/new.tab"), "created\n");
    EXPECT_TRUE(S_ISREG(statOf(dir + "/made/new.tab").st_mode));
    EXPECT_FALSE(nert::writeTextFile(dir + "/loop1", "nowhere\n"));

    for (const Link& l : links) EXPECT_EQ(linkText(dir + "/" + l.name), l.text) << l.name;
    EXPECT_EQ(entries(dir), (std::set<std::string>{"real.tab", "sub", "made", "near", "abs",
                                                   "dangling", "loop1", "loop2"}));
    EXPECT_EQ(entries(dir + "/sub"), std::set<std::string>{"far"});
    EXPECT_EQ(entries(dir + "/made"), std::set<std::string>{"new.tab"});
}

// What is not a plain file is written directly: a file put in its place by a
// rename would cut off the reader of a pipe or replace a device. Every check
// that a faulty writer could turn into a rename over a system file runs
// unprivileged; the device node of our own is where a try beside it shows.
TEST(TableRewrite, DevicesAndPipesAreWrittenDirectly) {
    const std::string dir = freshDir("devices");
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("pipe", (dir + "/to-pipe").c_str()), 0);
    for (const char* name : {"pipe", "to-pipe"}) {
        // The reader is there first; the table fits in the pipe's buffer.
        int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        EXPECT_TRUE(nert::writeTextFile(dir + "/" + name, kNew)) << name;
        std::string received;
        char buffer[8192];
        for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
        ::close(reader);
        EXPECT_EQ(received, kNew) << name;
        EXPECT_TRUE(S_ISFIFO(statOf(pipe).st_mode)) << name;
    }

    // A plain file reached through /dev/fd or /proc/self/fd is one the
    // process holds open: written where it is, longer or shorter than before.
    const std::string held = dir + "/held.tab";
    put(held, kOld);
    const ino_t inode = statOf(held).st_ino;
    int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const char* entry : {"/dev/fd/", "/proc/self/fd/"}) {
        for (const std::string& text : {kNew, std::string("short\n")}) {
            EXPECT_TRUE(nert::writeTextFile(entry + std::to_string(fd), text)) << entry;
            EXPECT_EQ(readFile(held), text) << entry;
            EXPECT_EQ(statOf(held).st_ino, inode) << entry << ": replaced, not written in place";
        }
    }
    ::close(fd);

    // A directory is no table: it fails as before and stays.
    EXPECT_FALSE(nert::writeTextFile(dir, kNew));
    EXPECT_TRUE(fs::is_directory(dir));

    // The null device, ours (where we may make one) and the system's.
    const std::string null = dir + "/null";
    const bool ownNull = ::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
                         nert::writeTextFile(null, kNew);
    if (ownNull) {
        EXPECT_TRUE(S_ISCHR(statOf(null).st_mode)) << "a device was replaced";
    }
    const int unprivileged =
        runUnprivileged([] { return nert::writeTextFile("/dev/null", kNew) ? 0 : 1; });
    EXPECT_TRUE(unprivileged == 0 || unprivileged == kCannot) << unprivileged;
    EXPECT_TRUE(S_ISCHR(statOf("/dev/null").st_mode));

    std::set<std::string> left{"pipe", "to-pipe", "held.tab"};
    if (fs::exists(null)) left.insert("null");
    EXPECT_EQ(entries(dir), left);
    if (!ownNull) GTEST_SKIP() << "no device node of our own could be made and written here";
    if (unprivileged == kCannot)
        GTEST_SKIP() << "the system's null device was not written as the user nobody";
}

// Permission bits decide here, and they do not bind root: as root the checks
// run in a child that has become the unprivileged user "nobody". Written in
// place, a table gets the room for its new text before a byte of it changes:
// a write the disk (here a file-size limit) has no room for leaves it whole.
TEST(TableRewrite, DirectoryWithoutRoomForATemporaryFile) {
    const std::string top = freshDir("no-room");
    const std::string closed = top + "/closed", open = top + "/open";
    fs::create_directories(closed);
    fs::create_directories(open);
    put(closed + "/t.tab", kOld, 0666);  // writable, but nothing may be added beside it
    put(open + "/t.tab", kOld, 0444);    // not writable, though its directory is
    ASSERT_EQ(::chmod(closed.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const ino_t inode = statOf(closed + "/t.tab").st_ino;

    const int status = runUnprivileged([&] {
        if (::access((closed + "/t.tab").c_str(), W_OK) != 0) return kCannot;
        if (::access(closed.c_str(), W_OK) == 0) return kCannot;
        int failures = 0;
        const rlim_t unlimited = softFileSizeLimit(kOld.size() * 2);
        if (nert::writeTextFile(closed + "/t.tab", kNew)) failures |= 4;
        if (readFile(closed + "/t.tab") != kOld) failures |= 8;
        softFileSizeLimit(unlimited);
        if (!nert::writeTextFile(closed + "/t.tab", "short\n")) failures |= 16;
        if (readFile(closed + "/t.tab") != "short\n") failures |= 32;
        if (!nert::writeTextFile(closed + "/t.tab", kNew)) failures |= 1;
        if (nert::writeTextFile(open + "/t.tab", kNew)) failures |= 2;
        return failures;
    });
    ::chmod(closed.c_str(), 0755);
    ASSERT_GE(status, 0) << "the child did not end normally";
    if (status == kCannot)
        GTEST_SKIP() << "cannot arrange a writable file in a closed directory here: the test "
                     << "directory must be reachable by the user nobody";
    EXPECT_EQ(status & 1, 0) << "the writable file was not written in place";
    EXPECT_EQ(status & 2, 0) << "a file we may not write was replaced";
    EXPECT_EQ(status & 4, 0) << "a write past the file-size limit was reported written";
    EXPECT_EQ(status & 8, 0) << "the failed write did not leave the earlier table whole";
    EXPECT_EQ(status & 16, 0) << "a shorter table was not written in place";
    EXPECT_EQ(status & 32, 0) << "a shorter table was not cut to its length";
    EXPECT_EQ(readFile(closed + "/t.tab"), kNew);
    EXPECT_EQ(statOf(closed + "/t.tab").st_ino, inode) << "written in place";
    EXPECT_EQ(readFile(open + "/t.tab"), kOld);
    EXPECT_EQ(entries(closed), std::set<std::string>{"t.tab"});
    EXPECT_EQ(entries(open), std::set<std::string>{"t.tab"});
}

namespace {

// The mode of the first temporary file seen in `dir` while `write` runs:
// a watcher lists the directory without pause; the text is large enough
// (tens of megabytes) that writing it takes far longer than one listing.
// On a busy machine the watcher may not run at all while the file is
// there: `write` (which sets up the earlier table itself) is then made
// again, a few times at most.
mode_t modeOfTemporaryFile(const std::string& dir, const std::function<void()>& write) {
    std::atomic<int> seen{-1};
    for (int attempt = 0; attempt < 10 && seen < 0; ++attempt) {
        std::atomic<bool> done{false};
        std::thread watcher([&] {
            while (!done && seen < 0) {
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(dir, ec)) {
                    const std::string name = e.path().filename().string();
                    struct stat st {};
                    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0 &&
                        ::lstat(e.path().c_str(), &st) == 0) {
                        seen = static_cast<int>(st.st_mode & 07777);
                        break;
                    }
                }
            }
        });
        write();
        done = true;
        watcher.join();
    }
    return static_cast<mode_t>(seen.load());
}

}  // namespace

// While a table is written, its temporary file is no more readable than the
// table it replaces (an owner-only table stays private); a new table's is
// what the umask gives the table.
TEST(TableRewrite, TemporaryFileIsNoWiderThanTheTable) {
    const std::string big(48 << 20, 'b');
    const mode_t saved = ::umask(022);
    for (mode_t mode : {0600, 0640, 0644}) {
        const std::string dir = freshDir("private");
        const mode_t seen = modeOfTemporaryFile(dir, [&] {
            put(dir + "/t.tab", kOld, mode);
            EXPECT_TRUE(nert::writeTextFile(dir + "/t.tab", big));
        });
        EXPECT_NE(seen, static_cast<mode_t>(-1)) << "no temporary file seen";
        EXPECT_EQ(seen & 077 & ~mode, 0u) << std::oct << "table " << mode << ", temporary " << seen;
        EXPECT_EQ(statOf(dir + "/t.tab").st_mode & 07777, mode);
    }
    const std::string dir = freshDir("private-new");
    const mode_t seen = modeOfTemporaryFile(dir, [&] {
        fs::remove(dir + "/new.tab");
        EXPECT_TRUE(nert::writeTextFile(dir + "/new.tab", big));
    });
    ::umask(saved);
    EXPECT_EQ(seen, 0644u) << std::oct << seen;
}

namespace {

// ThreadSanitizer takes every SIGPIPE for one the thread raised by a write of
// its own and runs the handler at once, wherever the thread is, even inside
// the sanitizer's runtime, where it can deadlock: under it, none is sent from
// outside (the other builds send it).
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Waits until `ready` holds, for `seconds` at most.
bool waitUntil(const std::function<bool()>& ready, int seconds = 60) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::usleep(1000);
    }
    return true;
}

}  // namespace

// Every signal whose default action ends the process, sent in the middle of
// writing, removes the temporary file and ends the process by that signal;
// the table is whole. A child writes a large table over and over, so that a
// temporary file is nearly always there when the signal comes. A signal the
// caller ignores (as nohup ignores SIGHUP) stays ignored, and SIGQUIT still
// dumps core where the system keeps cores.
TEST(TableRewrite, StopSignalsRemoveTheTemporaryFile) {
    const std::string text(8 << 20, 's');
    std::string pattern;
    std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), pattern);
    const int kIgnoredHangUp = 0;
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXCPU, SIGALRM, SIGUSR1,
                       SIGUSR2, SIGVTALRM, SIGPROF, kIgnoredHangUp}) {
        if (number == SIGPIPE && kThreadSanitizer) continue;
        const bool ignoredHangUp = number == kIgnoredHangUp;
        const int sent = ignoredHangUp ? SIGHUP : number;
        const std::string dir = freshDir("signal-" + std::to_string(number));
        const std::string cores = freshDir("cores-" + std::to_string(number));
        const std::string table = dir + "/t.tab";
        pid_t child = ::fork();
        if (child == 0) {
            if (ignoredHangUp) std::signal(SIGHUP, SIG_IGN);
            // A core, where one is written, goes beside the test's files, small.
            struct rlimit core {
                1 << 20, 1 << 20
            };
            ::setrlimit(RLIMIT_CORE, &core);
            if (::chdir(cores.c_str()) != 0) ::_exit(2);
            nert::guardProcess();
            for (;;) nert::writeTextFile(table, text);
        }
        ASSERT_GT(child, 0);
        Child writer(child);
        ASSERT_TRUE(waitUntil([&] { return fs::exists(table); })) << "no table written";
        ::usleep(20000);
        ::kill(child, sent);
        if (ignoredHangUp) {
            ::usleep(20000);
            ::kill(child, SIGTERM);
        }
        int status = 0;
        ASSERT_TRUE(writer.ended(status)) << number << ": the writer did not stop";
        ASSERT_TRUE(WIFSIGNALED(status)) << number;
        EXPECT_EQ(WTERMSIG(status), ignoredHangUp ? SIGTERM : number);
        if (number == SIGQUIT && pattern == "core") {
            EXPECT_TRUE(WCOREDUMP(status)) << "SIGQUIT no longer dumps core";
        }
        EXPECT_EQ(entries(dir), std::set<std::string>{"t.tab"}) << number;
        EXPECT_EQ(fs::file_size(table), text.size()) << number;
    }
}

// A handler may run later than its signal came (ThreadSanitizer runs them at
// calls of its own), even where the stop signals are held while a temporary
// file is made. It ends the process all the same, there and then: not once
// the signals are let through, when that file may be there unlisted.
TEST(TableRewrite, StopSignalHandlerRunLateEndsTheRunAtOnce) {
    for (int number : {SIGTERM, SIGHUP}) {
        const pid_t child = ::fork();
        if (child == 0) {
            nert::guardProcess();
            struct sigaction guard {};
            ::sigaction(number, nullptr, &guard);
            // As the handler finds it: the default action back (the handler
            // is reset as the signal comes) and every stop signal held.
            std::signal(number, SIG_DFL);
            sigset_t all;
            sigfillset(&all);
            ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
            guard.sa_handler(number);
            ::_exit(0);  // the handler returned: the signal waits behind the mask
        }
        ASSERT_GT(child, 0);
        Child handled(child);
        int status = 0;
        ASSERT_TRUE(handled.ended(status)) << number;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number)
            << number << ": status " << status;
    }
}

// A stop signal that comes while the temporary file is being made waits
// until the file is listed for the handler, which then removes it: nothing
// is left, and the table is the earlier one. The directory's notice of a new
// entry (dnotify) sends the signal from within the call that makes the file.
TEST(TableRewrite, StopSignalWhileTheTemporaryFileIsMadeLeavesNothing) {
    for (int number : {SIGIO, SIGTERM}) {
        const std::string dir = freshDir("made-" + std::to_string(number));
        const std::string table = dir + "/t.tab";
        put(table, kOld);
        const pid_t child = ::fork();
        if (child == 0) {
            nert::guardProcess();
            const int watched = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (watched < 0 || ::fcntl(watched, F_SETSIG, number) != 0 ||
                ::fcntl(watched, F_NOTIFY, DN_CREATE) != 0)
                ::_exit(kCannot);
            nert::writeTextFile(table, kNew);
            ::_exit(0);  // no signal came
        }
        ASSERT_GT(child, 0);
        Child writer(child);
        int status = 0;
        ASSERT_TRUE(writer.ended(status)) << number << ": the writer did not stop";
        if (WIFEXITED(status) && WEXITSTATUS(status) == kCannot)
            GTEST_SKIP() << "no directory notices (dnotify) here";
        ASSERT_TRUE(WIFSIGNALED(status)) << number << ": status " << status;
        EXPECT_EQ(WTERMSIG(status), number);
        EXPECT_EQ(entries(dir), std::set<std::string>{"t.tab"}) << number;
        EXPECT_EQ(readFile(table), kOld) << number;
    }
}

// Root replaces another user's table with a file of the same owner and
// group, whichever of the two differs from root's own.
TEST(TableRewrite, ReplacementKeepsOwnerAndGroup) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    struct Case {
        uid_t owner;
        gid_t group;
    };
    for (const Case& c : {Case{kNobody, 0}, Case{0, kNoGroup}, Case{kNobody, kNoGroup}}) {
        const std::string dir = freshDir("owner");
        const std::string table = dir + "/t.tab";
        put(table, kOld, 0664);
        ASSERT_EQ(::chown(table.c_str(), c.owner, c.group), 0);
        const ino_t before = statOf(table).st_ino;
        ASSERT_TRUE(nert::writeTextFile(table, kNew));
        EXPECT_EQ(readFile(table), kNew);
        EXPECT_NE(statOf(table).st_ino, before) << "not replaced";
        EXPECT_EQ(statOf(table).st_uid, c.owner);
        EXPECT_EQ(statOf(table).st_gid, c.group);
        EXPECT_EQ(statOf(table).st_mode & 07777, 0664u);
    }
}

// Where replacing a table would change its owner or group, or the system
// refuses the rename, the table is written where it is, as a plain write
// would, and keeps who owns it: another user's table in a sticky directory
// (like /tmp) or in a shared group directory, and one's own table of a group
// one does not belong to. One's own table is still replaced.
TEST(TableRewrite, WrittenInPlaceWhereReplacingWouldChangeTheOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to arrange another user's files";
    struct Case {
        const char* label;
        mode_t dirMode;
        gid_t dirGroup;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool inPlace;
    };
    const Case cases[] = {
        {"another user's table in a sticky directory", 01777, 0, 0, 0, 0666, true},
        {"another user's table in a shared group directory", 02775, kNoGroup, 0, kNoGroup, 0664,
         true},
        {"one's own table of another group", 0777, 0, kNobody, 0, 0664, true},
        {"one's own table", 0777, 0, kNobody, kNoGroup, 0644, false},
    };
    for (const Case& c : cases) {
        const std::string dir = freshDir("shared");
        const std::string table = dir + "/t.tab";
        put(table, kOld, c.mode);
        ASSERT_EQ(::chown(table.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chown(dir.c_str(), 0, c.dirGroup), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.dirMode), 0);
        const ino_t before = statOf(table).st_ino;
        // First a table too large for the file-size limit: nothing changes.
        const int status = runUnprivileged([&] {
            const rlim_t unlimited = softFileSizeLimit(kOld.size() * 2);
            if (nert::writeTextFile(table, kNew)) return 2;
            if (readFile(table) != kOld) return 3;
            softFileSizeLimit(unlimited);
            return nert::writeTextFile(table, kNew) ? 0 : 1;
        });
        if (status == kCannot)
            GTEST_SKIP() << "the user nobody cannot be had here, or cannot reach the test "
                         << "directory";
        EXPECT_NE(status, 2) << c.label << ": a table past the limit was written";
        EXPECT_NE(status, 3) << c.label << ": a failed write changed the table";
        EXPECT_EQ(status, 0) << c.label;
        EXPECT_EQ(readFile(table), kNew) << c.label;
        EXPECT_EQ(statOf(table).st_ino == before, c.inPlace) << c.label;
        EXPECT_EQ(statOf(table).st_uid, c.owner) << c.label;
        EXPECT_EQ(statOf(table).st_gid, c.group) << c.label;
        EXPECT_EQ(entries(dir), std::set<std::string>{"t.tab"}) << c.label;
    }
}

// A table that is a mount point of its own (as a container binds a file
// in) cannot be renamed over: it is written where it is.
TEST(TableRewrite, MountedTableIsWrittenInPlace) {
    const std::string dir = freshDir("mounted");
    const std::string source = dir + "/source.tab", table = dir + "/t.tab";
    put(source, kOld);
    put(table, "");
    const int status = [&] {
        pid_t child = ::fork();
        if (child == 0) {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(source.c_str(), table.c_str(), nullptr, MS_BIND, nullptr) != 0)
                ::_exit(kCannot);
            ::_exit(nert::writeTextFile(table, kNew) ? 0 : 1);
        }
        if (child < 0) return -1;
        Child mounter(child);
        int st = 0;
        return mounter.ended(st) && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }();
    if (status == kCannot) GTEST_SKIP() << "mounting is not allowed here";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readFile(source), kNew) << "the mounted file did not get the table";
    EXPECT_EQ(entries(dir), (std::set<std::string>{"source.tab", "t.tab"}));
}

namespace {

// An earlier table at `table`, with a second hard link `keep` to it: a write
// past the file-size limit leaves the table as it was; a write that fits
// replaces it, so that `keep` still holds the earlier content.
void expectReplacedWhole(const std::string& table, const std::string& keep) {
    put(table, kOld);
    fs::remove(keep);
    ASSERT_EQ(::link(table.c_str(), keep.c_str()), 0);
    EXPECT_EXIT(
        {
            limitFileSize(kOld.size() * 2);
            std::exit(nert::writeTextFile(table, kNew) ? 0 : 1);
        },
        testing::ExitedWithCode(1), "")
        << table;
    EXPECT_EQ(readFile(table), kOld) << "a failed write changed " << table;
    ASSERT_TRUE(nert::writeTextFile(table, kNew)) << table;
    EXPECT_EQ(readFile(table), kNew) << table;
    EXPECT_EQ(readFile(keep), kOld) << table << " was written in place, not replaced";
}

}  // namespace

// Every path the system can open is replaced whole, however long: the
// temporary file is named relative to the table's directory. Another hard
// link keeps the earlier content, which shows the table was replaced, not
// written over; under a file-size limit the earlier table stays.
TEST(TableRewrite, LongNamesAreReplacedWhole) {
    std::string dir = freshDir("long");
    // Up to 4000 characters wherever the temporary directory is: each step
    // stays below the system's limit on a path.
    while (dir.size() < 4000) {
        dir += "/" + std::string(std::min<size_t>(200, 4000 - dir.size()), 'd');
        fs::create_directory(dir);
    }
    const std::string longName(255, 'n');  // the longest name a directory entry may have
    for (const std::string& name : {std::string("t.tab"), longName}) {
        const std::string table = dir.substr(0, 4095 - name.size() - 1) + "/" + name;
        fs::create_directories(directoryOfText(table));
        ASSERT_LE(table.size(), 4095u);
        const std::string keep = directoryOfText(table) + "keep";
        expectReplacedWhole(table, keep);
        EXPECT_EQ(entries(directoryOfText(table)), (std::set<std::string>{name, "keep"}));
    }
}

// Only the real special files are written where they are. A plain file is
// replaced wherever it lives, /dev/shm too; where it must be written in
// place (here through a descriptor of the process), a text that does not fit
// changes not a byte of it, and a failed write never removes it.
TEST(TableRewrite, InPlaceOnlyForSpecialFilesAndNeverRemoved) {
    std::string shm = "/dev/shm/nert-unit-XXXXXX.tab";
    const int made = ::mkstemps(shm.data(), 4);
    if (made >= 0) {
        ::close(made);
        const std::string keep = shm + ".keep";
        expectReplacedWhole(shm, keep);
        fs::remove(shm);
        fs::remove(keep);
    }

    // Forty times the limit, so that a write of the first part would show.
    const std::string dir = freshDir("held");
    const std::string held = dir + "/held.tab";
    const std::string earlier(40 * 1024, 'e');
    put(held, earlier);
    for (const char* entry : {"/dev/fd/", "/proc/self/fd/"}) {
        EXPECT_EXIT(
            {
                const int fd = ::open(held.c_str(), O_RDWR);
                limitFileSize(4096);
                std::exit(
                    nert::writeTextFile(entry + std::to_string(fd), std::string(41 * 1024, 'n'))
                        ? 0
                        : 1);
            },
            testing::ExitedWithCode(1), "")
            << entry;
        EXPECT_EQ(readFile(held), earlier) << entry << ": a byte changed";
    }
    EXPECT_EQ(entries(dir), std::set<std::string>{"held.tab"});
}

// A table named as standard output or error goes into the process's own
// stream: after the console lines printed before it, where a file opened
// with ">" or ">>" stands, never reopened, cut or removed. A link to
// /dev/stdout leads there too.
TEST(TableRewrite, StandardStreamsTakeTablesInOrder) {
    const std::string dir = freshDir("streams");
    ASSERT_EQ(::symlink("/dev/stdout", (dir + "/to-stdout").c_str()), 0);
    struct Case {
        std::string name;
        int stream;
    };
    // "" stands for /proc/<pid>/fd/1, the child's own pid; "task" for
    // /proc/self/task/<tid>/fd/1, its thread's own.
    const Case cases[] = {{"/dev/stdout", 1},
                          {"/dev/fd/1", 1},
                          {"/proc/self/fd/1", 1},
                          {"", 1},
                          {dir + "/to-stdout", 1},
                          {"/dev/stderr", 2},
                          {"/dev/fd/2", 2},
                          {"/proc/self/fd/2", 2},
                          {"/proc/thread-self/fd/1", 1},
                          {"task", 1}};
    for (const Case& c : cases) {
        for (bool append : {false, true}) {
            const std::string log = dir + "/run.log";
            put(log, "earlier\n");
            const ino_t inode = statOf(log).st_ino;
            pid_t child = ::fork();
            if (child == 0) {
                const int fd = ::open(log.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
                if (fd < 0 || ::dup2(fd, c.stream) < 0) ::_exit(2);
                std::ostream& out = c.stream == 1 ? std::cout : std::cerr;
                out << "console line\n";
                const std::string name =
                    c.name.empty() ? "/proc/" + std::to_string(::getpid()) + "/fd/1"
                    : c.name == "task"
                        ? "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/fd/1"
                        : c.name;
                const bool written = nert::writeTextFile(name, "the table\n");
                out << "after\n";
                out.flush();
                ::_exit(written ? 0 : 1);
            }
            ASSERT_GT(child, 0);
            Child writer(child);
            int status = 0;
            ASSERT_TRUE(writer.ended(status)) << c.name << ": the writer did not end";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
            const std::string head = append ? "earlier\n" : "";
            EXPECT_EQ(readFile(log), head + "console line\nthe table\nafter\n")
                << c.name << (append ? " >>" : " >");
            EXPECT_EQ(statOf(log).st_ino, inode) << c.name;
        }
    }
    EXPECT_EQ(entries(dir), (std::set<std::string>{"run.log", "to-stdout"}));
}

namespace {

// A table locked by another writer (`holder`), and a descriptor of the
// same table for the rewrite that waits (`fd`); both closed at the end.
struct LockedTable {
    explicit LockedTable(const std::string& name) : table(freshDir(name) + "/t.tab") {
        put(table, kOld);
        holder = ::open(table.c_str(), O_RDONLY | O_CLOEXEC);
        fd = ::open(table.c_str(), O_RDWR | O_CLOEXEC);
        locked = holder >= 0 && fd >= 0 && ::flock(holder, LOCK_EX) == 0;
    }
    ~LockedTable() {
        for (int open : {holder, fd})
            if (open >= 0) ::close(open);
    }
    // The other writer lets go.
    void release() {
        ::close(holder);
        holder = -1;
    }
    std::string table;
    int holder = -1, fd = -1;
    bool locked = false;
};

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace

// A rewrite in place waits for the lock another writer holds on the file,
// a bounded time (and not much longer), then gives up with a reason of its
// own; once the lock is free it takes it at once.
TEST(InPlaceRewrite, LockIsAwaitedABoundedTime) {
    LockedTable t("lock");
    ASSERT_TRUE(t.locked);
    std::error_code error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(nert::lockForRewrite(t.fd, error, 3));
    const long long waited = millisecondsSince(start);
    EXPECT_GE(waited, 3000);
    EXPECT_LT(waited, 3900) << "the wait went on past its bound (ms)";
    EXPECT_EQ(error.message(), "Locked by another writer (waited 3 s)");
    t.release();
    error.clear();
    EXPECT_TRUE(nert::lockForRewrite(t.fd, error, 1)) << error.message();
    EXPECT_EQ(readFile(t.table), kOld);
}

// A lock set free while a rewrite waits for it is noticed soon, however long
// the rewrite has waited already.
TEST(InPlaceRewrite, LockSetFreeIsNoticedSoon) {
    LockedTable t("lock-freed");
    ASSERT_TRUE(t.locked);
    std::chrono::steady_clock::time_point freed;
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        freed = std::chrono::steady_clock::now();
        t.release();
    });
    std::error_code error;
    const bool locked = nert::lockForRewrite(t.fd, error, 30);
    const auto taken = std::chrono::steady_clock::now();
    other.join();
    EXPECT_TRUE(locked) << error.message();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(taken - freed).count(), 1000)
        << "the freed lock was noticed late (ms)";
}
