// Structure files: reading, disulfides, geometry, backbone and side-chain
// torsions, hydrogen bonds and ring currents.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "TestSupport.h"
#include "base/Text.h"
#include "structure/PDB.h"

using testing_support::dataPath;
using testing_support::writeFile;

namespace {

constexpr double kPi = 3.14159265358979323846;

// One ATOM record in the fixed columns of the format (66 characters).
std::string atomLine(int serial, const std::string& name, const std::string& resName, int resID,
                     double x, double y, double z, double bFactor = 0) {
    // Names shorter than four characters get a leading space, so "CA" fills the four-character
    // name field as " CA " and starts one column in, while a four-character name such as "HD21"
    // fills the whole field.
    const std::string nameField = name.size() < 4 ? " " + name : name;
    // The 0-based offsets of the result are: serial 6–10, name 12–15, residue name 17–19, chain
    // 'A' at 21, residue number 22–25, insertion column 26, x, y and z at 30, 38 and 46 (eight
    // wide each), occupancy 54–59 and temperature factor 60–65. The tests below patch exactly
    // these offsets.
    return nert::format("ATOM  %5d %-4s %-3s A%4d    %8.3f%8.3f%8.3f%6.2f%6.2f", serial,
                        nameField.c_str(), resName.c_str(), resID, x, y, z, 1.0, bFactor);
}

// A structure built in memory with exact float coordinates, stored the way
// the reader stores atoms of model 1.
struct Structure {
    PDB pdb;
    // Counts the atoms added, so each atom of one Structure gets a distinct atom number starting
    // at 1.
    int serial = 0;
    // Fills the same four indexes the tests read back from a parsed file: atoms by model and atom
    // number, atoms by model, residue and name, and the three- and one-letter residue names. A
    // second atom of the same name in one residue replaces the first in residueAtoms. The caller
    // gets a copy.
    CORdata add(int resID, const std::string& resName, const std::string& name, float x, float y,
                float z) {
        CORdata atom;
        atom.atomNum = ++serial;
        atom.resID = resID;
        atom.atomName = name;
        atom.resName = resName;
        // x and coor[0] carry the same value, so code reading either form sees one coordinate.
        atom.x = atom.coor[0] = x;
        atom.y = atom.coor[1] = y;
        atom.z = atom.coor[2] = z;
        pdb.atomsByModel[1][atom.atomNum] = atom;
        pdb.residueAtoms[1][resID][name] = atom;
        pdb.resName3[resID] = resName;
        pdb.resName1[resID] = PDB::getOneAAName(resName);
        return atom;
    }
};

// A free atom that belongs to no structure. The default name is non-empty because an empty
// atomName marks a missing atom, which makes getDihedralAngle return 9999.
CORdata at(float x, float y, float z, const std::string& name = "X") {
    CORdata atom;
    atom.atomName = name;
    atom.x = atom.coor[0] = x;
    atom.y = atom.coor[1] = y;
    atom.z = atom.coor[2] = z;
    return atom;
}

}  // namespace

// ---------------------------------------------------------------- reading

TEST(StructureReading, ReadsTheFixedColumnsOfAnAtomLine) {
    PDB pdb;
    CORdata atom;
    // The residue number is negative and every coordinate is exactly representable as a float, so
    // exact equality checks hold after parsing.
    ASSERT_TRUE(
        pdb.loadPDB_Entry(atomLine(1234, "CA", "HIS", -12, 1.5, -22.25, 333.125, 17.5), atom));
    EXPECT_EQ(atom.atomNum, 1234);
    EXPECT_EQ(atom.resID, -12);
    EXPECT_EQ(atom.atomName, "CA");
    EXPECT_EQ(atom.resName, "HIS");
    EXPECT_EQ(atom.chain, "A");
    EXPECT_EQ(atom.x, 1.5f);
    EXPECT_EQ(atom.y, -22.25f);
    EXPECT_EQ(atom.z, 333.125f);
    EXPECT_EQ(atom.bFactor, 17.5f);
    EXPECT_EQ(atom.coor[0], 1.5f);
    EXPECT_EQ(atom.coor[1], -22.25f);
    EXPECT_EQ(atom.coor[2], 333.125f);

    // A four-character residue column keeps its first three characters.
    std::string line = atomLine(1, "N", "HIS", 5, 0, 0, 0);
    // Offset 20 is the column right after the three-letter residue name. Filling it turns the
    // residue column into four characters, and the reader still keeps only the first three.
    line[20] = '+';
    ASSERT_TRUE(pdb.loadPDB_Entry(line, atom));
    EXPECT_EQ(atom.resName, "HIS");
}

TEST(StructureReading, NormalisesAtomNames) {
    // A bare "H" becomes "HN", and a leading digit 1–3 moves to the end ("2HD1" to "HD12"). A
    // leading 0 or 4 is left in place, and names already in this form pass unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"H", "HN"},    {"1HB", "HB1"}, {"2HD1", "HD12"}, {"3HG2", "HG23"}, {"HD21", "HD21"},
        {"0H1", "0H1"}, {"4HB", "4HB"}, {"HN", "HN"},     {"H1", "H1"},
    };
    PDB pdb;
    for (const auto& [raw, stored] : cases) {
        CORdata atom;
        ASSERT_TRUE(pdb.loadPDB_Entry(atomLine(1, raw, "ALA", 1, 0, 0, 0), atom)) << raw;
        EXPECT_EQ(atom.atomName, stored) << raw;
    }
}

