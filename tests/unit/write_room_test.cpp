// Where a plain write would succeed, a table write does too: on a disk with
// no inode or no room left for a second copy, in a directory one may add to
// but not list, at the file-size limit, through as many links as the system
// follows.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WriteSupport.h"
#include "base/Run.h"
#include "files/Files.h"
#include "orven/ORVEN.h"

namespace fs = std::filesystem;
using testing_support::Child;
using testing_support::entries;
using testing_support::freshDir;
using testing_support::kCannot;
using testing_support::kNobody;
using testing_support::limitFileSize;
using testing_support::put;
using testing_support::readFile;
using testing_support::runUnprivileged;
using testing_support::statOf;

namespace {

// A table of `size` bytes, rows numbered so that any byte out of place shows.
std::string tableText(const char* tag, size_t size) {
    std::string text;
    for (int row = 0; text.size() < size; ++row) text += tag + std::to_string(row) + "\n";
    text.resize(size);
    return text;
}

}  // namespace

// ---------------------------------------------------------------- a full disk

namespace {

// Failures found in a child process, sent to the test through a pipe.
struct ChildReport {
    int fd;
    void fail(const std::string& what) const {
        const std::string line = what + "\n";
        (void)!::write(fd, line.data(), line.size());
    }
};

// Fills a freshly mounted file system: one file takes all the room but
// `freeBlocks` blocks; with `inodes`, empty files then take every inode left.
// False where it cannot be arranged exactly.
bool fill(const std::string& dir, long freeBlocks, bool inodes, const ChildReport& report) {
    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) != 0) return false;
    const long block = static_cast<long>(vfs.f_frsize);
    if (freeBlocks >= 0) {
        const int fd = ::open((dir + "/big").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return false;
        const std::string chunk(static_cast<size_t>(block), 'f');
        long long written = 0;
        for (ssize_t n; (n = ::write(fd, chunk.data(), chunk.size())) > 0;) written += n;
        const bool cut = ::ftruncate(fd, written - freeBlocks * block) == 0;
        ::close(fd);
        if (!cut || ::statvfs(dir.c_str(), &vfs) != 0 ||
            static_cast<long>(vfs.f_bavail) != freeBlocks) {
            report.fail("setup: " + std::to_string(vfs.f_bavail) + " blocks free, not " +
                        std::to_string(freeBlocks));
            return false;
        }
    }
    if (inodes) {
        for (int i = 0;; ++i) {
            const int fd =
                ::open((dir + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) {
                if (errno == ENOSPC) break;
                report.fail(std::string("setup: ") + std::strerror(errno));
                return false;
            }
            ::close(fd);
        }
    }
    return true;
}

// Runs `body` in a child process with a mount namespace of its own, so that
// what it mounts goes with it. Its exit status (kCannot where it could not
// have the namespace), or -1 where it did not end normally; what it found
// wrong in `failures`.
int inMountNamespace(const std::function<int(const ChildReport&)>& body, std::string& failures) {
    int channel[2];
    if (::pipe(channel) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(kCannot);
        ::_exit(body(ChildReport{channel[1]}));
    }
    ::close(channel[1]);
    if (child < 0) {
        ::close(channel[0]);
        return -1;
    }
    Child mounter(child);
    int status = 0;
    const bool ended = mounter.ended(status);
    // Its few lines of failures wait in the pipe until it has ended.
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        failures.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    if (!ended) failures += "the child did not end and was killed\n";
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program and waits for it; true where it ended with status 0.
bool programSucceeds(std::vector<const char*> argv) {
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], const_cast<char* const*>(argv.data()));
        ::_exit(127);
    }
    if (child < 0) return false;
    Child program(child);
    int status = 0;
    return program.ended(status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Out of inodes, or with no room for a second copy, a table that fits where
// the earlier one is gets written there, as a plain write would; one that
// does not fit even there fails before its first byte and leaves the earlier
// table whole. No temporary file is left. Each case mounts a small file
// system of its own, in a mount namespace of a child process.
TEST(FullDisk, TableThatFitsInPlaceIsWrittenThere) {
    // Sizes in blocks of the small file system: the earlier table takes 16.
    const long block = ::sysconf(_SC_PAGESIZE);
    const size_t oldSize = static_cast<size_t>(16 * block - 536);
    struct Case {
        const char* label;
        bool noInode;
        long freeBlocks;  // -1: as much room as the mount has
        size_t newSize;
        bool written;
    };
    const Case cases[] = {
        {"out of inodes, a longer table", true, -1, static_cast<size_t>(22 * block - 100), true},
        {"out of inodes, a shorter table", true, -1, static_cast<size_t>(3 * block), true},
        {"no room for a second copy, a shorter table", false, 8,
         static_cast<size_t>(15 * block - 100), true},
        {"no room for a second copy, a longer table that fits in place", false, 8,
         static_cast<size_t>(22 * block - 100), true},
        {"no room even in place", false, 8, static_cast<size_t>(30 * block - 100), false},
        {"out of inodes and of room", true, 8, static_cast<size_t>(30 * block - 100), false},
    };
    const std::string top = freshDir("full");
    const std::string earlier = tableText("old row ", oldSize);
    std::string failures;
    const int status = inMountNamespace(
        [&](const ChildReport& report) {
            int i = 0;
            for (const Case& c : cases) {
                const std::string mounted = top + "/" + std::to_string(i++);
                const std::string options = "size=" + std::to_string(64 * block) + ",nr_inodes=32";
                if (::mkdir(mounted.c_str(), 0755) != 0 ||
                    ::mount("nert-test", mounted.c_str(), "tmpfs", 0, options.c_str()) != 0)
                    return kCannot;
                const std::string label = std::string(c.label) + ": ";
                const std::string table = mounted + "/t.tab", filled = mounted + "/fill";
                std::ofstream(table, std::ios::binary) << earlier;
                if (::mkdir(filled.c_str(), 0755) != 0 ||
                    !fill(filled, c.freeBlocks, c.noInode, report)) {
                    report.fail(label + "cannot fill the file system");
                    continue;
                }
                const std::string text = tableText("new row ", c.newSize);
                struct stat before {};
                ::stat(table.c_str(), &before);
                std::string reason;
                const bool written = nert::writeTextFile(table, text, reason);
                if (written != c.written)
                    report.fail(label + (written ? "written" : "not written: " + reason));
                if (!c.written && reason != "No space left on device")
                    report.fail(label + "the reason is \"" + reason + "\"");
                if (readFile(table) != (c.written ? text : earlier))
                    report.fail(label + (c.written ? "the new table is not whole"
                                                   : "the earlier table changed"));
                struct stat after {};
                ::stat(table.c_str(), &after);
                if (after.st_ino != before.st_ino) report.fail(label + "not written in place");
                if (entries(mounted) != std::set<std::string>{"t.tab", "fill"})
                    report.fail(label + "a temporary file was left");
                if (c.written) continue;
                // The same through a run's outputs: the message, its reason, and
                // the run's failure noted for its exit status.
                const std::string console = top + "/console-" + std::to_string(i);
                const int saved = ::dup(2);
                const int log = ::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                std::cerr.flush();
                ::dup2(log, 2);
                ORVEN run;
                run.setArgs({{"sum", table}});
                const bool ran = run.writeTable(ORVEN::OutputTable::Summary, [&] { return text; });
                std::cerr.flush();
                ::dup2(saved, 2);
                ::close(saved);
                ::close(log);
                if (ran || !nert::writeFailed()) report.fail(label + "a run's write did not fail");
                const std::string expected =
                    "\tCan't open write file " + table + " !!!\n\tNo space left on device\n";
                if (readFile(console) != expected)
                    report.fail(label + "the run printed \"" + readFile(console) + "\"");
                ::unlink(console.c_str());
                if (readFile(table) != earlier)
                    report.fail(label + "a run's write changed the table");
                if (entries(mounted) != std::set<std::string>{"t.tab", "fill"})
                    report.fail(label + "a run's write left a temporary file");
            }
            return 0;
        },
        failures);
    ASSERT_GE(status, 0) << failures;
    if (status == kCannot && failures.empty())
        GTEST_SKIP() << "mounting a small file system is not allowed here";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(failures.empty()) << failures;
}

namespace {

// Writes `text` as a whole new file, synced; false where it cannot.
bool putSynced(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                    ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Takes the room left on the file system of `dir` with the file `name`,
// until a write finds none even after a sync (which may give back room the
// file system set aside).
void takeTheRoomLeft(const std::string& dir, const std::string& name) {
    const int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return;
    const std::string chunk(4096, 'f');
    for (int round = 0; round < 4; ++round) {
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::fsync(fd);
    }
    ::close(fd);
}

// The first of the usual places of mkfs.xfs where it is installed.
std::string mkfsXfs() {
    for (const char* path : {"/usr/sbin/mkfs.xfs", "/sbin/mkfs.xfs", "/usr/bin/mkfs.xfs"})
        if (::access(path, X_OK) == 0) return path;
    return "";
}

}  // namespace

// A full xfs refuses room over blocks a file holds already: a table that
// shrinks or keeps its length is rewritten there in place as a plain write
// of it is, and one that grows gets its room or fails before a byte changes,
// its earlier table whole. Each case fills the disk again, then writes the
// table, then does the same with a plain write for comparison. Needs root,
// mkfs.xfs and a loop device; the file system is mounted in a mount
// namespace of a child process, and goes with it.
TEST(FullDisk, FullXfsTakesWhatAPlainWriteTakes) {
    const std::string mkfs = mkfsXfs();
    if (::geteuid() != 0 || mkfs.empty())
        GTEST_SKIP() << "needs root and mkfs.xfs (xfsprogs) to make a full xfs";
    const std::string top = freshDir("xfs");
    const std::string image = top + "/xfs.img", mounted = top + "/mnt";
    {
        std::ofstream(image, std::ios::binary).close();
        ASSERT_EQ(::truncate(image.c_str(), 320 << 20), 0);  // the smallest xfs there is
    }
    if (!programSucceeds({mkfs.c_str(), "-q", "-f", image.c_str()}))
        GTEST_SKIP() << "mkfs.xfs could not make a file system here";
    ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
    struct Case {
        const char* label;
        size_t oldSize, newSize;
    };
    const Case cases[] = {
        {"shrinks", 180000, 10000}, {"keeps its length", 10000, 10000}, {"grows", 10000, 180000}};
    std::string failures;
    const int status = inMountNamespace(
        [&](const ChildReport& report) {
            if (!programSucceeds({"mount", "-o", "loop", image.c_str(), mounted.c_str()}))
                return kCannot;
            const std::string table = mounted + "/t.tab";
            // Most of the room goes once; each case takes what is left anew.
            struct statvfs vfs {};
            if (::statvfs(mounted.c_str(), &vfs) != 0) return kCannot;
            const long long room = static_cast<long long>(vfs.f_bavail) * vfs.f_frsize;
            const int most = ::open((mounted + "/most").c_str(), O_WRONLY | O_CREAT, 0644);
            if (most < 0 || ::fallocate(most, 0, 0, room - (4 << 20)) != 0) return kCannot;
            ::close(most);
            for (const Case& c : cases) {
                const std::string label = std::string("a table that ") + c.label + ": ";
                const std::string earlier = tableText("old row ", c.oldSize);
                const std::string text = tableText("new row ", c.newSize);
                // The earlier table on a disk with no room left beside it.
                const auto full = [&] {
                    ::unlink((mounted + "/rest").c_str());
                    if (!putSynced(table, earlier)) return false;
                    takeTheRoomLeft(mounted, "rest");
                    return true;
                };
                if (!full()) {
                    report.fail(label + "cannot put the earlier table there");
                    return 1;
                }
                std::string reason;
                const bool written = nert::writeTextFile(table, text, reason);
                const std::string content = readFile(table);
                if (written ? content != text : content != earlier)
                    report.fail(label + (written ? "the new table is not whole"
                                                 : "the earlier table changed"));
                if (!written && reason != "No space left on device")
                    report.fail(label + "failed with \"" + reason + "\"");
                if (entries(mounted) != std::set<std::string>{"t.tab", "most", "rest"})
                    report.fail(label + "a temporary file was left");
                if (c.newSize <= c.oldSize && !written)
                    report.fail(label + "not written in the room it holds");
                // The same table by a plain write, on a disk as full.
                if (!full()) {
                    report.fail(label + "cannot put the earlier table there again");
                    return 1;
                }
                const int fd = ::open(table.c_str(), O_WRONLY | O_TRUNC);
                const bool plain = fd >= 0 && ::write(fd, text.data(), text.size()) ==
                                                  static_cast<ssize_t>(text.size());
                if (fd >= 0) ::close(fd);
                if (plain && !written)
                    report.fail(label + "not written where a plain write succeeds");
            }
            return 0;
        },
        failures);
    ASSERT_GE(status, 0) << failures;
    if (status == kCannot && failures.empty())
        GTEST_SKIP() << "mounting an xfs image is not allowed here";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(failures.empty()) << failures;
}

// ---------------------------------------------------------------- where a plain write succeeds

// A directory one may add to but not list (mode 0300) takes a new table, and
// replaces an earlier one whole (another hard link keeps its content), also
// through a link in it, as a plain redirection writes there. Permission bits
// do not bind root: as root the writes run as the user nobody, who owns the
// directory.
TEST(PlainWriteSucceeds, DirectoryThatCannotBeListed) {
    const std::string dir = freshDir("unlisted") + "/d";
    fs::create_directories(dir);
    const std::string earlier = tableText("old row ", 3000);
    const std::string table = dir + "/t.tab", keep = dir + "/keep", plain = dir + "/plain.txt";
    put(table, earlier);
    ASSERT_EQ(::link(table.c_str(), keep.c_str()), 0);
    ASSERT_EQ(::symlink("t.tab", (dir + "/link.tab").c_str()), 0);
    if (::geteuid() == 0) {
        // Owner and group both nobody's, so that a replacement can keep them.
        const struct passwd* nobody = ::getpwnam("nobody");
        const gid_t group = nobody ? nobody->pw_gid : 65534;
        for (const std::string& p : {dir, table})
            ASSERT_EQ(::chown(p.c_str(), kNobody, group), 0) << p;
    }
    ASSERT_EQ(::chmod(dir.c_str(), 0300), 0);
    const ino_t inode = statOf(table).st_ino;
    const std::string first = tableText("first ", 5000), second = tableText("second ", 2000);

    const int status = runUnprivileged([&] {
        // The setting this test needs: the directory reachable, not
        // listable, and a plain redirection writes there.
        if (::access(dir.c_str(), W_OK | X_OK) != 0 || ::access(dir.c_str(), R_OK) == 0)
            return kCannot;
        const int fd = ::open(plain.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, "plain\n", 6) != 6 || ::close(fd) != 0) return kCannot;
        int failures = 0;
        if (!nert::writeTextFile(dir + "/new.tab", first)) failures |= 1;
        if (!nert::writeTextFile(table, first)) failures |= 2;
        if (!nert::writeTextFile(dir + "/link.tab", second)) failures |= 4;
        return failures;
    });
    ::chmod(dir.c_str(), 0700);
    ASSERT_GE(status, 0) << "the child did not end normally";
    if (status == kCannot)
        GTEST_SKIP() << "cannot arrange a directory that can be added to but not listed: the "
                     << "temporary directory must be reachable by the user nobody";
    EXPECT_EQ(status & 1, 0) << "no new table in the directory";
    EXPECT_EQ(status & 2, 0) << "the earlier table was not replaced";
    EXPECT_EQ(status & 4, 0) << "the table was not replaced through a link";
    EXPECT_EQ(readFile(dir + "/new.tab"), first);
    EXPECT_EQ(readFile(table), second);
    EXPECT_NE(statOf(table).st_ino, inode) << "written in place, not replaced";
    EXPECT_EQ(readFile(keep), earlier) << "the other hard link changed";
    EXPECT_TRUE(S_ISLNK(statOf(dir + "/link.tab").st_mode));
    EXPECT_EQ(entries(dir),
              (std::set<std::string>{"t.tab", "keep", "link.tab", "plain.txt", "new.tab"}));
}

// A text of exactly the file-size limit is written where it is; one byte
// more fails before a byte changes. The table is reached through a
// descriptor the process holds, which is always written in place; the limit
// binds the whole process, so each write runs in a child of its own.
TEST(PlainWriteSucceeds, InPlaceTextOfExactlyTheFileSizeLimit) {
    const std::string dir = freshDir("limit");
    const std::string held = dir + "/held.tab";
    const std::string earlier = tableText("old row ", 1000);
    const std::string text = tableText("new row ", 5001);
    struct Case {
        rlim_t limit;
        bool written;
    };
    for (const Case& c : {Case{text.size() - 1, false}, Case{text.size(), true}}) {
        put(held, earlier);
        const ino_t inode = statOf(held).st_ino;
        EXPECT_EXIT(
            {
                const int fd = ::open(held.c_str(), O_RDWR);
                limitFileSize(c.limit);
                std::string reason;
                const bool written =
                    nert::writeTextFile("/dev/fd/" + std::to_string(fd), text, reason);
                std::cerr << reason;
                std::exit(written ? 0 : 1);
            },
            testing::ExitedWithCode(c.written ? 0 : 1), c.written ? "" : "File too large")
            << "limit " << c.limit << " for " << text.size() << " bytes";
        EXPECT_EQ(readFile(held), c.written ? text : earlier) << "limit " << c.limit;
        EXPECT_EQ(statOf(held).st_ino, inode);
    }
    EXPECT_EQ(entries(dir), std::set<std::string>{"held.tab"});
}

// Under a file-size limit between the new table's length and the earlier
// one's, a table written in place is written as a plain write writes it:
// the earlier text, which could not go back past the limit, is cut to the
// new length first. A new table past the limit fails before a byte changes.
// The table is reached through a descriptor of the process, and by its path
// in a directory the runner may not add to (as root, the user nobody in a
// directory of root's). The limit binds the whole process, so each write
// runs in a child of its own.
TEST(PlainWriteSucceeds, InPlaceTableUnderAFileSizeLimitShorterThanTheEarlierOne) {
    const std::string dir = freshDir("limit-earlier") + "/closed";
    fs::create_directories(dir);
    const std::string table = dir + "/t.tab";
    const std::string earlier = tableText("old row ", 180000);
    const std::string text = tableText("new row ", 10000);
    struct Case {
        rlim_t limit;
        bool byPath;
        bool written;
    };
    const Case cases[] = {{20 << 10, false, true},
                          {20 << 10, true, true},
                          {4 << 10, false, false},
                          {4 << 10, true, false}};
    for (const Case& c : cases) {
        ::chmod(dir.c_str(), 0755);
        put(table, earlier, 0666);
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
        const ino_t inode = statOf(table).st_ino;
        const int status = runUnprivileged([&] {
            if (c.byPath && ::access(dir.c_str(), W_OK) == 0) return kCannot;
            const int fd = ::open(table.c_str(), O_RDWR);
            if (fd < 0) return kCannot;
            limitFileSize(c.limit);
            std::string reason;
            const bool written = nert::writeTextFile(
                c.byPath ? table : "/dev/fd/" + std::to_string(fd), text, reason);
            if (written) return 0;
            return reason == "File too large" ? 2 : 3;
        });
        const std::string label = std::string(c.byPath ? "by path" : "through a descriptor") +
                                  ", limit " + std::to_string(c.limit);
        ASSERT_NE(status, kCannot) << label << ": cannot arrange a directory closed to the runner";
        EXPECT_EQ(status, c.written ? 0 : 2) << label;
        const std::string content = readFile(table);
        EXPECT_TRUE(content == (c.written ? text : earlier))
            << label << ": the table is not the " << (c.written ? "new" : "earlier") << " one ("
            << content.size() << " bytes)";
        EXPECT_EQ(statOf(table).st_ino, inode) << label;
    }
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(entries(dir), std::set<std::string>{"t.tab"});
}

// A chain of 40 symbolic links, the system's own limit, is followed to the
// file at its end (made where it is missing); a chain of 41 is a loop, as
// the system says, and nothing is written.
TEST(PlainWriteSucceeds, ChainOfFortyLinks) {
    struct Case {
        int links;
        bool targetExists;
    };
    const std::string earlier = tableText("old row ", 500), text = tableText("new row ", 700);
    for (const Case& c : {Case{40, true}, Case{40, false}, Case{41, true}}) {
        const std::string label =
            std::to_string(c.links) + " links" + (c.targetExists ? "" : " to a missing table");
        const std::string dir = freshDir("chain");
        std::set<std::string> names;
        for (int i = 0; i < c.links; ++i) {
            const std::string target = i + 1 < c.links ? "l" + std::to_string(i + 1) : "t.tab";
            const std::string name = "l" + std::to_string(i);
            ASSERT_EQ(::symlink(target.c_str(), (dir + "/" + name).c_str()), 0);
            names.insert(name);
        }
        if (c.targetExists) {
            put(dir + "/t.tab", earlier);
            names.insert("t.tab");
            // The system follows as many and no more.
            const int fd = ::open((dir + "/l0").c_str(), O_WRONLY);
            ASSERT_EQ(fd >= 0, c.links <= 40) << label << ": " << std::strerror(errno);
            if (fd >= 0) ::close(fd);
        }
        std::string reason;
        const bool written = nert::writeTextFile(dir + "/l0", text, reason);
        if (c.links <= 40) {
            EXPECT_TRUE(written) << label << ": " << reason;
            EXPECT_EQ(readFile(dir + "/t.tab"), text) << label;
            EXPECT_TRUE(S_ISREG(statOf(dir + "/t.tab").st_mode)) << label;
            names.insert("t.tab");
        } else {
            EXPECT_FALSE(written) << label;
            EXPECT_EQ(reason, "Too many levels of symbolic links") << label;
            EXPECT_EQ(readFile(dir + "/t.tab"), earlier) << label;
        }
        EXPECT_TRUE(S_ISLNK(statOf(dir + "/l0").st_mode)) << label;
        EXPECT_EQ(entries(dir), names) << label;
    }
}
