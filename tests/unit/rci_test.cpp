// The random coil index and S2, and the order-parameter stage with its table.
#include "rci/RCI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "TestSupport.h"
#include "orven/ORVEN.h"
#include "tables/GDB.h"

using testing_support::readFile;
using testing_support::tempDir;

namespace {

const char* const kAtoms[6] = {"HN", "N", "HA", "C", "CA", "CB"};

// A network-input row: six (shift, flag) pairs, then 20 substitution values.
std::vector<float> inputRow(const std::vector<float>& values, const std::vector<float>& flags) {
    std::vector<float> row(32, 0.0f);
    for (int k = 0; k < 6; ++k) {
        row[2 * k] = values[k];
        row[2 * k + 1] = flags[k];
    }
    return row;
}

const std::vector<float> kPresent = {0, 0, 0, 0, 0, 0};
// Present shifts 0.001 off random coil, the way the network input marks an exact 0.
const std::vector<float> kAtRandomCoil = {0.001f, 0.001f, 0.001f, 0.001f, 0.001f, 0.001f};

// Glycine references of the order-parameter tables (neighbours G add nothing).
std::map<std::string, float> glycineReferences() {
    return {{"N", 107.5f}, {"C", 174.9f}, {"CA", 45.4f},
            {"CB", 9999},  {"HN", 8.41f}, {"HA", 4.02f}};
}

// Hand-worked: every scaled average under the 0.5 floor gives
// sum = 5 * 0.5 * (0.59 + 0.85 + 0.72 + 0.72 + 0.15) = 7.575 over n = 5,
// RCI = (5 / 7.575)^1.5 = 0.5362670, divided by 1.125.
const double kFloorRci = 0.53626697 / 1.125;
const double kFloorS2 = 1 - 0.4 * std::log(1 + 17.7 * kFloorRci);  // 0.10213

struct Fragment {
    ResidueMatrix input;
    ResidueAtomMap rc;
    std::map<int, std::string> seq;
};

// Glycines at random coil on the given residue numbers.
Fragment polyGlycine(std::initializer_list<int> residues) {
    Fragment f;
    for (int r : residues) {
        f.input[r] = inputRow(kAtRandomCoil, kPresent);
        f.rc[r] = glycineReferences();
        f.seq[r] = "G";
    }
    return f;
}

RCI run(Fragment f) {
    RCI rci;
    rci.runRCI(f.input, f.rc, f.seq);
    return rci;
}

// The converted value of one atom of one residue.
float converted(const RCI& rci, int resid, int atom) {
    return rci.shifts.at(resid).at(2 * atom);
}

}  // namespace

TEST(RciTables, CodeRowsStayInsideTheTables) {
    EXPECT_EQ(RCI::codeRow("A"), 0);
    EXPECT_EQ(RCI::codeRow("c"), 5);
    EXPECT_EQ(RCI::codeRow("h"), 21);
    EXPECT_EQ(RCI::codeRow("X"), 22);
    EXPECT_EQ(RCI::codeRow(""), 0);
    for (const char* code : {"B", "J", "O", "U", "Z", "p", "?", "GG"})
        EXPECT_EQ(RCI::codeRow(code), RCI::kXRow) << code;
}

TEST(RciIndex, CalcRciWeightsFiveAtomsAndIgnoresHn) {
    RCI rci;
    std::vector<float> floor = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    EXPECT_NEAR(rci.calcRCI(floor, rci.weights), 0.53626697, 1e-6);
    // N at 2: sum / 5 = 0.59 * 2 + 0.85 + 0.72 + 0.72 + 0.15 = 3.62; HN takes no part.
    std::vector<float> values = {9, 2, 1, 1, 1, 1};
    EXPECT_NEAR(rci.calcRCI(values, rci.weights), std::pow(1 / 3.62, 1.5), 1e-6);
    std::vector<float> shortVector = {1, 1, 1};
    EXPECT_EQ(rci.calcRCI(shortVector, rci.weights), -1);
}