TEST(StructureReading, ShortLinesNeverReadPastTheirEnd) {
    PDB pdb;
    const std::string full = atomLine(7, "CB", "SER", 3, 1, 2, 3, 45.5);
    // getField returns only the part of a field that the line holds. Cut at 64 characters, field
    // 11 (the temperature factor, offsets 60–65) yields " 45.". A field starting past the end, or
    // an index outside 1..11, yields "".
    EXPECT_EQ(pdb.getField(full.substr(0, 64), 11), " 45.");
    EXPECT_EQ(pdb.getField(full.substr(0, 60), 11), "");
    EXPECT_EQ(pdb.getField(full.substr(0, 20), 7), "");
    EXPECT_EQ(pdb.getField("", 1), "");
    EXPECT_EQ(pdb.getField(full, 0), "");
    EXPECT_EQ(pdb.getField(full, 12), "");

    // 60 and 54 characters hold every coordinate: read, temperature factor 0.
    for (size_t length : {60u, 54u}) {
        CORdata atom;
        ASSERT_TRUE(pdb.loadPDB_Entry(full.substr(0, length), atom)) << length;
        EXPECT_EQ(atom.z, 3.0f);
        EXPECT_EQ(atom.bFactor, 0.0f);
    }
    // Shorter lines cannot hold the z coordinate: skipped, also with a CR.
    for (const std::string& line :
         {full.substr(0, 53), full.substr(0, 53) + "\r", std::string("ATOM"), full.substr(0, 20)}) {
        CORdata atom;
        EXPECT_FALSE(pdb.loadPDB_Entry(line, atom)) << line;
    }
}

TEST(StructureReading, SkipsAtomsWithoutFiniteCoordinates) {
    std::string nanLine = atomLine(2, "CA", "GLY", 1, 0, 0, 0);
    // Offset 30 is the x field and offset 46 the z field. "1e999" overflows a float to infinity,
    // so both patched atoms are non-finite.
    nanLine.replace(30, 8, "     nan");
    std::string hugeLine = atomLine(3, "C", "GLY", 1, 0, 0, 0);
    hugeLine.replace(46, 8, "   1e999");
    const std::string text = atomLine(1, "N", "GLY", 1, 0, 0, 0) + "\n" + nanLine + "\n" +
                             hugeLine + "\n" + atomLine(4, "O", "GLY", 1, 1, 1, 1) + "\n";
    PDB pdb(writeFile("structure/nan.pdb", text));
    // Only the two finite atoms are kept. The checks below show the skipped atoms enter neither
    // index.
    EXPECT_EQ(pdb.atomsByModel[1].size(), 2u);
    EXPECT_EQ(pdb.residueAtoms[1][1].count("CA"), 0u);
    EXPECT_EQ(pdb.residueAtoms[1][1].count("C"), 0u);
}

TEST(StructureReading, ReadsOnlyAtomLinesOfTheFirstChain) {
    // The REMARK, MODEL and HETATM records and the blank line are all ignored. The "H" atom is
    // stored as "HN". The LYS atom comes after TER, so only the MET and GLN atoms count.
    const std::string text =
        "REMARK   1 A SMALL FILE\n"
        "MODEL        1\n"
        "HETATM    1  O   HOH A   1      9.000   9.000   9.000  1.00  0.00\n"
        "\n" +
        atomLine(2, "N", "MET", 4, 1, 2, 3) + "\r\n" +  // CRLF ends read the same
        atomLine(3, "H", "MET", 4, 1, 2, 4, 5) + "\r\n" + atomLine(4, "N", "GLN", 7, 4, 5, 6) +
        "\n"
        "TER       5      GLN A   7\n" +
        atomLine(6, "N", "LYS", 2, 0, 0, 0) + "\n" + "END\n";
    const std::string name = writeFile("structure/chain.pdb", text);
    PDB pdb(name);
    EXPECT_EQ(pdb.fileName, name);
    EXPECT_EQ(pdb.atomsByModel.size(), 1u);
    EXPECT_EQ(pdb.atomsByModel[1].size(), 3u);
    EXPECT_EQ(pdb.resName3, (std::map<int, std::string>{{4, "MET"}, {7, "GLN"}}));
    EXPECT_EQ(pdb.resName1, (std::map<int, std::string>{{4, "M"}, {7, "Q"}}));
    EXPECT_EQ(pdb.firstRes, 4);
    EXPECT_EQ(pdb.lastRes, 7);
    CORdata hn = pdb.getEntry(1, 4, "HN");
    EXPECT_EQ(hn.atomNum, 3);
    EXPECT_EQ(hn.z, 4.0f);
    EXPECT_EQ(hn.bFactor, 5.0f);
    // This overload looks an atom up by model and atom number instead of residue and name. Atom 3
    // is the renamed amide hydrogen.
    EXPECT_EQ(pdb.getEntry(1, 3).atomName, "HN");
    EXPECT_TRUE(pdb.getEntry(1, 2, "N").atomName.empty());  // after TER: never read
}

TEST(StructureReading, TerminatorsAndEmptyFiles) {
    // A terminator first: an empty model 1 and nothing else.
    PDB ter(writeFile("structure/ter.pdb", "TER\n" + atomLine(1, "N", "ALA", 1, 0, 0, 0) + "\n"));
    // A leading TER still creates model 1, which stays empty. The ATOM line after it is never
    // read.
    ASSERT_EQ(ter.atomsByModel.count(1), 1u);
    EXPECT_TRUE(ter.atomsByModel[1].empty());
    EXPECT_TRUE(ter.resName1.empty());

    // No terminator, no final newline: every atom kept as model 1.
    PDB open(writeFile("structure/open.pdb", atomLine(1, "N", "ALA", 1, 0, 0, 0) + "\n" +
                                                 atomLine(2, "CA", "ALA", 1, 1, 0, 0)));
    EXPECT_EQ(open.atomsByModel[1].size(), 2u);

    // No atom at all: empty indexes and every torsion missing.
    PDB none(writeFile("structure/none.pdb", "REMARK nothing\nHETATM\n"));
    EXPECT_TRUE(none.atomsByModel.empty());
    // With no atom read, firstRes and lastRes keep their sentinel values 9999 and -9999, and
    // torsions report the missing value 9999.
    EXPECT_EQ(none.firstRes, 9999);
    EXPECT_EQ(none.lastRes, -9999);
    EXPECT_EQ(none.getPhi(1, 1), 9999.0f);
    EXPECT_EQ(none.getPsi(1, 1), 9999.0f);
}

