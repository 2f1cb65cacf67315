// A replaced table keeps what a plain write keeps besides its text: its
// extended attributes, the access control list among them. Where one cannot
// be copied the table is written in place, as a plain write would.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "WriteSupport.h"
#include "files/Files.h"

namespace fs = std::filesystem;
using testing_support::readFile;

using testing_support::entries;
using testing_support::freshDir;
using testing_support::kCannot;
using testing_support::kNobody;
using testing_support::kNoGroup;
using testing_support::runUnprivileged;
using testing_support::statOf;

namespace {

// A user named in the access control lists: neither the runner nor nobody.
const uid_t kNamedUser = kNobody == 4242 ? 4243 : 4242;

// An access control list as the system stores it (little-endian, entries
// sorted by tag): the attribute system.posix_acl_access or _default.
struct AclEntry {
    uint16_t tag, perm;
    uint32_t id;
};
enum : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };
constexpr uint32_t kNoId = 0xffffffffu;

std::string aclValue(const std::vector<AclEntry>& acl) {
    std::string value;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) value += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(2, 4);  // the format's version
    for (const AclEntry& e : acl) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return value;
}

// user::<owner> user:<named>:r-- group::--- mask::r-- other::---
std::string privateAcl(uint16_t owner) {
    return aclValue({{kUserObj, owner, kNoId},
                     {kUser, 4, kNamedUser},
                     {kGroupObj, 0, kNoId},
                     {kMask, 4, kNoId},
                     {kOther, 0, kNoId}});
}

// A file capability (cap_net_bind_service=ep), which only a privileged
// process may give and which the system drops when the file is written.
std::string capabilityValue() {
    std::string value;
    for (uint32_t v : {0x02000001u, 1u << 10, 0u, 0u, 0u})
        for (int i = 0; i < 4; ++i) value += static_cast<char>((v >> (8 * i)) & 0xff);
    return value;
}

void setAttribute(const std::string& path, const std::string& name, const std::string& value) {
    ASSERT_EQ(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0)
        << path << " " << name << ": " << std::strerror(errno);
}

// Every attribute of the file that the test sees, with its value, or the
// reason where the value cannot be read.
std::map<std::string, std::string> attributesOf(const std::string& path) {
    std::map<std::string, std::string> attributes;
    std::vector<char> names(1 << 16);
    const ssize_t n = ::llistxattr(path.c_str(), names.data(), names.size());
    EXPECT_GE(n, 0) << path;
    for (ssize_t at = 0; at < n;) {
        const std::string name(&names[static_cast<size_t>(at)]);
        std::vector<char> value(1 << 16);
        const ssize_t size = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        attributes[name] = size >= 0 ? std::string(value.data(), static_cast<size_t>(size))
                                     : "unreadable: " + std::string(std::strerror(errno));
        at += static_cast<ssize_t>(name.size()) + 1;
    }
    return attributes;
}

const std::string kOld = "REMARK the table of the earlier run\n\nVARS   A \nFORMAT %s\n\nold\n";
const std::string kNew = "REMARK the new table\n\nVARS   A \nFORMAT %s\n\nnew\nrows\n";