TEST(RciConversion, NeighbourCorrectionsWithGlycineBeyondTheEnds) {
    Fragment f;
    const std::string codes = "ARNDC";
    for (int r = 1; r <= 5; ++r) {
        f.input[r] = inputRow({1, 1, 1, 1, 1, 1}, kPresent);
        for (const char* atom : kAtoms) f.rc[r][atom] = 120;
        f.seq[r] = codes.substr(r - 1, 1);
    }
    RCI rci = run(f);
    // N references: residue 1 = 125 - 0.14 (next R) - 0.18 (next-next N);
    // 2 = 121.2 - 0.57 (prev A) - 0.26 (next N) - 0.12 (next-next D);
    // 3 = 119 + 1.62 (R) - 0.2 (D) - 0.15 (A) - 0.06 (C);
    // 4 = 119.1 + 0.87 (N) - 0.26 (C) - 0.06 (R); 5 = 118.8 + 0.86 (D) - 0.17 (N).
    const double nReference[6] = {0, 124.68, 120.25, 120.21, 119.65, 119.49};
    for (int r = 1; r <= 5; ++r) EXPECT_NEAR(converted(rci, r, 1), 121 - nReference[r], 1e-4) << r;
    // Carbonyl C of residue 3: 176.1 - 0.19 - 0.58 - 0.02 - 0.08 = 175.23.
    EXPECT_NEAR(converted(rci, 3, 3), 121 - 175.23, 1e-4);
    // Flags are carried unchanged; the substitution values are dropped.
    EXPECT_EQ(rci.shifts.at(3).size(), 12u);
}

TEST(RciConversion, ReferenceIsSummedOnceInWiderPrecision) {
    // C reference of A between A and A, with G two away: 178.5 - 0.07 - 0.77
    // is 177.66000366 rounded once, 177.65998840 when rounded at each step.
    Fragment f;
    const std::string codes = "GAAAG";
    for (int r = 1; r <= 5; ++r) {
        f.input[r] = inputRow({0, 0, 0, 0.5f, 0, 0}, kPresent);
        f.rc[r]["C"] = 177.66000366f;
        f.seq[r] = codes.substr(r - 1, 1);
    }
    EXPECT_EQ(converted(run(f), 3, 3), 0.5f);
}

TEST(RciConversion, ProlineGlycineAndHistidineWithoutReferences) {
    Fragment f;
    const std::string codes = "GPGhG";
    for (int r = 1; r <= 5; ++r) {
        f.input[r] = inputRow({0.3f, 2, 0.2f, 1.5f, 1, 0.7f}, kPresent);
        f.seq[r] = codes.substr(r - 1, 1);
        f.rc[r] = glycineReferences();
    }
    f.rc[2] = {{"HN", 8}, {"N", 9999}, {"HA", 4}, {"C", 177}, {"CA", 63}, {"CB", 32}};
    f.rc[4] = {{"HN", 8}, {"N", 118}, {"HA", 4.6f}, {"C", 175}, {"CA", 63}, {"CB", 34.8f}};
    RCI rci = run(f);
    // Proline: no amide values.
    EXPECT_EQ(converted(rci, 2, 0), 0);
    EXPECT_EQ(converted(rci, 2, 1), 0);
    EXPECT_NEAR(converted(rci, 2, 4), 64 - (63.7 - 0.05), 1e-4);  // next-next h: -0.05
    // Glycine: its CB is the input value itself.
    EXPECT_EQ(converted(rci, 1, 5), 0.7f);
    // 'h' has no random-coil N, C or HN: those atoms are left out instead of
    // becoming values near -9999.
    EXPECT_EQ(converted(rci, 4, 0), 0);
    EXPECT_EQ(converted(rci, 4, 1), 0);
    EXPECT_EQ(converted(rci, 4, 3), 0);
    EXPECT_NEAR(converted(rci, 4, 4), 64 - (63 + 0.04), 1e-4);  // CA; previous-previous P: +0.04
    for (const auto& entry : rci.s2Term) {
        EXPECT_GT(entry.second, 0) << entry.first;
        EXPECT_LT(entry.second, 1) << entry.first;
    }
}

