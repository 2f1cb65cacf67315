// Fuzzes the command-line splitting and the options: the input is cut at its
// zero bytes into arguments, split into the option map as nert's main does,
// and the map is turned into the members of a fresh application object.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "orven/ORVEN.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (fuzz::installEndRunHandler(), true);
    (void)ready;
    static const ORVEN& parser = *new ORVEN;

    std::vector<std::string> args{"nert"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    args.push_back(current);
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());

    std::ostringstream messages;
    std::streambuf* err = std::cerr.rdbuf(messages.rdbuf());
    OptionMap options = parser.parseCommandLine(static_cast<int>(argv.size()), argv.data());
    std::cerr.rdbuf(err);

    // Every name outside the valid list drew its message (a name may hold
    // line breaks, so the messages are searched, not read line by line).
    const std::string prefix = " Invaid arg name -";
    const std::string text = messages.str();
    for (const auto& [name, value] : options) {
        const auto& valid = parser.validOptions;
        if (std::find(valid.begin(), valid.end(), name) != valid.end()) continue;
        if (text.find(prefix + name + "\n") == std::string::npos)
            fuzz::fail("invalid name not reported");
    }
    if (text.compare(0, prefix.size(), text.empty() ? text : prefix) != 0)
        fuzz::fail("unexpected message");
    for (const auto& [name, value] : options) {
        if (name.find(' ') != std::string::npos) fuzz::fail("option name holds a blank");
        if (value != GDB::simplifyWhiteSpace(value)) fuzz::fail("value not simplified");
        if ((name == "noclip" || name == "check" || name == "noann") && value != "true")
            fuzz::fail("switch value is not true");
    }

    fuzz::QuietConsole quiet;
    ORVEN run;
    try {
        run.setArgs(options);
    } catch (const fuzz::RunEnded& ended) {
        // Only the help ends the run here.
        if (ended.status != 0 || options["help"].empty()) fuzz::fail("unexpected end of the run");
        return 0;
    }
    if (!(run.confThresh >= 0 && run.confThresh <= 1) && run.confThresh == run.confThresh)
        fuzz::fail("confThresh out of range");
    if (run.maxMatches == 0) fuzz::fail("count of 0 kept");
    if (run.scoreThreshold == 0) fuzz::fail("thresh of 0 kept");
    return 0;
}
