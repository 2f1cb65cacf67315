// Banner, help and the options of the command line.
#include <algorithm>
#include <iostream>

#include "base/Run.h"
#include "base/Text.h"
#include "orven/ORVEN.h"

// Writes the banner to standard error, not standard output, one line at a time; the empty last
// entry leaves a blank line after the frame.
void ORVEN::printInfo() {
    static const char* const lines[] = {
        "*----------------------------------------------------------------*",
        " This is the NERT system for predicting protein helix ",
        " terminal capping and beta-turn motifs from chemical shifts.",
        "",
        " NERT Version 1.00 Rev 2011.327.12.00 NERT_INFO",
        "*----------------------------------------------------------------*",
        ""};
    for (const char* line : lines) std::cerr << line << std::endl;
}

// Writes the help to standard error and then calls nert::endRun with status 0. It is reached from
// main when there are no arguments and from setArgs for -help.
void ORVEN::printSyntax() {
    static const char* const lines[] = {
        "Input and Output Options:",
        " -in       inName  [None]        Input Shift Table.",
        " -sum      sumName [predNERT.tab]    Summary Prediction Output.",
        " -verb                           Verbose Mode ON.",
        " -noverb                         Verbose Mode OFF (Default).",
        "Chemical Shift (CS) Quality Check and Correction:",
        " -iso                            Apply 2H Isotope Correction to CA/CB shifts.",
        " -offset                         Apply CS offset correction if needed.",
        " -check                          Quality check only, without ORVEN+ prediction.",
        " -clip                           Clip Extreme Shifts (Default).",
        " -noclip                         No Clipping of Shifts.",
        "Auto Format-Conversion Options for Input Shifts (valid only with Kestrix):",
        " -auto                           Test Input File Formats, Auto-Convert BMRB",
        "                                 NMR-Star Format if Needed (Default).",
        " -noauto                         No Input Format Testing or Conversion.",
        " -bmrb     bName   [bmrb.tab]    Intermediate Output for Converted Shifts.",
        "Database Options:",
        " -nertDir mDir     [NERT_DIR]       NERT Main Directory.",
        " -tabDir   tDir    [tab]            Subdirectory of Database Tables.",
        " -rand     rName   [randcoil.tab]   Random Coil Shift Table.",
        " -adj      aName   [rcadj.tab]      Adjustment Table, or Keyword None.",
        " -prev     pName   [rcprev.tab]     Previous Residue Adjustment, or None.",
        " -next     nName   [rcnext.tab]     Next Residue Adjustment, or None.",
        " -limits   lName   [sslimit.tab]    Secondary Shift Limits (For -clip).",
        " -homo     hName   [homology.tab]   Residue Homology Table.",
        "Example:",
        " Predict structure motifs from Ubiquitin chemical shifts:",
        "   nert -in ubiq.tab"};
    for (const char* line : lines) std::cerr << line << std::endl;
    nert::endRun(0);
}

namespace {

// The option's value; empty when the option is not given.
const std::string& valueOf(OptionMap& args, const std::string& name) {
    // operator[] inserts an empty entry for a name that is absent, so args cannot be const.
    // setArgs takes its map by value, so only that copy gains entries.
    return args[name];
}
bool given(OptionMap& args, const std::string& name) {
    // An option counts as given only when its value is not empty.
    return !args[name].empty();
}

// The summary name up to its last "." within the last path component.
std::string stemOf(const std::string& name) {
    // For "out/pred.tab" this gives "out/pred". For "run.d/pred" the dot lies before the last
    // slash, so the whole name is kept. A name with no dot is also kept whole.
    size_t dot = name.rfind('.');
    size_t slash = name.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    return name.substr(0, dot);
}

}  // namespace

OptionMap ORVEN::parseCommandLine(int argc, const char* const* argv) const {
    std::string command;
    // Each argument is prefixed with a blank, so every option name in the joined text follows "
    // -".
    for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];

    OptionMap options;
    // The piece "in ubiq.tab" gives the name "in" and the value "ubiq.tab". A lone flag piece such
    // as "iso" has no blank, so both its name and its value are "iso", which given() accepts as
    // set.
    for (const std::string& piece : GDB::split(" -", command)) {
        size_t blank = piece.find(' ');
        std::string name = blank == std::string::npos ? piece : piece.substr(0, blank);
        std::string raw = blank == std::string::npos ? piece : piece.substr(blank + 1);
        std::string value = GDB::simplifyWhiteSpace(raw);
        // An unknown name is only reported; it is still stored, and the run goes on.
        if (std::find(validOptions.begin(), validOptions.end(), name) == validOptions.end())
            std::cerr << " Invaid arg name -" << name << std::endl;
        // These three flags are stored as "true", whatever text followed them.
        if (name == "noclip" || name == "check" || name == "noann") value = "true";
        // When an option appears twice, the later value replaces the earlier one.
        options[name] = value;
    }
    return options;
}

