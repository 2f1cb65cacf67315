// ANN: construction, weight tables and the evaluation of the layers.
#include "ann/ANN.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>

#include "ann/WeightPrefetch.h"
#include "base/Parallel.h"
#include "base/Run.h"
#include "base/Text.h"
#include "tables/GDB.h"

// ---------------------------------------------------------------- threads

namespace {

// Costs in multiply-adds, for the spreading of work over the cores:
// converting one weight text costs about as much as 100 multiply-adds, one
// hyperbolic tangent about 40.
constexpr long long kConversionWork = 100;
constexpr long long kTanhWork = 40;

using nert::parallelFor;

}  // namespace

// ---------------------------------------------------------------- construction

ANN::ANN() {
    initialise(96, 20, 3, 9, 6, 3, std::string(), std::string());
}

ANN::ANN(int l1In, int l1Hidden, int l1Out, int l2In, int l2Hidden, int l2Out,
         const std::string& dir, const std::string& stem) {
    initialise(l1In, l1Hidden, l1Out, l2In, l2Hidden, l2Out, dir, stem);
}

ANN::ANN(int l1In, int l1Hidden, int l1Out, const std::string& dir, const std::string& stem) {
    initialise(l1In, l1Hidden, l1Out, 9, 6, 3, dir, stem);
}

ANN::ANN(const std::string& dir, const std::string& stem) {
    initialise(96, 20, 3, 9, 6, 3, dir, stem);
}

ANN::~ANN() = default;

void ANN::initialise(int l1In, int l1Hidden, int l1Out, int l2In, int l2Hidden, int l2Out,
                     const std::string& dir, const std::string& stem) {
    std::memset(numText, 0, sizeof numText);
    getSlashChar();
    level1InputSize = l1In;
    level1HiddenSize = l1Hidden;
    level1OutputSize = l1Out;
    level2InputSize = l2In;
    level2HiddenSize = l2Hidden;
    level2OutputSize = l2Out;
    inputCode = 0;
    weightDir = dir;
    netName = stem;
}

// The weight-table separator follows PATH alone: a slash when PATH holds
// one, else a backslash when it holds one; a backslash when PATH is unset.
void ANN::getSlashChar() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        slashChar = "\\";
        return;
    }
    std::string value(path);
    if (value.find('/') != std::string::npos)
        slashChar = "/";
    else if (value.find('\\') != std::string::npos)
        slashChar = "\\";
}

void ANN::failInconsistent() {
    std::cerr << " ANN prediction failed with inconsistent data!" << std::endl;
    nert::endRun(nert::kStatusFailure);
}

// ---------------------------------------------------------------- weight tables

void ANN::loadWeights() {
    // Tables read ahead of time (while the run checked its input) are taken
    // as they are; otherwise, or when they could not be read quietly, they
    // are read here.
    if (WeightPrefetch::take(*this)) return;
    readWeightTables(nullptr);
}

// Rows 0..R-1 are network 1, R..2R-1 network 2, 2R..3R-1 network 3; the
// column "c" holds the weight of input c-1 and "b" the bias. A table with
// too few rows would leave a network short of units, so it ends the run here
// rather than at some later layer (or not at all, for an output layer).
void ANN::loadWeightBias3(const std::string& fileName, WeightMap& w1, std::vector<float>& b1,
                          WeightMap& w2, std::vector<float>& b2, WeightMap& w3,
                          std::vector<float>& b3, int rowsPerNetwork, int weightColumns,
                          int /*unused*/) {
    readWeightTable(fileName, w1, b1, w2, b2, w3, b3, rowsPerNetwork, weightColumns, nullptr);
}

bool ANN::loadWeightsQuietly(RepeatedLines& warnings) {
    return readWeightTables(&warnings);
}