TEST(RciConversion, CodesWithoutARowReadTheXRow) {
    auto fragment = [](const std::string& codes) {
        Fragment f;
        for (int r = 1; r <= 7; ++r) {
            f.input[r] = inputRow({0.3f, 2, 0.2f, 1.5f, 1, 0.7f}, kPresent);
            f.seq[r] = codes.substr(r - 1, 1);
            for (const char* atom : kAtoms) f.rc[r][atom] = 100;
        }
        return run(f);
    };
    RCI reference = fragment("AKLXVSA");
    for (const char* codes : {"AKLBVSA", "AKLJVSA", "AKLOVSA", "AKLUVSA", "AKLpVSA", "AKL?VSA"}) {
        RCI other = fragment(codes);
        for (int r = 1; r <= 7; ++r)
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(converted(other, r, k), converted(reference, r, k)) << codes << " " << r;
        EXPECT_EQ(other.s2Term, reference.s2Term) << codes;
    }
}

TEST(RciConversion, MissingAdjustedReferenceLeavesTheAtomOut) {
    // The shift tables had no N or C value for residue 2.
    Fragment f = polyGlycine({1, 2, 3});
    f.rc[2]["N"] = 9999;
    f.rc[2]["C"] = 9999;
    RCI rci = run(f);
    EXPECT_EQ(converted(rci, 2, 1), 0);
    EXPECT_EQ(converted(rci, 2, 3), 0);
    // Without them every average stays at random coil.
    for (int r = 1; r <= 3; ++r) EXPECT_NEAR(1 - rci.s2Term.at(r), kFloorS2, 1e-5) << r;
}

TEST(RciOrderParameter, PolyGlycineAtRandomCoil) {
    RCI rci = run(polyGlycine({1, 2, 3, 4, 5}));
    ASSERT_EQ(rci.s2Term.size(), 5u);
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(rci.missing.at(r), 1) << r;  // a glycine counts one missing shift
        EXPECT_NEAR(1 - rci.s2Term.at(r), kFloorS2, 1e-5) << r;
    }
}

TEST(RciOrderParameter, MissingCounts) {
    Fragment f = polyGlycine({1, 2, 3, 4});
    f.input[2] = inputRow(kAtRandomCoil, {1, 0, 0, 0, 0, 1});  // the HN flag is not counted
    f.input[3] = inputRow(kAtRandomCoil, {0, 1, 1, 1, 1, 0});  // four, and one for glycine
    f.input[4] = inputRow(kAtRandomCoil, {0, 1, 1, 1, 1, 1});
    RCI rci = run(f);
    EXPECT_EQ(rci.missing.at(1), 1);
    EXPECT_EQ(rci.missing.at(2), 2);
    EXPECT_EQ(rci.missing.at(3), 5);
    EXPECT_EQ(rci.missing.at(4), 6);
    // Residues 3 and 4 are unusable: residue 3 takes residue 2's value, and
    // residue 4 has no usable residue to average over.
    EXPECT_NEAR(1 - rci.s2Term.at(3), kFloorS2, 1e-5);
    EXPECT_EQ(rci.s2Term.at(4), 9999);
}

TEST(RciOrderParameter, GapsTakeTheirNeighboursAndUnusableStretchesGetNone) {
    Fragment f = polyGlycine({1, 2, 3, 5, 6});
    f.seq[4] = "G";
    f.input[5] = inputRow(kAtRandomCoil, {0, 1, 1, 1, 1, 1});
    f.input[6] = inputRow(kAtRandomCoil, {0, 1, 1, 1, 1, 1});
    RCI rci = run(f);
    ASSERT_EQ(rci.s2Term.size(), 6u);
    EXPECT_EQ(rci.missing.at(4), 5);
    EXPECT_TRUE(rci.shifts.at(4).empty());
    for (int r = 1; r <= 4; ++r) EXPECT_NEAR(1 - rci.s2Term.at(r), kFloorS2, 1e-5) << r;
    EXPECT_EQ(rci.s2Term.at(5), 9999);
    EXPECT_EQ(rci.s2Term.at(6), 9999);
}