TEST(StructureReading, LaterDuplicatesReplaceEarlierOnes) {
    std::string insertion = atomLine(3, "CA", "SER", 52, 7, 8, 9);
    // Offset 26 is the insertion column, which the reader ignores. The SER atom therefore
    // overwrites residue 52's CA and its residue name, while atomsByModel, keyed by atom number,
    // still holds all three atoms.
    insertion[26] = 'A';  // residue 52A shares residue number 52
    const std::string text = atomLine(1, "CA", "ALA", 52, 1, 2, 3) + "\n" +
                             atomLine(2, "CB", "ALA", 52, 1, 2, 3) + "\n" + insertion + "\n";
    PDB pdb(writeFile("structure/dup.pdb", text));
    EXPECT_EQ(pdb.atomsByModel[1].size(), 3u);
    EXPECT_EQ(pdb.getEntry(1, 52, "CA").atomNum, 3);
    EXPECT_EQ(pdb.getEntry(1, 52, "CA").x, 7.0f);
    EXPECT_EQ(pdb.resName3[52], "SER");
    EXPECT_EQ(pdb.resName1[52], "S");
}

// A lookup of an absent atom returns an empty entry and, like std::map operator[], inserts it.
// Code that walks the indexes after lookups will meet these empty entries.
TEST(StructureReading, LookupsInsertWhatTheyDoNotFind) {
    PDB pdb;
    EXPECT_TRUE(pdb.getEntry(2, 10, "CA").atomName.empty());
    EXPECT_TRUE(pdb.getEntry(3, 99).atomName.empty());
    EXPECT_EQ(pdb.residueAtoms[2][10].count("CA"), 1u);
    EXPECT_EQ(pdb.atomsByModel[3].count(99), 1u);
}

TEST(StructureReading, MarksDisulfideBondedCysteines) {
    struct Case {
        int first, second;
        double distance;
        bool bonded;
    };
    // An SG–SG distance of 2.5 pairs the cysteines and 2.501 does not. Residues 10 and 13 stay
    // unpaired even at 2.0, while 10 and 14 pair in either file order. Paired cysteines become "c"
    // and "cys", and an SG in a serine is ignored.
    const Case cases[] = {
        {10, 14, 2.5, true}, {10, 13, 2.0, false}, {10, 14, 2.501, false}, {14, 10, 1.0, true}};
    for (const Case& c : cases) {
        const std::string text = atomLine(1, "SG", "CYS", c.first, 0, 0, 0) + "\n" +
                                 atomLine(2, "SG", "CYS", c.second, c.distance, 0, 0) + "\n" +
                                 atomLine(3, "SG", "SER", 20, 1, 0, 0) + "\n";
        PDB pdb(writeFile("structure/ss.pdb", text));
        const std::string code = c.bonded ? "c" : "C", name = c.bonded ? "cys" : "CYS";
        EXPECT_EQ(pdb.resName1[c.first], code) << c.first << " " << c.second;
        EXPECT_EQ(pdb.resName1[c.second], code) << c.first << " " << c.second;
        EXPECT_EQ(pdb.resName3[c.first], name);
        EXPECT_EQ(pdb.resName3[c.second], name);
        EXPECT_EQ(pdb.resName1[20], "S");
    }

    // A cysteine already marked still partners a later one; one without SG never bonds.
    const std::string text =
        atomLine(1, "SG", "CYS", 1, 0, 0, 0) + "\n" + atomLine(2, "SG", "CYS", 5, 2, 0, 0) + "\n" +
        atomLine(3, "SG", "CYS", 9, 2, 1, 0) + "\n" + atomLine(4, "CB", "CYS", 30, 2, 1, 0) + "\n";
    PDB pdb(writeFile("structure/ss3.pdb", text));
    EXPECT_EQ(pdb.resName1, (std::map<int, std::string>{{1, "c"}, {5, "c"}, {9, "c"}, {30, "C"}}));
    EXPECT_FALSE(pdb.isSSBonded(1, 30));
    EXPECT_FALSE(pdb.isSSBonded(1, 77));
}

TEST(StructureReadingDeath, UnreadableFileEndsTheRun) {
    const std::string name = testing_support::tempDir().string() + "/structure/missing.pdb";
    // The constructor exits the process with code 1 after printing the message, so the check needs
    // a death test rather than an exception.
    EXPECT_EXIT(PDB pdb(name), testing::ExitedWithCode(1),
                "\tCan't open file " + name + " for reading");
}

// ---------------------------------------------------------------- geometry

TEST(StructureGeometry, DihedralSignAndRange) {
    PDB pdb;
    const CORdata a = at(1, 0, 0), b = at(0, 0, 0), c = at(0, 1, 0);
    // With a, b and c fixed, d above the plane (+z) gives -90 and d below gives +90. This sign
    // convention is also what the chi fixtures rely on.
    const std::pair<CORdata, float> cases[] = {
        {at(0, 1, 1), -90.0f},
        {at(0, 1, -1), 90.0f},
        {at(1, 1, 0), 0.0f},
        {at(-1, 1, 0), 180.0f},
    };
    for (const auto& [d, expected] : cases) {
        EXPECT_FLOAT_EQ(pdb.getDihedralAngle(a, b, c, d), expected);
    }
    // An exactly anti-periplanar d reports +180, never -180.
    EXPECT_EQ(pdb.getDihedralAngle(a, b, c, at(-1, 1, 0)), 180.0f);  // never -180
    EXPECT_EQ(pdb.getDihedralAngle(a, b, c, at(0, 1, 1, "")), 9999.0f);
    EXPECT_EQ(pdb.getDihedralAngle(at(1, 0, 0, ""), b, c, at(0, 1, 1)), 9999.0f);
}

