// Network input rows, the choice among the four networks of a family, and
// whole runs with saturated networks.
#include <gtest/gtest.h>

#include <sstream>

#include "RunSupport.h"
#include "TestSupport.h"
#include "base/Text.h"
#include "motifs/predictors.h"
#include "orven/ORVEN.h"
#include "tables/GDB.h"
#include "tools/TableGenerator.h"

using testing_support::dataPath;
using testing_support::prepareRun;
using testing_support::writeFile;

TEST(NetworkChoice, MissingShiftsPickTheNetwork) {
    ORVEN run;
    run.predFirst = 1;
    run.predLast = 20;
    run.minShiftResid = 1;
    ResidueMatrix main, center, prev, next;
    for (int i = 1; i <= 20; ++i) {
        main[i] = {1, 0, 0};
        center[i] = {0, 1, 0};
        prev[i] = {0, 0, 1};
        next[i] = {0.5f, 0.5f, 0};
    }
    const ORVEN::NetworkFamily family{&main, &center, &prev, &next};
    struct Case {
        int before, here, after, threshold;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {{0, 0, 0, 3, {1, 0, 0}}, {2, 4, 1, 3, {0, 1, 0}},
                                     {5, 0, 3, 3, {0, 0, 1}}, {0, 3, 6, 3, {0.5f, 0.5f, 0}},
                                     {4, 4, 0, 3, {0, 0, 0}}, {6, 6, 6, 3, {0, 0, 0}},
                                     {2, 4, 1, 4, {1, 0, 0}}, {5, 0, 5, 4, {0, 0, 0}}};
    for (const Case& c : cases) {
        run.missingCount[9] = c.before;
        run.missingCount[10] = c.here;
        run.missingCount[11] = c.after;
        EXPECT_EQ(run.chooseNetwork(family, c.threshold, 20, 10), c.expected)
            << c.before << " " << c.here << " " << c.after << " T=" << c.threshold;
    }
    run.missingCount.clear();
    // End tests: the range's first residue counts only when shifts start
    // there, its last only when it is the end residue.
    EXPECT_EQ(run.chooseNetwork(family, 3, 20, 1), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(run.chooseNetwork(family, 3, 20, 20), (std::vector<float>{1, 0, 0}));
    EXPECT_EQ(run.chooseNetwork(family, 3, 21, 20), (std::vector<float>{0, 0, 0}));
    run.minShiftResid = 0;
    EXPECT_EQ(run.chooseNetwork(family, 3, 20, 1), (std::vector<float>{0, 0, 0}));
}

TEST(NetworkInput, RowsOfShiftsFlagsAndSubstitutionScores) {
    // Residues 1-5 of sequence ACGLA (first 1): residue 3 has an exact-zero CA
    // shift, residue 2 lacks its CA, residue 4 lacks every shift.
    const char* atoms[] = {"N", "HA", "C", "CA", "CB", "HN"};
    const double rc[5][6] = {{123.8, 4.32, 177.6, 52.5, 19.1, 8.24},
                             {118.8, 4.55, 174.6, 58.2, 28.0, 8.32},
                             {108.8, 3.96, 174.9, 45.1, 9999, 8.33},
                             {121.8, 4.34, 177.6, 55.1, 42.4, 8.16},
                             {123.8, 4.32, 177.6, 52.5, 19.1, 8.24}};
    std::string text =
        "DATA SEQUENCE AcGLA\nVARS RESID RESNAME ATOMNAME SHIFT\nFORMAT %d %s %s %f\n";
    for (int i = 1; i <= 5; ++i) {
        if (i == 4) continue;
        for (int k = 0; k < 6; ++k) {
            if ((i == 2 && k == 3) || rc[i - 1][k] > 999) continue;
            double shift = rc[i - 1][k] + (k == 3 ? 0 : 0.5);
            if (i == 3 && k == 1)
                text += "3 GLY HA2 4.46\n";
            else
                text += nert::format("%d X %s %.3f\n", i, atoms[k], shift);
        }
    }
    ORVEN run;
    prepareRun(run, writeFile("input_rows.tab", text), {}, [&] { run.prepareNetworkInput(); });
    ASSERT_EQ(run.annInput.size(), 5u);
    const std::vector<float>& glycine = run.annInput[3];
    // HN, N, HA, C, CA, CB pairs: CA exactly 0 becomes 0.001; glycine CB has
    // no random-coil value and is missing; its HA comes from HA2.
    EXPECT_FLOAT_EQ(glycine[0], 0.5f);
    EXPECT_FLOAT_EQ(glycine[4], 0.48f);
    EXPECT_EQ(glycine[8], 0.001f);
    EXPECT_EQ(glycine[9], 0.0f);
    EXPECT_EQ(glycine[11], 1.0f);
    // Substitution scores divided by 10: glycine row of BLOSUM62 (A C D E F G ...).
    EXPECT_FLOAT_EQ(glycine[12], 0.0f);
    EXPECT_FLOAT_EQ(glycine[17], 0.6f);
    // The disulfide cysteine takes the C row; its missing CA is filled and flagged.
    EXPECT_FLOAT_EQ(run.annInput[2][13], 0.9f);
    EXPECT_EQ(run.annInput[2][9], 1.0f);
    // No shifts at all: six missing entries, still a row.
    for (int k = 1; k < 12; k += 2) EXPECT_EQ(run.annInput[4][k], 1.0f);
    // The range ends are never averaged: their missing shifts enter as 0.
    EXPECT_EQ(run.annInput[5][11], 0.0f);
}

// Only a value above 999 is a missing shift to the networks: a secondary
// shift of exactly 999 enters as itself with the flag 0.
TEST(NetworkInput, ExactlyNineNineNineCountsAsPresent) {
    std::string text = "DATA SEQUENCE AAA\nVARS RESID RESNAME ATOMNAME SHIFT\nFORMAT %d %s %s %f\n";
    for (int i = 1; i <= 3; ++i)
        for (const char* atom : {"N", "HA", "C", "CA", "CB", "HN"})
            text += nert::format("%d ALA %s 50.000\n", i, atom);
    ORVEN run;
    prepareRun(run, writeFile("input_999.tab", text), {}, [&] {
        for (auto& entry : run.shiftTable.entries) {
            GDBRow& row = entry.second;
            if (row.get("RESID") != "2") continue;
            if (row.get("ATOMNAME") == "N") row["SHIFT"] = "999";
            if (row.get("ATOMNAME") == "CA") row["SHIFT"] = "999.001";
        }
        run.prepareNetworkInput();
    });
    ASSERT_EQ(run.annInput.count(2), 1u);
    const std::vector<float>& row = run.annInput[2];
    EXPECT_EQ(row[2], 999.0f);  // N: present
    EXPECT_EQ(row[3], 0.0f);
    EXPECT_EQ(row[9], 1.0f);  // CA: missing
}

TEST(NetworkInput, CarbonNitrogenOnlyModeMarksProtonsMissing) {
    std::string text = "DATA SEQUENCE AAA\nVARS RESID RESNAME ATOMNAME SHIFT\nFORMAT %d %s %s %f\n";
    for (int i = 1; i <= 3; ++i)
        text += nert::format("%d ALA HA 4.5\n%d ALA HN 8.5\n%d ALA CA 53.0\n", i, i, i);
    ORVEN run;
    prepareRun(run, writeFile("noproton.tab", text), {{"noproton", "noproton"}},
               [&] { run.prepareNetworkInput(); });
    for (const auto& entry : run.annInput) {
        EXPECT_EQ(entry.second[1], 1.0f);
        EXPECT_EQ(entry.second[5], 1.0f);
        EXPECT_EQ(entry.second[9], 0.0f);
    }
    EXPECT_EQ(run.missingCount[2], 5);  // N, C, CB absent; HA and HN count as missing
}

// The code "h" (histidine) takes the substitution row of "H": the matrix has
// no row "h". With tables whose random-coil, limit and neighbour rows of "h"
// and "H" agree, as the generated ones do, ubiquitin with its His68 typed "h"
// gets the same network input and torsion-region probabilities as typed "H".
TEST(NetworkInput, LowerCaseHistidineTakesTheHistidineRow) {
    static const std::string tables = [] {
        const std::string dir = (testing_support::tempDir() / "histidine-tables").string();
        std::string error;
        EXPECT_TRUE(nert::tablegen::writeTableDirectory(dir, 300, 1, error)) << error;
        return dir;
    }();
    const std::string upper = testing_support::readFile(dataPath("ubiquitin/shifts.tab"));
    std::string lower = upper;
    const size_t at = lower.find("ESTLHLV");
    ASSERT_NE(at, std::string::npos);
    lower[at + 4] = 'h';

    auto predict = [&](ORVEN& run, const std::string& name, const std::string& text) {
        prepareRun(run, writeFile(name + ".tab", text),
                   {{"tabDir", tables}, {"sum", (testing_support::tempDir() / name).string()}},
                   [&] { run.runABP_Prediction(); });
    };
    ORVEN H, h;
    predict(H, "histidine-upper", upper);
    predict(h, "histidine-lower", lower);
    ASSERT_EQ(H.sequence.at(68), "H");
    ASSERT_EQ(h.sequence.at(68), "h");
    ASSERT_EQ(h.annInput.count(68), 1u);
    // BLOSUM62 scores of His against A ... H ... Y, divided by 10.
    const std::vector<float> histidine = {-0.2f, -0.3f, -0.1f, 0.0f,  -0.1f, -0.2f, 0.8f,
                                          -0.3f, -0.1f, -0.3f, -0.2f, 0.1f,  -0.2f, 0.0f,
                                          0.0f,  -0.1f, -0.2f, -0.3f, -0.2f, 0.2f};
    EXPECT_EQ(std::vector<float>(h.annInput.at(68).begin() + 12, h.annInput.at(68).end()),
              histidine);
    EXPECT_EQ(h.annInput, H.annInput);
    EXPECT_EQ(h.abpProb, H.abpProb);
    EXPECT_EQ(h.abpProb.count(68), 1u);
}

// ---------------------------------------------------------------- saturated networks

namespace {

// Every network of every predictor saturates: its input and hidden units
// have a huge bias and no weights, so each hyperbolic tangent is exactly 1,
// and output unit u gives (hidden units) x weight[u] + bias[u]. A weight of
// 1e6 drives a class far above 1, -1e6 far below 0, 1e38 past the float
// range.
struct Saturation {
    const char* name;
    std::vector<std::string> weight3, bias3;  // helix/strand/loop and A/B/P networks
    std::vector<std::string> weight4;         // cap and turn networks, motif value last
};

std::string biasOnlyTable(int rows, const std::string& bias) {
    std::string text = "VARS b\nFORMAT %f\n";
    for (int r = 0; r < rows; ++r) text += bias + "\n";
    return text;
}

std::string outputTable(int units, int hidden, const std::vector<std::string>& weight,
                        const std::vector<std::string>& bias) {
    std::string text = "VARS";
    for (int c = 1; c <= hidden; ++c) text += " " + std::to_string(c);
    text += " b\nFORMAT";
    for (int c = 0; c <= hidden; ++c) text += " %f";
    text += "\n";
    for (int n = 0; n < 3; ++n) {
        for (int u = 0; u < units; ++u) {
            for (int c = 0; c < hidden; ++c) text += weight[u] + " ";
            text += (bias.empty() ? std::string("0") : bias[u]) + "\n";
        }
    }
    return text;
}

// A table directory of the fifteen predictors of a run, all saturated alike.
std::string saturatedTables(const Saturation& s) {
    const std::string dir = std::string("saturated/") + s.name;
    writeFile(dir + "/BLOSUM62.tab", testing_support::readFile(dataPath("refs/BLOSUM62.tab")));
    using namespace predictors;
    for (const Predictor* p : {&abp, &abpCenter, &abpPrev, &abpNext, &ss, &ssCenter, &ssPrev,
                               &ssNext, &ncap, &ccap, &turn1, &turn2, &turn1p, &turn2p, &turn8}) {
        const int* n = p->shape.sizes;
        const std::string stem = dir + "/" + p->shape.stem;
        const bool four = n[2] == 4;
        const std::vector<std::string>& weight = four ? s.weight4 : s.weight3;
        const std::vector<std::string> noBias;
        const std::vector<std::string>& bias = four ? noBias : s.bias3;
        writeFile(stem + ".level1.WI.tab", biasOnlyTable(3 * n[0], "1e30"));
        writeFile(stem + ".level1.WL1.tab", biasOnlyTable(3 * n[1], "1e30"));
        writeFile(stem + ".level1.WL2.tab", outputTable(n[2], n[1], weight, bias));
        writeFile(stem + ".level2.WI.tab", biasOnlyTable(3 * n[3], "1e30"));
        writeFile(stem + ".level2.WL1.tab", biasOnlyTable(3 * n[4], "1e30"));
        writeFile(stem + ".level2.WL2.tab", outputTable(n[5], n[4], weight, bias));
    }
    return (testing_support::tempDir() / dir).string();
}

// The line of a table that starts with `start`, without its line end.
std::string lineStarting(const std::string& table, const std::string& start) {
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, start.size(), start) == 0) return line;
    return "";
}

}  // namespace

