// Network input rows and the choice among the four networks of a family.
#include <gtest/gtest.h>

#include "RunSupport.h"
#include "TestSupport.h"
#include "app/ORVEN.h"
#include "tables/Text.h"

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
