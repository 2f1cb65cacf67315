// Construction of the application object, its option list and atom list, and
// the directory helpers.
#include "orven/ORVEN.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "base/Run.h"

const char* const kCitation[4] = {
    " nert: prediction of protein local structure from backbone chemical shifts:",
    "   helix/strand/loop, torsion regions, helix caps, beta turns,",
    "   order parameters and phi/psi torsion angles,",
    "   from neural-network ensembles and a protein triplet database."};

namespace {

const char* const kValidOptions[] = {
    "nertDir", "shiftDir", "pdbDir",     "tabDir",   "predDir", "in",      "inTitle",    "star",
    "bmrb",    "auto",     "noauto",     "graph",    "nograph", "ref",     "refTitle",   "pdb",
    "sum",     "all",      "out",        "homo",     "iso",     "noiso",   "autoproton", "noproton",
    "proton",  "offset",   "map",        "db",       "w",       "rand",    "adj",        "prev",
    "next",    "limits",   "noautoExcl", "autoExcl", "excl",    "first",   "last",       "thresh",
    "count",   "clip",     "noclip",     "fast",     "path",    "path",    "nopath",     "nofast",
    "verb",    "noverb",   "noann",      "ann",      "tpct",    "dbpct",   "confThresh", "s2Thresh",
    "weight",  "compile",  "check",      "abp",      "pssm",    "nertAll", "help"};

}  // namespace

ORVEN::ORVEN() {
    // The main directory and the path separator come from NERT_DIR, else from PATH.
    const char* dir = std::getenv("NERT_DIR");
    std::string value = dir ? dir : "";
    // A slash anywhere in NERT_DIR wins over backslashes, so a value such as "C:\nert/tabs" gives
    // the separator "/".
    if (dir && value.find('/') != std::string::npos) {
        nertDir = value;
        slashChar = "/";
    } else if (dir && value.find('\\') != std::string::npos) {
        nertDir = value;
        slashChar = "\\";
    } else {
        // With NERT_DIR unset or holding no separator, the working directory is used and the
        // separator is guessed from PATH; a PATH with neither character leaves slashChar empty.
        nertDir = ".";
        const char* path = std::getenv("PATH");
        if (!path) {
            // No PATH at all means a backslash.
            slashChar = "\\";
        } else {
            std::string p = path;
            if (p.find('/') != std::string::npos)
                slashChar = "/";
            else if (p.find('\\') != std::string::npos)
                slashChar = "\\";
        }
    }
    // Copied in list order; parseCommandLine checks option names against this list.
    for (const char* name : kValidOptions) validOptions.emplace_back(name);
    // Atom numbers 1 to 6 map to backbone atom names.
    atomNames = {{1, "N"}, {2, "HA"}, {3, "C"}, {4, "CA"}, {5, "CB"}, {6, "HN"}};
}

// Only inName is set: validOptions, atomNames, nertDir and slashChar stay empty, and the other
// members keep their defaults.
ORVEN::ORVEN(const std::string& name) {
    inName = name;
}

void ORVEN::printEntry(OptionMap args) {
    // Prints only the values, in key order, with empty values skipped.
    for (const auto& entry : args)
        if (!entry.second.empty()) std::cout << entry.second << " ";
    std::cout << std::endl;
}

bool ORVEN::isDirExists(const std::string& path) {
    std::error_code ec;
    // The error_code overload gives false for a missing or unreadable path instead of throwing.
    return std::filesystem::is_directory(path, ec);
}

int ORVEN::MKDIR(const char* path) {
    std::error_code ec;
    bool made = std::filesystem::create_directory(path, ec);
    // An existing directory also gives -1, because create_directory then reports false.
    if (!made || ec) return -1;
    // The outcome of setting permissions does not change the result.
    std::filesystem::permissions(path, std::filesystem::perms::all, ec);
    return 0;
}

void ORVEN::mkdir_pred(const std::string& path) {
    // mkdir_pred either returns with the directory present or ends the run.
    if (isDirExists(path)) return;
    if (MKDIR(path.c_str()) == 0) return;
    // Make the parent first: the path up to its last separator, a separator
    // at the very end not counting.
    if (!slashChar.empty() && path.size() > 1) {
        // The search starts before the last character, so for "a/b/c/" with "/" it finds index 3
        // and the parent is "a/b/".
        size_t last = path.rfind(slashChar, path.size() - 2);
        if (last != std::string::npos && last + 1 < path.size()) {
            // The recursion makes each missing ancestor first; then this directory is tried again.
            mkdir_pred(path.substr(0, last + 1));
            if (isDirExists(path) || MKDIR(path.c_str()) == 0) return;
        }
    }
    // Reached when no parent can be split off or the retry still fails.
    std::cerr << " Can't create prediction directory " << path << std::endl;
    nert::endRun(nert::kStatusFailure);
}

void ORVEN::say(const std::string& text) {
    // Set while residues are worked on in parallel, so each residue's lines collect in its own
    // buffer.
    if (consoleSink)
        *consoleSink += text;
    else
        std::cout << text;
}

std::string ORVEN::sequenceCode(int resid) const {
    auto it = sequence.find(resid);
    return it == sequence.end() ? std::string() : it->second;
}

std::string ORVEN::printedCode(int resid) const {
    return printedCode(sequenceCode(resid));
}

std::string ORVEN::printedCode(const std::string& code) {
    return code.empty() ? std::string("X") : code;
}
