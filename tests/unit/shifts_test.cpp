// Shift preparation: clipping, the referencing fit, query triplets and the
// two database searches.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "RunSupport.h"
#include "TestSupport.h"
#include "base/Parallel.h"
#include "base/Text.h"
#include "orven/ORVEN.h"
#include "shifts/TripletSearch.h"

using testing_support::dataPath;
using testing_support::prepareRun;
using testing_support::writeFile;

namespace {

std::string shiftTableText(int first, const std::string& sequence,
                           const std::vector<std::string>& rows) {
    std::string text = "DATA FIRST_RESID " + std::to_string(first) + "\nDATA SEQUENCE " + sequence +
                       "\nVARS RESID RESNAME ATOMNAME SHIFT\nFORMAT %4d %4s %4s %8.3f\n";
    for (const std::string& row : rows) text += row + "\n";
    return text;
}

// Every backbone shift of residues first..last at random-coil plus `offset`
// (the test random-coil values of alanine), so each residue is complete.
std::vector<std::string> alanineRows(int first, int last, double offset = 0) {
    const char* atoms[] = {"N", "HA", "C", "CA", "CB", "HN"};
    const double rc[] = {123.8, 4.32, 177.6, 52.5, 19.1, 8.24};
    std::vector<std::string> rows;
    for (int i = first; i <= last; ++i)
        for (int k = 0; k < 6; ++k)
            rows.push_back(nert::format("%4d ALA %4s %8.3f", i, atoms[k], rc[k] + offset));
    return rows;
}

}  // namespace

TEST(Clipping, LimitsOfTheResidueType) {
    ORVEN run;
    prepareRun(run, writeFile("clip.tab", shiftTableText(1, "AXA", alanineRows(1, 3))));
    // The test limits of alanine CA are -4 and 6; a code without limits clips to 0.
    struct Case {
        int resid;
        float ss;
        float expected;
    };
    const Case cases[] = {{1, -5, -4},     {1, 7, 6}, {1, 2.5f, 2.5f}, {1, -4, -4},
                          {1, 9999, 9999}, {2, 3, 0}, {2, -3, 0},      {2, 9999, 9999}};
    for (const Case& c : cases) EXPECT_EQ(run.clipSShift(c.resid, c.ss, "CA"), c.expected);

    run.reportClipping = true;
    run.quiet = false;
    testing::internal::CaptureStdout();
    run.clipSShift(1, -5, "CA");
    run.clipSShift(1, 2, "CA");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              " Clipped   1 A  CA Secondary Shift:   -5.000 Limit:   -4.000\n");
}

TEST(ReferencingFit, LineAndDegenerateCases) {
    ORVEN run;
    std::vector<float> x = {1, 2, 3, 4}, y = {3, 5, 7, 9};
    float slope = -1, intercept = -1, err = -1;
    ASSERT_TRUE(run.LinearLeastSquareFitting(x, y, slope, intercept, err));
    EXPECT_FLOAT_EQ(slope, 2);
    EXPECT_FLOAT_EQ(intercept, 1);
    EXPECT_FLOAT_EQ(err, 0);

    std::vector<float> shorter = {1, 2, 3};
    EXPECT_FALSE(run.LinearLeastSquareFitting(shorter, y, slope, intercept, err));
    EXPECT_FLOAT_EQ(slope, 2);  // untouched

    // All x equal (to rounding): no line, so no estimate can come from it.
    std::vector<float> same = {0.3f, 0.3f, 0.3f, 0.3f};
    run.LinearLeastSquareFitting(same, y, slope, intercept, err);
    EXPECT_TRUE(std::isnan(intercept));
    EXPECT_TRUE(std::isnan(err));
}