TEST(StructureGeometry, UndefinedDihedralsAreMissingNotNaN) {
    PDB pdb;
    const float nan = std::nanf("");
    // Every degenerate case must give the missing value 9999 instead of NaN. The second case is
    // not exactly collinear in float, so the check tolerates rounding.
    const CORdata cases[][4] = {
        // collinear A, B, C (exactly, and as decimal coordinates in float)
        {at(2, 0, 0), at(0, 0, 0), at(1, 0, 0), at(1, 1, 0)},
        {at(0.1f, 0.2f, 0.3f), at(0.2f, 0.4f, 0.6f), at(0.3f, 0.6f, 0.9f), at(1, 0, 0)},
        // collinear B, C, D
        {at(1, 1, 0), at(0, 0, 0), at(1, 0, 0), at(3, 0, 0)},
        // coincident atoms
        {at(0, 0, 0), at(0, 0, 0), at(1, 0, 0), at(1, 1, 0)},
        {at(1, 0, 0), at(0, 0, 0), at(0, 0, 0), at(1, 1, 0)},
        {at(1, 0, 0), at(0, 0, 0), at(0, 1, 0), at(0, 1, 0)},
        // coordinates that are not numbers
        {at(nan, 0, 0), at(0, 0, 0), at(0, 1, 0), at(0, 1, 1)},
        {at(1, 0, 0), at(0, 0, 0), at(0, 1, 0), at(0, INFINITY, 1)},
    };
    for (const auto& atoms : cases) {
        EXPECT_EQ(pdb.getDihedralAngle(atoms[0], atoms[1], atoms[2], atoms[3]), 9999.0f);
    }
}

TEST(StructureGeometry, ArcCosineAndSign) {
    PDB pdb;
    // arccos_ clamps its input to [-1, 1]: 2 gives 0 and -2 gives pi in float, where std::acos
    // would give NaN.
    EXPECT_EQ(pdb.arccos_(2.0f), 0.0f);
    EXPECT_EQ(pdb.arccos_(1.0f), 0.0f);
    EXPECT_EQ(pdb.arccos_(-2.0f), 3.1415927f);
    EXPECT_EQ(pdb.arccos_(0.0f), static_cast<float>(kPi / 2));
    for (float x : {-0.999f, -0.7f, -0.5f, -0.2f, 0.3f, 0.5f, 0.9f}) {
        EXPECT_NEAR(pdb.arccos_(x), std::acos(x), 1e-6) << x;
    }
    // sgn treats both zeros as positive, but any negative value, however tiny, as -1.
    EXPECT_EQ(pdb.sgn(-0.0), 1);
    EXPECT_EQ(pdb.sgn(0.0), 1);
    EXPECT_EQ(pdb.sgn(-1e-30), -1);
}

TEST(StructureGeometry, VectorsAndBondAngles) {
    PDB pdb;
    float v[3] = {1, 2, 3};
    const float w[3] = {4, 5, 6};
    // The cross product is written back into the first argument: (1,2,3) x (4,5,6) = (-3,6,-3).
    pdb.Vec3Cross(v, w);
    EXPECT_EQ(v[0], -3.0f);
    EXPECT_EQ(v[1], 6.0f);
    EXPECT_EQ(v[2], -3.0f);

    // The row vector times the matrix: products with the columns.
    float r[3] = {1, 2, 3};
    const float m[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    // The result is r times m, written back into r. For example, r[0] = 1·1 + 2·4 + 3·7 = 30.
    pdb.Mat3VecMult(r, m);
    EXPECT_EQ(r[0], 30.0f);
    EXPECT_EQ(r[1], 36.0f);
    EXPECT_EQ(r[2], 42.0f);

    const float o[3] = {0, 0, 0}, x[3] = {3, 0, 0}, y[3] = {0, 4, 0}, minusX[3] = {-2, 0, 0};
    EXPECT_EQ(pdb.getDist(x, y), 5.0f);
    EXPECT_EQ(pdb.Vec3DiffAbs(x, y), 5.0f);
    EXPECT_EQ(pdb.getBondAngle(x, o, minusX), 180.0f);
    EXPECT_FLOAT_EQ(pdb.getBondAngle(x, o, y), 90.0f);
    // A zero-length arm makes the angle undefined, so the missing value comes back.
    EXPECT_EQ(pdb.getBondAngle(x, o, o), 9999.0f);  // an end on the apex: no angle

    float n[3] = {0, 3, 4};
    pdb.Vec3Norm(n);
    EXPECT_FLOAT_EQ(n[1], 0.6f);
    EXPECT_FLOAT_EQ(n[2], 0.8f);
}

// Every backbone torsion of a real structure against independently computed
// values: phi, psi and omega of each residue, 9999 where undefined.
TEST(StructureBackbone, UbiquitinMatchesIndependentAngles) {
    PDB pdb(dataPath("ubiquitin/model1.pdb"));
    EXPECT_EQ(pdb.firstRes, 1);
    EXPECT_EQ(pdb.lastRes, 76);
    EXPECT_EQ(pdb.atomsByModel[1].size(), 1231u);
    std::string sequence;
    // resName1 is an ordered map, so iterating it spells the sequence in residue-number order.
    for (const auto& entry : pdb.resName1) sequence += entry.second;
    EXPECT_EQ(sequence,
              "MQIFVKTLTGKTITLEVEPSDTIENVKAKIQDKEGIPPDQQRLIFAGKQLEDGRTLSDYNIQKESTLHLVLRLRGG");
    EXPECT_FALSE(pdb.getEntry(1, 2, "HN").atomName.empty());

    std::ifstream in(dataPath("ubiquitin/phipsi.txt"));
    ASSERT_TRUE(in);
    // Angles are compared modulo 360, so 179.995 and -179.995 count as equal. A reference value
    // above 999 marks an undefined angle, which must come back exactly as 9999.
    auto near = [](float actual, double expected) {
        if (expected > 999) return actual == 9999.0f;
        double diff = std::fabs(actual - expected);
        return std::min(diff, 360.0 - diff) <= 0.01;
    };
    std::string line;
    int residues = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        int resID;
        std::string resName;
        double phi, psi, omega;
        ASSERT_TRUE(fields >> resID >> resName >> phi >> psi >> omega) << line;
        EXPECT_EQ(pdb.resName3[resID], resName);
        EXPECT_PRED2(near, pdb.getPhi(1, resID), phi) << "phi " << resID;
        EXPECT_PRED2(near, pdb.getPsi(1, resID), psi) << "psi " << resID;
        EXPECT_PRED2(near, pdb.getOmega(1, resID), omega) << "omega " << resID;
        ++residues;
    }
    // Counting the rows guards against a short or partly skipped reference file passing silently.
    EXPECT_EQ(residues, 76);
}

