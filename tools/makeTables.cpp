// nert-tables: writes the synthetic reference-table directory that the demo
// and the tests run nert with.
//
//   nert-tables <outDir> [--triplets N] [--seed S]
//
// Prints nothing on success; on failure one line on standard error (with the
// system's reason where a file could not be written) and exit status 1. Each
// file replaces the one an earlier run left only once complete. The same
// arguments give byte-identical files on every platform.
#include <cstdint>
#include <iostream>
#include <string>

#include "base/Run.h"
#include "files/Process.h"
#include "tools/TableGenerator.h"

namespace {

const char* const kUsage = "usage: nert-tables <outDir> [--triplets N] [--seed S]";

int fail(const std::string& message) {
    std::cerr << "nert-tables: " << message << std::endl;
    return nert::kStatusFailure;
}

// A plain unsigned decimal number (digits only) that fits max.
bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // As in nert: a file-size limit fails a write rather than killing the
    // process halfway through a table set, and a stop signal removes the
    // temporary file being written.
    nert::guardProcess("nert-tables");
    using namespace nert::tablegen;
    std::string outDir;
    int triplets = kDefaultTriplets;
    std::uint64_t seed = kDefaultSeed;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::cout << kUsage << std::endl;
            return nert::consoleStatus(0);
        }
        if (arg == "--triplets" || arg == "--seed") {
            if (i + 1 >= argc) return fail(arg + " needs a value (" + kUsage + ")");
            const std::string value = argv[++i];
            std::uint64_t number = 0;
            if (arg == "--triplets") {
                if (!parseNumber(value, kMaxTriplets, number) || number < 1)
                    return fail("--triplets must be a whole number from 1 to " +
                                std::to_string(kMaxTriplets) + ", not '" + value + "'");
                triplets = static_cast<int>(number);
            } else {
                if (!parseNumber(value, UINT64_MAX, number))
                    return fail("--seed must be a whole number from 0 to " +
                                std::to_string(UINT64_MAX) + ", not '" + value + "'");
                seed = number;
            }
            continue;
        }
        if (!arg.empty() && arg[0] == '-')
            return fail("unknown option '" + arg + "' (" + kUsage + ")");
        if (!outDir.empty())
            return fail("more than one output directory (" + std::string(kUsage) + ")");
        outDir = arg;
    }
    if (outDir.empty()) return fail(std::string("no output directory (") + kUsage + ")");

    std::string error;
    if (!writeTableDirectory(outDir, triplets, seed, error)) return fail(error);
    return nert::consoleStatus(0);
}