TEST(Triplets, EntriesClippingAndProtons) {
    ORVEN run;
    std::vector<std::string> rows = alanineRows(1, 5);
    rows[6 * 2 + 3] = "   3 ALA   CA   62.500";  // CA secondary shift 10, clipped to 6
    rows[6 * 2 + 5] = "   3 ALA    H    8.740";  // amide proton named H
    prepareRun(run, writeFile("trip.tab", shiftTableText(1, "AAAAA", rows)), {{"first", "2"}});
    Triplet t = run.getTriplet(3);
    EXPECT_EQ(t.size(), 24u);
    EXPECT_EQ(t["RESID_R1"], "2");
    EXPECT_EQ(t["RESNAME_R2"], "A");
    EXPECT_EQ(t["CA_R2"], "6");
    EXPECT_EQ(t["HN_R2"], "0.5");
    EXPECT_EQ(t["N_R3"], "0");

    // Residue 1 lies before the prediction range (option first 2): missing.
    Triplet atStart = run.getTriplet(2);
    EXPECT_EQ(atStart["CA_R1"], "9999");
    EXPECT_EQ(atStart["CA_R2"], "0");

    run.noProton = true;
    Triplet carbonOnly = run.getTriplet(3);
    EXPECT_EQ(carbonOnly["HA_R2"], "9999");
    EXPECT_EQ(carbonOnly["HN_R3"], "9999");
    EXPECT_EQ(carbonOnly["CA_R2"], "6");
}

TEST(Triplets, UsabilityTest) {
    ORVEN run;
    prepareRun(run, writeFile("test.tab", shiftTableText(1, "AAAAAAAAAA", alanineRows(1, 10))));
    auto triplet = [](int r) {
        return Triplet{{"RESID_R1", std::to_string(r - 1)},
                       {"RESID_R2", std::to_string(r)},
                       {"RESID_R3", std::to_string(r + 1)}};
    };
    struct Case {
        int prev, centre, next;
        bool noProton, passes;
    };
    const Case cases[] = {{6, 4, 0, false, false}, {6, 0, 0, false, true}, {4, 4, 0, true, true},
                          {4, 4, 0, false, false}, {5, 5, 5, true, false}, {0, 0, 0, false, true}};
    for (const Case& c : cases) {
        run.missingCount[4] = c.prev;
        run.missingCount[5] = c.centre;
        run.missingCount[6] = c.next;
        run.noProton = c.noProton;
        EXPECT_EQ(run.testTriplet(triplet(5)), c.passes)
            << c.prev << " " << c.centre << " " << c.next << " " << c.noProton;
    }
    run.noProton = false;
    run.missingCount[4] = run.missingCount[5] = run.missingCount[6] = 0;
    EXPECT_FALSE(run.testTriplet(triplet(run.minShiftResid)));
    EXPECT_FALSE(run.testTriplet(triplet(run.maxShiftResid)));
}

TEST(Triplets, ResiduesOutsideTheRangeCountAsMissing) {
    // Residue 3 misses N, HA, CB and HN. A neighbour outside the prediction
    // range counts six missing shifts, so with residue 3 it fails the triplet;
    // inside the range the same (complete) neighbour does not.
    std::vector<std::string> rows;
    for (const std::string& row : alanineRows(1, 6)) {
        const std::string atom = row.substr(9, 4);
        if (row.substr(0, 4) == "   3" && atom != "   C" && atom != "  CA") continue;
        rows.push_back(row);
    }
    struct Case {
        const char* first;
        const char* last;
        int resid;
        bool passes;
    };
    const Case cases[] = {{"3", "6", 3, false},  // residue 2 lies before the range
                          {"2", "6", 3, true},
                          {"1", "4", 4, false},  // residue 5 lies after the range
                          {"1", "5", 4, true}};
    for (const Case& c : cases) {
        ORVEN run;
        prepareRun(run, writeFile("outside.tab", shiftTableText(1, "AAAAAA", rows)),
                   {{"first", c.first}, {"last", c.last}});
        EXPECT_EQ(run.testTriplet(run.getTriplet(c.resid)), c.passes)
            << c.first << "-" << c.last << " residue " << c.resid;
    }
}