TEST(StructureBackbone, MissingAtomsAndNeighbours) {
    PDB pdb(dataPath("ubiquitin/model1.pdb"));
    // Residue 30 without its CA; residue 50 without a neighbour 51.
    pdb.residueAtoms[1][30].erase("CA");
    pdb.residueAtoms[1].erase(51);
    EXPECT_EQ(pdb.getPhi(1, 30), 9999.0f);
    EXPECT_EQ(pdb.getPsi(1, 30), 9999.0f);
    EXPECT_EQ(pdb.getOmega(1, 30), 9999.0f);
    EXPECT_EQ(pdb.getOmega(1, 31), 9999.0f);
    EXPECT_NE(pdb.getPsi(1, 29), 9999.0f);
    EXPECT_NE(pdb.getPhi(1, 31), 9999.0f);
    // Without residue 51, psi 50 loses N 51 and phi 52 loses C 51, while phi 50 only needs
    // residues 49 and 50.
    EXPECT_EQ(pdb.getPsi(1, 50), 9999.0f);
    EXPECT_EQ(pdb.getPhi(1, 52), 9999.0f);
    EXPECT_EQ(pdb.getOmega(1, 52), 9999.0f);
    EXPECT_NE(pdb.getPhi(1, 50), 9999.0f);
    EXPECT_EQ(pdb.getPhi(2, 10), 9999.0f);  // only model 1 is read
    // Neighbour lookups at the extreme residue numbers still just report the missing value.
    EXPECT_EQ(pdb.getPhi(1, INT_MIN), 9999.0f);
    EXPECT_EQ(pdb.getOmega(1, INT_MIN), 9999.0f);
    EXPECT_EQ(pdb.getPsi(1, INT_MAX), 9999.0f);
}

// ---------------------------------------------------------------- side chains

namespace {
// chi1 fixture: N, CA, CB along the axes; the chosen atom at -90 degrees and
// a decoy that would give +90.
void addChi1Residue(Structure& s, int resID, const std::string& name, const std::string& atom,
                    const std::string& decoy) {
    s.add(resID, name, "N", 1, 0, 0);
    s.add(resID, name, "CA", 0, 0, 0);
    s.add(resID, name, "CB", 0, 1, 0);
    // N, CA, CB and the chosen atom repeat the coordinates that gave -90 in the dihedral test. The
    // decoy sits at +90, so a result of -90 proves that the name-selected atom, not the decoy, was
    // used.
    if (!atom.empty()) s.add(resID, name, atom, 0, 1, 1);
    if (!decoy.empty()) s.add(resID, name, decoy, 0, 1, -1);
}
// chi2 fixture: CA, CB, G along the axes; D at -90 and a decoy at +90.
void addChi2Residue(Structure& s, int resID, const std::string& name, const std::string& g,
                    const std::string& d, const std::string& decoy) {
    s.add(resID, name, "CA", 1, 0, 0);
    s.add(resID, name, "CB", 0, 0, 0);
    s.add(resID, name, g, 0, 1, 0);
    if (!d.empty()) s.add(resID, name, d, 0, 1, 1);
    if (!decoy.empty()) s.add(resID, name, decoy, 0, 1, -1);
}
}  // namespace

TEST(StructureSideChains, Chi1FollowsTheResidueName) {
    struct Case {
        const char* name;
        const char* atom;
        const char* decoy;
        float chi1;
    };
    // The residue name alone picks the atom: VAL uses CG2, THR OG1, and lowercase "cys" is handled
    // like CYS. GLY and ALA have no chi1, and LEU without CG is missing even though CD1 exists.
    const Case cases[] = {
        {"VAL", "CG2", "CG1", -90}, {"ILE", "CG1", "CG2", -90}, {"THR", "OG1", "CG2", -90},
        {"SER", "OG", "CG", -90},   {"CYS", "SG", "CG", -90},   {"cys", "SG", "CG", -90},
        {"PRO", "CG", "CD", -90},   {"LYS", "CG", "OG", -90},   {"GLY", "CG", "", 9999},
        {"ALA", "CG", "", 9999},    {"LEU", "", "CD1", 9999},
    };
    Structure s;
    int resID = 0;
    for (const Case& c : cases) addChi1Residue(s, ++resID, c.name, c.atom, c.decoy);
    resID = 0;
    for (const Case& c : cases) EXPECT_FLOAT_EQ(s.pdb.getChi1(1, ++resID), c.chi1) << c.name;
    EXPECT_EQ(s.pdb.getChi1(1, 500), 9999.0f);
    EXPECT_EQ(s.pdb.getChi2(1, 500), 9999.0f);
}