TEST(RciOrderParameter, EmptyInputAndSingleResidue) {
    Fragment none;
    RCI empty = run(none);
    EXPECT_TRUE(empty.s2Term.empty());
    EXPECT_TRUE(empty.rci.empty());

    // A lone residue takes its next two neighbours' codes from the sequence
    // (glycines here: no correction) and creates no entries for them.
    Fragment lone = polyGlycine({10});
    lone.seq[11] = lone.seq[12] = "G";
    RCI single = run(lone);
    ASSERT_EQ(single.s2Term.size(), 1u);
    EXPECT_NEAR(1 - single.s2Term.at(10), kFloorS2, 1e-5);
    EXPECT_EQ(single.shifts.size(), 1u);
    EXPECT_EQ(single.avgAbsShifts.size(), 1u);
    EXPECT_EQ(single.avgAbsShifts.at(10).size(), 6u);
}

namespace {
// An RCI object holding raw indexes for the residues of `values`, all usable.
RCI withIndexes(const std::map<int, float>& values) {
    RCI rci;
    for (const auto& entry : values) {
        rci.shifts[entry.first];
        rci.missing[entry.first] = 0;
        rci.rci[entry.first] = entry.second;
    }
    return rci;
}
}  // namespace

TEST(RciEndCorrection, ReflectsAboutTheLargestNearEachEnd) {
    RCI rci = withIndexes({{1, 0.1f},
                           {2, 0.2f},
                           {3, 0.3f},
                           {4, 0.25f},
                           {5, 0.2f},
                           {6, 0.2f},
                           {7, 0.35f},
                           {8, 0.05f}});
    rci.applyEndCorrection();
    EXPECT_FLOAT_EQ(rci.rci[1], 0.1f + 2 * (0.3f - 0.1f));
    EXPECT_FLOAT_EQ(rci.rci[2], 0.2f + 2 * (0.3f - 0.2f));
    EXPECT_FLOAT_EQ(rci.rci[3], 0.3f);
    EXPECT_FLOAT_EQ(rci.rci[4], 0.25f);
    EXPECT_FLOAT_EQ(rci.rci[6], 0.2f);
    // 0.05 + 2 * 0.3 = 0.65 is capped.
    EXPECT_EQ(rci.rci[8], 0.6f);
}

TEST(RciEndCorrection, FirstOfEqualMaximaAndUnusableResidues) {
    RCI rci = withIndexes({{1, 0.1f},
                           {2, 0.05f},
                           {3, 0.3f},
                           {4, 0.3f},
                           {5, 0.35f},
                           {6, 0.2f},
                           {7, 0.35f},
                           {8, 0.1f}});
    rci.missing[2] = 5;
    rci.missing[4] = 6;
    rci.applyEndCorrection();
    EXPECT_FLOAT_EQ(rci.rci[1], 0.5f);   // about residue 3, the first of 3 and 4
    EXPECT_FLOAT_EQ(rci.rci[2], 0.05f);  // unusable: untouched
    EXPECT_FLOAT_EQ(rci.rci[6], 0.2f + 2 * (0.35f - 0.2f));  // about residue 5, not 7
    EXPECT_FLOAT_EQ(rci.rci[7], 0.35f);
    EXPECT_FLOAT_EQ(rci.rci[8], 0.1f + 2 * (0.35f - 0.1f));
}

