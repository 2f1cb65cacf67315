// Where a table's name lands: links are followed only where the system
// itself would follow them, and every name of a descriptor of the process
// is that descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WriteSupport.h"
#include "files/Files.h"

namespace fs = std::filesystem;
using testing_support::readFile;

using testing_support::freshDir;
using testing_support::kNobody;
using testing_support::put;
using testing_support::statOf;

namespace {

const std::string kOld = "REMARK the table of the earlier run\n";
const std::string kNew = "REMARK the new table\n";

}  // namespace

// In a directory that is sticky and writable by all, such as /tmp, another
// user may plant a link to a file of the runner's: it is followed only when
// the runner or the directory's owner owns it, whatever the machine's
// setting, and otherwise the write fails as the system's own would. Links
// elsewhere, and the runner's own, are followed as ever.
TEST(TableNames, LinksInStickyDirectoriesAreFollowedOnlyAsTheSystemWould) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make links of other users";
    struct Case {
        const char* label;
        mode_t dirMode;
        uid_t dirOwner, linkOwner;
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky directory writable by all", 01777, 0, kNobody, false},
        {"the runner's own link there", 01777, 0, 0, true},
        {"the directory owner's link there", 01777, kNobody, kNobody, true},
        {"another user's link in a sticky directory not writable by all", 01775, 0, kNobody, true},
        {"another user's link in a directory writable by all, not sticky", 0777, 0, kNobody, true},
    };
    for (const Case& c : cases) {
        const std::string dir = freshDir("sticky");
        const std::string shared = dir + "/shared", target = dir + "/root.tab";
        fs::create_directories(shared);
        ASSERT_EQ(::chown(shared.c_str(), c.dirOwner, 0), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.dirMode), 0);
        put(target, kOld);
        const std::string link = shared + "/p.tab";
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, 0), 0);

        std::string reason;
        EXPECT_EQ(nert::writeTextFile(link, kNew, reason), c.followed) << c.label;
        EXPECT_EQ(reason, c.followed ? "" : "Permission denied") << c.label;
        EXPECT_EQ(readFile(target), c.followed ? kNew : kOld) << c.label;
        EXPECT_EQ(fs::read_symlink(link).string(), target) << c.label << ": the link changed";
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1)
            << c.label;
    }
}

// Every name the system gives a descriptor of the process is that
// descriptor: a plain file held open is written where it is, whichever name
// reaches it. A number with a leading zero names no descriptor (the system
// has no such entry) and makes no file.
TEST(TableNames, EveryNameOfADescriptorIsThatDescriptor) {
    const std::string dir = freshDir("descriptors");
    const std::string held = dir + "/held.tab";
    put(held, kOld);
    const ino_t inode = statOf(held).st_ino;
    const int fd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string n = std::to_string(fd);
    const std::string pid = std::to_string(::getpid());
    const std::string tid = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    for (const std::string& name :
         {"/dev/fd/" + n, "/proc/self/fd/" + n, "/proc/thread-self/fd/" + n,
          "/proc/self/task/" + tid + "/fd/" + n, "/proc/" + pid + "/task/" + tid + "/fd/" + n,
          "/proc/" + pid + "/fd/" + n}) {
        put(held, kOld);
        EXPECT_TRUE(nert::writeTextFile(name, kNew)) << name;
        EXPECT_EQ(readFile(held), kNew) << name;
        EXPECT_EQ(statOf(held).st_ino, inode) << name << ": replaced, not written where it is";
    }
    for (const std::string& name :
         {"/dev/fd/0" + n, "/proc/self/fd/0" + n, std::string("/dev/fd/01")}) {
        std::string reason;
        EXPECT_FALSE(nert::writeTextFile(name, kNew, reason)) << name;
        EXPECT_EQ(reason, "No such file or directory") << name;
    }
    ::close(fd);
    EXPECT_EQ(readFile(held), kNew);
}

