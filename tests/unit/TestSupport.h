// Helpers shared by the unit tests: temporary files and fixture paths.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

inline std::filesystem::path tempDir() {
    static std::filesystem::path dir = [] {
        auto base = std::filesystem::temp_directory_path() /
                    ("nert-unit-" + std::to_string(static_cast<long>(::getpid())));
        std::filesystem::create_directories(base);
        return base;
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
