// The synthetic table directory: every file loads as a table of the layout the
// program reads, writes back byte for byte, and is the same on every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "TestSupport.h"
#include "base/Text.h"
#include "tables/GDB.h"
#include "tools/TableGenerator.h"

namespace {

namespace fs = std::filesystem;
using namespace nert::tablegen;
using testing_support::readFile;
using testing_support::tempDir;

// The twenty residue codes that every residue table and the triplet database must cover. Tests add
// "chX" for the extra rows c, h and X.
const std::string kCodes = "ACDEFGHIKLMNPQRSTVWY";
// The six atom columns, in the order the residue tables list them.
const char* const kAtoms[6] = {"N", "HA", "C", "CA", "CB", "HN"};

std::string generate(const std::string& name, int triplets, std::uint64_t seed) {
    // Builds the directory under the test temporary directory. The test fails if the writer
    // returns false or leaves an error text, but the path is returned either way.
    const std::string dir = (tempDir() / name).string();
    std::string error;
    EXPECT_TRUE(writeTableDirectory(dir, triplets, seed, error)) << error;
    EXPECT_EQ(error, "");
    return dir;
}

// Generated once for the tests that only read it.
const std::string& smallDir() {
    // A static local, so the 300-triplet directory is written on first use only and shared by all
    // the tests that only read it.
    static const std::string dir = generate("gen-small", 300, kDefaultSeed);
    return dir;
}

std::vector<std::string> allFileNames() {
    // Every expected file name: the reference tables, plus one table per weight suffix for each
    // network shape, such as shape stem ss with suffix .level1.WL1.tab.
    std::vector<std::string> names = referenceFileNames();
    for (const NetworkShape& shape : networkShapes())
        for (const std::string& suffix : weightSuffixes()) names.push_back(shape.stem + suffix);
    return names;
}

// Loads a file and checks that saving it would give back the same bytes: the
// header, the formats and every field are in the table format.
GDB loadRoundTrip(const std::string& path) {
    GDB table(path);
    EXPECT_EQ(table.toText(), readFile(path)) << path;
    return table;
}

float value(const GDBRow& row, const std::string& column) {
    // Fails the test when the column is absent, then parses the field text as a float.
    EXPECT_TRUE(row.has(column)) << column;
    return nert::textToFloat(row.get(column));
}

TEST(TableGenerator, WritesEveryFileTheProgramReads) {
    // The directory must hold exactly the expected files, no extra and none missing. That is ten
    // reference tables plus six weight tables for each of the 17 shapes, 112 in all.
    std::set<std::string> written;
    for (const auto& entry : fs::directory_iterator(smallDir()))
        written.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (const std::string& name : allFileNames()) expected.insert(name);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(expected.size(), 10u + 17u * 6u);
}

TEST(TableGenerator, WeightTablesFitTheNetworkSizes) {
    ASSERT_EQ(networkShapes().size(), 17u);
    for (const NetworkShape& shape : networkShapes()) {
        for (int t = 0; t < 6; ++t) {
            const std::string name = shape.stem + weightSuffixes()[static_cast<size_t>(t)];
            SCOPED_TRACE(name);
            int rows = 0, columns = 0;
            // Gives the row and column counts of weight table t for this shape. The file must have
            // three entries per row, and columns named 1 to columns followed by the bias column b.
            weightTableSize(shape, t, rows, columns);
            GDB table = loadRoundTrip((fs::path(smallDir()) / name).string());
            ASSERT_EQ(table.getEntryCount(), 3 * rows);
            ASSERT_EQ(table.varCount, columns + 1);
            for (int c = 0; c < columns; ++c) ASSERT_EQ(table.varNames[c], std::to_string(c + 1));
            ASSERT_EQ(table.varNames[columns], "b");
            for (const auto& entry : table.entries) ASSERT_EQ(entry.second.size(), columns + 1u);
        }
        // The classes of the level-1 output layer start from different values,
        // so the networks do not give every class the same probability.
        GDB output((fs::path(smallDir()) / (shape.stem + ".level1.WL2.tab")).string());
        // Entries 1 to level1Output are read, one per output class. The set of their b texts has
        // full size only when no two are equal.
        std::set<std::string> biases;
        for (int u = 1; u <= shape.level1Output; ++u) biases.insert(output.entries[u].get("b"));
        EXPECT_EQ(biases.size(), static_cast<size_t>(shape.level1Output)) << shape.stem;
    }
}

TEST(TableGenerator, ResidueTablesCoverEveryCodeAndColumn) {
    const fs::path dir(smallDir());
    // Each residue table, with the columns every one of its rows must have.
    const struct {
        const char* file;
        std::vector<std::string> columns;
    } tables[] = {
        {"randcoil.tab", {"N", "HA", "C", "CA", "CB", "HN"}},
        {"rcadj.tab", {"N", "HA", "C", "CA", "CB", "HN"}},
        {"rcprev.tab", {"N", "HA", "C", "CA", "CB", "HN"}},
        {"rcnext.tab", {"N", "HA", "C", "CA", "CB", "HN"}},
        {"isoadj.tab", {"CA", "CB"}},
        {"sslimit.tab",
         {"N_MIN", "N_MAX", "HA_MIN", "HA_MAX", "C_MIN", "C_MAX", "CA_MIN", "CA_MAX", "CB_MIN",
          "CB_MAX", "HN_MIN", "HN_MAX"}},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.file);
        GDB table = loadRoundTrip((dir / t.file).string());
        // Every code needs a row found by RESNAME, including c, h and X.
        for (char code : kCodes + "chX") {
            GDBRow row = table.getEntry("RESNAME", std::string(1, code), 1);
            ASSERT_FALSE(row.empty()) << code;
            for (const std::string& column : t.columns) ASSERT_TRUE(row.has(column)) << column;
        }
    }