// Trained weights can drive a network to certainty, which the test tables
// never do: classes exactly 0 or 1, ties, a class far past the float range.
// The confidence stays within 0 to 0.9999 (one digit per residue), no table
// prints a NaN, an infinity or a negative zero, and a tie has confidence 0
// (so the torsion-angle class is None).
TEST(SaturatedNetworks, CertainTiedAndOverflowingOutputs) {
    const std::string m = "-1e6", p = "1e6";
    const std::string noHelixStrandLoop = "    0.000    0.000    0.000     ";
    struct Case {
        Saturation saturation;
        const char* ssRow;  // residue 30 (I), the rows without the residue and counts
        const char* abpRow;
        std::string summaryRow;
        const char* confidence;  // the first DATA CONFIDENCE line, after its key
        bool tie;
    };
    const Case cases[] = {
        // Helix (and A) certain; every motif value 1 leaves nothing to helix,
        // strand and loop, and the motifs present share the summary alike.
        {{"certain", {p, m, m}, {}, {m, m, m, p}},
         "1.000    0.000    0.000 1.00 H",
         "1.0000  0.0000  0.0000 ",
         " L" + noHelixStrandLoop +
             "0.167    0.000     0.167    0.167    0.167    0.167    0.167     0.913",
         "0999999999 9999999999 9999999999 9999999999 9999999999 ",
         false},
        {{"tie", {p, p, m}, {}, {p, m, m, p}},
         "0.500    0.500    0.000 0.00 H",
         "0.5000  0.5000  0.0000 ",
         " L    0.074    0.011    0.011     0.118    0.127     0.120    0.127    0.140    0.140    "
         "0.132     0.913",
         "0000000000 0000000000 0000000000 0000000000 0000000000 ",
         true},
        // A tie beside a class just above 0: the sum of the three values in
        // double loses its last bit, which must not make the tie's
        // confidence a hair below 0 (printed -0.00) or above it.
        {{"near_tie", {p, "0", p}, {"0", "2.38e-15", "0"}, {m, m, m, p}},
         "0.500    0.000    0.500 0.00 H",
         "0.5000  0.0000  0.5000 ",
         " L" + noHelixStrandLoop +
             "0.167    0.000     0.167    0.167    0.167    0.167    0.167     0.913",
         "0000000000 0000000000 0000000000 0000000000 0000000000 ",
         true},
        // Infinite outputs: not a number in the merge, so nothing is
        // predicted except the N-cap, whose level-1 results are normalised
        // before its second level.
        {{"overflow", {"1e38", "-1e38", "-1e38"}, {}, {"-1e38", "-1e38", "-1e38", "1e38"}},
         "0.000    0.000    0.000 0.00 X",
         "0.0000  0.0000  0.0000 ",
         " L" + noHelixStrandLoop +
             "1.000    0.000     0.000    0.000    0.000    0.000    0.000     0.913",
         "0000000000 0000000000 0000000000 0000000000 0000000000 ",
         true},
        {{"nothing", {m, m, m}, {}, {m, m, m, m}},
         "0.000    0.000    0.000 0.00 X",
         "0.0000  0.0000  0.0000 ",
         " X" + noHelixStrandLoop +
             "0.000    0.000     0.000    0.000    0.000    0.000    0.000     0.913",
         "0000000000 0000000000 0000000000 0000000000 0000000000 ",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saturation.name);
        const std::string tables = saturatedTables(c.saturation);
        const std::string out =
            (testing_support::tempDir() / "saturated" / c.saturation.name).string();
        ORVEN run;
        run.setArgs({{"in", dataPath("ubiquitin/shifts.tab")},
                     {"tabDir", tables},
                     {"rand", dataPath("refs/randcoil.tab")},
                     {"adj", dataPath("refs/rcadj.tab")},
                     {"prev", dataPath("refs/rcprev.tab")},
                     {"next", dataPath("refs/rcnext.tab")},
                     {"limits", dataPath("refs/sslimit.tab")},
                     {"homo", dataPath("refs/homology.tab")},
                     {"w", dataPath("refs/weight.tab")},
                     {"db", dataPath("refs/orven.tab")},
                     {"nertAll", "nertAll"},
                     {"sum", out + "/pred.tab"}});
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run.orvenPredict();
        // The torsion-angle table took pred.tab; the summary goes beside it.
        run.sumName = out + "/summary.tab";
        run.writeAll = false;
        run.writeSummaryTable();
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();

        const std::string ss = testing_support::readFile(out + "/predSS.tab");
        const std::string abpTable = testing_support::readFile(out + "/predABP.tab");
        const std::string summary = testing_support::readFile(out + "/summary.tab");
        const std::string torsion = testing_support::readFile(out + "/pred.tab");
        EXPECT_EQ(lineStarting(ss, "   30 I 18  6    "),
                  std::string("   30 I 18  6    ") + c.ssRow);
        EXPECT_EQ(lineStarting(abpTable, "   30 I 18  6  "),
                  std::string("   30 I 18  6  ") + c.abpRow);
        EXPECT_EQ(lineStarting(summary, "   30 I  6"), "   30 I  6" + c.summaryRow);
        EXPECT_EQ(lineStarting(ss, "DATA CONFIDENCE   "),
                  std::string("DATA CONFIDENCE   ") + c.confidence);

        // One digit per residue of the range 1-76, in groups of ten.
        std::istringstream lines(ss);
        std::string line, digits;
        while (std::getline(lines, line)) {
            if (line.compare(0, 18, "DATA CONFIDENCE   ") != 0) continue;
            for (char ch : line.substr(18)) {
                if (ch != ' ') digits += ch;
                EXPECT_TRUE(ch == ' ' || (ch >= '0' && ch <= '9')) << line;
            }
        }
        EXPECT_EQ(digits.size(), 76u);

        for (const std::string* table : {&ss, &abpTable, &summary, &torsion}) {
            EXPECT_EQ(table->find("nan"), std::string::npos);
            EXPECT_EQ(table->find("inf"), std::string::npos);
        }
        // Probabilities, confidences and S2 are never below 0, not even as -0.00.
        for (const std::string* table : {&ss, &abpTable, &summary})
            EXPECT_EQ(table->find(" -0."), std::string::npos);
        GDB torsionTable;
        torsionTable.loadText(torsion);
        int classed = 0;
        for (const auto& row : torsionTable.entries) classed += row.second.get("CLASS") != "None";
        EXPECT_EQ(torsionTable.getEntryCount(), 76);
        // A tie leaves every residue unclassed; certainty classes residues.
        EXPECT_EQ(classed == 0, c.tie) << classed << " residues classed";
    }
}