TEST(StructureSideChains, Chi2FollowsTheResidueName) {
    struct Case {
        const char* name;
        const char* g;
        const char* d;
        const char* decoy;
        float chi2;
    };
    // A residue whose chosen delta atom is absent reports 9999 even when the decoy is present, so
    // the decoy is never used as a fallback.
    const Case cases[] = {
        {"VAL", "CG1", "HG11", "CG2", -90}, {"VAL", "CG1", "", "CG2", 9999},
        {"THR", "CG2", "HG21", "OG1", -90}, {"SER", "OG", "HG", "CG", -90},
        {"ILE", "CG1", "CD1", "CG2", -90},  {"ILE", "CG1", "", "CD", 9999},
        {"CYS", "SG", "HG", "CG", -90},     {"ASN", "CG", "OD1", "ND2", -90},
        {"ASP", "CG", "OD1", "OD2", -90},   {"HIS", "CG", "ND1", "CD2", -90},
        {"MET", "CG", "SD", "CD", -90},     {"TRP", "CG", "CD1", "CD2", -90},
        {"GLU", "CG", "CD", "CD1", -90},    {"GLY", "CG", "CD", "", 9999},
    };
    Structure s;
    int resID = 0;
    for (const Case& c : cases) addChi2Residue(s, ++resID, c.name, c.g, c.d, c.decoy);
    resID = 0;
    for (const Case& c : cases) EXPECT_FLOAT_EQ(s.pdb.getChi2(1, ++resID), c.chi2) << c.name;
}

// ---------------------------------------------------------------- hydrogen bonds

TEST(StructureHydrogenBonds, PartnerTables) {
    Structure s;
    for (const char* name :
         {"N", "CA", "C", "CB", "CG", "CD", "SG", "NZ", "OG", "ND2", "NE2", "CE1"}) {
        // Every heavy atom sits in residue 1 under the name "XXX". The residue name set on each
        // probe atom below, not the stored one, decides the partner tables.
        s.add(1, "XXX", name, 0, 0, 0);
    }
    struct Case {
        const char* atom;
        const char* res;
        const char* donorOf;
        const char* acceptorOf;
    };
    // isDonor returns the heavy atom bonded to a donor hydrogen, and isAcceptor the base atom of
    // an acceptor. An empty name means "none": H1, OXT, ASN OD2 and ARG HZ3 have no partner.
    const Case cases[] = {
        {"HN", "LYS", "N", ""},     {"HA2", "GLY", "CA", ""},  {"HA", "XYZ", "CA", ""},
        {"H1", "MET", "", ""},      {"HZ3", "LYS", "NZ", ""},  {"HZ3", "ARG", "", ""},
        {"HG", "SER", "OG", ""},    {"HG", "cys", "SG", ""},   {"HD22", "ASN", "ND2", ""},
        {"HE21", "GLN", "NE2", ""}, {"O", "ALA", "", "C"},     {"OT2", "GLY", "", "C"},
        {"OXT", "GLY", "", ""},     {"OD1", "ASN", "", "CG"},  {"OD2", "ASN", "", ""},
        {"SG", "CYS", "", "CB"},    {"NE2", "HIS", "", "CE1"}, {"OE1", "GLU", "", "CD"},
        {"OH", "TYR", "", ""},  // base atom CZ absent: not an acceptor
    };
    for (const Case& c : cases) {
        CORdata atom = at(0, 0, 0, c.atom);
        atom.resName = c.res;
        atom.resID = 1;
        EXPECT_EQ(s.pdb.isDonor(atom).atomName, c.donorOf) << c.atom << " " << c.res;
        EXPECT_EQ(s.pdb.isAcceptor(atom).atomName, c.acceptorOf) << c.atom << " " << c.res;
    }
}

namespace {
// C=O of residue 1 and H-N of residue donorRes on one line: C at 0, O at 1.23,
// H at 1.23 + d and N one further. The energy is
// 27.888 (1/(d+1)^3 + 1/(d+1.23)^3 - 1/d^3 - 1/(d+2.23)^3), -0.5 at d = 2.876.
double lineEnergy(double d) {
    // Along the line, O–H is d, O–N is d+1, C–H is d+1.23 and C–N is d+2.23. The two attractive
    // pairs enter positively and the two like-charge pairs negatively.
    return 27.888 * (1 / std::pow(d + 1, 3) + 1 / std::pow(d + 1.23, 3) - 1 / std::pow(d, 3) -
                     1 / std::pow(d + 2.23, 3));
}
Structure linePair(float d, int donorRes) {
    Structure s;
    s.add(1, "ALA", "C", 0, 0, 0);
    s.add(1, "ALA", "O", 1.23f, 0, 0);
    // All four atoms lie on the x axis, so the hydrogen–oxygen distance is exactly d.
    s.add(donorRes, "ALA", "HN", 1.23f + d, 0, 0);
    s.add(donorRes, "ALA", "N", 2.23f + d, 0, 0);
    return s;
}
}  // namespace

TEST(StructureHydrogenBonds, EnergyCutoff) {
    // These checks confirm that the -0.5 cutoff lies between 2.80 and 2.95, so the two structures
    // below fall on opposite sides of it.
    ASSERT_LT(lineEnergy(2.80), -0.5);
    ASSERT_GT(lineEnergy(2.95), -0.5);

    Structure in = linePair(2.80f, 3);
    in.pdb.initHBond();
    // With atom numbers C=1, O=2, HN=3 and N=4, the maps hold the bonded O and H keyed by atom
    // number, each mapped to its base atom's number.
    EXPECT_EQ(in.pdb.acceptors, (std::map<int, int>{{2, 1}}));
    EXPECT_EQ(in.pdb.donors, (std::map<int, int>{{3, 4}}));
    EXPECT_NEAR(in.pdb.getHBondDist(1, "O"), 2.80f, 1e-5);
    EXPECT_NEAR(in.pdb.getHBondDist(in.pdb.getEntry(1, 3, "HN")), 2.80f, 1e-5);
    // A distance of 0 means "no hydrogen bond", which is also what a non-acceptor atom like C
    // returns.
    EXPECT_EQ(in.pdb.getHBondDist(1, "C"), 0.0f);

    Structure out = linePair(2.95f, 3);
    out.pdb.initHBond();
    EXPECT_EQ(out.pdb.getHBondDist(1, "O"), 0.0f);
    EXPECT_EQ(out.pdb.getHBondDist(3, "HN"), 0.0f);

    // The next residue's amide is never a partner of the carbonyl.
    Structure next = linePair(2.0f, 2);
    next.pdb.initHBond();
    EXPECT_EQ(next.pdb.getHBondDist(1, "O"), 0.0f);

    // Rebuilding starts from scratch.
    in.pdb.residueAtoms[1][3].erase("N");
    // N 3 was erased, so HN 3 has no base atom and no donor remains. The empty donors map shows
    // that the earlier bond does not survive the rebuild.
    in.pdb.initHBond();
    EXPECT_TRUE(in.pdb.donors.empty());
    EXPECT_EQ(in.pdb.getHBondDist(1, "O"), 0.0f);
}

