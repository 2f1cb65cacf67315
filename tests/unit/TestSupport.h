// Helpers shared by the unit tests: temporary files and fixture paths.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testing_support {

// Removes `path` and all below it, directories a test left closed (mode
// 0555 or 0300) included: each is opened to its owner before it is emptied.
// Links are removed, never followed.
inline void removeTree(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::directory) {
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& e : fs::directory_iterator(path, ec)) removeTree(e.path());
    }
    fs::remove(path, ec);
}

// A directory made (by mkdtemp) for this test process, removed with all it
// holds when the process ends. Forked children (death tests among them) end
// through the same handlers: only the process that made it removes it.
class ProcessDir {
  public:
    explicit ProcessDir(const std::filesystem::path& base) {
        std::string name = (base / "nert-unit-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr)
            throw std::runtime_error("cannot make a directory in " + base.string() + ": " +
                                     std::strerror(errno));
        path_ = name;
    }
    ~ProcessDir() {
        if (::getpid() == maker_) removeTree(path_);
    }
    ProcessDir(const ProcessDir&) = delete;
    ProcessDir& operator=(const ProcessDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    pid_t maker_ = ::getpid();
};

// This process's directory in the temporary directory (TMPDIR, else /tmp).
inline std::filesystem::path tempDir() {
    static const ProcessDir dir(std::filesystem::temp_directory_path());
    return dir.path();
}

// True when every user may pass through `dir` and each directory above it.
inline bool reachableByAll(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::canonical(dir, ec);
    if (ec) return false;
    for (;;) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
        if (p == p.root_path()) return true;
        p = p.parent_path();
    }
}

// A directory of this process for the tests in which root becomes another
// user, who must reach it: tempDir() where the temporary directory is open
// to all, else one in /tmp (a private TMPDIR of mode 700 is closed to
// others). Where neither is, tempDir() all the same; without root no user
// changes, and it is tempDir().
inline std::filesystem::path sharedTempDir() {
    static const std::filesystem::path dir = [] {
        namespace fs = std::filesystem;
        const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
        if (::geteuid() != 0 || reachableByAll(fs::temp_directory_path()) ||
            !reachableByAll("/tmp")) {
            fs::permissions(tempDir(), open);
            return tempDir();
        }
        static const ProcessDir shared("/tmp");
        fs::permissions(shared.path(), open);
        return shared.path();
    }();
    return dir;
}

inline std::string writeFile(const std::string& name, const std::string& text) {
    auto path = tempDir() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string dataPath(const std::string& relative) {
    return std::string(NERT_TEST_DATA) + "/" + relative;
}

}  // namespace testing_support