    GDB rc((dir / "randcoil.tab").string());
    EXPECT_GT(value(rc.getEntry("RESNAME", "G", 1), "CB"), 999.0f);  // glycine has no CB
    EXPECT_GT(value(rc.getEntry("RESNAME", "P", 1), "HN"), 999.0f);  // proline has no HN
    // Alanine CA is fixed at 52.5.
    EXPECT_FLOAT_EQ(value(rc.getEntry("RESNAME", "A", 1), "CA"), 52.5f);
    // X has real values for all six atoms, not the over-999 marker used for absent atoms.
    for (const char* atom : kAtoms) EXPECT_LT(value(rc.getEntry("RESNAME", "X", 1), atom), 999.0f);

    GDB limits((dir / "sslimit.tab").string());
    // Each shift limit pair brackets zero: the minimum is below it and the maximum above it.
    for (char code : kCodes + "chX")
        for (const char* atom : kAtoms) {
            GDBRow row = limits.getEntry("RESNAME", std::string(1, code), 1);
            EXPECT_LT(value(row, std::string(atom) + "_MIN"), 0.0f) << code << atom;
            EXPECT_GT(value(row, std::string(atom) + "_MAX"), 0.0f) << code << atom;
        }
}

// Deuterium lowers CA and CB more the more deuterons their carbons carry.
// Every code has its row, the unknown residue X included.
TEST(TableGenerator, IsotopeCorrectionsOfEveryCode) {
    // The isotope table is checked byte for byte. It has two REMARK lines, two blank lines, VARS
    // and FORMAT, a blank line, then one row per code in kCodes order followed by c, h and X.
    // Glycine CB is 0.000.
    EXPECT_EQ(readFile((fs::path(smallDir()) / "isoadj.tab").string()),
              "REMARK Synthetic table written by nert-tables: shaped like real data, not "
              "measured or trained.\n"
              "REMARK Deuterium isotope corrections of CA and CB (ppm).\n"
              "\n\n"
              "VARS   RESNAME CA CB \n"
              "FORMAT %1s %8.3f %8.3f\n"
              "\n"
              "A   -0.680   -1.000\n"
              "C   -0.550   -0.710\n"
              "D   -0.550   -0.710\n"
              "E   -0.690   -1.110\n"
              "F   -0.550   -0.710\n"
              "G   -0.690    0.000\n"
              "H   -0.550   -0.710\n"
              "I   -0.770   -1.280\n"
              "K   -0.690   -1.110\n"
              "L   -0.620   -1.260\n"
              "M   -0.690   -1.110\n"
              "N   -0.550   -0.710\n"
              "P   -0.690   -1.110\n"
              "Q   -0.690   -1.110\n"
              "R   -0.690   -1.110\n"
              "S   -0.550   -0.710\n"
              "T   -0.550   -0.700\n"
              "V   -0.840   -1.260\n"
              "W   -0.550   -0.710\n"
              "Y   -0.550   -0.710\n"
              "c   -0.550   -0.710\n"
              "h   -0.550   -0.710\n"
              "X   -0.630   -0.950\n");
}