TEST(StructureHydrogenBonds, KeepsTheShortestAndSkipsFarHydrogens) {
    // Energy about -3.9, but H is farther from O (2.79) than N is from C (1.5).
    Structure far;
    far.add(1, "ALA", "C", 0, 0, 0);
    far.add(1, "ALA", "O", 1.23f, 0, 0);
    far.add(5, "ALA", "N", 0, 1.5f, 0);
    far.add(5, "ALA", "HN", 0, 2.5f, 0);
    far.pdb.initHBond();
    EXPECT_EQ(far.pdb.getHBondDist(1, "O"), 0.0f);

    // Two donors bonded to one carbonyl: the acceptor keeps the shorter distance.
    Structure two = linePair(2.2f, 3);
    // The second donor sits 2.6 from O and 0.01 off the axis, so its own distance is about
    // 2.60002, hence the looser tolerance. The acceptor reports only the shorter 2.2 bond.
    two.add(9, "ALA", "HN", 1.23f + 2.6f, 0, 0.01f);
    two.add(9, "ALA", "N", 2.23f + 2.6f, 0, 0.01f);
    two.pdb.initHBond();
    EXPECT_NEAR(two.pdb.getHBondDist(1, "O"), 2.2f, 1e-5);
    EXPECT_NEAR(two.pdb.getHBondDist(9, "HN"), 2.6f, 1e-4);
}

// ---------------------------------------------------------------- ring currents

namespace {
// Ring atom names in ring order, so neighbouring entries are bonded.
const char* const kBenzene[] = {"CG", "CD1", "CE1", "CZ", "CE2", "CD2"};
// In a regular hexagon the side equals the radius, so this is also the C–C bond length.
constexpr double kRadius = 1.39;

// A regular six-membered ring of radius 1.39 around (cx, cy, cz) in a plane
// z = cz, counter-clockwise seen from +z unless reversed.
void addBenzene(Structure& s, int resID, const std::string& name, float cx, float cy, float cz,
                bool reversed = false) {
    for (int i = 0; i < 6; ++i) {
        // Reversing the winding flips the sign of the ring normal that initOrbitalShift computes.
        const double angle = (reversed ? -1 : 1) * i * kPi / 3;
        s.add(resID, name, kBenzene[i], cx + static_cast<float>(kRadius * std::cos(angle)),
              cy + static_cast<float>(kRadius * std::sin(angle)), cz);
    }
}

// The shift of a point at height h on the axis of that ring.
double axisShift(double h, double intensity) {
    // On the ring axis every ring atom is the same distance d from the point, so all six edge
    // terms are equal and the sum takes this closed form. For a positive intensity the result is
    // negative at any height.
    const double d = std::sqrt(kRadius * kRadius + h * h);
    const double ringSum = 6 * kRadius * kRadius * std::sin(kPi / 3) * 2 / (d * d * d);
    return -1e6 * ringSum * 0.5 * 5.4548e-6 * intensity;
}
}  // namespace

TEST(StructureRingCurrents, PlaneOfAFlatRing) {
    for (bool reversed : {false, true}) {
        Structure s;
        addBenzene(s, 1, "PHE", 1, 2, 3, reversed);
        s.pdb.initOrbitalShift();
        ASSERT_EQ(s.pdb.ringCount, 1);
        const RingData& ring = s.pdb.rings[0];
        // The normal points along +z for counter-clockwise winding and along -z when the ring is
        // reversed.
        const float nz = reversed ? -1.0f : 1.0f;
        EXPECT_NEAR(ring.center[0], 1, 1e-6);
        EXPECT_NEAR(ring.center[1], 2, 1e-6);
        EXPECT_NEAR(ring.center[2], 3, 1e-6);
        EXPECT_NEAR(ring.radius, kRadius, 1e-5);
        EXPECT_NEAR(ring.normal[0], 0, 1e-6);
        EXPECT_NEAR(ring.normal[1], 0, 1e-6);
        EXPECT_NEAR(ring.normal[2], nz, 1e-6);
        // Columns: w = u x normal, u = (0, -nz, 0), normal.
        const float expected[3][3] = {{-1, 0, 0}, {0, -nz, 0}, {0, 0, nz}};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // rotation[r][c] holds component r of column c, so each row of expected is
                // compared as a column.
                EXPECT_NEAR(ring.rotation[r][c], expected[c][r], 1e-6) << r << c;
            }
        }
        EXPECT_FLOAT_EQ(ring.intensity, 1.46f);
    }
}