void ORVEN::setArgs(OptionMap args) {
    if (given(args, "help")) printSyntax();
    if (given(args, "nertDir")) nertDir = valueOf(args, "nertDir");
    // tabDir is built from nertDir before -tabDir can replace it. tabPrefix at 698 must come after
    // both.
    tabDir = nertDir + slashChar + "tab";
    if (given(args, "tabDir")) tabDir = valueOf(args, "tabDir");

    if (given(args, "in")) inName = valueOf(args, "in");
    // The title is copied before -star replaces inName, so with -star the title is still the -in
    // name.
    inTitle = inName;
    if (given(args, "star")) inName = valueOf(args, "star");
    if (given(args, "inTitle")) inTitle = valueOf(args, "inTitle");
    if (inTitle.empty()) inTitle = "None";

    if (given(args, "ref")) refName = valueOf(args, "ref");
    // When both are given, -pdb wins over -ref.
    if (given(args, "pdb")) refName = valueOf(args, "pdb");
    // "None" or "none" clears the reference, so refTitle falls back to "None" unless -refTitle is
    // given.
    if (refName == "None" || refName == "none") refName.clear();
    refTitle = refName;
    if (given(args, "refTitle")) refTitle = valueOf(args, "refTitle");
    if (refTitle.empty()) refTitle = "None";

    const std::string tabPrefix = tabDir + slashChar;
    tripletDBName = given(args, "db") ? valueOf(args, "db") : tabPrefix + "orven.tab";
    weightName = given(args, "w") ? valueOf(args, "w") : tabPrefix + "weight.tab";
    homoName = given(args, "homo") ? valueOf(args, "homo") : tabPrefix + "homology.tab";

    sumName = "predNERT.tab";
    if (given(args, "sum")) sumName = valueOf(args, "sum");
    // -out wins over -sum.
    if (given(args, "out")) sumName = valueOf(args, "out");
    outStem = stemOf(sumName);
    // The default sum name "predNERT.tab" gives "predNERTAll.tab".
    allName = given(args, "all") ? valueOf(args, "all") : outStem + "All.tab";

    rcName = given(args, "rand") ? valueOf(args, "rand") : tabPrefix + "randcoil.tab";
    adjName = given(args, "adj") ? valueOf(args, "adj") : tabPrefix + "rcadj.tab";
    prevName = given(args, "prev") ? valueOf(args, "prev") : tabPrefix + "rcprev.tab";
    nextName = given(args, "next") ? valueOf(args, "next") : tabPrefix + "rcnext.tab";
    limitName = given(args, "limits") ? valueOf(args, "limits") : tabPrefix + "sslimit.tab";
    exclude = given(args, "excl") ? valueOf(args, "excl") : "";

    confThresh = 0.8f;
    if (given(args, "confThresh")) confThresh = nert::textToFloat(valueOf(args, "confThresh"));
    // A value outside [0, 1] falls back to 0.8.
    if (confThresh < 0 || confThresh > 1) confThresh = 0.8f;

    s2Limit = 0.4f;
    if (given(args, "s2Thresh"))
        s2Limit = static_cast<float>(1.0 - nert::textToDouble(valueOf(args, "s2Thresh")));
    if (s2Limit < 0 || s2Limit > 1) s2Limit = 0.4f;

    maxMatches = 10;
    if (given(args, "count")) maxMatches = nert::textToInt(valueOf(args, "count"));
    // Only 0 falls back to 10; negative counts are kept.
    if (maxMatches == 0) maxMatches = 10;

    scoreThreshold = 200.0f;
    if (given(args, "thresh")) scoreThreshold = nert::textToFloat(valueOf(args, "thresh"));
    if (scoreThreshold == 0) scoreThreshold = 200.0f;

    predFirst = given(args, "first") ? nert::textToInt(valueOf(args, "first")) : 1;
    predLast = given(args, "last") ? nert::textToInt(valueOf(args, "last")) : 9999;

    clip = !given(args, "noclip");
    iso = given(args, "iso");
    isoName = tabPrefix + "isoadj.tab";
    // With -check, orvenPredict skips the weight prefetch, and outputPath names no file except the
    // secondary-shift table.
    checkOnly = given(args, "check");
    applyOffset = given(args, "offset");
    quiet = true;
    if (given(args, "noverb")) quiet = true;
    // This is checked last, so -verb wins over -noverb.
    if (given(args, "verb")) quiet = false;
    noPath = true;
    if (given(args, "path")) noPath = false;
    // -nopath wins over -path; without either, the paths stay hidden.
    if (given(args, "nopath")) noPath = true;
    useAnn = !given(args, "noann");
    // Without -nertAll, outputPath sends several tables to the summary path and gives the match
    // table no file.
    writeAll = given(args, "nertAll");
    noProton = false;
    if (given(args, "proton")) noProton = false;
    // -noproton wins over -proton.
    if (given(args, "noproton")) noProton = true;
    // orvenPredict sets this to true just before runTripletSearch, so clipping is reported only
    // from the triplet search on.
    reportClipping = false;
}