namespace {

// The distance of a database row exactly as defined, term by term, and the
// ranking through an ordered map keyed by distance: the reference that the
// array search must reproduce bit for bit.
std::vector<std::pair<float, int>> literalSearch(ORVEN& run, const Triplet& t, bool hybrid,
                                                 int resid) {
    float q[18];
    for (int p = 1; p <= 3; ++p)
        for (int k = 1; k <= 6; ++k)
            q[(p - 1) * 6 + k - 1] =
                nert::textToFloat(t.at(run.atomNames[k] + "_R" + std::to_string(p)));
    std::map<float, int> ranked;
    for (const auto& entry : run.tripletDB.entries) {
        int d = entry.first;
        float dist = 0;
        if (hybrid) {
            float p2 = run.abpPenalty[resid][run.abpR2[d]];
            float p1 = run.abpPenalty[resid - 1][run.abpR1[d]];
            float p3 = run.abpPenalty[resid + 1][run.abpR3[d]];
            dist = static_cast<float>(p2 + 0.2 * p1);
            dist = static_cast<float>(dist + 0.2 * p3);
        }
        for (int p = 1; p <= 3; ++p) {
            for (int j = 0; j < 6; ++j) {
                int i = 6 * (p - 1) + j;
                if (hybrid && run.noProton && (j == 1 || j == 5)) continue;
                float s = run.tripletShift[static_cast<size_t>(d) * 20 + i];
                double term;
                if (s > 999 || q[i] > 999) {
                    term = static_cast<double>(run.tripletWeight[i]) * run.atomWeight[j + 1];
                } else {
                    double diff = static_cast<double>(s) - q[i];
                    term = diff * (run.tripletWeight[i] * diff);
                }
                dist = static_cast<float>(dist + term);
            }
            float h = run.homology[t.at("RESNAME_R" + std::to_string(p))]
                                  [run.tripletResName[static_cast<size_t>(d) * 4 + p]];
            dist = static_cast<float>(dist + static_cast<double>(h) * (h * run.residueWeight[p]));
        }
        if (dist < run.scoreThreshold) ranked[dist] = d;
    }
    std::vector<std::pair<float, int>> out(ranked.begin(), ranked.end());
    if (static_cast<int>(out.size()) > std::max(run.maxMatches, 1))
        out.resize(std::max(run.maxMatches, 1));
    return out;
}

// A random database with exact duplicates (equal distances), missing shifts
// and residue names outside the homology table.
std::string randomDatabase(int rows, unsigned seed) {
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* codes = "ALEVGKSTPZ";
    const char* abp = "ABPX";
    std::string text = "VARS SOURCE RESNAME_R1 RESNAME_R2 RESNAME_R3 ABP_R1 ABP_R2 ABP_R3 PHI PSI";
    const char* atoms[] = {"N", "HA", "C", "CA", "CB", "HN"};
    for (int p = 1; p <= 3; ++p)
        for (const char* a : atoms) text += std::string(" ") + a + "_R" + std::to_string(p);
    text += "\nFORMAT %s %s %s %s %s %s %s %s %s";
    for (int i = 0; i < 18; ++i) text += " %s";
    text += "\n";
    std::string previous;
    for (int r = 0; r < rows; ++r) {
        if (r % 7 == 3) {  // an exact copy of the row before
            text += previous;
            continue;
        }
        std::string row = "S" + std::to_string(uniform(0, 5));
        for (int p = 0; p < 3; ++p) row += std::string(" ") + codes[uniform(0, 9)];
        for (int p = 0; p < 3; ++p) row += std::string(" ") + abp[uniform(0, 3)];
        row += " " + std::to_string(uniform(-180, 180)) + " " + std::to_string(uniform(-180, 180));
        for (int i = 0; i < 18; ++i)
            row += uniform(0, 20) == 0 ? std::string(" 9999")
                                       : nert::format(" %.2f", uniform(-300, 300) / 100.0);
        previous = row + "\n";
        text += previous;
    }
    return text;
}

}  // namespace