TEST(TableGenerator, HomologyWeightAndSubstitutionTables) {
    const fs::path dir(smallDir());
    GDB homology = loadRoundTrip((dir / "homology.tab").string());
    // The 20 by 20 homology block must be symmetric, zero on the diagonal and positive everywhere
    // else.
    for (char a : kCodes) {
        GDBRow row = homology.getEntry("RESNAME", std::string(1, a), 1);
        for (char b : kCodes) {
            const float h = value(row, std::string(1, b));
            if (a == b) {
                EXPECT_EQ(h, 0.0f) << a;
            } else {
                EXPECT_GT(h, 0.0f) << a << b;
            }
            EXPECT_FLOAT_EQ(
                h, value(homology.getEntry("RESNAME", std::string(1, b), 1), std::string(1, a)));
        }
    }
    // Disulfide cysteine and 'h' histidine compare like their residues.
    EXPECT_EQ(homology.getEntry("RESNAME", "c", 1).get("W"),
              homology.getEntry("RESNAME", "C", 1).get("W"));

    GDB weight = loadRoundTrip((dir / "weight.tab").string());
    // Each of the rows R1, R2, R3 and AVG must have positive values in the six atom columns and in
    // W.
    for (const char* name : {"R1", "R2", "R3", "AVG"}) {
        GDBRow row = weight.getEntry("RESNAME", name, 1);
        for (const char* column : {"N", "HA", "C", "CA", "CB", "HN", "W"})
            EXPECT_GT(value(row, column), 0.0f) << name << column;
    }

    GDB blosum = loadRoundTrip((dir / "BLOSUM62.tab").string());
    // BLOSUM62 needs rows for the 20 codes and X. Each value must equal its mirrored entry,
    // compared as text, including the X row against each code's X column.
    for (char a : kCodes + "X") {
        GDBRow row = blosum.getEntry("RESNAME", std::string(1, a), 1);
        ASSERT_FALSE(row.empty()) << a;
        for (char b : kCodes) {
            EXPECT_EQ(row.get(std::string(1, b)),
                      blosum.getEntry("RESNAME", std::string(1, b), 1).get(std::string(1, a)));
        }
    }
    EXPECT_EQ(nert::textToInt(blosum.getEntry("RESNAME", "W", 1).get("W")), 11);
    EXPECT_EQ(nert::textToInt(blosum.getEntry("RESNAME", "I", 1).get("V")), 3);
    EXPECT_EQ(nert::textToInt(blosum.getEntry("RESNAME", "W", 1).get("P")), -4);
}