TEST(StructureRingCurrents, ShiftOnTheAxisAndInThePlane) {
    for (bool reversed : {false, true}) {
        Structure s;
        addBenzene(s, 1, "PHE", 1, 2, 3, reversed);
        s.add(2, "ALA", "HA", 1, 2, 3 + 2.0f);
        s.add(2, "ALA", "HN", 1, 2, 3 - 3.5f);
        s.add(3, "ALA", "HA", 1 + 4.0f, 2, 3);
        s.pdb.initOrbitalShift();
        const float above = s.pdb.getOrbitalShift(1, 2, "HA");
        // The result depends only on the distance from the plane, so the atom 3.5 below gets the
        // same formula as one above, whatever the winding.
        EXPECT_NEAR(above, axisShift(2.0, 1.46), 1e-5 * std::fabs(axisShift(2.0, 1.46)));
        EXPECT_LT(above, 0);
        EXPECT_NEAR(s.pdb.getOrbitalShift(1, 2, "HN"), axisShift(3.5, 1.46),
                    1e-5 * std::fabs(axisShift(3.5, 1.46)));
        // An atom in the ring plane, outside the ring, gets a positive (deshielding) shift, unlike
        // atoms on the axis.
        EXPECT_GT(s.pdb.getOrbitalShift(1, 3, "HA"), 0);
    }
}

TEST(StructureRingCurrents, WhichResiduesMakeRings) {
    Structure s;
    // Before initOrbitalShift builds the ring list, every query returns 0.
    EXPECT_EQ(s.pdb.getOrbitalShift(1, 1, "HN"), 0.0f);  // before any set-up

    addBenzene(s, 1, "PHE", 0, 0, 0);
    s.pdb.residueAtoms[1][1].erase("CZ");  // incomplete: no ring
    addBenzene(s, 2, "TYR", 10, 0, 0);
    // Tryptophan: a hexagon and a pentagon sharing CD2 and CE2.
    const char* six[] = {"CD2", "CE2", "CZ2", "CH2", "CZ3", "CE3"};
    for (int i = 0; i < 6; ++i) {
        s.add(3, "TRP", six[i], 20 + static_cast<float>(kRadius * std::cos(i * kPi / 3)),
              static_cast<float>(kRadius * std::sin(i * kPi / 3)), 0);
    }
    s.add(3, "TRP", "CG", 22.5f, -0.5f, 0);
    s.add(3, "TRP", "CD1", 23.0f, 0.7f, 0);
    s.add(3, "TRP", "NE1", 22.2f, 1.6f, 0);
    const char* five[] = {"CG", "ND1", "CE1", "NE2", "CD2"};
    for (int i = 0; i < 5; ++i) {
        const float x = static_cast<float>(std::cos(i * 2 * kPi / 5));
        const float y = static_cast<float>(std::sin(i * 2 * kPi / 5));
        s.add(4, "HIS", five[i], 40 + x, y, 0);
        s.add(5, "HSD", five[i], 50 + x, y, 0);
    }
    // A ring whose atoms all coincide spans no plane.
    for (const char* name : kBenzene) s.add(6, "PHE", name, 60, 0, 0);
    s.add(1, "PHE", "HN", 0, 0, 2.0f);
    s.add(1, "PHE", "HA", 0, 0, 2.0f);
    s.add(7, "ALA", "N", 10 + static_cast<float>(kRadius), 0, 0);

    s.pdb.initOrbitalShift();
    // Four rings remain: the TYR ring, both TRP rings and the HIS ring. The incomplete PHE, the
    // HSD residue and the collapsed PHE add none.
    ASSERT_EQ(s.pdb.ringCount, 4);
    // Rings are listed in residue order, with the tryptophan six-ring before its five-ring. Each
    // ring type has its own intensity.
    const std::pair<int, float> rings[] = {{2, 1.24f}, {3, 1.24f}, {3, 1.32f}, {4, 1.35f}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.pdb.rings[k].resID, rings[k].first);
        EXPECT_EQ(s.pdb.rings[k].intensity, rings[k].second);
        EXPECT_EQ(s.pdb.rings[k].size, k == 0 || k == 1 ? 6 : 5);
    }

    // Residue 1 lost its ring: its HN sees only the far rings, not -5.5 from its own.
    EXPECT_LT(std::fabs(s.pdb.getOrbitalShift(1, 1, "HN")), 0.5f);
    // An atom on a ring atom has no finite shift.
    EXPECT_EQ(s.pdb.getOrbitalShift(1, 7, "N"), 9999.0f);
}

TEST(StructureRingCurrents, OwnRingOnlyForTheAmideHydrogen) {
    Structure s;
    addBenzene(s, 1, "PHE", 0, 0, 0);
    s.add(1, "PHE", "HN", 0, 0, 2.0f);
    s.add(1, "PHE", "HA", 0, 0, 2.0f);
    s.pdb.initOrbitalShift();
    // Only the amide hydrogen counts its own residue's ring. HA at the same point gets 0 because
    // no other ring exists.
    EXPECT_NEAR(s.pdb.getOrbitalShift(1, 1, "HN"), axisShift(2.0, 1.46), 1e-4);
    EXPECT_EQ(s.pdb.getOrbitalShift(1, 1, "HA"), 0.0f);
}

TEST(StructureRingCurrents, RingListGrowsPastTwoHundred) {
    Structure s;
    // 250 rings at 10 Å spacing exceed 200, and the ring list must keep all of them.
    for (int resID = 1; resID <= 250; ++resID) addBenzene(s, resID, "PHE", 10.0f * resID, 0, 0);
    s.add(251, "ALA", "HA", 2500, 0, 2.0f);
    s.pdb.initOrbitalShift();
    EXPECT_EQ(s.pdb.ringCount, 250);
    EXPECT_EQ(s.pdb.rings.size(), 250u);
    EXPECT_EQ(s.pdb.rings[249].resID, 250);
    const float shift = s.pdb.getOrbitalShift(1, 251, "HA");
    // Only ring 250 lies near enough to give more than -5.
    EXPECT_LT(shift, -5.0f);
    // The neighbouring rings, 10 Å and more away, shift the value only slightly, which the 0.1
    // tolerance absorbs.
    EXPECT_NEAR(shift, axisShift(2.0, 1.46), 0.1);
}