// A directory of its own for each test, reachable by every user; skipped
// where its file system keeps no user attributes or access control lists.
class TableAttributes : public testing::Test {
  protected:
    void SetUp() override {
        dir = freshDir(testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::string probe = dir + "/probe";
        std::ofstream(probe) << "";
        const std::string acl = privateAcl(6);
        const bool user = ::setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
        const bool lists =
            ::setxattr(probe.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
        fs::remove(probe);
        if (!user || !lists)
            GTEST_SKIP() << "the temporary directory's file system keeps no "
                         << (user ? "access control lists" : "user attributes");
    }
    // True where the user nobody reaches the test's directory (not through a
    // private temporary directory).
    bool reachableByNobody() {
        return runUnprivileged([&] { return ::access(dir.c_str(), X_OK) == 0 ? 0 : 1; }) == 0;
    }

    std::string dir;
};

}  // namespace

// An access control list and user attributes survive the replacement, also
// of a table its owner may write but not read; a file capability goes, as
// a plain write takes it away, and so a program with one is replaced like
// any other table, whoever writes it. What cannot be copied (a user
// attribute the owner may not read) makes the write happen in place, where
// the file keeps what it has as a plain write leaves it. Another hard link
// tells a replacement (it keeps the earlier text) from a write in place.
TEST_F(TableAttributes, KeptByTheReplacementOrWrittenInPlace) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* label;
        mode_t mode;
        uint16_t ownerPerm;  // the owner's entry in the access control list
        bool userAttributes;
        bool capability;      // needs root
        bool ownedByNobody;   // as root: the table and its directory are nobody's
        bool writtenByOwner;  // as root: nobody writes it
        bool replaced;
    };
    const Case cases[] = {
        {"a readable table", 0640, 6, true, false, false, false, true},
        {"a write-only table with an access control list", 0240, 2, false, false, true, true, true},
        {"a write-only table with a user attribute its owner may not read", 0240, 2, true, false,
         true, true, false},
        {"root's program with a file capability", 0740, 7, true, true, false, false, true},
        {"another user's program with a file capability, written by root", 0740, 7, true, true,
         true, false, true},
        {"a program with a file capability, written by its owner", 0740, 7, true, true, true, true,
         true},
    };
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        if ((c.capability && !root) || (root && c.writtenByOwner && !reachableByNobody())) {
            skipped.push_back(c.label);
            continue;
        }
        const std::string sub = dir + "/case";
        fs::remove_all(sub);
        fs::create_directory(sub);
        const std::string table = sub + "/t.tab", keep = sub + "/keep";
        std::ofstream(table, std::ios::binary) << kOld;
        ASSERT_EQ(::chmod(table.c_str(), c.mode), 0);
        setAttribute(table, "system.posix_acl_access", privateAcl(c.ownerPerm));
        if (c.userAttributes) {
            setAttribute(table, "user.origin", std::string("run 7\0of 9", 10));
            setAttribute(table, "user.empty", "");
        }
        if (c.capability) setAttribute(table, "security.capability", capabilityValue());
        if (root && c.ownedByNobody) {
            ASSERT_EQ(::chown(sub.c_str(), kNobody, kNoGroup), 0);
            ASSERT_EQ(::chown(table.c_str(), kNobody, kNoGroup), 0);
            // A change of owner drops a capability: given again.
            if (c.capability) setAttribute(table, "security.capability", capabilityValue());
        }
        ASSERT_EQ(::link(table.c_str(), keep.c_str()), 0);
        const struct stat before = statOf(table);
        const auto attributes = attributesOf(table);
        ASSERT_EQ(attributes.count("system.posix_acl_access"), 1u) << c.label;

        const auto write = [&] { return nert::writeTextFile(table, kNew) ? 0 : 1; };
        EXPECT_EQ(c.writtenByOwner ? runUnprivileged(write) : write(), 0) << c.label;

        const struct stat after = statOf(table);
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced) << c.label;
        EXPECT_EQ(after.st_size, static_cast<off_t>(kNew.size())) << c.label;
        if (::access(table.c_str(), R_OK) == 0) {
            EXPECT_EQ(readFile(table), kNew) << c.label;
        }
        EXPECT_EQ(statOf(keep).st_size, static_cast<off_t>((c.replaced ? kOld : kNew).size()))
            << c.label;
        EXPECT_EQ(after.st_mode & 07777, c.mode) << c.label;
        EXPECT_EQ(after.st_uid, before.st_uid) << c.label;
        EXPECT_EQ(after.st_gid, before.st_gid) << c.label;
        // Written or replaced, a file has no capability left.
        auto expected = attributes;
        expected.erase("security.capability");
        EXPECT_EQ(attributesOf(table), expected) << c.label;
        EXPECT_EQ(entries(sub), (std::set<std::string>{"t.tab", "keep"})) << c.label;
    }
    if (!skipped.empty()) {
        std::string list;
        for (const std::string& label : skipped) list += "\n  " + label;
        GTEST_SKIP() << "not checked here (they need root, and a directory the user nobody "
                     << "reaches):" << list;
    }
}