// The six tables in their order; with `quiet` set as readWeightTable says.
bool ANN::readWeightTables(RepeatedLines* quiet) {
    const std::string stem = weightDir + slashChar + netName;
    return readWeightTable(stem + ".level1.WI.tab", level1WI[0], level1BI[0], level1WI[1],
                           level1BI[1], level1WI[2], level1BI[2], level1InputSize, level1InputSize,
                           quiet) &&
           readWeightTable(stem + ".level1.WL1.tab", level1WL1[0], level1BL1[0], level1WL1[1],
                           level1BL1[1], level1WL1[2], level1BL1[2], level1HiddenSize,
                           level1InputSize, quiet) &&
           readWeightTable(stem + ".level1.WL2.tab", level1WL2[0], level1BL2[0], level1WL2[1],
                           level1BL2[1], level1WL2[2], level1BL2[2], level1OutputSize,
                           level1HiddenSize, quiet) &&
           readWeightTable(stem + ".level2.WI.tab", level2WI[0], level2BI[0], level2WI[1],
                           level2BI[1], level2WI[2], level2BI[2], level2InputSize, level2InputSize,
                           quiet) &&
           readWeightTable(stem + ".level2.WL1.tab", level2WL1[0], level2BL1[0], level2WL1[1],
                           level2BL1[1], level2WL1[2], level2BL1[2], level2HiddenSize,
                           level2InputSize, quiet) &&
           readWeightTable(stem + ".level2.WL2.tab", level2WL2[0], level2BL2[0], level2WL2[1],
                           level2BL2[1], level2WL2[2], level2BL2[2], level2OutputSize,
                           level2HiddenSize, quiet);
}

void ANN::takeWeightsFrom(ANN& other) {
    for (int k = 0; k < 3; ++k) {
        level1WI[k] = std::move(other.level1WI[k]);
        level1BI[k] = std::move(other.level1BI[k]);
        level1WL1[k] = std::move(other.level1WL1[k]);
        level1BL1[k] = std::move(other.level1BL1[k]);
        level1WL2[k] = std::move(other.level1WL2[k]);
        level1BL2[k] = std::move(other.level1BL2[k]);
        level2WI[k] = std::move(other.level2WI[k]);
        level2BI[k] = std::move(other.level2BI[k]);
        level2WL1[k] = std::move(other.level2WL1[k]);
        level2BL1[k] = std::move(other.level2BL1[k]);
        level2WL2[k] = std::move(other.level2WL2[k]);
        level2BL2[k] = std::move(other.level2BL2[k]);
    }
}

// ---------------------------------------------------------------- repeated lines

void RepeatedLines::add(const std::string& line, long long count) {
    if (count <= 0 || line.empty()) return;
    if (!runs.empty() && runs.back().line == line)
        runs.back().count += count;
    else
        runs.push_back({line, count});
}

void RepeatedLines::writeTo(std::ostream& out) const {
    constexpr size_t kChunkBytes = 64 * 1024;
    for (const Run& run : runs) {
        const long long perChunk =
            std::min(run.count,
                     std::max<long long>(1, static_cast<long long>(kChunkBytes / run.line.size())));
        std::string chunk;
        for (long long k = 0; k < perChunk; ++k) chunk += run.line;
        for (long long left = run.count; left > 0 && out;) {
            const long long n = std::min(left, perChunk);
            out.write(chunk.data(), static_cast<std::streamsize>(n * run.line.size()));
            left -= n;
        }
    }
}

