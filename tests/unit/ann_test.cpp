// The network engine: weight tables, layers, windows of every input code,
// ensemble merge, normalisations and the parallel evaluation.
//
// Most networks here are written as bias-only tables: a table without weight
// columns reads every weight as 0, so the input and hidden layers give
// tanh(0) = 0 and each network's result is simply its output-layer biases.
// That makes every result of runANN computable by hand while the windows,
// fills and merges still run as usual.
#include "ann/ANN.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/Parallel.h"

using testing_support::tempDir;
using testing_support::writeFile;
using Vec = std::vector<float>;

namespace {

// The six layer sizes in the order the ANN constructor takes them: level-1 input, hidden and
// output units, then the same three for level 2. writeBiasNet and writeRandomNet derive each
// table's row count from them, and makeNet passes them on unchanged.
struct Sizes {
    int l1In, l1Hidden, l1Out, l2In, l2Hidden, l2Out;
};

// A weight table with the weight columns "1".."M" (none when M is 0) and "b".
std::string weightTable(int rows, int weightColumns,
                        const std::function<float(int row, int column)>& weight,
                        const std::function<float(int row)>& bias) {
    // The header names the weight columns "1".."M" and then "b". The FORMAT line needs one %f per
    // column, M + 1 in all; for M = 2 that is "VARS 1 2 b" followed by "FORMAT %f %f %f".
    std::string text = "REMARK test weights\nVARS";
    for (int c = 1; c <= weightColumns; ++c) text += " " + std::to_string(c);
    text += " b\nFORMAT";
    // This loop runs from 0 to weightColumns inclusive, so it writes one more format than there
    // are weight columns; the extra one is for the bias.
    for (int c = 0; c <= weightColumns; ++c) text += " %f";
    text += "\n";
    // 64 bytes holds any %.9g value with its leading space and newline.
    char cell[64];
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < weightColumns; ++c) {
            // Nine significant digits are enough for every float to read back as the same float,
            // so tests that compare results exactly see the values that were drawn.
            std::snprintf(cell, sizeof cell, " %.9g", static_cast<double>(weight(r, c)));
            text += cell;
        }
        std::snprintf(cell, sizeof cell, " %.9g\n", static_cast<double>(bias(r)));
        text += cell;
    }
    return text;
}

// The weight function can be null here because the inner loop over weight columns never runs when
// there are no weight columns.
std::string biasTable(int rows, const std::function<float(int row)>& bias) {
    return weightTable(rows, 0, nullptr, bias);
}

// The order of the six tables is level-1 input, hidden and output, then the same for level 2.
// writeRandomNet indexes rows[] and cols[] by the same position t.
const char* const kSuffixes[6] = {".level1.WI.tab", ".level1.WL1.tab", ".level1.WL2.tab",
                                  ".level2.WI.tab", ".level2.WL1.tab", ".level2.WL2.tab"};

// Bias-only predictor: network k of level 1 returns out1[k], of level 2 out2[k].
std::string writeBiasNet(const std::string& name, const std::string& stem, const Sizes& s,
                         const std::vector<Vec>& out1, const std::vector<Vec>& out2) {
    // The directory is relative to tempDir(); writeFile creates it as needed.
    const std::string dir = "ann/" + name;
    auto zero = [](int) { return 0.0f; };
    // Each table has 3 × units rows, one block of rows per network of the ensemble of three. The
    // input and hidden layers get zero biases, so their outputs are tanh(0) = 0.
    writeFile(dir + "/" + stem + kSuffixes[0], biasTable(3 * s.l1In, zero));
    writeFile(dir + "/" + stem + kSuffixes[1], biasTable(3 * s.l1Hidden, zero));
    // Row r belongs to network r / l1Out and unit r % l1Out. With l1Out = 3, row 4 is network 1,
    // unit 1, so it reads out1[1][1]. out1 must therefore hold three vectors of l1Out values each.
    writeFile(dir + "/" + stem + kSuffixes[2],
              biasTable(3 * s.l1Out, [&](int r) { return out1[r / s.l1Out][r % s.l1Out]; }));
    writeFile(dir + "/" + stem + kSuffixes[3], biasTable(3 * s.l2In, zero));
    writeFile(dir + "/" + stem + kSuffixes[4], biasTable(3 * s.l2Hidden, zero));
    writeFile(dir + "/" + stem + kSuffixes[5],
              biasTable(3 * s.l2Out, [&](int r) { return out2[r / s.l2Out][r % s.l2Out]; }));
    // The absolute directory is what makeNet passes to the ANN as its weight directory.
    return (tempDir() / dir).string();
}

// Predictor with random weights and biases in [-range, range].
std::string writeRandomNet(const std::string& name, const std::string& stem, const Sizes& s,
                           unsigned seed) {
    const std::string dir = "ann/" + name;
    // The fixed seed makes the tables the same on every run. w and b draw from the one generator
    // in file order, so each value depends on where it sits in the tables.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-0.4f, 0.4f);
    auto w = [&](int, int) { return value(rng); };
    auto b = [&](int) { return value(rng); };
    // Rows are the units of each layer and columns are that layer's inputs. The input layer maps
    // l1In values to l1In, the hidden layer maps l1In to l1Hidden, and the output layer maps
    // l1Hidden to l1Out; level 2 follows the same pattern.
    const int rows[6] = {s.l1In, s.l1Hidden, s.l1Out, s.l2In, s.l2Hidden, s.l2Out};
    const int cols[6] = {s.l1In, s.l1In, s.l1Hidden, s.l2In, s.l2In, s.l2Hidden};
    for (int t = 0; t < 6; ++t)
        writeFile(dir + "/" + stem + kSuffixes[t], weightTable(3 * rows[t], cols[t], w, b));
    return (tempDir() / dir).string();
}

// The input code must be set before runANN, which chooses the windows by it; the test sizes must
// suit that code.
ANN makeNet(const Sizes& s, const std::string& dir, const std::string& stem, int code) {
    ANN net(s.l1In, s.l1Hidden, s.l1Out, s.l2In, s.l2Hidden, s.l2Out, dir, stem);
    net.set_input_code(code);
    return net;
}

// Residues first..last, each a row of `length` values: row h, position p
// holds h + p / 100, so windows show where their values came from.
ResidueMatrix rows(int first, int last, int length = 32) {
    // Each residue number maps to its row of values. For example, row 3 at position 5 holds 3.05,
    // so a window's contents show which residue each value came from.
    ResidueMatrix m;
    for (int h = first; h <= last; ++h)
        for (int p = 0; p < length; ++p) m[h].push_back(static_cast<float>(h) + p / 100.0f);
    return m;
}

