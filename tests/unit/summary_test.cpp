// The summary table: merge of secondary structure with caps and turns,
// rescaling, calibration, normalisation, classes and the table text.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "orven/ORVEN.h"
#include "tables/GDB.h"

using testing_support::readFile;
using testing_support::tempDir;

namespace {

// Expected opening of every summary table for the fixture title demo: the title lines, with the
// input title after "Chemical Shift Input", then one legend line per column and a blank line. The
// tests append the sequence lines to it.
const char* const kSummaryHeader =
    "REMARK NERT Protein Structural Motif Prediction Table\n"
    "REMARK Prediction Summary for Chemical Shift Input demo\n"
    "\n"
    "REMARK  CS_COUNT is the number of chemical shifts for given residue\n"
    "REMARK  Q_H is the predicted probability to be a residue in a helix\n"
    "REMARK  Q_E is the predicted probability to be a residue in a strand\n"
    "REMARK  Q_L is the predicted probability to be a residue in a loop\n"
    "REMARK  Q_NCAP is the predicted probability to be a Ncap residue in a Ncap motif\n"
    "REMARK  Q_CCAP is the predicted probability to be a Ccap residue in a Ccap motif\n"
    "REMARK  Q_T1@2 is the predicted probability to be the 2nd residue in a type I beta-turn\n"
    "REMARK  Q_T2@2 is the predicted probability to be the 2nd residue in a type II beta-turn\n"
    "REMARK  Q_T1p@2 is the predicted probability to be the 2nd residue in a type I' beta-turn\n"
    "REMARK  Q_T2p@2 is the predicted probability to be the 2nd residue in a type II' beta-turn\n"
    "REMARK  Q_T8@2 is the predicted probability to be the 2nd residue in a type VIII beta-turn\n"
    "REMARK  S2 is the Dravent RCI chemical shift order parameter [S2 = 1 - 0.4 ln(1 + 17.7 "
    "RCI)]\n"
    "\n";

// Column block that follows the sequence lines. VARS names fifteen columns and FORMAT gives one
// conversion for each, which is why the reloaded table reports 15 variable names. The trailing
// blank line comes before the first residue row.
const char* const kColumns =
    "\nVARS RESID RESNAME CS_CNT SS_CLASS Q_H Q_E Q_L  Q_NCAP Q_CCAP  Q_T1@2 Q_T2@2 Q_T1p@2 "
    "Q_T2p@2 "
    "Q_T8@2 S2\n"
    "FORMAT %4d %1s %2d %1s %8.3f %8.3f %8.3f  %8.3f %8.3f  %8.3f %8.3f %8.3f %8.3f %8.3f  "
    "%8.3f\n\n";

// A prediction range first..last with every residue in the shift range too;
// the ends are minShiftResid and maxShiftResid and get no row.
ORVEN summaryFixture(const std::string& name, int first, int last, char code = 'A') {
    ORVEN orven(name);
    orven.inTitle = "demo";
    // The table is written under the test temporary directory, one file per fixture name, so tests
    // do not read each other's output.
    orven.sumName = (tempDir() / (name + ".tab")).string();
    orven.seqFirstResid = first;
    orven.seqLength = last - first + 1;
    orven.minShiftResid = first;
    orven.maxShiftResid = last;
    // Every residue starts with zero probabilities and no missing shifts, so a test only sets the
    // values it checks. S2, caps and turns are left without entries.
    for (int r = first; r <= last; ++r) {
        orven.sequence[r] = std::string(1, code);
        orven.ssProb[r] = {0, 0, 0};
        orven.ssProbConf[r] = {0, 0, 0, 0};
        orven.missingCount[r] = 0;
    }
    return orven;
}

// Writes the table to sumName and returns its text, so the tests compare the file exactly as
// written.
std::string summaryOf(ORVEN& orven) {
    orven.writeSummaryTable();
    return readFile(orven.sumName);
}

// The row of residue r (without its line end), or "" when there is none.
std::string rowOf(const std::string& table, int r) {
    std::istringstream in(table);
    std::string line;
    char prefix[16];
    // Rows begin with a space and the residue number right-aligned in four columns: residue 2
    // gives "    2 ". Matching all six characters keeps residue 2 from matching rows 12 or 200.
    std::snprintf(prefix, sizeof prefix, " %4d ", r);
    while (std::getline(in, line))
        if (line.compare(0, 6, prefix) == 0) return line;
    return "";
}

std::string q(const char* h, const char* e, const char* l, const char* ncap = "0.000",
              const char* ccap = "0.000", const char* t1 = "0.000") {
    char text[200];
    std::snprintf(text, sizeof text, " %8s %8s %8s  %8s %8s  %8s %8s %8s %8s %8s", h, e, l, ncap,
                  ccap, t1, "0.000", "0.000", "0.000", "0.000");
    return text;
}

}  // namespace