// One weight table. With `quiet` set nothing is written and the run does not
// end: a table that cannot be read or does not fit gives false, and the lines
// for surplus rows go to *quiet.
bool ANN::readWeightTable(const std::string& fileName, WeightMap& w1, std::vector<float>& b1,
                          WeightMap& w2, std::vector<float>& b2, WeightMap& w3,
                          std::vector<float>& b3, int rowsPerNetwork, int weightColumns,
                          RepeatedLines* quiet) {
    GDB table;
    if (quiet) {
        if (!table.loadQuietly(fileName)) return false;
    } else {
        table.loadGDB(fileName);
    }
    const long long rows = static_cast<long long>(table.entries.size());
    if (rowsPerNetwork < 1 || weightColumns < 1 || rows < 3LL * rowsPerNetwork) {
        if (quiet) return false;
        failInconsistent();
    }

    // Each column name is resolved to its slot once; rows read from one file
    // share the table's column set.
    const GDBColumns& columns = *table.columnSet();
    std::vector<std::string> names(static_cast<size_t>(weightColumns));
    std::vector<int> slots(static_cast<size_t>(weightColumns));
    for (int c = 1; c <= weightColumns; ++c) {
        std::snprintf(numText, sizeof numText, "%d", c);
        names[c - 1] = numText;
        slots[c - 1] = columns.find(names[c - 1]);
    }
    const int biasSlot = columns.find("b");

    // Rows in file order: the first 3R go to the networks, the rest draw one
    // warning line per weight column, written (or kept) once the rows are
    // counted. Every unit's weights are converted in parallel into room made
    // for them first.
    WeightMap* maps[3] = {&w1, &w2, &w3};
    std::vector<float>* biases[3] = {&b1, &b2, &b3};
    const std::string surplusLine = "Wrong size for matrix " + fileName + " ... \n";
    struct Target {
        const GDBRow* row;
        float* weights;
    };
    std::vector<Target> targets;
    targets.reserve(static_cast<size_t>(3LL * rowsPerNetwork));
    long long p = 0;
    for (const auto& entry : table.entries) {
        const GDBRow& row = entry.second;
        const long long n = p / rowsPerNetwork;
        if (n >= 3) break;
        std::vector<float>& unit = (*maps[n])[static_cast<int>(p - n * rowsPerNetwork)];
        const size_t start = unit.size();
        unit.resize(start + static_cast<size_t>(weightColumns));
        targets.push_back({&row, unit.data() + start});
        biases[n]->push_back(
            nert::textToFloat(&row.columns() == &columns ? row.atSlot(biasSlot) : row.get("b")));
        ++p;
    }
    const long long surplusRows = rows - 3LL * rowsPerNetwork;
    RepeatedLines own;
    RepeatedLines& lines = quiet ? *quiet : own;
    lines.add(surplusLine, surplusRows * weightColumns);
    if (!quiet) own.writeTo(std::cerr);
    parallelFor(static_cast<int>(targets.size()), kConversionWork * weightColumns,
                [&](int first, int last) {
                    for (int t = first; t < last; ++t) {
                        const GDBRow& row = *targets[t].row;
                        float* weights = targets[t].weights;
                        if (&row.columns() == &columns) {
                            for (int c = 0; c < weightColumns; ++c)
                                weights[c] = nert::textToFloat(row.atSlot(slots[c]));
                        } else {
                            for (int c = 0; c < weightColumns; ++c)
                                weights[c] = nert::textToFloat(row.get(names[c]));
                        }
                    }
                });
    return true;
}

// ---------------------------------------------------------------- arithmetic
//
// e^x by reduction x = k ln2 + r (ln2 split into a high part, exact in
// k ln2Hi, and a low part) and a minimax rational form for e^r on
// |r| <= ln2/2; the error stays below one unit in the last place. Only
// additions, multiplications and divisions are used, so every build gives
// the same bits whatever its C library. The layers evaluate their
// hyperbolic tangents two at a time; the scalar and the two-lane form run
// the very same operations per lane.