TEST(RciEndCorrection, NEndOnlyForResiduesOneToFour) {
    // First residue 3: residues 3 and 4 are the candidates.
    RCI fromThree = withIndexes({{3, 0.1f}, {4, 0.3f}, {5, 0.2f}, {6, 0.2f}, {7, 0.2f}, {8, 0.2f}});
    fromThree.applyEndCorrection();
    EXPECT_FLOAT_EQ(fromThree.rci[3], 0.5f);
    // First residue 5: no N-end correction.
    RCI fromFive = withIndexes({{5, 0.1f}, {6, 0.3f}, {7, 0.2f}, {8, 0.2f}, {9, 0.2f}, {10, 0.2f}});
    fromFive.applyEndCorrection();
    EXPECT_FLOAT_EQ(fromFive.rci[5], 0.1f);
    // Only numbers of the range take part: nothing outside it is added.
    EXPECT_EQ(fromFive.rci.begin()->first, 5);
    EXPECT_EQ(fromFive.rci.rbegin()->first, 10);
}

TEST(RciSmoothing, MeanOfUsableNeighbours) {
    RCI rci = withIndexes({{1, 0.1f}, {2, 0.2f}, {3, 0.3f}, {4, 0.4f}, {5, 0.5f}});
    rci.missing[3] = 5;
    rci.applyFinalSmooth();
    EXPECT_FLOAT_EQ(rci.rci[1], 0.15f);
    EXPECT_FLOAT_EQ(rci.rci[2], 0.15f);
    EXPECT_FLOAT_EQ(rci.rci[3], 0.3f);
    EXPECT_FLOAT_EQ(rci.rci[4], 0.45f);
    EXPECT_FLOAT_EQ(rci.rci[5], 0.45f);

    RCI none = withIndexes({{1, 0.1f}, {2, 0.2f}});
    none.missing[1] = none.missing[2] = 5;
    none.applyFinalSmooth();
    EXPECT_EQ(none.rci[1], 9999);
    EXPECT_EQ(none.rci[2], 9999);
}

// ---- the order-parameter stage

namespace {
const char* const kS2Header =
    "REMARK  Predicted order parameter (S2) from backbone chemical shifts for demo\n"
    "REMARK    from Dravent's RCI method, S2 = 1 - 0.4 ln(1 + 17.7 RCI)\n"
    "\n"
    "VARS RESID RESNAME CS_CNT CS_CNT_R2 S2 \n"
    "FORMAT %4d %1s %2d %2d %8.3f \n"
    "\n";

// Glycines 1-3 usable, 4 without input, 5-6 unusable.
ORVEN stageFixture(const std::string& name) {
    ORVEN orven(name);
    Fragment f = polyGlycine({1, 2, 3, 5, 6});
    f.input[5] = inputRow(kAtRandomCoil, {0, 1, 1, 1, 1, 1});
    f.input[6] = inputRow(kAtRandomCoil, {0, 1, 1, 1, 1, 1});
    orven.annInput = f.input;
    orven.rcShift = f.rc;
    for (int r = 1; r <= 6; ++r) orven.sequence[r] = "G";
    orven.missingCount = {{0, 6}, {1, 1}, {2, 1}, {3, 1}, {4, 6}, {5, 6}, {6, 6}, {7, 6}};
    orven.inTitle = "demo";
    orven.writeAll = true;
    orven.sumName = (tempDir() / (name + ".tab")).string();
    orven.outStem = (tempDir() / name).string();
    return orven;
}

std::string s2Table(const ORVEN& orven) {
    return readFile(orven.outStem + "S2.tab");
}
}  // namespace