// Rows appear only for residues 2 to 6 because 1 and 7 are the ends of the shift range. CS_CNT is
// 6 minus missingCount, so residue 4 shows 4. S2 is 1 minus s2Raw (0.25 gives 0.750, 0.1 gives
// 0.900), while 9999 is printed unchanged.
TEST(SummaryTable, WholeTable) {
    ORVEN orven = summaryFixture("summary-whole", 1, 7);
    const std::string codes = "ACDEFGH";
    for (int r = 1; r <= 7; ++r) orven.sequence[r] = codes.substr(r - 1, 1);
    orven.missingCount[4] = 2;
    // Helix exactly at its threshold is calibrated (0.56025), the strand below it is not.
    orven.ssProbConf[2] = {0.5f, 0.4f, 0.1f, 0.1f};
    orven.s2Raw[2] = 0.25f;
    // Nothing at all: zeros and class X.
    orven.s2Raw[3] = 9999;
    // Strand above its threshold; no S2 entry reads as S2 1.
    orven.ssProbConf[4] = {0.2f, 0.7f, 0.1f, 0.5f};
    // N-cap at r and C-cap of r - 4 (residue 1) merge into residue 5.
    orven.ssProbConf[5] = {0.3f, 0.3f, 0.4f, 0.1f};
    // In the merged row 5 the caps take 0.417 and 0.083, and helix, strand and loop share the
    // rest, so the five values still add up to 1.000.
    orven.ncapOut[5] = {0.2f, 0.2f, 0.2f, 0.4f};
    orven.ccapOut[1] = {0.1f, 0.3f, 0.3f, 0.3f};
    orven.s2Raw[5] = 0.1f;
    // Type I turn of r + 3 at exactly its threshold: calibrated, no rescale.
    orven.ssProbConf[6] = {0.2f, 0.2f, 0.6f, 0.2f};
    // Index 9 is residue 6 plus 3. The turn takes 0.265, and the remaining 0.735 is split in the
    // 0.2 : 0.2 : 0.6 ratio of helix, strand and loop, which gives 0.147, 0.147 and 0.441.
    orven.turn1Out[9] = {0.2f, 0.2f, 0.6f, 0.31f};
    orven.s2Raw[6] = 0.5f;

    EXPECT_EQ(
        summaryOf(orven),
        std::string(kSummaryHeader) + "\nDATA SEQUENCE     ACDEFGH\n" + kColumns +
            "    2 C  6 H    0.528    0.377    0.094     0.000    0.000     0.000    0.000    0.000"
            "    0.000    0.000     0.750\n"
            "    3 D  6 X    0.000    0.000    0.000     0.000    0.000     0.000    0.000    0.000"
            "    0.000    0.000  9999.000\n"
            "    4 E  4 E    0.185    0.723    0.092     0.000    0.000     0.000    0.000    0.000"
            "    0.000    0.000     1.000\n"
            "    5 F  6 L    0.160    0.160    0.180     0.417    0.083     0.000    0.000    0.000"
            "    0.000    0.000     0.900\n"
            "    6 G  6 L    0.147    0.147    0.441     0.000    0.000     0.265    0.000    0.000"
            "    0.000    0.000     0.500\n");
    // Reading the file back with the table loader checks that the output parses: fifteen variables
    // from VARS and one entry per printed row.
    GDB back;
    back.loadGDB(orven.sumName);
    EXPECT_EQ(back.varNames.size(), 15u);
    EXPECT_EQ(back.getEntryCount(), 5);
}

TEST(SummaryTable, SequenceLinesAndRowsOfTheRange) {
    // Thirty residues fit on one sequence line as three groups of ten, each group followed by a
    // space.
    ORVEN thirty = summaryFixture("summary-30", 1, 30);
    std::string table = summaryOf(thirty);
    EXPECT_NE(table.find("\n\nDATA SEQUENCE     AAAAAAAAAA AAAAAAAAAA AAAAAAAAAA \n\nVARS"),
              std::string::npos);
    // Only residues strictly inside the shift range get a row; 1 and 30 are its ends.
    EXPECT_EQ(rowOf(table, 1), "");
    EXPECT_NE(rowOf(table, 2), "");
    EXPECT_NE(rowOf(table, 29), "");
    EXPECT_EQ(rowOf(table, 30), "");

    const std::string ten = "AAAAAAAAAA ";
    // With exactly 50 residues, the full line is followed by an empty DATA SEQUENCE line before
    // the column block.
    ORVEN fifty = summaryFixture("summary-50", 1, 50);
    EXPECT_NE(summaryOf(fifty).find("\n\nDATA SEQUENCE     " + ten + ten + ten + ten + ten +
                                    "\n\nDATA SEQUENCE     \n\nVARS"),
              std::string::npos);

    // 120 residues give two full lines of 50 and a third line of 20.
    ORVEN many = summaryFixture("summary-120", 1, 120);
    const std::string full = "DATA SEQUENCE     " + ten + ten + ten + ten + ten + "\n";
    EXPECT_NE(summaryOf(many).find("\n\n" + full + full + "\nDATA SEQUENCE     " + ten + ten +
                                   "\n\nVARS"),
              std::string::npos);
}