// Residues are numbered 1..count, and each gets 32 values drawn from [-2, 2] by a seeded
// generator, so every run sees the same input.
ResidueMatrix randomRows(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    ResidueMatrix m;
    for (int h = 1; h <= count; ++h)
        for (int p = 0; p < 32; ++p) m[h].push_back(value(rng));
    return m;
}

// The residue numbers come in the matrix's own order. The tests compare them with ascending ranges
// from range().
std::vector<int> keys(const ResidueMatrix& m) {
    std::vector<int> k;
    for (const auto& e : m) k.push_back(e.first);
    return k;
}

std::vector<int> range(int first, int last) {
    std::vector<int> k;
    for (int h = first; h <= last; ++h) k.push_back(h);
    return k;
}

// ASSERT_EQ returns from this helper only, but it does stop the element loop from indexing past
// the shorter vector.
void expectNear(const Vec& actual, const Vec& expected, double tolerance = 1e-6) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "position " << i;
}

Vec concat(std::initializer_list<Vec> parts) {
    Vec out;
    for (const Vec& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Listed positions may come in any order, and those past the row's end are ignored. For example,
// without({a, b, c, d}, {0, 2}) gives {b, d}.
Vec without(Vec row, std::initializer_list<int> positions) {
    Vec out;
    for (int p = 0; p < static_cast<int>(row.size()); ++p) {
        bool drop = false;
        for (int q : positions) drop = drop || q == p;
        if (!drop) out.push_back(row[p]);
    }
    return out;
}

// This is false as soon as any residue holds a NaN or an infinity; an empty matrix counts as
// finite.
bool allFinite(const ResidueMatrix& m) {
    for (const auto& e : m)
        for (float v : e.second)
            if (!std::isfinite(v)) return false;
    return true;
}

// The Part's merge example: confidences 0.7, 0.1 and 0.4.
const std::vector<Vec> kExampleOutputs = {
    {0.8f, 0.1f, 0.1f}, {0.5f, 0.4f, 0.1f}, {0.2f, 0.2f, 0.6f}};
// The confidences are 0.7, 0.1 and 0.4, summing to 1.2. The first value is (0.8·0.7 + 0.5·0.1 +
// 0.2·0.4) / 1.2 = 0.69 / 1.2 = 0.575, and the second is 0.19 / 1.2 = 0.158333.
const Vec kExampleWeighted = {0.575f, 0.158333f, 0.266667f};
// This is the unweighted mean of the three outputs: (0.8 + 0.5 + 0.2) / 3 = 0.5 and (0.1 + 0.4 +
// 0.2) / 3 = 0.233333.
const Vec kExampleMean = {0.5f, 0.233333f, 0.266667f};

// kCode0 has 96 = 3 rows × 32 and a level 2 of 3 results × 3. kDropped has 96 − 12 = 84. kCap has
// 6 rows × 32 = 192 and a level 2 of 6 × 4 = 24. kTurn has 4 × 32 = 128 and a level 2 of 10 × 4 =
// 40.
const Sizes kCode0{96, 20, 3, 9, 6, 3};
const Sizes kDropped{84, 20, 3, 9, 6, 3};
const Sizes kCap{192, 60, 4, 24, 10, 4};
const Sizes kTurn{128, 30, 4, 40, 10, 4};

// Restores PATH when a test changed it.
class PathGuard {
  public:
    // An unset PATH is recorded apart from an empty one, so the destructor can bring back exactly
    // the state it found.
    PathGuard() {
        const char* value = std::getenv("PATH");
        had = value != nullptr;
        if (had) saved = value;
    }
    ~PathGuard() {
        if (had)
            setenv("PATH", saved.c_str(), 1);
        else
            unsetenv("PATH");
    }

  private:
    bool had = false;
    std::string saved;
};

}  // namespace

// ---------------------------------------------------------------- construction

TEST(ANNConstruction, SizesCodeAndNames) {
    // The constructor takes the six sizes, then the weight directory, then the network stem.
    ANN six(84, 20, 3, 9, 6, 3, "tab", "abp.center");
    EXPECT_EQ(six.level1InputSize, 84);
    EXPECT_EQ(six.level2OutputSize, 3);
    EXPECT_EQ(six.inputCode, 0);
    EXPECT_EQ(six.weightDir, "tab");
    EXPECT_EQ(six.netName, "abp.center");
    EXPECT_TRUE(six.level1WI[0].empty());  // nothing is read before runANN

    // The three-size constructor sets level 1 only, and level 2 takes the sizes 9, 6 and 3.
    ANN three(128, 30, 4, "tab", "turn1");
    EXPECT_EQ(
        (std::vector<int>{three.level1InputSize, three.level1HiddenSize, three.level1OutputSize,
                          three.level2InputSize, three.level2HiddenSize, three.level2OutputSize}),
        (std::vector<int>{128, 30, 4, 9, 6, 3}));
    // Both the name-only constructor and the default constructor give the sizes 96, 20, 3, 9, 6,
    // 3.
    ANN named("tab", "ss");
    ANN plain;
    for (const ANN* net : {&named, &plain}) {
        EXPECT_EQ(
            (std::vector<int>{net->level1InputSize, net->level1HiddenSize, net->level1OutputSize,
                              net->level2InputSize, net->level2HiddenSize, net->level2OutputSize}),
            (std::vector<int>{96, 20, 3, 9, 6, 3}));
    }
    EXPECT_TRUE(plain.weightDir.empty());
    EXPECT_TRUE(plain.netName.empty());
}

TEST(ANNConstruction, SeparatorComesFromPathAlone) {
    PathGuard guard;
    struct Case {
        const char* path;  // nullptr: unset
        const char* separator;
    };
    // From these cases, an unset PATH gives a backslash, a PATH containing "/" gives "/" (even
    // beside backslashes), backslashes alone give "\\", and neither gives an empty separator.
    const Case cases[] = {{nullptr, "\\"},
                          {"/usr/bin:/bin", "/"},
                          {"C:\\bin;D:\\tools", "\\"},
                          {"C:\\bin;/usr/bin", "/"},
                          {"abc", ""}};
    setenv("NERT_DIR", "x\\y", 1);  // plays no part
    for (const Case& c : cases) {
        if (c.path)
            setenv("PATH", c.path, 1);
        else
            unsetenv("PATH");
        // A fresh ANN is built for each case, because the separator is fixed at construction from
        // the PATH of that moment.
        EXPECT_EQ(ANN("tab", "ss").slashChar, c.separator) << (c.path ? c.path : "unset");
    }
    unsetenv("NERT_DIR");
}

TEST(ANNConstructionDeathTest, NoSeparatorJoinsDirectoryAndStem) {
    PathGuard guard;
    // "abc" holds neither separator, so the separator is empty. The table path then becomes
    // directory + stem + suffix with nothing between, "no_such_ann_dir/tabss..." as the message
    // shows.
    setenv("PATH", "abc", 1);
    ANN net("no_such_ann_dir/tab", "ss");
    EXPECT_EXIT(net.runANN(ResidueMatrix()), testing::ExitedWithCode(1),
                "Can't open file no_such_ann_dir/tabss.level1.WI.tab for reading");
}

// ---------------------------------------------------------------- weight tables

TEST(ANNWeights, RowsFillNetworksInOrderAndAbsentCellsReadZero) {
    // Two units per network, three weight columns; row r of the file has
    // weights r+0.1, r+0.2, r+0.3 and bias -r.
    const std::string text =
        "VARS 1 2 3 b\nFORMAT %f %f %f %f\n"
        "0.1 0.2 0.3 -0\n1.1 1.2 1.3 -1\n2.1 2.2 2.3 -2\n"
        "3.1 3.2 3.3 -3\n4.1 4.2 4.3 -4\n5.1 x 5.3 -5\n";
    // The six rows are split in order: rows 0–1 fill network 0, rows 2–3 fill network 1, and rows
    // 4–5 fill network 2, each row one unit's weights and bias.
    const std::string path = writeFile("ann/load/t.tab", text);
    ANN net;
    ANN::WeightMap w[3];
    Vec b[3];
    net.loadWeightBias3(path, w[0], b[0], w[1], b[1], w[2], b[2], 2, 3, 2);
    EXPECT_EQ(w[0].at(0), (Vec{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(w[0].at(1), (Vec{1.1f, 1.2f, 1.3f}));
    EXPECT_EQ(w[1].at(0), (Vec{2.1f, 2.2f, 2.3f}));
    EXPECT_EQ(w[2].at(1), (Vec{5.1f, 0.0f, 5.3f}));  // "x" is not a number
    EXPECT_EQ(b[0], (Vec{0.0f, -1.0f}));
    EXPECT_EQ(b[2], (Vec{-4.0f, -5.0f}));
    EXPECT_EQ(w[2].size(), 2u);

    // A table without the column "2" or without "b" reads 0 there.
    const std::string sparse =
        writeFile("ann/load/sparse.tab", "VARS 3 1\nFORMAT %f %f\n7 1\n7 2\n7 3\n7 4\n7 5\n7 6\n");
    ANN::WeightMap v[3];
    Vec c[3];
    net.loadWeightBias3(sparse, v[0], c[0], v[1], c[1], v[2], c[2], 2, 3, 2);
    EXPECT_EQ(v[1].at(1), (Vec{4.0f, 0.0f, 7.0f}));
    EXPECT_EQ(c[1], (Vec{0.0f, 0.0f}));
}

TEST(ANNWeights, SurplusRowsWarnPerColumnAndAreIgnored) {
    // Three input units over windows of three one-value residues.
    const Sizes s{3, 2, 3, 9, 6, 3};
    const std::string dir = writeRandomNet("surplus", "net", s, 11);
    ResidueMatrix in;
    // Each residue carries a single value, so a three-residue window has exactly l1In = 3 values.
    for (int h = 1; h <= 6; ++h) in[h] = {0.5f * h};
    ANN reference = makeNet(s, dir, "net", 0);
    reference.runANN(in);

    // The same level-1 input table with one more row of 3 weight columns.
    const std::string wi = dir + "/net.level1.WI.tab";
    std::string text = testing_support::readFile(wi);
    // The readFile text already ends in a newline, so the appended row stands on its own line; the
    // other five tables are copied unchanged.
    writeFile("ann/surplus2/net.level1.WI.tab", text + " 9 9 9 9\n");
    for (int t = 1; t < 6; ++t)
        writeFile(std::string("ann/surplus2/net") + kSuffixes[t],
                  testing_support::readFile(dir + "/net" + kSuffixes[t]));
    const std::string dir2 = (tempDir() / "ann/surplus2").string();
    ANN surplus = makeNet(s, dir2, "net", 0);
    testing::internal::CaptureStderr();
    surplus.runANN(in);
    const std::string line = "Wrong size for matrix " + dir2 + "/net.level1.WI.tab ... \n";
    // The warning must appear exactly three times and nothing else may reach stderr, while the
    // results must equal the reference's, so the surplus row changes no weight.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line + line + line);
    EXPECT_EQ(surplus.level2Output, reference.level2Output);
    EXPECT_EQ(surplus.level1WI[2].size(), 3u);
}

// The lines for surplus rows are kept as runs and written in chunks: the
// text must be the lines in order whatever the chunk boundaries.
TEST(ANNWeights, RepeatedLinesWriteEveryLineInOrder) {
    // Each run pairs a line with a repeat count; the cases cover no runs, a zero count, an empty
    // line, interleaved lines, a line above the chunk size and many short lines.
    const std::string a = "Wrong size for matrix a.tab ... \n", b = "b\n";
    const std::string huge = std::string(70000, 'x') + "\n";  // longer than a chunk
    const std::string hundred = std::string(99, 'y') + "\n";
    struct Case {
        std::vector<std::pair<std::string, long long>> adds;
    };
    const Case cases[] = {
        {{}},
        {{{a, 0}, {"", 5}}},
        {{{a, 3}}},
        {{{a, 2}, {b, 1}, {a, 3}, {a, 1}}},
        {{{huge, 2}, {b, 1}}},
        {{{hundred, 1500}, {a, 1}}},  // several whole chunks and a remainder
    };
    for (const Case& c : cases) {
        RepeatedLines lines;
        std::string expected;
        for (const auto& add : c.adds) {
            lines.add(add.first, add.second);
            // The expected text is plain repetition. Counts of 0 and empty lines add nothing to
            // it, so such cases must also leave empty() true.
            for (long long k = 0; k < add.second; ++k) expected += add.first;
        }
        std::ostringstream out;
        lines.writeTo(out);
        EXPECT_EQ(out.str(), expected) << c.adds.size() << " runs";
        EXPECT_EQ(lines.empty(), expected.empty());
    }
}

TEST(ANNWeightsDeathTest, TooFewRowsEndTheRun) {
    const Sizes s{3, 2, 3, 9, 6, 3};
    auto zero = [](int) { return 0.0f; };
    // One table at a time one row short: input, hidden and output layers of
    // both levels, and a table without any row.
    struct Case {
        int table;
        int rows;
    };
    // Each full table has 3 × units rows: 3·3, 3·2, 3·3, then 3·9, 3·6, 3·3.
    const int fullRows[6] = {9, 6, 9, 27, 18, 9};
    // Most cases are one row short. The case of table 2 with 6 rows holds two whole networks, and
    // the case of table 5 with 0 rows has a header alone.
    const Case cases[] = {{0, 8}, {1, 5}, {2, 8}, {2, 6}, {3, 26}, {5, 8}, {5, 0}};
    for (const Case& c : cases) {
        const std::string name = "short" + std::to_string(c.table) + "_" + std::to_string(c.rows);
        for (int t = 0; t < 6; ++t)
            writeFile("ann/" + name + "/net" + kSuffixes[t],
                      biasTable(t == c.table ? c.rows : fullRows[t], zero));
        ANN net = makeNet(s, (tempDir() / ("ann/" + name)).string(), "net", 0);
        // rows(1, 5, 1) gives one-value residues, so only the short table can cause the failure.
        // The anchors require the message to be all of stderr.
        EXPECT_EXIT(net.runANN(rows(1, 5, 1)), testing::ExitedWithCode(1),
                    "^ ANN prediction failed with inconsistent data!\n$")
            << "table " << c.table << " with " << c.rows << " rows";
    }
    // An empty input still reads (and checks) every table.
    const std::string name = "short_empty";
    // Table 4 is one row short at 17 of 18, so the failure comes from reading the tables and not
    // from any input.
    for (int t = 0; t < 6; ++t)
        writeFile("ann/" + name + "/net" + kSuffixes[t],
                  biasTable(t == 4 ? 17 : fullRows[t], zero));
    ANN net = makeNet(s, (tempDir() / ("ann/" + name)).string(), "net", 0);
    EXPECT_EXIT(net.runANN(ResidueMatrix()), testing::ExitedWithCode(1), "inconsistent data!");
    // Nothing was written under ann/nowhere, so opening the first table fails.
    ANN missing = makeNet(s, (tempDir() / "ann/nowhere").string(), "net", 0);
    EXPECT_EXIT(missing.runANN(ResidueMatrix()), testing::ExitedWithCode(1), "Can't open file");
}

// ---------------------------------------------------------------- layers

TEST(ANNLayer, IdentityAndHyperbolicTangent) {
    ANN net;
    // Unit 0 gives 0.5 + 2·1 + 3·(−2) = −3.5, and unit 1 gives −3 + 2·0.5 + 3·0.25 = −1.25. Mode 0
    // keeps these sums, mode 1 takes their tanh, and mode 2 leaves the output empty.
    ANN::WeightMap w = {{0, {1.0f, -2.0f}}, {1, {0.5f, 0.25f}}};
    Vec b = {0.5f, -3.0f};
    Vec identity, tanhOut;
    net.applyANNTransformation({2.0f, 3.0f}, w, b, identity, 0);
    EXPECT_EQ(identity, (Vec{0.5f + 2.0f - 6.0f, -3.0f + 1.0f + 0.75f}));
    net.applyANNTransformation({2.0f, 3.0f}, w, b, tanhOut, 1);
    EXPECT_NEAR(tanhOut[0], std::tanh(-3.5), 1e-7);
    Vec none;
    net.applyANNTransformation({2.0f, 3.0f}, w, b, none, 2);
    EXPECT_TRUE(none.empty());

    EXPECT_EQ(ANN::tanhForm(0.0f), 0.0f);
    EXPECT_EQ(ANN::tanhForm(30.0f), 1.0f);
    // The form is 2 / (exp(−2x) + 1) − 1, as the check below uses; at −400 that is 2 / inf − 1 =
    // −1.
    EXPECT_EQ(ANN::tanhForm(-400.0f), -1.0f);  // exp overflows: 2 / inf - 1
    EXPECT_EQ(ANN::tanhForm(1e30f), 1.0f);
    EXPECT_EQ(ANN::tanhForm(-1e30f), -1.0f);
}

// The tanh is taken through the program's own exponential so that every
// build agrees; on this C library it also agrees with std::exp.
TEST(ANNLayer, OwnExponentialMatchesTheCLibrary) {
    // The tolerance is about one double epsilon of the expected value. 709 stays finite, 710
    // passes the largest double, and −746 lies below the smallest subnormal, so it gives 0.
    for (double x : {0.0, 1e-12, -0.3, 1.0, -1.0, 20.5, -700.0, 709.0}) {
        const double expected = std::exp(x);
        EXPECT_NEAR(ANN::exponential(x), expected, expected * 2.3e-16) << x;
    }
    EXPECT_TRUE(std::isinf(ANN::exponential(710.0)));
    EXPECT_EQ(ANN::exponential(-746.0), 0.0);
    EXPECT_TRUE(std::isnan(ANN::exponential(std::nan(""))));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> s(-12.0f, 12.0f);
    int differ = 0;
    for (int i = 0; i < 200000; ++i) {
        // Odd steps draw over the full range and even steps divide a draw by 1000, so arguments
        // near zero are covered as well.
        const float v = i % 2 ? s(rng) : s(rng) / 1000.0f;
        const float libc = static_cast<float>(2.0 / (std::exp(-2.0 * v) + 1) - 1);
        if (ANN::tanhForm(v) != libc) ++differ;
    }
    // Each of the 200000 results must match the std::exp form exactly, not only closely.
    EXPECT_EQ(differ, 0);
}

TEST(ANNLayerDeathTest, LengthsThatDoNotFitEndTheRun) {
    ANN net;
    // There is one unit with two weights, so a three-value input, or two biases for one unit, does
    // not fit.
    ANN::WeightMap w = {{0, {1.0f, 2.0f}}};
    Vec b = {0.0f}, y;
    EXPECT_EXIT(net.applyANNTransformation({1.0f, 2.0f, 3.0f}, w, b, y, 1),
                testing::ExitedWithCode(1), "^ ANN prediction failed with inconsistent data!\n$");
    Vec twoBiases = {0.0f, 1.0f};
    EXPECT_EXIT(net.applyANNTransformation({1.0f, 2.0f}, w, twoBiases, y, 1),
                testing::ExitedWithCode(1), "inconsistent data!");
}

// ---------------------------------------------------------------- merge and normalisation

TEST(ANNMerge, ConfidenceWeightedOrPlainMean) {
    // The confidence is the largest value minus the second largest, here 0.7 − 0.2 = 0.5. A tie at
    // the top gives 0, and a four-value result gives −1.
    EXPECT_FLOAT_EQ(ANN::getConfidence({0.2f, 0.7f, 0.1f}), 0.5f);
    EXPECT_EQ(ANN::getConfidence({0.5f, 0.5f, 0.0f}), 0.0f);
    EXPECT_EQ(ANN::getConfidence({0.1f, 0.2f, 0.3f, 0.4f}), -1.0f);

    ANN net;
    // Only codes 6 and 40 take the plain mean; each other listed code, unknown codes among them,
    // weights by confidence.
    for (int code : {0, 1, 2, 3, 4, 5, 7, 10, 6, 40}) {
        net.set_input_code(code);
        Vec out;
        net.applyVecAverage(kExampleOutputs[0], kExampleOutputs[1], kExampleOutputs[2], out);
        expectNear(out, code == 6 || code == 40 ? kExampleMean : kExampleWeighted);
    }
    // No result more confident than another: the plain mean, never 0/0.
    net.set_input_code(0);
    Vec even;
    // Each of the three results has a tie at the top, so every confidence is 0. The mean is then
    // (0.5 + 0.4 + 0.3) / 3 = 0.4 and (0 + 0.2 + 0.3) / 3 = 0.166667.
    net.applyVecAverage({0.5f, 0.5f, 0.0f}, {0.4f, 0.4f, 0.2f}, {0.3f, 0.3f, 0.3f}, even);
    expectNear(even, {0.4f, 0.4f, 0.166667f});
    // Four-value results have confidence -1 each: again the plain mean.
    Vec four;
    net.applyVecAverage({1, 2, 3, 4}, {2, 3, 4, 5}, {3, 4, 5, 6}, four);
    expectNear(four, {2, 3, 4, 5});
    Vec mismatched;
    // When the result lengths differ, the merge produces an empty output.
    net.applyVecAverage({1, 2, 3}, {1, 2}, {1, 2, 3}, mismatched);
    EXPECT_TRUE(mismatched.empty());
}

TEST(ANNNormalisation, ClampAndScale) {
    // Values are clamped to [0, 1] and then divided by their sum. 1.2 becomes 1 and −0.1 becomes
    // 0, giving a sum of 1.3, so 1 / 1.3 = 0.769231 and 0.3 / 1.3 = 0.230769.
    Vec v = {1.2f, -0.1f, 0.3f};
    ANN::applyVecNormalization(v);
    expectNear(v, {0.769231f, 0.0f, 0.230769f});
    // applyVecNormalization keeps the first three values only; 0.2 + 0.2 + 0.6 already sums to 1.
    Vec four = {0.2f, 0.2f, 0.6f, 5.0f};
    ANN::applyVecNormalization(four);
    expectNear(four, {0.2f, 0.2f, 0.6f});
    // applyVecNormalization2 works on every value. 1.4 is clamped to 1, the sum is 1.6, and the
    // results are 0.2 / 1.6 = 0.125 and 1 / 1.6 = 0.625.
    Vec all = {0.2f, 0.2f, 0.2f, 1.4f};
    ANN::applyVecNormalization2(all);
    expectNear(all, {0.125f, 0.125f, 0.125f, 0.625f});
    Vec empty;
    ANN::applyVecNormalization2(empty);
    EXPECT_TRUE(empty.empty());

    // Nothing positive to share: zeros rather than 0/0; a NaN counts as 0.
    Vec zero = {0.0f, -1.0f, 0.0f};
    ANN::applyVecNormalization(zero);
    EXPECT_EQ(zero, (Vec{0.0f, 0.0f, 0.0f}));
    Vec zero2 = {-0.5f, 0.0f, -2.0f, 0.0f};
    ANN::applyVecNormalization2(zero2);
    EXPECT_EQ(zero2, (Vec{0.0f, 0.0f, 0.0f, 0.0f}));
    Vec withNaN = {std::nanf(""), 0.5f, 0.5f};
    ANN::applyVecNormalization(withNaN);
    EXPECT_EQ(withNaN, (Vec{0.0f, 0.5f, 0.5f}));
    // A one-value input is widened to three values with zeros, so 0.5 / 0.5 gives 1.
    Vec shortOne = {0.5f};
    ANN::applyVecNormalization(shortOne);
    EXPECT_EQ(shortOne, (Vec{1.0f, 0.0f, 0.0f}));
}

TEST(ANNHelpers, MissingFlagsAndTexts) {
    Vec row(32, 0.0f);
    // Only positions 1, 5 and 11 count toward the 3.
    row[1] = row[5] = row[11] = 1.0f;
    row[0] = 1.0f;  // a shift, not a flag
    EXPECT_EQ(ANN::getNumberMissCS(row), 3);
    EXPECT_EQ(ANN::getNumberMissCS({0.0f, 1.0f}), 1);

    char buffer[ANN::kFtoaBufferSize];
    EXPECT_STREQ(ANN::ftoa(2.5f, buffer, 'f', 2), "2.50");
    EXPECT_STREQ(ANN::ftoa(2.5f, buffer, 'q', -1), "2.500000");
    EXPECT_STREQ(ANN::ftoa(1234.5f, buffer, 'e', 1), "1.2e+03");
    // 3.4e38 has 39 integer digits; with the minus sign, the point and 99 decimals that makes 140
    // characters, so the precision of 500 yields only 99 decimals.
    EXPECT_EQ(std::strlen(ANN::ftoa(-3.4e38f, buffer, 'f', 500)), 39u + 1 + 1 + 99);
    char small[ANN::kItoaBufferSize];
    // INT_MIN is written as −2147483647 − 1 because 2147483648 is not an int literal.
    EXPECT_STREQ(ANN::itoa(-2147483647 - 1, small, 10), "-2147483648");
}

// ---------------------------------------------------------------- windows per code

TEST(ANNWindows, WhichResiduesGetWindowsPerCode) {
    struct Case {
        int code;
        Sizes sizes;
        int last;                 // residues 1..last
        std::vector<int> level1;  // residues with a level-1 window
        std::vector<int> level2;
    };
    // With residues 1..10, code 0 needs h−1..h+1, giving windows for 2..9, and code 6 needs
    // h−1..h+4, giving 2..6. Code 40 needs h−1..h+2 at level 1, and its ten-result level-2 window
    // fits at residue 5 only. Code 7 needs h−3..h+3, giving 4..7.
    const Case cases[] = {
        {0, kCode0, 10, range(2, 9), range(2, 9)},
        {5, kCode0, 10, range(2, 9), range(2, 9)},  // unknown codes act as 0
        {1, kDropped, 10, range(2, 9), range(2, 9)},
        {2, kDropped, 10, range(2, 9), range(2, 9)},
        {3, kDropped, 10, range(2, 9), range(2, 9)},
        {4, kDropped, 10, range(2, 9), range(2, 9)},
        {6, kCap, 10, range(2, 6), range(2, 6)},
        {40, kTurn, 10, range(2, 8), {5}},
        {7, Sizes{140, 5, 3, 21, 4, 3}, 10, range(4, 7), range(4, 7)},
    };
    for (const Case& c : cases) {
        const int o1 = c.sizes.l1Out, o2 = c.sizes.l2Out;
        // Code 6 gets a cap stem, as its fill depends on the stem; the Code6 test below shows
        // this.
        const std::string stem = c.code == 6 ? "ncap" : "net";
        const std::string dir =
            writeBiasNet("codes" + std::to_string(c.code), stem, c.sizes,
                         std::vector<Vec>(3, Vec(o1, 0.25f)), std::vector<Vec>(3, Vec(o2, 0.5f)));
        ANN net = makeNet(c.sizes, dir, stem, c.code);
        net.runANN(rows(1, c.last));
        EXPECT_EQ(keys(net.level1Input), c.level1) << "code " << c.code;
        EXPECT_EQ(keys(net.level2Input), c.level2) << "code " << c.code;
        // Every residue gets an entry in both outputs, whether or not it had a window.
        EXPECT_EQ(keys(net.level1Output), range(1, c.last));
        EXPECT_EQ(keys(net.level2Output), range(1, c.last));
        for (const auto& e : net.level1Input)
            EXPECT_EQ(static_cast<int>(e.second.size()), c.sizes.l1In) << "code " << c.code;
    }
}

TEST(ANNWindows, WindowContentsPerCode) {
    const ResidueMatrix in = rows(1, 12);
    // When keep is given, the network starts from keep's ssMatrix and copies the matrix back after
    // the run, so the caller sees what the run added to it.
    auto windowOf = [&](int code, const Sizes& s, int h, ANN* keep = nullptr) {
        const std::string stem = code == 6 ? "ccap" : "net";
        const std::string dir = writeBiasNet("content" + std::to_string(code), stem, s,
                                             std::vector<Vec>(3, Vec(s.l1Out, 0.25f)),
                                             std::vector<Vec>(3, Vec(s.l2Out, 0.5f)));
        ANN net = makeNet(s, dir, stem, code);
        if (keep) net.set_SS_matrix(keep->ssMatrix);
        net.runANN(in);
        if (keep) keep->ssMatrix = net.ssMatrix;
        return net.level1Input.at(h);
    };
    const Vec &r2 = in.at(2), &r3 = in.at(3), &r4 = in.at(4), &r5 = in.at(5), &r6 = in.at(6);
    // Codes 1–3 and 7 drop positions 0..11 of a row; code 4 drops positions 0, 1, 4 and 5 of each
    // row.
    const std::initializer_list<int> shifts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(windowOf(0, kCode0, 3), concat({r2, r3, r4}));
    // Code 1 drops them from the first row, code 2 from the middle row and code 3 from the last.
    EXPECT_EQ(windowOf(1, kDropped, 3), concat({without(r2, shifts), r3, r4}));
    EXPECT_EQ(windowOf(2, kDropped, 3), concat({r2, without(r3, shifts), r4}));
    EXPECT_EQ(windowOf(3, kDropped, 3), concat({r2, r3, without(r4, shifts)}));
    EXPECT_EQ(
        windowOf(4, kDropped, 3),
        concat({without(r2, {0, 1, 4, 5}), without(r3, {0, 1, 4, 5}), without(r4, {0, 1, 4, 5})}));
    // Code 6: the sixth row is h+1 again, although h+4 must be present.
    EXPECT_EQ(windowOf(6, kCap, 3), concat({r2, r3, r4, r5, r6, r4}));
    EXPECT_EQ(windowOf(40, kTurn, 3), concat({r2, r3, r4, r5}));
    Vec seven;
    // Residue 6 takes rows 3..9 with positions 0..11 dropped from each: 7 × 20 = 140 values.
    for (int h = 3; h <= 9; ++h) seven = concat({seven, without(in.at(h), shifts)});
    EXPECT_EQ(windowOf(7, Sizes{140, 5, 3, 21, 4, 3}, 6), seven);

    // Code 10: rows h-1..h+2, then the ssMatrix vectors of h-4..h+5; a residue
    // the matrix lacks adds nothing and gets an empty vector.
    ANN ss;
    for (int h = 1; h <= 12; ++h)
        if (h != 8) ss.ssMatrix[h] = {100.0f + h, 200.0f + h};
    // The window holds 4 rows × 32 = 128 values, plus 2 values each for the nine of residues 2..11
    // the matrix holds, since 8 is absent: 128 + 18 = 146. Its level 2 has 10 × 3 = 30 values.
    const Vec ten = windowOf(10, Sizes{146, 5, 3, 30, 4, 3}, 6, &ss);
    // Residue 6 takes the rows of residues 5, 6, 7 and 8.
    Vec expected = concat({in.at(5), r6, in.at(7), in.at(8)});
    for (int h = 2; h <= 11; ++h)
        if (h != 8) expected = concat({expected, {100.0f + h, 200.0f + h}});
    EXPECT_EQ(ten, expected);
    // The run has added residue 8 to the matrix, as an empty vector.
    EXPECT_TRUE(ss.ssMatrix.at(8).empty());
}

// Level-1 outputs (0.8,0.1,0.1), (0.5,0.4,0.1), (0.2,0.2,0.6) merge to the
// Part's example; level 2 returns (0.1, 0.1, 0.8) from every network.
TEST(ANNRun, Code0ResultsAndColumnShares) {
    // The three level-1 networks return the example outputs, so every merged level-1 result is
    // kExampleWeighted.
    const std::string dir = writeBiasNet("run0", "ss", kCode0, kExampleOutputs,
                                         std::vector<Vec>(3, Vec{0.1f, 0.1f, 0.8f}));
    ANN net = makeNet(kCode0, dir, "ss", 0);
    net.runANN(rows(1, 10));
    for (int h = 2; h <= 9; ++h) {
        expectNear(net.level1Output.at(h), kExampleWeighted);
        expectNear(net.level2Output.at(h), {0.1f, 0.1f, 0.8f});
    }
    // The ends get the column shares of the eight level-1 results.
    for (int h : {1, 10}) expectNear(net.level2Output.at(h), kExampleWeighted);
    for (const auto& e : net.level2Output) {
        ASSERT_EQ(e.second.size(), 3u);
        // Each level-2 result, whether filled or computed, sums to 1.
        EXPECT_NEAR(e.second[0] + e.second[1] + e.second[2], 1.0, 1e-6);
    }
}

TEST(ANNRun, GapsInTheNumberingGetTheFill) {
    // Level-1 results (1.5, 0.5, 0.5) from every network: shares (0.6, 0.2, 0.2).
    const std::string dir =
        writeBiasNet("gap", "ss", kCode0, std::vector<Vec>(3, Vec{1.5f, 0.5f, 0.5f}),
                     std::vector<Vec>(3, Vec{0.1f, 0.1f, 0.8f}));
    ANN net = makeNet(kCode0, dir, "ss", 0);
    // Residue 6 is missing, so residue 5 has no right neighbour and residue 7 no left one.
    ResidueMatrix in = rows(1, 5);
    for (const auto& e : rows(7, 12)) in.insert(e);
    net.runANN(in);
    EXPECT_EQ(keys(net.level1Input), (std::vector<int>{2, 3, 4, 8, 9, 10, 11}));
    // Each network gives (1.5, 0.5, 0.5), so the merge is the same vector, and its shares are 1.5
    // / 2.5 = 0.6 and 0.5 / 2.5 = 0.2.
    for (int h : {1, 5, 7, 12}) expectNear(net.level1Output.at(h), {0.6f, 0.2f, 0.2f});
    // The level-2 window of residue 4 holds the filled result of residue 5.
    const Vec& window = net.level2Input.at(4);
    // The level-2 window of residue 4 holds the results of residues 3, 4 and 5, three values each,
    // so positions 6..8 are residue 5's result.
    EXPECT_EQ(Vec(window.begin() + 6, window.end()), net.level1Output.at(5));
    expectNear(net.level2Output.at(5), {0.6f, 0.2f, 0.2f});
}

TEST(ANNRun, Code6CapFillAndNormalisedLevelOne) {
    // Residues 1 and 7..10 have no code-6 window, and they get a constant fill set by the stem.
    // With "ncap" that fill is a third in each of the first three values.
    const Vec capFill = {0.33333334f, 0.33333334f, 0.33333334f, 0.0f};
    for (const std::string stem : {"ncap", "ccap"}) {
        const std::string dir =
            writeBiasNet("cap", stem, kCap, std::vector<Vec>(3, Vec{0.5f, 1.5f, 0.5f, 0.5f}),
                         std::vector<Vec>(3, Vec{0.1f, 0.2f, 0.3f, 0.4f}));
        ANN net = makeNet(kCap, dir, stem, 6);
        net.runANN(rows(1, 10));
        for (int h = 2; h <= 6; ++h) {
            // 1.5 is clamped to 1, giving a sum of 2.5, so the values become 0.2 and 0.4.
            expectNear(net.level1Output.at(h), {0.2f, 0.4f, 0.2f, 0.2f});  // clamped, normalised
            expectNear(net.level2Output.at(h), {0.1f, 0.2f, 0.3f, 0.4f});
        }
        const Vec fill =
            stem == "ncap" ? capFill : Vec{0.0f, 0.33333334f, 0.33333334f, 0.33333334f};
        for (int h : {1, 7, 8, 9, 10}) EXPECT_EQ(net.level2Output.at(h), fill) << stem << " " << h;
    }
    // Any other stem has no cap constants: residues without a window stay
    // empty (and a level-2 window holding one would not fit).
    const std::string dir = writeBiasNet("cap", "other", kCap, std::vector<Vec>(3, Vec(4, 0.25f)),
                                         std::vector<Vec>(3, Vec(4, 0.25f)));
    ANN net = makeNet(kCap, dir, "other", 6);
    // With five residues, no residue has the h−1..h+4 a code-6 window needs.
    net.runANN(rows(1, 5));
    EXPECT_EQ(keys(net.level2Output), range(1, 5));
    EXPECT_TRUE(net.level2Output.at(1).empty());
}

TEST(ANNRun, Code40KeepsLevelOneAroundTheOnlyLevelTwoWindow) {
    const std::string dir = writeBiasNet(
        "turn", "turn1", kTurn,
        {{0.5f, 1.5f, 0.5f, 0.5f}, {0.5f, 1.5f, 0.5f, 0.5f}, {0.5f, 1.5f, 0.5f, 0.5f}},
        {{0.1f, 0.1f, 0.1f, 0.7f}, {0.3f, 0.3f, 0.3f, 0.1f}, {0.2f, 0.2f, 0.2f, 0.4f}});
    ANN net = makeNet(kTurn, dir, "turn1", 40);
    net.runANN(rows(1, 10));
    // (0.1 + 0.3 + 0.2) / 3 = 0.2 and (0.7 + 0.1 + 0.4) / 3 = 0.4.
    expectNear(net.level2Output.at(5), {0.2f, 0.2f, 0.2f, 0.4f});  // plain mean of level 2
    // These residues have level-1 windows but no level-2 window, so they keep their normalised
    // level-1 result: 1.5 clamped to 1, over a sum of 2.5.
    for (int h : {2, 3, 4, 6, 7, 8}) expectNear(net.level2Output.at(h), {0.2f, 0.4f, 0.2f, 0.2f});
    // Column shares (1/6, 1/2, 1/6, 1/6), normalised over all four values.
    for (int h : {1, 9, 10})
        expectNear(net.level2Output.at(h), {1 / 6.0f, 0.5f, 1 / 6.0f, 1 / 6.0f});

    // A level-2 window of the wrong length is dropped without a message.
    const Sizes wrong{128, 30, 4, 36, 10, 4};
    const std::string dir2 =
        writeBiasNet("turnwrong", "turn1", wrong, std::vector<Vec>(3, Vec(4, 0.25f)),
                     std::vector<Vec>(3, Vec(4, 0.5f)));
    // A 36-value level-2 layer cannot take the 40-value window of residue 5.
    ANN dropped = makeNet(wrong, dir2, "turn1", 40);
    dropped.runANN(rows(1, 10));
    EXPECT_TRUE(dropped.level2Input.empty());
    // With the window dropped, residue 5 keeps its level-1 result, (0.25, 0.25, 0.25, 0.25).
    expectNear(dropped.level2Output.at(5), {0.25f, 0.25f, 0.25f, 0.25f});
}

TEST(ANNRun, TinyAndEmptyInputsGiveFiniteResults) {
    const std::string dir = writeBiasNet("tiny", "abp", kCode0, kExampleOutputs, kExampleOutputs);
    // Code 0 needs three consecutive residues for a window, so none of these counts yields one.
    for (int count : {0, 1, 2}) {
        ANN net = makeNet(kCode0, dir, "abp", 0);
        net.runANN(rows(1, count));
        EXPECT_EQ(keys(net.level2Output), range(1, count));
        EXPECT_TRUE(allFinite(net.level2Output));
        // No level-1 result to share: zeros, not 0/0.
        for (const auto& e : net.level2Output) EXPECT_EQ(e.second, (Vec{0.0f, 0.0f, 0.0f}));
    }
    for (int code : {6, 40}) {
        const Sizes& s = code == 6 ? kCap : kTurn;
        const std::string d =
            writeBiasNet("tiny" + std::to_string(code), "turn2", s,
                         std::vector<Vec>(3, Vec(4, 0.25f)), std::vector<Vec>(3, Vec(4, 0.25f)));
        ANN net = makeNet(s, d, "turn2", code);
        // With two residues, codes 6 and 40 have no windows either.
        net.runANN(rows(1, 2));
        EXPECT_TRUE(allFinite(net.level2Output));
        EXPECT_EQ(keys(net.level2Output), range(1, 2));
    }
}

TEST(ANNRunDeathTest, WindowsThatDoNotFitEndTheRun) {
    const std::string dir = writeBiasNet("fit", "abp", kCode0, kExampleOutputs, kExampleOutputs);
    ANN shortRows = makeNet(kCode0, dir, "abp", 0);
    // 3 × 31 = 93 values do not fill the 96-value input layer.
    EXPECT_EXIT(shortRows.runANN(rows(1, 5, 31)), testing::ExitedWithCode(1),
                "^ ANN prediction failed with inconsistent data!\n$");
    // Code 2 drops twelve values: 84, not 96.
    ANN wrongCode = makeNet(kCode0, dir, "abp", 2);
    EXPECT_EXIT(wrongCode.runANN(rows(1, 5)), testing::ExitedWithCode(1), "inconsistent data!");
    // A level-2 window of 9 values for an 8-value level-2 input layer.
    const Sizes eight{96, 20, 3, 8, 6, 3};
    const std::string dir8 = writeBiasNet("fit8", "abp", eight, kExampleOutputs, kExampleOutputs);
    ANN level2 = makeNet(eight, dir8, "abp", 0);
    // The level-2 window holds 3 results × 3 = 9 values.
    EXPECT_EXIT(level2.runANN(rows(1, 5)), testing::ExitedWithCode(1), "inconsistent data!");
    // A second run appends a second copy of every weight.
    ANN twice = makeNet(kCode0, dir, "abp", 0);
    twice.runANN(rows(1, 5));
    // The first run loaded every table; the second loads them again onto the same maps, and the
    // doubled tables no longer fit.
    EXPECT_EXIT(twice.runANN(rows(1, 5)), testing::ExitedWithCode(1), "inconsistent data!");
}

// ---------------------------------------------------------------- parallel evaluation

// The blocked, batched evaluation gives exactly the reference form's floats,
// for unit counts that do and do not fill whole blocks.
TEST(ANNEvaluation, MatchesTheReferenceLayerByLayer) {
    const Sizes s{96, 20, 3, 9, 6, 3};
    const std::string dir = writeRandomNet("reference", "abp", s, 3);
    ANN net = makeNet(s, dir, "abp", 0);
    net.runANN(randomRows(30, 4));
    // Residues 1 and 30 have no neighbour on one side, leaving 28 windows.
    ASSERT_EQ(net.level1Input.size(), 28u);
    // This is the reference form: tanh for the input and hidden layers, identity for the output
    // layer, then the ensemble merge. Comparisons use exact float equality.
    auto reference = [&](const Vec& x, ANN::WeightMap* wi, Vec* bi, ANN::WeightMap* wl1, Vec* bl1,
                         ANN::WeightMap* wl2, Vec* bl2) {
        Vec o[3];
        for (int k = 0; k < 3; ++k) {
            Vec a, b;
            net.applyANNTransformation(x, wi[k], bi[k], a, 1);
            net.applyANNTransformation(a, wl1[k], bl1[k], b, 1);
            net.applyANNTransformation(b, wl2[k], bl2[k], o[k], 0);
        }
        Vec merged;
        net.applyVecAverage(o[0], o[1], o[2], merged);
        return merged;
    };
    for (const auto& e : net.level1Input)
        EXPECT_EQ(net.level1Output.at(e.first),
                  reference(e.second, net.level1WI, net.level1BI, net.level1WL1, net.level1BL1,
                            net.level1WL2, net.level1BL2));
    for (const auto& e : net.level2Input) {
        Vec expected = reference(e.second, net.level2WI, net.level2BI, net.level2WL1, net.level2BL1,
                                 net.level2WL2, net.level2BL2);
        // Level-2 results are normalised as well, so the reference does the same before comparing.
        ANN::applyVecNormalization(expected);
        EXPECT_EQ(net.level2Output.at(e.first), expected);
    }
}

TEST(ANNEvaluation, ThreadCountDoesNotChangeResults) {
    struct Case {
        Sizes sizes;
        std::string stem;
        int code;
    };
    const Case cases[] = {{kCode0, "abp", 0}, {kCap, "ncap", 6}, {kTurn, "turn8", 40}};
    const ResidueMatrix in = randomRows(57, 9);
    for (const Case& c : cases) {
        const std::string dir = writeRandomNet("threads" + c.stem, c.stem, c.sizes, 21);
        ResidueMatrix results[3];
        ResidueMatrix level1[3];
        // Each case runs with thread counts 1, 7 and 0 on the same input and tables.
        const int counts[3] = {1, 7, 0};
        for (int t = 0; t < 3; ++t) {
            nert::setThreads(counts[t]);
            // A fresh network per thread count, since a second runANN on one ANN loads the tables
            // twice.
            ANN net = makeNet(c.sizes, dir, c.stem, c.code);
            net.runANN(in);
            results[t] = net.level2Output;
            level1[t] = net.level1Output;
        }
        // The thread count is set back to 0 after the loop, so later tests run with the setting of
        // the last pass.
        nert::setThreads(0);
        EXPECT_EQ(results[0].size(), in.size());
        EXPECT_TRUE(allFinite(results[0]));
        EXPECT_EQ(results[0], results[1]) << c.stem;
        EXPECT_EQ(results[0], results[2]) << c.stem;
        EXPECT_EQ(level1[0], level1[1]) << c.stem;
    }
}