TEST(S2Stage, WritesItsTable) {
    ORVEN orven = stageFixture("s2own");
    testing::internal::CaptureStdout();
    orven.runS2_Prediction();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RCI prediction ...\n");
    EXPECT_FALSE(std::filesystem::exists(orven.sumName));
    EXPECT_EQ(s2Table(orven), std::string(kS2Header) +
                                  "    1 G 10  5    0.102\n"
                                  "    2 G 15  5    0.102\n"
                                  "    3 G 10  5    0.102\n"
                                  "    4 G  5  0    0.102\n"
                                  "    5 G  0  0 9999.000\n"
                                  "    6 G  0  0 9999.000\n");
    ASSERT_EQ(orven.s2Raw.size(), 6u);
    EXPECT_EQ(orven.s2Raw[5], 9999);
    GDB back;
    back.loadGDB(orven.outStem + "S2.tab");
    EXPECT_EQ(back.varNames.size(), 5u);
    EXPECT_EQ(back.varFormats.size(), 5u);
    EXPECT_EQ(back.getEntryCount(), 6);
}

// Without -nertAll the table's path is the summary's, which the summary
// table takes later in the run: the stage computes S2 and writes nothing.
TEST(S2Stage, SummaryPathIsLeftToTheSummary) {
    ORVEN orven = stageFixture("s2sum");
    orven.writeAll = false;
    testing::internal::CaptureStdout();
    orven.runS2_Prediction();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RCI prediction ...\n");
    EXPECT_EQ(orven.s2Raw.size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(orven.sumName));
    EXPECT_FALSE(std::filesystem::exists(orven.outStem + "S2.tab"));
}

TEST(S2Stage, OwnFileWithWriteAllAndLongTitleWhole) {
    ORVEN orven = stageFixture("s2all");
    orven.inTitle = std::string(400, 't');
    orven.missingCount.erase(0);  // an absent count reads 0
    testing::internal::CaptureStdout();
    orven.runS2_Prediction();
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::filesystem::exists(orven.sumName));
    std::string text = readFile(orven.outStem + "S2.tab");
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "REMARK  Predicted order parameter (S2) from backbone chemical shifts for " +
                  std::string(400, 't') + "\n");
    EXPECT_NE(text.find("\n    1 G 16  5    0.102\n"), std::string::npos);
}

TEST(S2Stage, UnwritableTableIsReportedAndTheRunGoesOn) {
    ORVEN orven = stageFixture("s2bad");
    orven.outStem = (tempDir() / "no-such-dir" / "x").string();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    orven.runS2_Prediction();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\tCan't open file " + orven.outStem + "S2.tab !!!\n\tNo such file or directory\n");
    EXPECT_EQ(orven.s2Raw.size(), 6u);
}

TEST(S2Stage, NoNetworkInputGivesAHeaderOnlyTable) {
    ORVEN orven = stageFixture("s2none");
    orven.annInput.clear();
    testing::internal::CaptureStdout();
    orven.runS2_Prediction();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(orven.s2Raw.empty());
    EXPECT_EQ(s2Table(orven), kS2Header);
}

// The steps that are taken in double and rounded once, pinned where float
// steps would print another S2: with glycines whose CA lies 0.571074 ppm off
// random coil, 0.4 ln(17.7 RCI + 1) is 0.70849997 (S2 0.292), in float
// 0.70850003 (0.291); at 1.250305 ppm the power 1.5 of the index, in float,
// would print 0.499 rather than 0.498.
TEST(S2Stage, DoublePrecisionStepsShowInThePrintedS2) {
    struct Case {
        float ca;
        const char* rows;
    };
    const Case cases[] = {
        {0.571074f, "    1 G 10  5    0.292\n    2 G 15  5    0.292\n    3 G 10  5    0.292\n"},
        {1.250305f, "    1 G 10  5    0.498\n    2 G 15  5    0.498\n    3 G 10  5    0.498\n"},
    };
    for (const Case& c : cases) {
        ORVEN orven = stageFixture("s2double");
        std::vector<float> shifts = kAtRandomCoil;
        shifts[4] = c.ca;
        orven.annInput.clear();
        for (int r = 1; r <= 3; ++r) orven.annInput[r] = inputRow(shifts, kPresent);
        testing::internal::CaptureStdout();
        orven.runS2_Prediction();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(s2Table(orven), std::string(kS2Header) + c.rows) << c.ca;
    }
}