namespace {

const double kLn2Hi = 6.93147180369123816490e-01;
const double kLn2Lo = 1.90821492927058770002e-10;
const double kInvLn2 = 1.44269504088896338700e+00;
const double kP1 = 1.66666666666666019037e-01;
const double kP2 = -2.77777777770155933842e-03;
const double kP3 = 6.61375632143793436117e-05;
const double kP4 = -1.65339022054652515390e-06;
const double kP5 = 4.13813679705723846039e-08;
// Beyond +-708 the tangent form gives exactly -1 or 1 (e^x or 1 swamps the
// other term), so its argument is clamped there and 2^k stays normal.
const double kTanhClamp = 708.0;

long long truncateToInt(double v) {
    return static_cast<long long>(v);
}
double toDouble(long long k) {
    return static_cast<double>(k);
}
double halfWithSignOf(double x) {
    return x < 0 ? -0.5 : 0.5;
}

// 2^n as a double for -1022 <= n <= 1023.
double powerOfTwo(long long n) {
    const std::uint64_t bits = static_cast<std::uint64_t>(n + 1023) << 52;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

#if defined(__GNUC__)
typedef double Pair __attribute__((vector_size(16)));
typedef long long PairInt __attribute__((vector_size(16)));

PairInt truncateToInt(Pair v) {
    return __builtin_convertvector(v, PairInt);
}
Pair toDouble(PairInt k) {
    return __builtin_convertvector(k, Pair);
}
Pair halfWithSignOf(Pair x) {
    const Pair minus = {-0.5, -0.5}, plus = {0.5, 0.5};
    return x < 0.0 ? minus : plus;
}
Pair powerOfTwo(PairInt n) {
    const PairInt bits = (n + 1023) << 52;
    Pair value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
#endif

// e^x = y * 2^k; returns k.
template <class T>
auto exponentialParts(T x, T& y) {
    const auto k = truncateToInt(kInvLn2 * x + halfWithSignOf(x));
    const T kd = toDouble(k);
    const T hi = x - kd * kLn2Hi;
    const T lo = kd * kLn2Lo;
    const T r = hi - lo;
    const T t = r * r;
    const T c = r - t * (kP1 + t * (kP2 + t * (kP3 + t * (kP4 + t * kP5))));
    y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
    return k;
}

}  // namespace

double ANN::exponential(double x) {
    if (x != x) return x;
    if (x > 709.782712893383973096) return std::numeric_limits<double>::infinity();
    if (x < -745.13321910194110842) return 0.0;
    double y;
    const long long k = exponentialParts(x, y);
    if (k > 1023) return y * 2.0 * powerOfTwo(1023);
    if (k < -1021) return y * powerOfTwo(k + 1000) * powerOfTwo(-1000);
    return y * powerOfTwo(k);
}

float ANN::tanhForm(float s) {
    double x = -2.0 * static_cast<double>(s);
    if (x != x) return static_cast<float>(x);
    if (x > kTanhClamp) x = kTanhClamp;
    if (x < -kTanhClamp) x = -kTanhClamp;
    double y;
    const long long k = exponentialParts(x, y);
    const double e = y * powerOfTwo(k);
    return static_cast<float>(2.0 / (e + 1) - 1);
}

namespace {

// v[i] = tanhForm(v[i]) for i < n.
void tanhForms(float* v, int n) {
    int i = 0;
#if defined(__GNUC__)
    const Pair zero = {0.0, 0.0}, high = {kTanhClamp, kTanhClamp}, low = {-kTanhClamp, -kTanhClamp};
    for (; i + 1 < n; i += 2) {
        Pair x = {-2.0 * static_cast<double>(v[i]), -2.0 * static_cast<double>(v[i + 1])};
        const PairInt isNaN = x != x;
        x = isNaN ? zero : x;
        x = x > kTanhClamp ? high : x;
        x = x < -kTanhClamp ? low : x;
        Pair y;
        const PairInt k = exponentialParts(x, y);
        const Pair e = y * powerOfTwo(k);
        const Pair t = 2.0 / (e + 1) - 1;
        v[i] = isNaN[0] ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(t[0]);
        v[i + 1] = isNaN[1] ? std::numeric_limits<float>::quiet_NaN() : static_cast<float>(t[1]);
    }
#endif
    for (; i < n; ++i) v[i] = ANN::tanhForm(v[i]);
}

}  // namespace

// ---------------------------------------------------------------- one layer

void ANN::applyANNTransformation(const std::vector<float>& x, WeightMap& w, std::vector<float>& b,
                                 std::vector<float>& y, int type) {
    const std::vector<float>& first = w[0];
    if (x.size() != first.size() || w.size() != b.size()) failInconsistent();
    const int units = static_cast<int>(w.size());
    for (int u = 0; u < units; ++u) {
        auto it = w.find(u);
        if (it == w.end() || it->second.size() != x.size()) failInconsistent();
        const std::vector<float>& weights = it->second;
        float s = 0.0f;
        for (size_t j = 0; j < x.size(); ++j) s = x[j] * weights[j] + s;
        s = b[u] + s;
        if (type == 1)
            y.push_back(tanhForm(s));
        else if (type == 0)
            y.push_back(s);
    }
}

// ---------------------------------------------------------------- a level

namespace {

// Units are evaluated in blocks: the weights of a block are stored input by
// input, so that the block's running sums advance side by side (and in
// vector registers). Each sum still sees exactly the operations of
// applyANNTransformation, in the same order.
constexpr int kBlock = 16;

// acc[k] = sum over j of x[j] * p[j][k], accumulated in float in the order
// j = 0..n-1 starting from 0, for the kBlock units of one block.
#if defined(__GNUC__)
typedef float Lanes __attribute__((vector_size(16)));
constexpr int kLaneVectors = kBlock / 4;

void blockSums(const float* x, const float* p, int n, float* acc) {
    Lanes sum[kLaneVectors] = {};
    for (int j = 0; j < n; ++j) {
        const Lanes xj = {x[j], x[j], x[j], x[j]};
        const float* pj = p + static_cast<size_t>(j) * kBlock;
        for (int v = 0; v < kLaneVectors; ++v) {
            Lanes w;
            std::memcpy(&w, pj + 4 * v, sizeof w);
            sum[v] = xj * w + sum[v];
        }
    }
    std::memcpy(acc, sum, sizeof sum);
}
#else
void blockSums(const float* x, const float* p, int n, float* acc) {
    for (int k = 0; k < kBlock; ++k) acc[k] = 0.0f;
    for (int j = 0; j < n; ++j) {
        const float xj = x[j];
        const float* pj = p + static_cast<size_t>(j) * kBlock;
        for (int k = 0; k < kBlock; ++k) acc[k] = xj * pj[k] + acc[k];
    }
}
#endif

struct PackedLayer {
    int units = 0;
    int inputs = 0;
    bool tanh = false;
    std::vector<float> weights;  // [block][input][unit in block]
    std::vector<float> bias;

    // False when the layer does not fit its input length.
    bool pack(const ANN::WeightMap& w, const std::vector<float>& b, size_t inputLength,
              bool isTanh) {
        if (w.empty() || w.size() != b.size()) return false;
        units = static_cast<int>(w.size());
        inputs = static_cast<int>(inputLength);
        tanh = isTanh;
        const int blocks = (units + kBlock - 1) / kBlock;
        weights.assign(static_cast<size_t>(blocks) * inputLength * kBlock, 0.0f);
        for (int u = 0; u < units; ++u) {
            auto it = w.find(u);
            if (it == w.end() || it->second.size() != inputLength) return false;
            float* block = weights.data() + static_cast<size_t>(u / kBlock) * inputLength * kBlock;
            for (size_t j = 0; j < inputLength; ++j) block[j * kBlock + u % kBlock] = it->second[j];
        }
        bias = b;
        return true;
    }

    // y[r * units + u] for the rows r < count with inputs xs[r]. Block by
    // block over all rows, so that a block's weights stay in the cache.
    void apply(const float* const* xs, int count, float* y) const {
        const int blocks = (units + kBlock - 1) / kBlock;
        for (int blk = 0; blk < blocks; ++blk) {
            const float* p = weights.data() + static_cast<size_t>(blk) * inputs * kBlock;
            const int base = blk * kBlock;
            const int width = std::min(kBlock, units - base);
            for (int r = 0; r < count; ++r) {
                float acc[kBlock];
                blockSums(xs[r], p, inputs, acc);
                float* out = y + static_cast<size_t>(r) * units + base;
                for (int k = 0; k < width; ++k) out[k] = bias[base + k] + acc[k];
            }
        }
        if (tanh) tanhForms(y, count * units);
    }

    long long cost() const {
        return static_cast<long long>(units) * (inputs + (tanh ? kTanhWork : 0));
    }
};

}  // namespace

void ANN::calcLevel1() {
    evaluateLevel(level1Input, level1WI, level1BI, level1WL1, level1BL1, level1WL2, level1BL2,
                  level1Output);
}

void ANN::calcLevel2() {
    evaluateLevel(level2Input, level2WI, level2BI, level2WL1, level2BL1, level2WL2, level2BL2,
                  level2Output);
}

// Every window runs through the three networks (input and hidden layer with
// the hyperbolic tangent, output layer identity) and the three results are
// merged. All sizes are checked before the first window is evaluated, so the
// evaluation itself cannot fail and can run on several threads.
void ANN::evaluateLevel(const ResidueMatrix& windows, WeightMap* wi, std::vector<float>* bi,
                        WeightMap* wl1, std::vector<float>* bl1, WeightMap* wl2,
                        std::vector<float>* bl2, ResidueMatrix& output) {
    if (windows.empty()) return;
    std::vector<int> residues;
    std::vector<const std::vector<float>*> inputs;
    residues.reserve(windows.size());
    inputs.reserve(windows.size());
    for (const auto& entry : windows) {
        residues.push_back(entry.first);
        inputs.push_back(&entry.second);
    }

    PackedLayer layers[3][3];
    long long cost = 0;
    for (int k = 0; k < 3; ++k) {
        const size_t windowLength = wi[k].empty() ? 0 : wi[k].begin()->second.size();
        for (const std::vector<float>* x : inputs)
            if (x->size() != windowLength) failInconsistent();
        if (!layers[k][0].pack(wi[k], bi[k], windowLength, true) ||
            !layers[k][1].pack(wl1[k], bl1[k], static_cast<size_t>(layers[k][0].units), true) ||
            !layers[k][2].pack(wl2[k], bl2[k], static_cast<size_t>(layers[k][1].units), false))
            failInconsistent();
        cost += layers[k][0].cost() + layers[k][1].cost() + layers[k][2].cost();
    }

    std::vector<std::vector<float>> merged(inputs.size());
    parallelFor(static_cast<int>(inputs.size()), cost, [&](int first, int last) {
        const int count = last - first;
        std::vector<float> hidden[3][2], out[3];
        std::vector<const float*> rows(static_cast<size_t>(count));
        auto layer = [&](int k, int l, std::vector<float>& y) {
            y.resize(static_cast<size_t>(count) * layers[k][l].units);
            layers[k][l].apply(rows.data(), count, y.data());
        };
        auto pointRows = [&](const std::vector<float>& matrix, int width) {
            for (int r = 0; r < count; ++r)
                rows[r] = matrix.data() + static_cast<size_t>(r) * width;
        };
        for (int k = 0; k < 3; ++k) {
            for (int r = 0; r < count; ++r) rows[r] = inputs[first + r]->data();
            layer(k, 0, hidden[k][0]);
            pointRows(hidden[k][0], layers[k][0].units);
            layer(k, 1, hidden[k][1]);
            pointRows(hidden[k][1], layers[k][1].units);
            layer(k, 2, out[k]);
        }
        std::vector<float> o[3];
        for (int r = 0; r < count; ++r) {
            for (int k = 0; k < 3; ++k) {
                const float* row = out[k].data() + static_cast<size_t>(r) * layers[k][2].units;
                o[k].assign(row, row + layers[k][2].units);
            }
            applyVecAverage(o[0], o[1], o[2], merged[first + r]);
        }
    });
    for (size_t i = 0; i < residues.size(); ++i) output[residues[i]] = std::move(merged[i]);
}