TEST(TableGenerator, TripletDatabaseRowsAreConsistent) {
    GDB db = loadRoundTrip((fs::path(smallDir()) / "orven.tab").string());
    // The database has exactly one row per requested triplet.
    ASSERT_EQ(db.getEntryCount(), 300);
    int helixLike = 0, strandLike = 0, positive = 0;
    for (const auto& entry : db.entries) {
        const GDBRow& row = entry.second;
        SCOPED_TRACE(entry.first);
        ASSERT_FALSE(row.get("SOURCE").empty());
        // The three residues of a row are consecutive, numbered r1, r1 + 1 and r1 + 2.
        const int r1 = nert::textToInt(row.get("RESID_R1"));
        EXPECT_EQ(nert::textToInt(row.get("RESID_R2")), r1 + 1);
        EXPECT_EQ(nert::textToInt(row.get("RESID_R3")), r1 + 2);
        for (int p = 1; p <= 3; ++p) {
            const std::string suffix = "_R" + std::to_string(p);
            const std::string name = row.get("RESNAME" + suffix);
            ASSERT_EQ(name.size(), 1u);
            EXPECT_NE(kCodes.find(name), std::string::npos) << name;
            const std::string abp = row.get("ABP" + suffix);
            EXPECT_TRUE(abp == "A" || abp == "B" || abp == "P") << abp;
            for (const char* atom : kAtoms) ASSERT_TRUE(row.has(atom + suffix));
            // Glycine has no CB and proline no HN, so those fields carry the over-999 marker.
            if (name == "G") {
                EXPECT_GT(value(row, "CB" + suffix), 999.0f);
            }
            if (name == "P") {
                EXPECT_GT(value(row, "HN" + suffix), 999.0f);
            }
        }
        // The centre residue's region follows its angles, by the table legend.
        const float phi = value(row, "PHI"), psi = value(row, "PSI");
        const char* expected = (phi > -160 && phi < 0 && psi > -70 && psi < 60)  ? "A"
                               : (phi > 0 && phi < 160 && psi > -60 && psi < 95) ? "P"
                                                                                 : "B";
        EXPECT_EQ(row.get("ABP_R2"), expected) << phi << " " << psi;
        // Secondary shifts follow the region: helix CA up, strand CA down.
        const float ca = value(row, "CA_R2");
        // Counted rather than checked row by row: the test needs more than 30 core-helix rows with
        // CA over 1, more than 30 strand rows with CA below 0, and more than 3 rows with region P.
        if (ca < 999 && phi > -80 && phi < -45 && psi > -60 && psi < -25) helixLike += ca > 1.0f;
        if (ca < 999 && phi < -100 && psi > 100) strandLike += ca < 0.0f;
        positive += row.get("ABP_R2") == "P";
    }
    EXPECT_GT(helixLike, 30);
    EXPECT_GT(strandLike, 30);
    EXPECT_GT(positive, 3);
}

TEST(TableGenerator, SameArgumentsGiveTheSameBytes) {
    // The same count and seed twice, a different seed, and a shorter run with the same seed.
    const std::string a = generate("gen-a", 600, 7);
    const std::string b = generate("gen-b", 600, 7);
    const std::string other = generate("gen-other", 600, 8);
    const std::string shorter = generate("gen-short", 300, 7);
    for (const std::string& name : allFileNames()) {
        SCOPED_TRACE(name);
        const std::string text = readFile((fs::path(a) / name).string());
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text, readFile((fs::path(b) / name).string()));
        if (name == "orven.tab") {
            // The smaller database is the start of the larger one.
            const std::string head = readFile((fs::path(shorter) / name).string());
            EXPECT_EQ(text.compare(0, head.size(), head), 0);
        } else {
            // Only the database depends on the number of triplets.
            EXPECT_EQ(text, readFile((fs::path(shorter) / name).string()));
        }
    }
    // A different seed must change both the database and the weights.
    EXPECT_NE(readFile((fs::path(a) / "orven.tab").string()),
              readFile((fs::path(other) / "orven.tab").string()));
    EXPECT_NE(readFile((fs::path(a) / "ss.level1.WL1.tab").string()),
              readFile((fs::path(other) / "ss.level1.WL1.tab").string()));
}

TEST(TableGenerator, RejectsBadArgumentsAndUnwritableDirectories) {
    std::string error;
    const std::string dir = (tempDir() / "gen-bad").string();
    // Zero triplets is rejected with an error naming the allowed range.
    EXPECT_FALSE(writeTableDirectory(dir, 0, 1, error));
    EXPECT_NE(error.find("from 1 to 23999"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(writeTableDirectory(dir, kMaxTriplets + 1, 1, error));
    EXPECT_FALSE(error.empty());
    // Rejected arguments must leave no directory behind.
    EXPECT_FALSE(fs::exists(dir));

    // A directory path that runs through a regular file cannot be created.
    const std::string file = testing_support::writeFile("gen-plain-file", "x");
    error.clear();
    // The error text must say that the directory cannot be created.
    EXPECT_FALSE(writeTableDirectory(file + "/tables", 10, 1, error));
    EXPECT_NE(error.find("cannot create directory"), std::string::npos) << error;
}

}  // namespace