// Another process's descriptor names are links like any other: they lead to
// the file that process holds, which is then replaced as a plain file.
TEST(TableNames, AnotherProcessDescriptorsAreLinks) {
    const std::string dir = freshDir("other-process");
    const std::string held = dir + "/held.tab";
    for (bool task : {false, true}) {
        put(held, kOld);
        const ino_t before = statOf(held).st_ino;
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(held.c_str(), O_RDONLY);
            (void)!::write(ready[1], &fd, sizeof fd);
            ::pause();
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        int fd = -1;
        const bool told = ::read(ready[0], &fd, sizeof fd) == static_cast<ssize_t>(sizeof fd);
        ::close(ready[0]);
        ::close(ready[1]);
        const std::string pid = std::to_string(child);
        const std::string name =
            "/proc/" + pid + (task ? "/task/" + pid : "") + "/fd/" + std::to_string(fd);
        const bool written = told && nert::writeTextFile(name, kNew);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ASSERT_TRUE(told);
        EXPECT_TRUE(written) << name;
        EXPECT_EQ(readFile(held), kNew) << name;
        EXPECT_NE(statOf(held).st_ino, before)
            << name << ": taken for a descriptor of this process";
    }
}

// Names the system resolves in ways of their own: one that ends in a
// separator names a directory, and fails as a plain write fails ("Is a
// directory"), whether or not the directory exists, without making any file;
// a link whose text is longer than a first read of it takes is followed
// whole.
TEST(TableNames, TrailingSeparatorsAndLongLinkTexts) {
    const std::string dir = freshDir("odd-names");
    fs::create_directory(dir + "/there");
    for (const std::string name : {"sub/", "there/", "there//", "t.tab/"}) {
        std::string reason;
        EXPECT_FALSE(nert::writeTextFile(dir + "/" + name, kNew, reason)) << name;
        EXPECT_EQ(reason, "Is a directory") << name;
    }
    EXPECT_EQ(testing_support::entries(dir), std::set<std::string>{"there"});
    EXPECT_TRUE(fs::is_empty(dir + "/there"));

    const std::string target = dir + "/there/t.tab", link = dir + "/link.tab";
    put(target, kOld);
    std::string text;
    for (int i = 0; i < 140; ++i) text += "./";
    text += "there/t.tab";
    ASSERT_GE(text.size(), 256u);
    ASSERT_EQ(::symlink(text.c_str(), link.c_str()), 0);
    std::string reason;
    EXPECT_TRUE(nert::writeTextFile(link, kNew, reason)) << reason;
    EXPECT_EQ(readFile(target), kNew);
    EXPECT_EQ(fs::read_symlink(link).string(), text) << "the link changed";
}

// The temporary file beside a table, which a SIGKILL may leave behind, is
// named ".<table name>.<process id>-<n>.tmp", with the first 64 bytes of the
// table's name, so that a name of any length leaves room for the rest.
TEST(TableNames, TemporaryFilesAreNamedForTheTableAndTheProcess) {
    const std::string dir = freshDir("temporary-names");
    const std::string pid = std::to_string(::getpid());
    for (const std::string& name : {std::string("t.tab"), std::string(200, 'n') + ".tab"}) {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0) << std::strerror(errno);
        ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0) << std::strerror(errno);
        EXPECT_TRUE(nert::writeTextFile(dir + "/" + name, kNew));
        std::vector<std::string> made;
        alignas(struct inotify_event) char buffer[8192];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(p);
                if (event->len > 0) made.emplace_back(event->name);
                p += sizeof(struct inotify_event) + event->len;
            }
        }
        ::close(watch);
        ASSERT_EQ(made.size(), 1u) << name;
        const std::string prefix = "." + name.substr(0, 64) + "." + pid + "-";
        EXPECT_EQ(made[0].compare(0, prefix.size(), prefix), 0) << made[0];
        const std::string counter = made[0].substr(std::min(prefix.size(), made[0].size()));
        EXPECT_TRUE(counter.size() > 4 && counter.compare(counter.size() - 4, 4, ".tmp") == 0 &&
                    counter.find_first_not_of("0123456789") == counter.size() - 4)
            << made[0];
        EXPECT_EQ(readFile(dir + "/" + name), kNew);
    }
}
