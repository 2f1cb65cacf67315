// Torsion-angle prediction: the class penalty, the hybrid search, the region
// vote, the consensus classes with and without a reference structure, and
// the two tables.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "RunSupport.h"
#include "TestSupport.h"
#include "base/Parallel.h"
#include "base/Text.h"
#include "orven/ORVEN.h"
#include "structure/PDB.h"

using testing_support::dataPath;
using testing_support::prepareRun;
using testing_support::readFile;
using testing_support::tempDir;
using testing_support::writeFile;

namespace {

// An input of alanines 1..n, every shift at the test random-coil value (all
// secondary shifts 0).
std::string alanineInput(const std::string& name, int n) {
    const char* atoms[] = {"N", "HA", "C", "CA", "CB", "HN"};
    const double rc[] = {123.8, 4.32, 177.6, 52.5, 19.1, 8.24};
    std::string text = "DATA FIRST_RESID 1\nDATA SEQUENCE " + std::string(n, 'A') +
                       "\nVARS RESID RESNAME ATOMNAME SHIFT\nFORMAT %4d %4s %4s %8.3f\n";
    for (int i = 1; i <= n; ++i)
        for (int k = 0; k < 6; ++k) text += nert::format("%4d ALA %4s %8.3f\n", i, atoms[k], rc[k]);
    return writeFile(name, text);
}

std::vector<float> repeat(float value, int n) {
    return std::vector<float>(n, value);
}

std::vector<float> join(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The rows of a saved table by residue number (column RESID).
std::map<int, GDBRow> rowsByResid(const std::string& path) {
    GDB table(path);
    std::map<int, GDBRow> rows;
    for (const auto& entry : table.entries)
        rows[nert::textToInt(entry.second.get("RESID"))] = entry.second;
    return rows;
}

// Consensus input set member by member: residues 1..last, all of them with
// shifts, the prediction range the whole shift range.
struct ConsensusRun {
    ORVEN run;
    explicit ConsensusRun(int last, const std::string& tableName) {
        run.predFirst = run.minShiftResid = run.seqFirstResid = 1;
        run.predLast = run.maxShiftResid = run.seqLength = last;
        for (int i = 1; i <= last; ++i) run.sequence[i] = "A";
        run.inTitle = "test";
        run.writeAll = true;
        run.sumName = (tempDir() / tableName).string();
    }
    // Matches of residue i with the given angles, distances 1, 2, 3, ...
    // and database rows 100 i + rank.
    void matches(int i, const std::vector<float>& phi, const std::vector<float>& psi) {
        run.bestPhi[i] = phi;
        run.bestPsi[i] = psi;
        for (size_t n = 0; n < phi.size(); ++n) {
            run.bestDist[i].push_back(static_cast<float>(n + 1));
            run.bestRow[i][static_cast<int>(n + 1)] = 100 * i + static_cast<int>(n + 1);
        }
    }
    std::map<int, GDBRow> vina() {
        testing::internal::CaptureStdout();
        run.vina();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Summarizing Predictions ...\n");
        return rowsByResid(run.sumName);
    }
};

// Probabilities A, B, P that binary fractions hold exactly, so that the
// confidence (largest minus second largest) is exact as well.
const std::vector<float> kHelixSure = {0.75f, 0.125f, 0.125f};      // conf 0.625, top A
const std::vector<float> kLoopSure = {0.0625f, 0.0625f, 0.875f};    // conf 0.8125, top P
const std::vector<float> kLoopUnsure = {0.0625f, 0.125f, 0.8125f};  // conf 0.6875, top P
const std::vector<float> kStrandSure = {0.125f, 0.75f, 0.125f};     // conf 0.625, top B

// A backbone whose bonds all lie along the axes, each perpendicular to the
// one before: the next bond along the bond two back gives a torsion of 180,
// against it 0, and along the cross product of the two bonds before it +90
// (its opposite -90). `torsions` lists psi(1), omega(2), phi(2), psi(2),
// omega(3), ... and so places N, CA, C of residues 1..n.
std::string latticeBackbone(const std::string& name, const std::vector<int>& torsions) {
    struct V {
        int x, y, z;
    };
    auto sub = [](V a, V b) { return V{a.x - b.x, a.y - b.y, a.z - b.z}; };
    auto add = [](V a, V b) { return V{a.x + b.x, a.y + b.y, a.z + b.z}; };
    auto neg = [](V a) { return V{-a.x, -a.y, -a.z}; };
    auto cross = [](V a, V b) {
        return V{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    std::vector<V> atoms = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
    for (int t : torsions) {
        size_t k = atoms.size();
        V b1 = sub(atoms[k - 2], atoms[k - 3]), b2 = sub(atoms[k - 1], atoms[k - 2]);
        V b3 = t == 180 ? b1 : t == 0 ? neg(b1) : t == 90 ? cross(b1, b2) : neg(cross(b1, b2));
        atoms.push_back(add(atoms[k - 1], b3));
    }
    const char* names[] = {"N", "CA", "C"};
    std::string text;
    for (size_t k = 0; k < atoms.size(); ++k) {
        int resid = static_cast<int>(k / 3) + 1;
        text += nert::format("ATOM  %5d  %-3s ALA A%4d    %8.3f%8.3f%8.3f  1.00  0.00\n",
                             static_cast<int>(k + 1), names[k % 3], resid,
                             static_cast<double>(atoms[k].x), static_cast<double>(atoms[k].y),
                             static_cast<double>(atoms[k].z));
    }
    text += "END\n";
    return writeFile(name, text);
}

}  // namespace

TEST(ClassPenalty, BothFormsAndClamping) {
    struct Case {
        std::vector<float> v;
        float a, b, p;
    };
    const Case cases[] = {
        {{0.5f, 0.25f, 0.25f}, 2, 4, 2},     // unsure, not a loop: inverse probabilities
        {{0.25f, 0.25f, 0.5f}, 75, 75, 60},  // P largest: 100 / (1 + p / 0.75)
        {{0.5f, 0.5f, 0.0f}, 2, 2, 5000},    // conf 0 is clamped, p3 0 becomes 0.0001
    };
    ORVEN run;
    int r = 1;
    for (const Case& c : cases) run.abpProb[r++] = c.v;
    run.abpProb[10] = {1, 0, 0};
    run.abpProb[11] = {0, 0, 0};
    run.buildClassPenalty();
    r = 1;
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(run.abpPenalty[r][1], c.a) << r;
        EXPECT_FLOAT_EQ(run.abpPenalty[r][2], c.b) << r;
        EXPECT_FLOAT_EQ(run.abpPenalty[r][3], c.p) << r;
        ++r;
    }
    // Formed in double, stored once as floats: exactly 60, not 59.9999962.
    EXPECT_EQ(run.abpPenalty[2][3], 60.0f);
    EXPECT_EQ(run.abpPenalty[2][1], 75.0f);
    // Sure of A: about a hundredth for A, 50 for B and P (their clamped
    // probability equals the doubt 1 - 0.9999).
    EXPECT_NEAR(run.abpPenalty[10][1], 100 / (1 + 0.9999 / 0.0001), 1e-5);
    EXPECT_NEAR(run.abpPenalty[10][2], 50, 0.01);
    EXPECT_NEAR(run.abpPenalty[10][3], 50, 0.01);
    // Cannot judge: just under 100 for every class.
    for (int code = 1; code <= 3; ++code) {
        EXPECT_LT(run.abpPenalty[11][code], 100) << code;
        EXPECT_NEAR(run.abpPenalty[11][code], 99.99, 0.001) << code;
    }

    ORVEN none;
    none.buildClassPenalty();
    EXPECT_TRUE(none.abpPenalty.empty());
}

TEST(TorsionRegion, Bounds) {
    struct Case {
        float phi, psi;
        int region;
    };
    const Case cases[] = {{-160, -70, 1}, {-0.001f, 60, 1}, {-161, 0, 3}, {-60, 61, 3},
                          {-60, -71, 3},  {0, -60, 2},      {160, 95, 2}, {161, 0, 3},
                          {60, 96, 3},    {60, -61, 3},     {NAN, 0, 3},  {-60, NAN, 3},
                          {9999, 9999, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(ORVEN::torsionRegion(c.phi, c.psi), c.region) << c.phi << " " << c.psi;
}

TEST(RegionVote, MajorityTiesAndShortLists) {
    struct Case {
        std::vector<float> phi, psi;
        int count;
        std::vector<float> keptPhi, w;
    };
    const std::vector<float> h = {-60, -40}, b = {-120, 130}, l = {60, 30};
    auto list = [](std::initializer_list<std::vector<float>> entries, int which) {
        std::vector<float> out;
        for (const auto& e : entries) out.push_back(e[which]);
        return out;
    };
    const Case cases[] = {
        // 6 helix and 4 strand entries, mixed: the helix ones in their order.
        {list({h, b, h, h, b, h, b, h, b, h}, 0),
         list({h, b, h, h, b, h, b, h, b, h}, 1),
         6,
         repeat(-60, 6),
         {1, 0, 1, 1, 0, 1, 0, 1, 0, 1}},
        // 5 and 5: the lower region wins.
        {list({b, b, b, b, b, h, h, h, h, h}, 0),
         list({b, b, b, b, b, h, h, h, h, h}, 1),
         5,
         repeat(-60, 5),
         {0, 0, 0, 0, 0, 1, 1, 1, 1, 1}},
        // Twelve entries: only the first ten vote, the rest are dropped.
        {join(repeat(60, 10), repeat(-60, 2)), join(repeat(30, 10), repeat(-40, 2)), 10,
         repeat(60, 10), repeat(1, 10)},
        // Fewer than ten (option count, or few rows below the threshold).
        {{-120, 60, -121}, {130, 30, 131}, 2, {-120, -121}, {1, 0, 1}},
        {{}, {}, 0, {}, {}},
    };
    ORVEN run;
    for (const Case& c : cases) {
        std::vector<float> phi = c.phi, psi = c.psi, w = {7};
        int count = -1;
        run.vinaClassification(phi, psi, count, w);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(phi, c.keptPhi);
        EXPECT_EQ(psi.size(), c.keptPhi.size());
        EXPECT_EQ(w, join({7}, c.w));  // appended to what the list held
    }
}

TEST(Consensus, ClassesOfMatchSets) {
    ConsensusRun c(16, "classes.tab");
    ORVEN& run = c.run;
    const std::vector<float> helixPhi = repeat(-60, 10), helixPsi = repeat(-40, 10);
    const std::vector<float> strandPhi = repeat(-120, 10), strandPsi = repeat(130, 10);
    for (int i : {1, 2, 7, 8, 13, 16}) c.matches(i, helixPhi, helixPsi);
    for (int i : {1, 2, 3, 6, 7, 10, 11, 12, 13, 15, 16}) run.abpProb[i] = kHelixSure;
    run.s2Raw[1] = run.s2Raw[16] = 0.7f;  // the range ends are never Dyn
    run.s2Raw[2] = 9999;                  // no order parameter: S2 shows 1
    c.matches(3, join(repeat(-60, 6), repeat(-120, 4)), join(repeat(-40, 6), repeat(130, 4)));
    c.matches(4, strandPhi, strandPsi);
    run.abpProb[4] = kLoopUnsure;
    c.matches(5, strandPhi, strandPsi);
    run.abpProb[5] = kLoopSure;
    // Ten helix matches whose phi spread is far above 35 degrees.
    c.matches(6, {-150, -130, -110, -90, -70, -50, -30, -10, -150, -10}, helixPsi);
    run.s2Raw[7] = 0.7f;  // above the limit 0.4: Dyn
    // 8: no probabilities (as without networks): None, with the vote's count.
    // 9: no matches at all.
    c.matches(10, {-60, -61, -62}, {-40, -41, -42});  // fewer than ten
    c.matches(11, join(helixPhi, {-120, -120}), join(helixPsi, {130, 130}));
    c.matches(12, join(repeat(-60, 5), repeat(-120, 5)), join(repeat(-40, 5), repeat(130, 5)));
    run.s2Raw[13] = 0.3f;  // below the limit: stays Good
    c.matches(14, strandPhi, strandPsi);
    run.abpProb[14] = kStrandSure;
    // Ten helix matches of one phi whose psi spread alone is far above 35.
    c.matches(15, helixPhi, {-70, 60, -70, 60, -70, 60, -70, 60, -70, 60});

    std::map<int, GDBRow> rows = c.vina();
    struct Expect {
        int resid;
        const char* cls;
        int count;
        const char* s2;
    };
    const Expect expected[] = {
        {1, "Good", 10, "0.300"},  {2, "Good", 10, "1.000"},  {3, "Warn", 6, "1.000"},
        {4, "Warn", 10, "1.000"},  {5, "Good", 10, "1.000"},  {6, "Warn", 10, "1.000"},
        {7, "Dyn", 10, "0.300"},   {8, "None", 10, "0.000"},  {9, "None", 0, "0.000"},
        {10, "Warn", 3, "1.000"},  {11, "Good", 10, "1.000"}, {12, "Warn", 5, "1.000"},
        {13, "Good", 10, "0.700"}, {14, "Good", 10, "1.000"}, {15, "Warn", 10, "1.000"},
        {16, "Good", 10, "0.300"}};
    ASSERT_EQ(rows.size(), 16u);
    for (const Expect& e : expected) {
        const GDBRow& row = rows[e.resid];
        EXPECT_EQ(row.get("CLASS"), e.cls) << e.resid;
        EXPECT_EQ(nert::textToInt(row.get("COUNT")), e.count) << e.resid;
        EXPECT_EQ(row.get("S2"), e.s2) << e.resid;
        EXPECT_EQ(row.get("CS_COUNT"), "18") << e.resid;
    }
    EXPECT_EQ(rows[2].get("PHI"), "-60.000");
    EXPECT_EQ(rows[2].get("PSI"), "-40.000");
    EXPECT_EQ(rows[2].get("DIST"), "5.500");  // mean of 1..10
    EXPECT_EQ(rows[3].get("PHI"), "-60.000");
    EXPECT_EQ(rows[3].get("DIST"), "5.500");  // over all matches, not only the chosen region
    EXPECT_EQ(rows[12].get("PHI"), "-60.000");
    EXPECT_EQ(rows[5].get("PHI"), "-120.000");
    EXPECT_GT(nert::textToDouble(rows[6].get("DPHI")), 35);
    EXPECT_EQ(rows[15].get("DPHI"), "0.000");
    EXPECT_GT(nert::textToDouble(rows[15].get("DPSI")), 35);
    for (int i : {8, 9}) {
        EXPECT_EQ(rows[i].get("PHI"), "9999.000");
        EXPECT_EQ(rows[i].get("DPSI"), "0.000");
        EXPECT_EQ(rows[i].get("DIST"), "0.000");
    }
    EXPECT_EQ(rows[10].get("DPHI"), "1.000");

    // Weights: one per examined match; the lists keep the chosen region.
    EXPECT_EQ(run.bestW[3], join(repeat(1, 6), repeat(0, 4)));
    EXPECT_EQ(run.bestW[10], repeat(1, 3));
    EXPECT_EQ(run.bestW[11], repeat(1, 10));
    EXPECT_EQ(run.bestPhi[11], helixPhi);
    EXPECT_EQ(run.bestDist[11].size(), 12u);
    EXPECT_EQ(run.bestW.count(9), 0u);
    EXPECT_EQ(run.bestW[8], repeat(1, 10));

    // No NaN anywhere in the file.
    EXPECT_EQ(readFile(run.sumName).find("nan"), std::string::npos);
}

TEST(Consensus, AnglesThatAreNotNumbers) {
    // Database angles that read as NaN fall in region 3; their mean and
    // spread are no numbers, which the table must not show.
    ConsensusRun c(3, "nan.tab");
    c.matches(2, repeat(NAN, 10), repeat(130, 10));
    c.run.abpProb[2] = kHelixSure;
    std::map<int, GDBRow> rows = c.vina();
    EXPECT_EQ(rows[2].get("CLASS"), "Warn");
    EXPECT_EQ(rows[2].get("COUNT"), "10");
    EXPECT_EQ(rows[2].get("PHI"), "9999.000");
    EXPECT_EQ(rows[2].get("DPHI"), "0.000");
    EXPECT_EQ(readFile(c.run.sumName).find("nan"), std::string::npos);
}

TEST(Consensus, EndsOfThePredictionRange) {
    // The range 2..5 inside the shift range 1..6: its ends are None with
    // COUNT 0 even with ten agreeing matches.
    ConsensusRun c(6, "ends.tab");
    ORVEN& run = c.run;
    run.predFirst = 2;
    run.predLast = 5;
    for (int i = 2; i <= 5; ++i) {
        c.matches(i, repeat(-60, 10), repeat(-40, 10));
        run.abpProb[i] = kHelixSure;
    }
    run.missingCount = {{1, 1}, {2, 0}, {3, 2}};
    std::map<int, GDBRow> rows = c.vina();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].get("CLASS"), "None");
    EXPECT_EQ(rows[2].get("COUNT"), "0");
    EXPECT_EQ(rows[2].get("PHI"), "9999.000");
    EXPECT_EQ(rows[2].get("CS_COUNT"), "15");  // 18 - 1 - 0 - 2
    EXPECT_EQ(rows[3].get("CLASS"), "Good");
    EXPECT_EQ(rows[5].get("CLASS"), "None");
    EXPECT_EQ(run.bestW[2], repeat(1, 10));  // the vote still gives its weights

    const std::string text = readFile(run.sumName);
    EXPECT_EQ(text.find(" Predictions Compared to PDB Input"), std::string::npos);
    EXPECT_NE(
        text.find("REMARK  NERT Version 1.00 Rev 2011.327.12.00 NERT_INFO\n\nDATA FIRST_RESID 1\n"),
        std::string::npos);
}

TEST(Consensus, ReferenceStructure) {
    // Residue 2: phi -90, psi 0 (region 1); residue 3: phi -90, psi 180
    // (region 3); residue 4: phi 180, psi 0 (region 3); trans peptide bonds.
    const std::string pdb =
        latticeBackbone("lattice.pdb", {180, 180, -90, 0, 180, -90, 180, 180, 180, 0, 180, -90});
    {
        PDB ref(pdb);
        EXPECT_FLOAT_EQ(ref.getPhi(1, 2), -90);
        EXPECT_NEAR(ref.getPsi(1, 2), 0, 1e-4);
        EXPECT_FLOAT_EQ(ref.getPhi(1, 3), -90);
        EXPECT_FLOAT_EQ(std::fabs(ref.getPsi(1, 3)), 180);
        EXPECT_FLOAT_EQ(std::fabs(ref.getPhi(1, 4)), 180);
        EXPECT_NEAR(ref.getPsi(1, 4), 0, 1e-4);
    }

    struct Case {
        const char* name;
        int resid;
        float phi, psi;  // the ten hybrid matches
        std::vector<float> probs;
        std::vector<float> onlyPhi, onlyPsi;  // the shift-only matches
        const char* cls;
        int count;
        const char* phiText;
    };
    const std::vector<float> none;
    const Case cases[] = {
        // Agrees (same region): stays Good.
        {"agree", 2, -60, -40, kHelixSure, none, none, "Good", 10, "-60.000"},
        // Same region as the structure even though far: stays Good.
        {"same region", 3, -60, 170, kHelixSure, none, none, "Good", 10, "-60.000"},
        // Helix predicted, strand-like structure, A the top class: Bad.
        {"bad", 3, -60, -40, kHelixSure, none, none, "Bad", 10, "-60.000"},
        // B the top class: predicted again from the shift-only matches,
        // which agree with the structure.
        {"again good", 3, -60, -40, kStrandSure, repeat(-90, 10), repeat(175, 10), "Good", 10,
         "-90.000"},
        // ... or which are far from it.
        {"again bad", 3, -60, -40, kStrandSure, repeat(60, 10), repeat(30, 10), "Bad", 10,
         "60.000"},
        // ... or too few, or none at all.
        {"again few", 3, -60, -40, kStrandSure, repeat(-90, 4), repeat(175, 4), "Warn", 4,
         "-90.000"},
        {"again none", 3, -60, -40, kStrandSure, none, none, "Warn", 0, "9999.000"},
        // phi 155 against 180: 25 degrees apart the short way, so not far,
        // although the regions (2 and 3) differ.
        {"wrapped", 4, 155, 0, kHelixSure, none, none, "Good", 10, "155.000"},
        // phi -155 against 180: -335 degrees apart as subtracted, 25 the
        // short way round, so not far either.
        {"wrapped below -180", 4, -155, 0, kHelixSure, none, none, "Good", 10, "-155.000"},
        // phi -110 against 180: 70 the short way, so the far test turns on
        // the sum of the two differences: 70 - 20 is near, 70 + 20 is far.
        {"wrapped, near by the sum", 4, -110, -20, kHelixSure, none, none, "Good", 10, "-110.000"},
        {"wrapped, far by the sum", 4, -110, 20, kHelixSure, none, none, "Bad", 10, "-110.000"},
        // No reference angles for residue 5 (its N+1 is absent): no check.
        {"no reference", 5, 60, 30, kHelixSure, none, none, "Good", 10, "60.000"},
    };
    for (const Case& k : cases) {
        ConsensusRun c(6, "ref.tab");
        ORVEN& run = c.run;
        run.refName = pdb;
        run.refTitle = "lattice";
        c.matches(k.resid, repeat(k.phi, 10), repeat(k.psi, 10));
        run.abpProb[k.resid] = k.probs;
        run.matchPhi[k.resid] = k.onlyPhi;
        run.matchPsi[k.resid] = k.onlyPsi;
        for (size_t n = 0; n < k.onlyPhi.size(); ++n) {
            run.matchScore[k.resid].push_back(50.0f + n);
            run.matchRow[k.resid][static_cast<int>(n + 1)] = 900 + static_cast<int>(n);
        }
        std::map<int, GDBRow> rows = c.vina();
        const GDBRow& row = rows[k.resid];
        EXPECT_EQ(row.get("CLASS"), k.cls) << k.name;
        EXPECT_EQ(nert::textToInt(row.get("COUNT")), k.count) << k.name;
        EXPECT_EQ(row.get("PHI"), k.phiText) << k.name;
        if (!k.onlyPhi.empty()) {
            // The residue now lists its shift-only matches.
            EXPECT_EQ(run.bestRow[k.resid], run.matchRow[k.resid]) << k.name;
            EXPECT_EQ(run.bestDist[k.resid], run.matchScore[k.resid]) << k.name;
            EXPECT_EQ(run.bestW[k.resid].size(), k.onlyPhi.size()) << k.name;
        }
        EXPECT_NE(readFile(run.sumName).find("REMARK  Predictions Compared to PDB Input lattice\n"),
                  std::string::npos);
    }
}

TEST(Consensus, MatchesEitherSideOfPhi180) {
    // Strand matches at phi 175 and -175 lie 10 degrees apart, not 350: their
    // spread is small and the residue is Good. Residue 2's mean is +180, so
    // the -175s pass -180 on the way; residue 3's is near -180, so the 175s
    // pass +180 (mean -180 + atan(0.2 tan 5) = -178.998; differences 4.0 and
    // -6.0).
    ConsensusRun c(4, "phi180.tab");
    ORVEN& run = c.run;
    std::vector<float> even, leanNegative;
    for (int n = 0; n < 10; ++n) even.push_back(n % 2 ? -175.0f : 175.0f);
    for (int n = 0; n < 10; ++n) leanNegative.push_back(n < 6 ? -175.0f : 175.0f);
    c.matches(2, even, repeat(150, 10));
    c.matches(3, leanNegative, repeat(150, 10));
    for (int i = 2; i <= 3; ++i) run.abpProb[i] = kStrandSure;

    std::map<int, GDBRow> rows = c.vina();
    struct Expect {
        int resid;
        const char* cls;
        const char* phi;
        const char* dphi;
    };
    const Expect expected[] = {
        {2, "Good", "180.000", "5.270"},
        {3, "Good", "-178.998", "5.164"},
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(rows[e.resid].get("CLASS"), e.cls) << e.resid;
        EXPECT_EQ(rows[e.resid].get("PHI"), e.phi) << e.resid;
        EXPECT_EQ(rows[e.resid].get("DPHI"), e.dphi) << e.resid;
        EXPECT_EQ(rows[e.resid].get("COUNT"), "10") << e.resid;
    }
}

TEST(Consensus, UnreadableReferenceEndsTheRun) {
    ConsensusRun c(4, "noref.tab");
    c.run.refName = (tempDir() / "absent.pdb").string();
    EXPECT_EXIT(c.run.vina(), testing::ExitedWithCode(1),
                "Can't open file .*absent.pdb for reading");
}

namespace {

// Five database rows for a query of alanines with all secondary shifts 0:
// only CA of the centre residue differs from 0, so the shift distance is
// CA_R2 squared (weight 1), or the missing charge 2 for 9999.
const char* const kHybridDB =
    "VARS SOURCE RESID_R1 RESNAME_R1 RESID_R2 RESNAME_R2 RESID_R3 RESNAME_R3 ABP_R1 ABP_R2 ABP_R3 "
    "PHI PSI CA_R2\n"
    "FORMAT %s %s %s %s %s %s %s %s %s %s %s %s %s\n"
    "S1 1 A 2 A 3 A A B P -60 -40 1\n"       // 1 (+4 with the penalties)
    "S2 4 A 5 A 6 A X X X -120 130 2\n"      // 4
    "S3 7 A 8 A 9 A B A A -61 -41 1\n"       // 1: equal to row 1 without penalties
    "S4 10 A 11 A 12 A A B P 60 30 3\n"      // 9 (+4): above the threshold 8
    "S5 13 A 14 A 15 A X X X -90 0 9999\n";  // 2, one shift fewer in its count

}  // namespace

TEST(HybridSearch, DistancePenaltyTiesAndLines) {
    std::string db = writeFile("hybrid_db.tab", kHybridDB);
    struct Result {
        std::map<int, std::map<int, int>> bestRow;
        ResidueMatrix bestDist, bestPhi, bestPsi;
        ORVEN::CountMap counts;
    };
    auto search = [&](bool penalties, int count, std::string& console) {
        ORVEN run;
        prepareRun(run, alanineInput("hybrid_in.tab", 5),
                   {{"db", db}, {"thresh", "8"}, {"verb", "verb"}});
        run.maxMatches = count;
        if (penalties) {
            run.abpPenalty[2][1] = 5;   // class A of residue 2, at 0.2
            run.abpPenalty[3][2] = 1;   // class B of residue 3
            run.abpPenalty[4][3] = 10;  // class P of residue 4, at 0.2
        }
        // Shift-only matches of residue 3: rows 1 and 4.
        run.matchRow[3] = {{1, 4}, {2, 1}};
        ORVEN::CountMap counts;
        run.reportClipping = true;
        testing::internal::CaptureStdout();
        run.runTripletSearch(counts);
        console = testing::internal::GetCapturedStdout();
        return Result{run.bestRow, run.bestDist, run.bestPhi, run.bestPsi, counts};
    };

    std::string console;
    Result run = search(false, 10, console);
    // Residues 1 and 5 end the sequence; 2, 3, 4 are searched alike.
    EXPECT_EQ(run.bestRow.size(), 3u);
    EXPECT_EQ(run.bestRow[3], (std::map<int, int>{{1, 3}, {2, 5}, {3, 2}}));
    EXPECT_EQ(run.bestDist[3], (std::vector<float>{1, 2, 4}));
    EXPECT_EQ(run.bestPhi[3], (std::vector<float>{-61, -90, -120}));
    EXPECT_EQ(run.bestPsi[3], (std::vector<float>{-41, 0, 130}));
    // Counts of the kept rows, and of row 1, a shift-only match below the
    // threshold that a tie left out; none for row 4, above it.
    EXPECT_EQ(run.counts[3], (std::map<int, int>{{1, 18}, {2, 18}, {3, 18}, {5, 17}}));
    EXPECT_EQ(run.counts[2], (std::map<int, int>{{2, 18}, {3, 18}, {5, 17}}));
    const std::string block =
        "    1  -61.000  -41.000     1.000  A7   A8   A9   S3\n"
        "    2  -90.000    0.000     2.000  A13  A14  A15  S5\n"
        "    3 -120.000  130.000     4.000  A4   A5   A6   S2\n";
    EXPECT_EQ(console, " Triplet A A A 1-3 of 1 to 5\n" + block + " Triplet A A A 2-4 of 1 to 5\n" +
                           block + " Triplet A A A 3-5 of 1 to 5\n" + block);

    // With penalties row 1 of residue 3 pays 1 + 0.2 x 5 + 0.2 x 10 = 4 more.
    Result hybrid = search(true, 10, console);
    EXPECT_EQ(hybrid.bestRow[3], (std::map<int, int>{{1, 3}, {2, 5}, {3, 2}, {4, 1}}));
    EXPECT_EQ(hybrid.bestDist[3], (std::vector<float>{1, 2, 4, 5}));
    // Residue 2 reads the penalties one residue on: row 3 (centre class A)
    // pays 5, row 1 nothing, so both stay.
    EXPECT_EQ(hybrid.bestRow[2], (std::map<int, int>{{1, 1}, {2, 5}, {3, 2}, {4, 3}}));
    EXPECT_EQ(hybrid.bestDist[2], (std::vector<float>{1, 2, 4, 6}));

    Result two = search(false, 2, console);
    EXPECT_EQ(two.bestRow[3], (std::map<int, int>{{1, 3}, {2, 5}}));
    EXPECT_EQ(two.counts[3], (std::map<int, int>{{1, 18}, {3, 18}, {5, 17}}));
}

TEST(HybridSearch, FailedTripletPrintsItsLineOnly) {
    std::string db = writeFile("hybrid_db2.tab", kHybridDB);
    ORVEN run;
    prepareRun(run, alanineInput("fail_in.tab", 5), {{"db", db}, {"verb", "verb"}});
    run.missingCount[2] = run.missingCount[3] = 6;  // two short residues in every triplet near 3
    ORVEN::CountMap counts;
    testing::internal::CaptureStdout();
    run.runTripletSearch(counts);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find(" Triplet A A A 1-3 of 1 to 5\n Triplet A A A 2-4 of 1 to 5\n"), 0u);
    EXPECT_TRUE(run.bestRow.count(4));
    EXPECT_FALSE(run.bestRow.count(2));
    EXPECT_FALSE(run.bestRow.count(3));

    run.quiet = true;
    testing::internal::CaptureStdout();
    run.runTripletSearch(counts);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

namespace {

std::string randomDatabase(int rows, unsigned seed) {
    std::mt19937 rng(seed);
    auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const char* codes = "ALEVGKSTP";
    const char* abp = "ABPX";
    std::string text =
        "VARS SOURCE RESID_R1 RESNAME_R1 RESID_R2 RESNAME_R2 RESID_R3 RESNAME_R3 "
        "ABP_R1 ABP_R2 ABP_R3 PHI PSI";
    const char* atoms[] = {"N", "HA", "C", "CA", "CB", "HN"};
    for (int p = 1; p <= 3; ++p)
        for (const char* a : atoms) text += std::string(" ") + a + "_R" + std::to_string(p);
    text += "\nFORMAT";
    for (int i = 0; i < 30; ++i) text += " %s";
    text += "\n";
    for (int r = 0; r < rows; ++r) {
        std::string row = "S" + std::to_string(uniform(0, 5));
        for (int p = 0; p < 3; ++p) row += " " + std::to_string(r + p) + " " + codes[uniform(0, 8)];
        for (int p = 0; p < 3; ++p) row += std::string(" ") + abp[uniform(0, 3)];
        row += " " + std::to_string(uniform(-180, 180)) + " " + std::to_string(uniform(-180, 180));
        for (int i = 0; i < 18; ++i)
            row += uniform(0, 20) == 0 ? std::string(" 9999")
                                       : nert::format(" %.2f", uniform(-300, 300) / 100.0);
        text += row + "\n";
    }
    return text;
}

}  // namespace

TEST(HybridSearch, SameResultsOnOneThreadAndMany) {
    std::string db = writeFile("hybrid_random.tab", randomDatabase(2000, 5));
    std::string input = alanineInput("threads_in.tab", 20);
    auto searched = [&](int threads) {
        nert::setThreads(threads);
        ORVEN run;
        prepareRun(run, input, {{"db", db}, {"thresh", "60"}, {"verb", "verb"}, {"count", "12"}});
        for (int r = 1; r <= 20; ++r)
            run.abpPenalty[r] = {{1, 0.5f * r}, {2, 3.0f}, {3, 10.0f - 0.4f * r}};
        // Secondary shifts that differ from residue to residue (some clipped).
        int k = 0;
        for (auto& entry : run.shiftTable.entries)
            entry.second["SHIFT"] = nert::format("%.2f", ((k++ * 37) % 400 - 200) / 50.0);
        run.indexShiftTable();
        ORVEN::CountMap counts;
        run.reportClipping = true;
        testing::internal::CaptureStdout();
        run.runTripletSearch(counts);
        std::string console = testing::internal::GetCapturedStdout();
        nert::setThreads(0);
        return std::make_tuple(run.bestRow, run.bestDist, run.bestPhi, counts, console);
    };
    auto one = searched(1);
    auto many = searched(8);
    EXPECT_EQ(one, many);
    EXPECT_EQ(std::get<0>(one).size(), 18u);
    EXPECT_EQ(std::get<0>(one).at(10).size(), 12u);
}

TEST(MatchTable, RowsWeightsAndCounts) {
    std::string db = writeFile("match_db.tab", kHybridDB);
    ORVEN run;
    prepareRun(run, alanineInput("match_in.tab", 5),
               {{"db", db},
                {"thresh", "8"},
                {"nertAll", "nertAll"},
                {"sum", (tempDir() / "match.tab").string()},
                {"count", "2"}});
    GDB matchTable;
    ORVEN::CountMap counts;
    testing::internal::CaptureStdout();
    run.matchTableColumns(matchTable);
    run.reportClipping = true;
    run.runTripletSearch(counts);
    run.matchTableHeader(matchTable);
    // Probabilities for residue 3 only: 2 and 4 stay None yet list their matches.
    run.abpProb[3] = kHelixSure;
    run.vina();
    run.matchTableRows(matchTable, counts);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(matchTable.getEntryCount(), 6);
    matchTable.saveGDB(run.allName);

    GDB saved(run.allName);
    ASSERT_EQ(saved.getEntryCount(), 6);
    const GDBRow& first = saved.entries.at(1);
    const GDBRow& fourth = saved.entries.at(4);
    EXPECT_EQ(first.get("INDEX"), "1");
    EXPECT_EQ(first.get("RESID"), "2");
    EXPECT_EQ(first.get("RESNAMES"), "AAA");
    EXPECT_EQ(first.get("PHI"), "-61.000");
    EXPECT_EQ(first.get("DIST"), "1.000");
    EXPECT_EQ(first.get("RESID_R2"), "8");
    EXPECT_EQ(first.get("CS_COUNT"), "18");
    EXPECT_EQ(first.get("SOURCE"), "S3");
    EXPECT_EQ(fourth.get("INDEX"), "4");
    EXPECT_EQ(fourth.get("RESID"), "3");
    EXPECT_EQ(fourth.get("SOURCE"), "S5");
    EXPECT_EQ(fourth.get("CS_COUNT"), "17");
    EXPECT_EQ(fourth.get("HN_R2"), "0.000");
    // Rank 1 (-61, -41) is a helix, rank 2 (-90, 0) too: both weigh 1.
    EXPECT_EQ(fourth.get("W"), "1.000");

    const std::string text = readFile(run.allName);
    EXPECT_NE(text.find("VARS   INDEX RESID RESNAMES PHI PSI DIST W RESID_R1 "), std::string::npos);
    EXPECT_NE(text.find("REMARK  Database Triplet Matches for "), std::string::npos);
    // The torsion-angle table replaced the file at the summary path.
    EXPECT_NE(readFile(run.sumName)
                  .find("VARS   RESID RESNAME PHI PSI DPHI DPSI DIST S2 COUNT CS_COUNT CLASS"),
              std::string::npos);
}

TEST(MatchTable, MoreMatchesThanWeights) {
    // Twelve kept matches but ten weights: the rows past the examined ones weigh 0.
    std::string db = writeFile("many_db.tab", randomDatabase(300, 9));
    ORVEN run;
    prepareRun(run, alanineInput("many_in.tab", 5),
               {{"db", db}, {"thresh", "500"}, {"count", "12"}});
    GDB matchTable;
    ORVEN::CountMap counts;
    testing::internal::CaptureStdout();
    run.matchTableColumns(matchTable);
    run.runTripletSearch(counts);
    run.vina();
    run.matchTableRows(matchTable, counts);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(run.bestRow[3].size(), 12u);
    ASSERT_EQ(run.bestW[3].size(), 10u);
    std::vector<std::string> weights;
    for (const auto& entry : matchTable.entries)
        if (entry.second.get("RESID") == "3") weights.push_back(entry.second.get("W"));
    ASSERT_EQ(weights.size(), 12u);
    EXPECT_EQ(weights[10], "0");
    EXPECT_EQ(weights[11], "0");
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(weights[i], ORVEN::ftoa(run.bestW[3][i], 'g', 6));
}

TEST(MatchTable, ReclassifiedResidueListsItsShiftOnlyMatches) {
    // Ten helix rows at distances 0.01 k^2, row 11 at 4 (below the threshold
    // but not kept), row 12 at 9 (above it).
    std::string text =
        "VARS SOURCE RESID_R1 RESNAME_R1 RESID_R2 RESNAME_R2 RESID_R3 RESNAME_R3 PHI PSI CA_R2\n"
        "FORMAT %s %s %s %s %s %s %s %s %s %s\n";
    for (int k = 1; k <= 10; ++k)
        text += nert::format("H%d 1 A 2 A 3 A -60 -40 %.1f\n", k, 0.1 * k);
    text += "S11 1 A 2 A 3 A -100 170 2\nS12 1 A 2 A 3 A -95 175 3\n";
    std::string db = writeFile("reclass_db.tab", text);
    // Residue 3 of the structure: phi -90, psi 180, a strand.
    std::string pdb =
        latticeBackbone("reclass.pdb", {180, 180, -90, 0, 180, -90, 180, 180, 180, 0});
    ORVEN run;
    prepareRun(
        run, alanineInput("reclass_in.tab", 5),
        {{"db", db}, {"thresh", "8"}, {"ref", pdb}, {"sum", (tempDir() / "reclass.tab").string()}});
    run.abpProb[3] = kStrandSure;  // Good, but B is the top class: no plain Bad
    run.matchPhi[3] = {-100, -95};
    run.matchPsi[3] = {170, 175};
    run.matchScore[3] = {1.5f, 2.5f};
    run.matchRow[3] = {{1, 11}, {2, 12}};

    GDB matchTable;
    ORVEN::CountMap counts;
    testing::internal::CaptureStdout();
    run.matchTableColumns(matchTable);
    run.runTripletSearch(counts);
    ASSERT_EQ(run.bestRow[3].size(), 10u);
    run.vina();
    run.matchTableRows(matchTable, counts);
    testing::internal::GetCapturedStdout();

    std::vector<const GDBRow*> rows;
    for (const auto& entry : matchTable.entries)
        if (entry.second.get("RESID") == "3") rows.push_back(&entry.second);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->get("SOURCE"), "S11");
    EXPECT_EQ(rows[0]->get("DIST"), "1.5");
    EXPECT_EQ(rows[0]->get("CS_COUNT"), "18");  // the hybrid search's count for row 11
    EXPECT_EQ(rows[0]->get("W"), "1");
    EXPECT_EQ(rows[1]->get("SOURCE"), "S12");
    EXPECT_EQ(rows[1]->get("CS_COUNT"), "0");  // row 12 lay above the hybrid threshold
    // INDEX runs on over the residues: ten rows of residue 2 come first.
    EXPECT_EQ(rows[0]->get("INDEX"), "11");
}