TEST(DatabaseSearch, MatchesTheLiteralDistanceAndTieRule) {
    std::string db = writeFile("random_db.tab", randomDatabase(3000, 7));
    std::vector<std::string> rows = alanineRows(1, 12, 0.7);
    rows[6 * 4 + 1] = "   5 ALA   HA 9999.000";
    ORVEN run;
    prepareRun(run, writeFile("search.tab", shiftTableText(1, "ALEVGKSTPAAL", rows)),
               {{"db", db}, {"thresh", "60"}, {"excl", "S3"}});
    // Penalties of a torsion-region prediction, for the hybrid form.
    for (int r = 0; r <= 13; ++r)
        run.abpPenalty[r] = {{1, 0.5f + r * 0.1f}, {2, 2.0f}, {3, 3.25f - r * 0.2f}};

    int kept = 0, duplicatesKept = 0;
    for (int count : {10, 3, 1, -3}) {
        run.maxMatches = count;
        for (bool hybrid : {false, true}) {
            for (bool noProton : {false, true}) {
                run.noProton = noProton;
                for (int resid = 2; resid <= 11; ++resid) {
                    Triplet t = run.getTriplet(resid);
                    TripletQuery query = run.makeQuery(t);
                    query.hybrid = hybrid;
                    query.skipProtons = hybrid && noProton;
                    for (int k = 0; k < 3; ++k)
                        for (int c = 0; c < 4; ++c)
                            query.penalty[k][c] = run.abpPenalty[resid - 1 + k][c];
                    std::vector<TripletMatch> got =
                        searchTriplets(run.searchData, query, run.scoreThreshold, run.maxMatches);
                    std::vector<std::pair<float, int>> want = literalSearch(run, t, hybrid, resid);
                    ASSERT_EQ(got.size(), want.size()) << resid;
                    for (size_t n = 0; n < got.size(); ++n) {
                        ++kept;
                        duplicatesKept += got[n].row % 7 == 4;  // the later of two equal rows
                        EXPECT_EQ(got[n].dist, want[n].first) << resid << " rank " << n + 1;
                        EXPECT_EQ(got[n].row, want[n].second) << resid << " rank " << n + 1;
                    }
                }
            }
        }
    }
    EXPECT_GT(kept, 200);
    EXPECT_GT(duplicatesKept, 10);
}

TEST(DatabaseSearch, AveragesAreTheSameOnOneThreadAndMany) {
    std::string db = writeFile("random_db2.tab", randomDatabase(2000, 11));
    auto averaged = [&](int threads) {
        nert::setThreads(threads);
        ORVEN run;
        prepareRun(
            run,
            writeFile("avg.tab", shiftTableText(1, "ALEVGKSTPAALEVG", alanineRows(1, 15, -0.4))),
            {{"db", db}, {"thresh", "80"}});
        std::map<int, std::map<std::string, float>> outs;
        std::map<int, bool> oks;
        run.calcAverageCSRange(run.predFirst, run.predLast, outs, oks);
        nert::setThreads(0);
        return std::make_tuple(outs, oks, run.matchRow, run.matchScore, run.matchPhi);
    };
    auto one = averaged(1);
    auto many = averaged(8);
    EXPECT_EQ(one, many);
    EXPECT_FALSE(std::get<1>(one).at(1));   // first residue of the range
    EXPECT_FALSE(std::get<1>(one).at(15));  // last residue of the range
    EXPECT_TRUE(std::get<1>(one).at(8));
}

TEST(DatabaseSearch, AverageOfCentreShifts) {
    // Two rows at the same distance (only the later counts), one row whose
    // centre HN is missing, one row above the threshold.
    std::string db = writeFile(
        "avg_db.tab",
        "VARS SOURCE RESNAME_R1 RESNAME_R2 RESNAME_R3 PHI PSI N_R2 HA_R2 C_R2 CA_R2 CB_R2 HN_R2\n"
        "FORMAT %s %s %s %s %s %s %s %s %s %s %s %s\n"
        "S1 A A A -60 -40 1.0 0.1 1.0 2.0 -1.0 0.2\n"
        "S1 A A A -61 -41 1.0 0.1 1.0 2.0 -1.0 0.2\n"
        "S2 A A A -120 130 3.0 0.3 -1.0 -2.0 1.0 9999\n"
        "S3 L L L 60 30 50 50 50 50 50 50\n");
    ORVEN run;
    prepareRun(run, writeFile("avg2.tab", shiftTableText(1, "AAAAA", alanineRows(1, 5))),
               {{"db", db}, {"thresh", "80"}});
    std::map<std::string, float> out;
    ASSERT_TRUE(run.calcAverageCS(3, out));
    EXPECT_EQ(run.matchRow[3].size(), 2u);
    EXPECT_EQ(run.matchRow[3][1], 2);  // of equal distances the higher row number
    EXPECT_EQ(run.matchRow[3][2], 3);
    EXPECT_EQ(run.matchPhi[3], (std::vector<float>{-61, -120}));
    EXPECT_FLOAT_EQ(out["CA"], 0.0f);
    EXPECT_FLOAT_EQ(out["N"], 2.0f);
    EXPECT_FLOAT_EQ(out["HN"], 0.2f);  // the missing HN does not count
    std::map<std::string, float> none;
    EXPECT_FALSE(run.calcAverageCS(1, none));
    EXPECT_TRUE(none.empty());
}