// The same helix-dominated values give class H at residue 3 but L at residues 1 and 6, the first
// and last of the sequence. The printed probabilities are identical in all three rows.
TEST(SummaryTable, TerminalResiduesDecideWithoutHelixOrStrand) {
    // Residue 1 is not minShiftResid here; 6 is the last of the sequence.
    ORVEN orven = summaryFixture("summary-ends", 1, 6);
    // The shift range is widened past both ends so that residues 1 and 6 are not range ends and do
    // get rows.
    orven.minShiftResid = 0;
    orven.maxShiftResid = 7;
    for (int r : {1, 3, 6}) orven.ssProbConf[r] = {0.6f, 0.3f, 0.1f, 0.3f};
    std::string table = summaryOf(orven);
    EXPECT_EQ(rowOf(table, 1), "    1 A  6 L" + q("0.620", "0.285", "0.095") + "     1.000");
    EXPECT_EQ(rowOf(table, 3), "    3 A  6 H" + q("0.620", "0.285", "0.095") + "     1.000");
    EXPECT_EQ(rowOf(table, 6), "    6 A  6 L" + q("0.620", "0.285", "0.095") + "     1.000");
}

TEST(SummaryTable, NoDivisionByZeroAndNoNaN) {
    ORVEN orven = summaryFixture("summary-guards", 1, 8);
    // A motif above threshold while helix, strand and loop add up to 0.
    orven.ncapOut[2] = {0, 0, 0, 0.5f};
    // A motif value of 1 or more leaves nothing for helix, strand and loop.
    orven.ssProbConf[3] = {0.3f, 0.3f, 0.3f, 0};
    // Index -1 is residue 3 minus 4, the C-cap position that merges into residue 3.
    orven.ccapOut[-1] = {1.5f, 0.3f, 0.3f, 0.3f};
    // A network value that is not a number counts as 0.
    orven.ssProbConf[4] = {std::numeric_limits<float>::quiet_NaN(), 0.7f, 0.1f, 0};
    orven.s2Raw[4] = std::numeric_limits<float>::quiet_NaN();
    // Vectors too short for their positions are not read.
    orven.ssProbConf[5] = {0.2f};
    orven.turn2Out[8] = {0.5f, 0.5f};
    std::string table = summaryOf(orven);
    // Residue 2: the N-cap is the only nonzero value, so it becomes 1.000 and the class is L.
    EXPECT_EQ(rowOf(table, 2),
              "    2 A  6 L" + q("0.000", "0.000", "0.000", "1.000") + "     1.000");
    EXPECT_EQ(rowOf(table, 3),
              "    3 A  6 L" + q("0.000", "0.000", "0.000", "0.000", "1.000") + "     1.000");
    // Residue 4: the NaN helix counts as 0, so strand and loop come out 0.887 and 0.113, and the
    // NaN S2 is printed as 9999.000.
    EXPECT_EQ(rowOf(table, 4), "    4 A  6 E" + q("0.000", "0.887", "0.113") + "  9999.000");
    // Residue 5: only the first element of its one-element vector is read, so helix takes 1.000;
    // the short turn vector leaves its turn columns at 0.
    EXPECT_EQ(rowOf(table, 5), "    5 A  6 H" + q("1.000", "0.000", "0.000") + "     1.000");
    // Residue 6 keeps the fixture zeros, so every probability is 0 and the class is X.
    EXPECT_EQ(rowOf(table, 6), "    6 A  6 X" + q("0.000", "0.000", "0.000") + "     1.000");
    // No NaN, infinity or negative zero may appear anywhere in the text.
    EXPECT_EQ(table.find("nan"), std::string::npos);
    EXPECT_EQ(table.find("inf"), std::string::npos);
    EXPECT_EQ(table.find("-0.0"), std::string::npos);
}

// With no secondary structure entries, the table still has the header, the sequence line and the
// column block, but no residue rows.
TEST(SummaryTable, NoSecondaryStructureTableGivesNoRows) {
    ORVEN orven = summaryFixture("summary-empty", 1, 3);
    orven.ssProbConf.clear();
    EXPECT_EQ(summaryOf(orven),
              std::string(kSummaryHeader) + "\nDATA SEQUENCE     AAA\n" + kColumns);
}

// A 500-character title must appear in full, followed by the blank line of the header.
TEST(SummaryTable, LongTitleIsWrittenWhole) {
    ORVEN orven = summaryFixture("summary-title", 1, 3);
    orven.inTitle = std::string(500, 'x');
    std::string table = summaryOf(orven);
    EXPECT_NE(table.find("Chemical Shift Input " + std::string(500, 'x') + "\n\n"),
              std::string::npos);
}

// A file in a directory that does not exist cannot be opened. The process must end with exit code
// 1, and its error output must match this message.
TEST(SummaryTableDeathTest, UnwritableSummaryEndsTheRun) {
    ORVEN orven = summaryFixture("summary-bad", 1, 3);
    orven.sumName = (tempDir() / "no-such-dir" / "pred.tab").string();
    EXPECT_EXIT(orven.writeSummaryTable(), testing::ExitedWithCode(1),
                "\tCan't open write file .*no-such-dir/pred.tab !!!");
}
