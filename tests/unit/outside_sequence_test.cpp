// Residues numbered outside the input's sequence (shift rows before its first
// and after its last residue): every table still writes one word per column,
// showing "X" for the code the sequence lacks, and reads back whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "RunSupport.h"
#include "TestSupport.h"
#include "orven/ORVEN.h"
#include "tables/GDB.h"
#include "tools/TableGenerator.h"

namespace {

namespace fs = std::filesystem;
using testing_support::dataPath;
using testing_support::readFile;
using testing_support::tempDir;

// Shifts of residues 1 to 63, sequence of residues 3 to 60.
std::string fixture() {
    return dataPath("outside_sequence/shifts.tab");
}

const std::string& generatedTables() {
    static const std::string dir = [] {
        const std::string path = (tempDir() / "outside-tables").string();
        std::string error;
        EXPECT_TRUE(nert::tablegen::writeTableDirectory(path, nert::tablegen::kDefaultTriplets,
                                                        nert::tablegen::kDefaultSeed, error))
            << error;
        return path;
    }();
    return dir;
}

// Lines of a table file that are neither header lines nor empty.
int dataLineCount(const std::string& path) {
    std::istringstream in(readFile(path));
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        if (first != "REMARK" && first != "DATA" && first != "VARS" && first != "FORMAT") ++count;
    }
    return count;
}

std::string codeOf(const GDB& table, int resid) {
    for (const auto& entry : table.entries)
        if (entry.second.get("RESID") == std::to_string(resid)) return entry.second.get("RESNAME");
    return "(no row)";
}

struct RunCase {
    const char* name;
    OptionMap options;
    std::vector<std::string> files;  // besides the summary path, which every case writes
    std::vector<int> outsideRows;    // residues outside the sequence with a row at the summary path
};

TEST(OutsideSequence, EveryTableReadsBackWithAllItsRows) {
    const std::string ref = dataPath("ubiquitin/model1.pdb");
    const RunCase cases[] = {
        {"all-ref",
         {{"nertAll", "nertAll"}, {"ref", ref}},
         {"predAdjCS.tab", "predABP.tab", "predSS.tab", "predS2.tab", "predAll.tab"},
         {1, 2, 61, 62, 63}},
        {"summary", {}, {}, {2, 61, 62}},
        {"noann-all",
         {{"noann", "true"}, {"nertAll", "nertAll"}},
         {"predAdjCS.tab", "predAll.tab"},
         {1, 2, 61, 62, 63}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = tempDir() / "outside-runs" / c.name;
        fs::remove_all(dir);
        fs::create_directories(dir);
        OptionMap options = c.options;
        options["in"] = fixture();
        options["tabDir"] = generatedTables();
        options["sum"] = (dir / "pred.tab").string();
        {
            ORVEN run;
            run.setArgs(options);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            run.orvenPredict();
            testing::internal::GetCapturedStdout();
            const std::string errors = testing::internal::GetCapturedStderr();
            EXPECT_NE(errors.find("Residue Type Mismatch: Residue 63 SEQUENCE:  Chemical"),
                      std::string::npos);
        }

        std::vector<std::string> files = c.files;
        files.push_back("pred.tab");
        for (const std::string& name : files) {
            const std::string path = (dir / name).string();
            ASSERT_TRUE(fs::exists(path)) << name;
            GDB table(path);
            EXPECT_GT(table.getEntryCount(), 0) << name;
            EXPECT_EQ(table.getEntryCount(), dataLineCount(path)) << name;
        }
        GDB summary((dir / "pred.tab").string());
        for (int resid : c.outsideRows) EXPECT_EQ(codeOf(summary, resid), "X") << resid;
        EXPECT_EQ(codeOf(summary, 30), "I");
    }
}

// The printed code is all that changes: the clipping still looks up the empty
// code (no limit row, so limits 0 and 0) and still adds its sequence entry.
TEST(OutsideSequence, ClippingLineShowsXAndKeepsTheEmptyCodeLookup) {
    ORVEN run;
    testing_support::prepareRun(run, fixture());
    ASSERT_EQ(run.sequence.count(70), 0u);
    run.reportClipping = true;
    run.quiet = false;
    testing::internal::CaptureStdout();
    const float clipped = run.clipSShift(70, 5.0f, "CA");
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(clipped, 0.0f);
    EXPECT_EQ(line, " Clipped  70 X  CA Secondary Shift:    5.000 Limit:    0.000\n");
    ASSERT_EQ(run.sequence.count(70), 1u);
    EXPECT_EQ(run.sequence.at(70), "");
    EXPECT_EQ(run.printedCode(30), "I");
    EXPECT_EQ(run.printedCode(run.sequence.at(70)), "X");
}

// A residue outside the sequence has no random-coil row and so normally no
// secondary shift. Given one, the outlier listing names it X like the other
// lines and tables; its code stays empty, without a limit row (limits 0, 0).
TEST(OutsideSequence, OutlierLineShowsX) {
    ORVEN run;
    testing_support::prepareRun(run, fixture());
    for (auto& entry : run.shiftTable.entries) {
        GDBRow& row = entry.second;
        const std::string at = row.get("RESID") + " " + row.get("ATOMNAME");
        if (at == "61 CA") row["SHIFT"] = "5";
        if (at == "1 HA") row["SHIFT"] = "-0.5";
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.checkCS();
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("\n   61 X  CA Secondary Shift:    5.000    Limit:    0.000 !\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n    1 X  HA Secondary Shift:   -0.500    Limit:    0.000 !\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(run.sequence.at(61), "");
}

}  // namespace