TEST(DatabaseSearch, DistanceEqualToTheLimitIsNoMatch) {
    // Rows at distance 0, exactly 4 and 4 - 2^-21 (the float just below 4)
    // from residue 2, whose secondary shifts are all 0.
    const float justBelow4 = std::nextafter(std::nextafter(4.0f, 0.0f), 0.0f);
    struct Case {
        const char* thresh;
        std::vector<int> rows;
        std::vector<float> dist;
    };
    const Case cases[] = {
        {"3.9999995", {1}, {0}},                      // the limit is row 3's distance
        {"4", {1, 3}, {0, justBelow4}},               // the limit is row 2's distance
        {"4.0000005", {1, 3, 2}, {0, justBelow4, 4}}  // the float just above 4
    };
    for (const Case& c : cases) {
        ORVEN run;
        prepareRun(run, writeFile("limit.tab", shiftTableText(1, "AAA", alanineRows(1, 3))),
                   {{"db", dataPath("boundary/thresh_db.tab")}, {"thresh", c.thresh}});
        std::map<std::string, float> out;
        ASSERT_TRUE(run.calcAverageCS(2, out));
        std::vector<int> shiftOnly;
        for (const auto& match : run.matchRow[2]) shiftOnly.push_back(match.second);
        EXPECT_EQ(shiftOnly, c.rows) << c.thresh;
        EXPECT_EQ(run.matchScore[2], c.dist) << c.thresh;

        // The hybrid search (no class penalties) draws the same line.
        ORVEN::CountMap counts;
        testing::internal::CaptureStdout();
        run.runTripletSearch(counts);
        testing::internal::GetCapturedStdout();
        std::vector<int> hybrid;
        for (const auto& match : run.bestRow[2]) hybrid.push_back(match.second);
        EXPECT_EQ(hybrid, c.rows) << c.thresh;
        EXPECT_EQ(run.bestDist[2], c.dist) << c.thresh;
    }
}

TEST(DatabaseSearch, EndsOfAPartialRangeAreNeverAveraged) {
    // Range 3..7 of alanines 1..9 at their random-coil shifts: proline 3 has
    // no HN and no random-coil N (its N is missing though given), residue 7
    // lacks N and HN, residue 5 lacks HN. Both end triplets would pass the
    // usability test; only the range test keeps them from being averaged.
    std::vector<std::string> rows;
    for (const std::string& row : alanineRows(1, 9)) {
        const int resid = std::stoi(row.substr(0, 4));
        const std::string atom = row.substr(9, 4);
        if (resid == 3) continue;
        if ((resid == 7 && (atom == "   N" || atom == "  HN")) || (resid == 5 && atom == "  HN"))
            continue;
        rows.push_back(row);
    }
    for (const char* row :
         {"   3 PRO    N  137.500", "   3 PRO   HA    4.420", "   3 PRO    C  177.300",
          "   3 PRO   CA   63.300", "   3 PRO   CB   32.100"})
        rows.push_back(row);
    ORVEN run;
    prepareRun(run, writeFile("ends.tab", shiftTableText(1, "AAPAAAAAA", rows)),
               {{"first", "3"}, {"last", "7"}}, [&] { run.prepareNetworkInput(); });
    ASSERT_EQ(run.annInput.size(), 5u);
    EXPECT_TRUE(run.testTriplet(run.getTriplet(3)));
    EXPECT_TRUE(run.testTriplet(run.getTriplet(7)));
    EXPECT_FALSE(run.matchRow.count(3));
    EXPECT_FALSE(run.matchRow.count(7));
    EXPECT_FALSE(run.matchRow[5].empty());

    // HN then N: value and missing flag. The ends enter 0; inside, the mean of
    // the matches' centre HN, which is not 0 for the test database.
    const std::vector<float>& first = run.annInput[3];
    const std::vector<float>& last = run.annInput[7];
    EXPECT_EQ(std::vector<float>(first.begin(), first.begin() + 4),
              (std::vector<float>{0, 1, 0, 1}));
    EXPECT_EQ(std::vector<float>(last.begin(), last.begin() + 4), (std::vector<float>{0, 1, 0, 1}));
    EXPECT_EQ(run.annInput[5][1], 1.0f);
    EXPECT_NE(run.annInput[5][0], 0.0f);
}
