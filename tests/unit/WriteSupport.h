// Helpers of the tests that write tables: fresh directories, file states,
// file-size limits and a child process that permission bits bind.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "TestSupport.h"

namespace testing_support {

// An empty directory of its own for each test, reachable by every user.
inline std::string freshDir(const std::string& name) {
    namespace fs = std::filesystem;
    const auto reachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    const fs::path dir = sharedTempDir() / "write" / name;
    removeTree(dir);
    fs::create_directories(dir);
    for (const fs::path& p : {dir.parent_path(), dir}) fs::permissions(p, reachable);
    return dir.string();
}

inline std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

inline void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

inline struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Files may grow to `bytes` only, as on a nearly full disk; the write that
// passes it fails with EFBIG rather than killing the process.
inline void limitFileSize(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
        bytes, bytes
    };
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Sets the soft file-size limit alone, which an unprivileged process may
// raise again up to the hard one; returns the limit it replaced.
inline rlim_t softFileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return before;
}

// The user nobody and its group, whom runUnprivileged becomes.
inline const uid_t kNobody = [] {
    const struct passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}();
inline const gid_t kNoGroup = [] {
    const struct passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_gid : 65534;
}();

constexpr int kCannot = 100;

// A forked child, killed and reaped when it outlives the test's wait or the
// test ends early, so that a child that hangs never hangs the test run.
class Child {
  public:
    explicit Child(pid_t pid) : pid(pid) {}
    ~Child() { kill(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // True with its wait status once it ended within `seconds`; false once
    // it was killed for not ending.
    bool ended(int& status, int seconds = 60) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid > 0) {
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                pid = -1;
                return true;
            }
            if (done < 0 || std::chrono::steady_clock::now() > deadline) break;
            ::usleep(1000);
        }
        kill();
        return false;
    }
    void kill() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }

  private:
    pid_t pid;
};

// Runs `body` in a child process that permission bits bind: as root, the
// child becomes the user nobody. The child's exit status; kCannot when it
// could not change user or, as that user, cannot reach sharedTempDir().
template <typename Body>
int runUnprivileged(Body body) {
    const std::string shared = sharedTempDir().string();
    pid_t child = ::fork();
    if (child == 0) {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0)
                ::_exit(kCannot);
        }
        if (::access(shared.c_str(), X_OK) != 0) ::_exit(kCannot);
        ::_exit(body());
    }
    if (child < 0) return -1;
    Child unprivileged(child);
    int status = 0;
    if (!unprivileged.ended(status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace testing_support