// The case as users meet it: a table of mode 640 whose list lets one other
// user read it and its group not. After a run its group still cannot read
// it, although the group bits show the list's mask.
TEST_F(TableAttributes, GroupStillCannotReadAfterARun) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the table the group of nobody";
    if (!reachableByNobody())
        GTEST_SKIP() << "the user nobody cannot reach the temporary directory";
    const std::string table = dir + "/t.tab";
    std::ofstream(table, std::ios::binary) << kOld;
    ASSERT_EQ(::chown(table.c_str(), 0, kNoGroup), 0);
    ASSERT_EQ(::chmod(table.c_str(), 0640), 0);
    setAttribute(table, "system.posix_acl_access", privateAcl(6));
    const auto groupReads = [&] {
        return runUnprivileged([&] {
            const int fd = ::open(table.c_str(), O_RDONLY);
            if (fd >= 0) ::close(fd);
            return fd >= 0 ? 0 : errno == EACCES ? 1 : 2;
        });
    };
    ASSERT_EQ(groupReads(), 1) << "the list does not keep the group out to begin with";
    const ino_t before = statOf(table).st_ino;
    ASSERT_TRUE(nert::writeTextFile(table, kNew));
    EXPECT_NE(statOf(table).st_ino, before) << "not replaced";
    EXPECT_EQ(readFile(table), kNew);
    EXPECT_EQ(statOf(table).st_mode & 07777, 0640u);
    EXPECT_EQ(groupReads(), 1) << "the table's group can read it after the run";
}

// A new file takes the default access control list of its directory; the
// replacement of a table does not: one without a list of its own would let
// the users that list names read a table that was closed to them, and one
// with a list keeps its own.
TEST_F(TableAttributes, ReplacementTakesNoListFromItsDirectory) {
    const std::string bare = dir + "/bare.tab", listed = dir + "/listed.tab";
    for (const std::string& table : {bare, listed}) {
        std::ofstream(table, std::ios::binary) << kOld;
        ASSERT_EQ(::chmod(table.c_str(), 0600), 0);
        setAttribute(table, "user.origin", "kept");
    }
    setAttribute(listed, "system.posix_acl_access", privateAcl(6));
    setAttribute(dir, "system.posix_acl_default",
                 aclValue({{kUserObj, 7, kNoId},
                           {kUser, 6, kNamedUser},
                           {kGroupObj, 5, kNoId},
                           {kMask, 7, kNoId},
                           {kOther, 5, kNoId}}));
    for (const std::string& table : {bare, listed}) {
        const struct stat before = statOf(table);
        const auto attributes = attributesOf(table);
        ASSERT_TRUE(nert::writeTextFile(table, kNew)) << table;
        EXPECT_NE(statOf(table).st_ino, before.st_ino) << table << " was not replaced";
        EXPECT_EQ(readFile(table), kNew) << table;
        EXPECT_EQ(statOf(table).st_mode & 07777, before.st_mode & 07777) << table;
        EXPECT_EQ(attributesOf(table), attributes) << table;
    }
    EXPECT_EQ(attributesOf(bare), (std::map<std::string, std::string>{{"user.origin", "kept"}}));

    // A new table gets what its directory gives any new file.
    ASSERT_TRUE(nert::writeTextFile(dir + "/new.tab", kNew));
    EXPECT_EQ(attributesOf(dir + "/new.tab").count("system.posix_acl_access"), 1u);
    EXPECT_EQ(entries(dir), (std::set<std::string>{"bare.tab", "listed.tab", "new.tab"}));
}
