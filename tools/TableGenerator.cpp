// Writes the synthetic reference-table directory (see TableGenerator.h).
#include "tools/TableGenerator.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "files/Files.h"

namespace nert {
namespace tablegen {
namespace {

// ------------------------------------------------------------------------
// Deterministic random numbers: splitmix64, integers only.

std::uint64_t mix64(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Integer division rounded half away from zero (b > 0).
std::int64_t divRound(std::int64_t a, std::int64_t b) {
    return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b);
}

class Rng {
  public:
    // Independent streams per table, so that one table's draws never depend
    // on how many numbers another table used (the weights do not change with
    // the number of triplets).
    Rng(std::uint64_t seed, std::uint64_t stream)
        : state(mix64(seed ^ mix64(stream * 0xD1B54A32D192ED03ULL + 0x632BE59BD9B4E019ULL))) {}

    std::uint64_t next() { return mix64(state += 0x9E3779B97F4A7C15ULL); }

    // Uniform integer in [lo, hi].
    std::int64_t uniform(std::int64_t lo, std::int64_t hi) {
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

    bool chance(int perMille) { return uniform(0, 999) < perMille; }

    // Roughly normal with standard deviation sigma (caller's integer units):
    // the sum of twelve 16-bit uniforms has standard deviation 65536.
    std::int64_t gauss(std::int64_t sigma) {
        std::int64_t sum = 0;
        for (int i = 0; i < 12; ++i) sum += static_cast<std::int64_t>(next() >> 48);
        return divRound(sigma * (sum - 6 * 65536), 65536);
    }

    // Index drawn with integer weights.
    int pick(const int* weights, int count) {
        int total = 0;
        for (int i = 0; i < count; ++i) total += weights[i];
        int r = static_cast<int>(uniform(0, total - 1));
        for (int i = 0; i < count; ++i) {
            if (r < weights[i]) return i;
            r -= weights[i];
        }
        return count - 1;
    }

  private:
    std::uint64_t state;
};

// ------------------------------------------------------------------------
// Fixed-point text and table files.

// v in units of 10^-decimals, written with exactly that many decimals.
std::string fixedText(std::int64_t v, int decimals) {
    std::int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    std::uint64_t a = v < 0 ? static_cast<std::uint64_t>(-v) : static_cast<std::uint64_t>(v);
    std::string text = v < 0 ? "-" : "";
    text += std::to_string(a / static_cast<std::uint64_t>(scale));
    if (decimals > 0) {
        std::string frac = std::to_string(a % static_cast<std::uint64_t>(scale));
        text += "." + std::string(static_cast<size_t>(decimals) - frac.size(), '0') + frac;
    }
    return text;
}

struct Column {
    std::string name;
    char type;     // 's', 'd' or 'f'
    int width;     // 0: no padding
    int decimals;  // 'f' only
};

// Builds a table file exactly as the table class writes it (header, then
// each field padded like its printf format), so loading and saving it again
// reproduces the same bytes.
class TableText {
  public:
    TableText(const std::vector<std::string>& remarks, std::vector<Column> columns)
        : cols(std::move(columns)) {
        for (const std::string& r : remarks) out += "REMARK " + r + "\n";
        out += "\n\nVARS   ";
        for (const Column& c : cols) out += c.name + " ";
        out += "\nFORMAT ";
        for (size_t j = 0; j < cols.size(); ++j) {
            const Column& c = cols[j];
            out += "%";
            if (c.width > 0) out += std::to_string(c.width);
            if (c.type == 'f') out += "." + std::to_string(c.decimals);
            out += c.type;
            if (j + 1 < cols.size()) out += " ";
        }
        out += "\n\n";
    }

    void text(const std::string& value) {
        const Column& c = cols[next];
        if (static_cast<int>(value.size()) < c.width)
            out.append(static_cast<size_t>(c.width) - value.size(), ' ');
        out += value;
        if (++next == cols.size()) {
            out += "\n";
            next = 0;
        } else {
            out += " ";
        }
    }
    void integer(std::int64_t v) { text(std::to_string(v)); }
    // v in units of 10^-decimals of the current column.
    void number(std::int64_t v) { text(fixedText(v, cols[next].decimals)); }

    const std::string& str() const { return out; }

  private:
    std::vector<Column> cols;
    std::string out;
    size_t next = 0;
};

// Writes one file whole, as nert writes its tables: a file that cannot be
// completed (a full disk, a file-size limit) leaves the one an earlier run
// wrote there as it was, never a truncated table that would load with rows
// missing.
bool writeFile(const std::filesystem::path& path, const std::string& text, std::string& error) {
    std::string reason;
    if (nert::writeTextFile(path.string(), text, reason)) return true;
    error = "cannot write " + path.string() + ": " + reason;
    return false;
}

const char* const kSynthetic =
    "Synthetic table written by nert-tables: shaped like real data, not measured or trained.";

// ------------------------------------------------------------------------
// Residue data. Shifts in 0.001 ppm; kMissing marks a shift that does not exist.

constexpr std::int64_t kMissing = 9999000;
const char* const kAtoms[6] = {"N", "HA", "C", "CA", "CB", "HN"};
const std::string kAminoAcids = "ACDEFGHIKLMNPQRSTVWY";

struct ResidueShifts {
    char code;
    int v[6];  // N HA C CA CB HN in 0.01 ppm; -1 when the atom does not exist
};

// Random-coil shifts of the twenty residues (widely used published values of
// short unstructured peptides), the disulfide-bonded cysteine 'c' and the
// histidine written 'h'.
const ResidueShifts kRandomCoil[] = {
    {'A', {12380, 432, 17780, 5250, 1910, 824}}, {'C', {11880, 455, 17460, 5820, 2800, 832}},
    {'D', {12040, 464, 17630, 5420, 4110, 834}}, {'E', {12020, 435, 17660, 5660, 2990, 842}},
    {'F', {12030, 462, 17580, 5770, 3960, 830}}, {'G', {10880, 396, 17490, 4510, -1, 833}},
    {'H', {11820, 473, 17410, 5500, 2900, 842}}, {'I', {11990, 417, 17640, 6110, 3880, 800}},
    {'K', {12040, 432, 17660, 5620, 3310, 829}}, {'L', {12180, 434, 17760, 5510, 4240, 816}},
    {'M', {11960, 448, 17630, 5540, 3290, 828}}, {'N', {11870, 474, 17520, 5310, 3890, 840}},
    {'P', {13640, 442, 17730, 6330, 3210, -1}},  {'Q', {11980, 434, 17600, 5570, 2940, 832}},
    {'R', {12050, 434, 17630, 5600, 3090, 823}}, {'S', {11570, 447, 17460, 5830, 6380, 831}},
    {'T', {11360, 435, 17470, 6180, 6980, 815}}, {'V', {11920, 412, 17630, 6220, 3290, 803}},
    {'W', {12130, 466, 17610, 5750, 2960, 825}}, {'Y', {12030, 455, 17590, 5790, 3880, 812}},
    {'c', {11860, 471, 17460, 5540, 4110, 843}}, {'h', {11820, 473, 17410, 5500, 2900, 842}},
};

// The codes the per-residue tables hold: the twenty, 'c', 'h' and 'X'.
const std::string kTableCodes = "ACDEFGHIKLMNPQRSTVWYchX";

// The upper-case residue whose data a code borrows ('c' -> 'C', 'h' -> 'H').
char parentCode(char code) {
    if (code == 'c') return 'C';
    if (code == 'h') return 'H';
    return code;
}

const ResidueShifts* randomCoilOf(char code) {
    for (const ResidueShifts& r : kRandomCoil)
        if (r.code == code) return &r;
    return nullptr;
}

// Random-coil row of a code in 0.001 ppm; 'X' is the mean of the twenty.
void randomCoil(char code, std::int64_t out[6]) {
    if (const ResidueShifts* r = randomCoilOf(code)) {
        for (int k = 0; k < 6; ++k) out[k] = r->v[k] < 0 ? kMissing : r->v[k] * 10LL;
        return;
    }
    for (int k = 0; k < 6; ++k) {
        std::int64_t sum = 0, n = 0;
        for (char aa : kAminoAcids) {
            const ResidueShifts* r = randomCoilOf(aa);
            if (r->v[k] >= 0) sum += r->v[k], ++n;
        }
        out[k] = divRound(sum * 10, n);
    }
}

// Neighbour corrections (0.01 ppm) added to a residue's random-coil shifts,
// after the typical effects of the preceding and the following residue type:
// a following proline lowers CA and C', aromatic neighbours move the amide
// and alpha protons upfield, beta-branched predecessors move N downfield.
void neighbourCorrection(bool next, char code, int out[6]) {
    for (int k = 0; k < 6; ++k) out[k] = 0;
    const char c = parentCode(code);
    auto set = [&](int n, int ha, int co, int ca, int cb, int hn) {
        out[0] = n, out[1] = ha, out[2] = co, out[3] = ca, out[4] = cb, out[5] = hn;
    };
    if (next) {
        if (c == 'P')
            set(60, 25, -220, -200, -10, 20);
        else if (c == 'F' || c == 'W' || c == 'Y')
            set(-20, -8, -35, -10, 0, -12);
        else if (c == 'H')
            set(-10, -3, -20, -5, 0, -5);
        else if (c == 'G')
            set(0, 0, -20, 10, 0, 0);
    } else {
        if (c == 'I' || c == 'V' || c == 'T')
            set(140, 0, 0, 0, 0, 5);
        else if (c == 'F' || c == 'W' || c == 'Y')
            set(-30, -5, -10, 0, 0, -10);
        else if (c == 'H')
            set(-20, 0, 0, 0, 0, -5);
        else if (c == 'G')
            set(-80, 0, -10, 0, 0, -5);
        else if (c == 'P')
            set(-50, 2, 0, 0, 0, 0);
        else if (c == 'D' || c == 'N')
            set(-30, 0, 0, 0, 0, 0);
    }
}

// Deuterium isotope corrections of CA and CB (0.01 ppm), larger for carbons
// that carry more deuterons.
void isotopeCorrection(char code, int& ca, int& cb) {
    switch (parentCode(code)) {
        case 'A':
            ca = -68, cb = -100;
            break;
        case 'G':
            ca = -69, cb = 0;
            break;
        case 'I':
            ca = -77, cb = -128;
            break;
        case 'L':
            ca = -62, cb = -126;
            break;
        case 'V':
            ca = -84, cb = -126;
            break;
        case 'T':
            ca = -55, cb = -70;
            break;
        case 'E':
        case 'K':
        case 'M':
        case 'P':
        case 'Q':
        case 'R':
            ca = -69, cb = -111;
            break;
        case 'X':
            ca = -63, cb = -95;
            break;
        default:
            ca = -55, cb = -71;
            break;  // C D F H N S W Y
    }
}

// Secondary-shift limits (0.01 ppm), MIN and MAX per atom in the order N HA C CA CB HN.
void shiftLimits(char code, int lim[12]) {
    const int base[12] = {-1000, 1000, -100, 150, -500, 500, -500, 600, -400, 600, -200, 250};
    for (int i = 0; i < 12; ++i) lim[i] = base[i];
    if (parentCode(code) == 'G') {
        lim[0] = -1200, lim[1] = 1200;  // glycine N spreads wider
        lim[2] = -100, lim[3] = 100;    // HA is the mean of HA2 and HA3
        lim[6] = -400, lim[7] = 400;    // glycine CA moves less
    }
}

// BLOSUM62 substitution scores (public matrix).
const std::string kBlosumOrder = "ARNDCQEGHILKMFPSTWYVBZX";
const int kBlosum62[23][23] = {
    {4, -1, -2, -2, 0, -1, -1, 0, -2, -1, -1, -1, -1, -2, -1, 1, 0, -3, -2, 0, -2, -1, 0},
    {-1, 5, 0, -2, -3, 1, 0, -2, 0, -3, -2, 2, -1, -3, -2, -1, -1, -3, -2, -3, -1, 0, -1},
    {-2, 0, 6, 1, -3, 0, 0, 0, 1, -3, -3, 0, -2, -3, -2, 1, 0, -4, -2, -3, 3, 0, -1},
    {-2, -2, 1, 6, -3, 0, 2, -1, -1, -3, -4, -1, -3, -3, -1, 0, -1, -4, -3, -3, 4, 1, -1},
    {0, -3, -3, -3, 9, -3, -4, -3, -3, -1, -1, -3, -1, -2, -3, -1, -1, -2, -2, -1, -3, -3, -2},
    {-1, 1, 0, 0, -3, 5, 2, -2, 0, -3, -2, 1, 0, -3, -1, 0, -1, -2, -1, -2, 0, 3, -1},
    {-1, 0, 0, 2, -4, 2, 5, -2, 0, -3, -3, 1, -2, -3, -1, 0, -1, -3, -2, -2, 1, 4, -1},
    {0, -2, 0, -1, -3, -2, -2, 6, -2, -4, -4, -2, -3, -3, -2, 0, -2, -2, -3, -3, -1, -2, -1},
    {-2, 0, 1, -1, -3, 0, 0, -2, 8, -3, -3, -1, -2, -1, -2, -1, -2, -2, 2, -3, 0, 0, -1},
    {-1, -3, -3, -3, -1, -3, -3, -4, -3, 4, 2, -3, 1, 0, -3, -2, -1, -3, -1, 3, -3, -3, -1},
    {-1, -2, -3, -4, -1, -2, -3, -4, -3, 2, 4, -2, 2, 0, -3, -2, -1, -2, -1, 1, -4, -3, -1},
    {-1, 2, 0, -1, -3, 1, 1, -2, -1, -3, -2, 5, -1, -3, -1, 0, -1, -3, -2, -2, 0, 1, -1},
    {-1, -1, -2, -3, -1, 0, -2, -3, -2, 1, 2, -1, 5, 0, -2, -1, -1, -1, -1, 1, -3, -1, -1},
    {-2, -3, -3, -3, -2, -3, -3, -3, -1, 0, 0, -3, 0, 6, -4, -2, -2, 1, 3, -1, -3, -3, -1},
    {-1, -2, -2, -1, -3, -1, -1, -2, -2, -3, -3, -1, -2, -4, 7, -1, -1, -4, -3, -2, -2, -1, -2},
    {1, -1, 1, 0, -1, 0, 0, 0, -1, -2, -2, 0, -1, -2, -1, 4, 1, -3, -2, -2, 0, 0, 0},
    {0, -1, 0, -1, -1, -1, -1, -2, -2, -1, -1, -1, -1, -2, -1, 1, 5, -2, -2, 0, -1, -1, 0},
    {-3, -3, -4, -4, -2, -2, -3, -2, -2, -3, -2, -3, -1, 1, -4, -3, -2, 11, 2, -3, -4, -3, -2},
    {-2, -2, -2, -3, -2, -1, -2, -3, 2, -1, -1, -2, -1, 3, -3, -2, -2, 2, 7, -1, -3, -2, -1},
    {0, -3, -3, -3, -1, -2, -2, -3, -3, 3, 1, -2, 1, -1, -2, -2, 0, -3, -1, 4, -3, -2, -1},
    {-2, -1, 3, 4, -3, 0, 1, -1, 0, -3, -4, 0, -3, -3, -2, 0, -1, -4, -3, -3, 4, 1, -1},
    {-1, 0, 0, 1, -3, 3, 4, -2, 0, -3, -3, 1, -1, -3, -1, 0, -1, -3, -2, -2, 1, 4, -1},
    {0, -1, -1, -1, -2, -1, -1, -1, -1, -1, -1, -1, -1, -1, -2, 0, 0, -2, -1, -1, -1, -1, -1},
};

int blosum(char a, char b) {
    return kBlosum62[kBlosumOrder.find(a)][kBlosumOrder.find(b)];
}

// ------------------------------------------------------------------------
// Small reference tables.

std::vector<Column> atomColumns() {
    std::vector<Column> cols = {{"RESNAME", 's', 1, 0}};
    for (const char* atom : kAtoms) cols.push_back({atom, 'f', 8, 3});
    return cols;
}

std::string randomCoilTable() {
    TableText t({kSynthetic, "Random-coil shifts (ppm); 9999 marks an atom the residue lacks."},
                atomColumns());
    for (char code : kTableCodes) {
        std::int64_t v[6];
        randomCoil(code, v);
        t.text(std::string(1, code));
        for (int k = 0; k < 6; ++k) t.number(v[k]);
    }
    return t.str();
}

std::string adjustmentTable() {
    // The random-coil values above need no residue-type adjustment; the rows
    // exist so that every code is looked up the same way.
    TableText t({kSynthetic, "Random-coil adjustments by residue type (ppm)."}, atomColumns());
    for (char code : kTableCodes) {
        t.text(std::string(1, code));
        for (int k = 0; k < 6; ++k) t.number(0);
    }
    return t.str();
}

std::string neighbourTable(bool next) {
    TableText t(
        {kSynthetic, next ? "Random-coil corrections by the type of the following residue (ppm)."
                          : "Random-coil corrections by the type of the preceding residue (ppm)."},
        atomColumns());
    for (char code : kTableCodes) {
        int v[6];
        neighbourCorrection(next, code, v);
        t.text(std::string(1, code));
        for (int k = 0; k < 6; ++k) t.number(v[k] * 10LL);
    }
    return t.str();
}

std::string isotopeTable() {
    TableText t({kSynthetic, "Deuterium isotope corrections of CA and CB (ppm)."},
                {{"RESNAME", 's', 1, 0}, {"CA", 'f', 8, 3}, {"CB", 'f', 8, 3}});
    for (char code : kTableCodes) {
        int ca, cb;
        isotopeCorrection(code, ca, cb);
        t.text(std::string(1, code));
        t.number(ca * 10LL);
        t.number(cb * 10LL);
    }
    return t.str();
}

std::string limitTable() {
    std::vector<Column> cols = {{"RESNAME", 's', 1, 0}};
    for (const char* atom : kAtoms) {
        cols.push_back({std::string(atom) + "_MIN", 'f', 8, 3});
        cols.push_back({std::string(atom) + "_MAX", 'f', 8, 3});
    }
    TableText t({kSynthetic, "Limits of secondary shifts (ppm) per residue type."}, cols);
    for (char code : kTableCodes) {
        int lim[12];
        shiftLimits(code, lim);
        t.text(std::string(1, code));
        for (int i = 0; i < 12; ++i) t.number(lim[i] * 10LL);
    }
    return t.str();
}

// Residue-type dissimilarity from BLOSUM62: (s(a,a) + s(b,b)) / 2 - s(a,b),
// divided by 10; 0 for identical types, about 1 for the least alike.
std::string homologyTable() {
    std::vector<Column> cols = {{"RESNAME", 's', 1, 0}};
    for (char b : kAminoAcids) cols.push_back({std::string(1, b), 'f', 5, 2});
    TableText t({kSynthetic, "Residue-type dissimilarity (0 for identical types), from BLOSUM62."},
                cols);
    for (char code : kTableCodes) {
        t.text(std::string(1, code));
        for (char b : kAminoAcids) {
            if (code == 'X') {
                t.number(50);  // an unknown residue is half-way to anything
                continue;
            }
            char a = parentCode(code);
            t.number((blosum(a, a) + blosum(b, b) - 2 * blosum(a, b)) * 5LL);
        }
    }
    return t.str();
}

// Weights of the triplet distance: about 2.5 / variance of a secondary-shift
// difference between matching triplets, doubled for the centre residue, so
// that a fifth to a half of the database lies under the default score
// threshold of 200 for a well-measured residue; the AVG row times W is the
// charge of a missing shift relative to the weight.
std::string weightTable() {
    std::vector<Column> cols = atomColumns();
    cols.push_back({"W", 'f', 8, 3});
    cols[0].width = 3;
    TableText t({kSynthetic,
                 "Weights of the triplet distance: R1-R3 per position, AVG for missing shifts."},
                cols);
    const struct {
        const char* name;
        int v[7];  // N HA C CA CB HN W, in 0.001
    } rows[] = {
        {"R1", {375, 37500, 2500, 2500, 2500, 12500, 3000}},
        {"R2", {750, 75000, 5000, 5000, 5000, 25000, 6000}},
        {"R3", {375, 37500, 2500, 2500, 2500, 12500, 3000}},
        {"AVG", {8000, 80, 1500, 1500, 1500, 300, 1000}},
    };
    for (const auto& r : rows) {
        t.text(r.name);
        for (int k = 0; k < 7; ++k) t.number(r.v[k]);
    }
    return t.str();
}

std::string blosumTable() {
    std::vector<Column> cols = {{"RESNAME", 's', 1, 0}};
    for (char b : kBlosumOrder) cols.push_back({std::string(1, b), 'd', 3, 0});
    TableText t({"BLOSUM62 amino-acid substitution matrix."}, cols);
    for (char a : kBlosumOrder) {
        t.text(std::string(1, a));
        for (char b : kBlosumOrder) t.integer(blosum(a, b));
    }
    return t.str();
}

// ------------------------------------------------------------------------
// Triplet database: consecutive residues of simulated proteins.

enum Region { kHelix, kStrand, kPPII, kBetaLoop, kAlphaLoop, kPositive, kRegions };

// Mean and spread of the secondary shifts (0.001 ppm, N HA C CA CB HN) and of
// phi/psi (0.001 degree) in each region.
struct RegionModel {
    int mean[6];
    int sigma[6];
    int phi, psi, phiSigma, psiSigma;
};
const RegionModel kRegionModel[kRegions] = {
    {{-1600, -380, 2100, 3100, -400, -300},
     {1800, 150, 800, 800, 600, 350},
     -63000,
     -42000,
     8000,
     8000},
    {{1200, 500, -1600, -1500, 2000, 500},
     {2200, 200, 800, 900, 1000, 400},
     -120000,
     130000,
     15000,
     15000},
    {{300, 100, -400, -400, 300, 100},
     {2200, 200, 900, 900, 800, 400},
     -70000,
     145000,
     12000,
     15000},
    {{600, 250, -800, -800, 800, 250},
     {2200, 200, 900, 900, 900, 400},
     -100000,
     125000,
     20000,
     20000},
    {{-600, -150, 800, 1000, -200, -100},
     {2000, 200, 1000, 1000, 800, 400},
     -85000,
     -15000,
     15000,
     20000},
    {{0, -100, 600, 300, -1000, 200},
     {2500, 200, 1000, 1000, 1000, 500},
     75000,
     25000,
     15000,
     20000},
};

// Residue-type weights (order of kAminoAcids) in helix, strand and loop, and
// at positive phi.
const int kTypeWeights[4][20] = {
    {14, 1, 4, 11, 4, 2, 2, 6, 9, 13, 3, 3, 1, 6, 7, 4, 3, 5, 1, 3},
    {5, 2, 2, 4, 6, 3, 2, 11, 5, 9, 2, 2, 1, 3, 5, 5, 8, 15, 2, 6},
    {5, 1, 8, 5, 3, 14, 2, 3, 6, 5, 1, 7, 10, 3, 4, 9, 6, 4, 1, 3},
    {2, 0, 10, 1, 0, 60, 1, 0, 2, 0, 0, 20, 0, 1, 1, 1, 0, 0, 0, 1},
};

struct SimResidue {
    char type;
    int phi, psi;  // 0.001 degree
    char abp;
    std::int64_t shift[6];
};

std::int64_t wrapAngle(std::int64_t a) {
    while (a > 180000) a -= 360000;
    while (a <= -180000) a += 360000;
    return a;
}

// The torsion-region legend of the tables: A alpha (-160<phi<0 and
// -70<psi<60), P positive phi (0<phi<160 and -60<psi<95), B all others.
char torsionRegion(std::int64_t phi, std::int64_t psi) {
    if (phi > -160000 && phi < 0 && psi > -70000 && psi < 60000) return 'A';
    if (phi > 0 && phi < 160000 && psi > -60000 && psi < 95000) return 'P';
    return 'B';
}

std::vector<SimResidue> simulateProtein(Rng& rng) {
    const int length = static_cast<int>(rng.uniform(50, 160));
    std::vector<int> regions;
    auto addLoop = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const int w[4] = {30, 25, 30, 15};
            const Region choice[4] = {kPPII, kBetaLoop, kAlphaLoop, kPositive};
            regions.push_back(choice[rng.pick(w, 4)]);
        }
    };
    addLoop(static_cast<int>(rng.uniform(2, 6)));
    while (static_cast<int>(regions.size()) < length) {
        if (rng.chance(450))
            regions.insert(regions.end(), static_cast<size_t>(rng.uniform(6, 18)), kHelix);
        else
            regions.insert(regions.end(), static_cast<size_t>(rng.uniform(3, 9)), kStrand);
        addLoop(static_cast<int>(rng.uniform(2, 7)));
    }
    regions.resize(static_cast<size_t>(length));

    std::vector<SimResidue> protein;
    for (int i = 0; i < length; ++i) {
        const Region region = static_cast<Region>(regions[static_cast<size_t>(i)]);
        const RegionModel& m = kRegionModel[region];
        const int typeSet = region == kHelix      ? 0
                            : region == kStrand   ? 1
                            : region == kPositive ? 3
                                                  : 2;
        SimResidue r;
        r.type = kAminoAcids[static_cast<size_t>(rng.pick(kTypeWeights[typeSet], 20))];
        std::int64_t phi = m.phi + rng.gauss(m.phiSigma);
        if (r.type == 'P') phi = -65000 + rng.gauss(8000);  // the ring fixes proline's phi
        r.phi = static_cast<int>(wrapAngle(phi));
        r.psi = static_cast<int>(wrapAngle(m.psi + rng.gauss(m.psiSigma)));
        r.abp = torsionRegion(r.phi, r.psi);
        for (int k = 0; k < 6; ++k) {
            std::int64_t v = m.mean[k] + rng.gauss(m.sigma[k]);
            if (k != 1 && k != 5) v = divRound(v, 10) * 10;  // heavy atoms to 0.01 ppm
            const bool absent = (k == 4 && r.type == 'G') || (k == 5 && r.type == 'P') ||
                                (i == 0 && (k == 0 || k == 5));
            r.shift[k] = absent || rng.chance(20) ? kMissing : v;
        }
        protein.push_back(r);
    }
    return protein;
}

std::string tripletDatabase(int triplets, std::uint64_t seed) {
    std::vector<Column> cols = {
        {"SOURCE", 's', 5, 0},     {"RESID_R1", 'd', 4, 0},   {"RESID_R2", 'd', 4, 0},
        {"RESID_R3", 'd', 4, 0},   {"RESNAME_R1", 's', 1, 0}, {"RESNAME_R2", 's', 1, 0},
        {"RESNAME_R3", 's', 1, 0}, {"ABP_R1", 's', 1, 0},     {"ABP_R2", 's', 1, 0},
        {"ABP_R3", 's', 1, 0},     {"PHI", 'f', 8, 3},        {"PSI", 'f', 8, 3}};
    for (int p = 1; p <= 3; ++p)
        for (int k = 0; k < 6; ++k) {
            const bool proton = k == 1 || k == 5;
            cols.push_back({std::string(kAtoms[k]) + "_R" + std::to_string(p), 'f', proton ? 8 : 7,
                            proton ? 3 : 2});
        }
    TableText t(
        {kSynthetic,
         "Triplets of consecutive residues of simulated proteins: secondary shifts (ppm),",
         "phi/psi of the centre residue (degrees) and torsion regions, 9999 for a missing shift.",
         "A: Alpha (-160<Phi<0&-70<psi<60), P: Positive_Phi (0<Phi<160&-60<psi<95), B: Beta (all "
         "others)"},
        cols);
    Rng rng(seed, 1);
    int written = 0;
    for (int protein = 1; written < triplets; ++protein) {
        const std::vector<SimResidue> residues = simulateProtein(rng);
        std::string source = std::to_string(protein);
        source = "S" + std::string(source.size() < 4 ? 4 - source.size() : 0, '0') + source;
        for (size_t c = 1; c + 1 < residues.size() && written < triplets; ++c, ++written) {
            const SimResidue* r[3] = {&residues[c - 1], &residues[c], &residues[c + 1]};
            t.text(source);
            for (int p = 0; p < 3; ++p) t.integer(static_cast<std::int64_t>(c) + p);
            for (int p = 0; p < 3; ++p) t.text(std::string(1, r[p]->type));
            for (int p = 0; p < 3; ++p) t.text(std::string(1, r[p]->abp));
            t.number(r[1]->phi);
            t.number(r[1]->psi);
            for (int p = 0; p < 3; ++p)
                for (int k = 0; k < 6; ++k) {
                    const bool proton = k == 1 || k == 5;
                    t.number(proton ? r[p]->shift[k] : r[p]->shift[k] / 10);
                }
        }
    }
    return t.str();
}

// ------------------------------------------------------------------------
// Network weights.
//
// Each predictor is shaped by hand and perturbed by seeded noise. Level 1: the
// input layer passes every feature through tanh with a gain fitted to its
// range; hidden unit 0 sums helix evidence of the residue and its neighbours
// (CA and C' up, CB, HA, N and HN down), unit 1 strand evidence (the
// opposite), unit 2 reads the glycine column of the substitution row; caps
// and turns add units for their motif; the remaining units are random. The
// output layer turns these into class values that stay positive where the
// class is plausible. Level 2 smooths each class over the neighbouring
// level-1 results. The three networks of an ensemble differ in scale and noise.

// Positions of a network-input row (see the program's network input).
enum { kPosHN = 0, kPosN = 2, kPosHA = 4, kPosC = 6, kPosCA = 8, kPosCB = 10, kPosBlosum = 12 };

int blosumPos(char aa) {
    return kPosBlosum + static_cast<int>(kAminoAcids.find(aa));
}

enum class Kind { ABP, SS, NCAP, CCAP, TURN };

struct NetPlan {
    Kind kind;
    bool noProton;
    double turnScale;     // TURN: size of the turn value
    int turnRow[2];       // TURN: rows of the residue-type feature
    char turnResidue[2];  // TURN: its residue letters (0: unused)
};

NetPlan planOf(const std::string& stem) {
    NetPlan plan{Kind::ABP, false, 1.0, {0, 0}, {0, 0}};
    if (stem.find("abp") != std::string::npos)
        plan.kind = Kind::ABP;
    else if (stem.find("ss") != std::string::npos)
        plan.kind = Kind::SS;
    else if (stem == "ncap")
        plan.kind = Kind::NCAP;
    else if (stem == "ccap")
        plan.kind = Kind::CCAP;
    else
        plan.kind = Kind::TURN;
    plan.noProton = stem.rfind("ssNMR", 0) == 0;
    // Residue preferences of turn types: proline second in I and VIII,
    // glycine third in II, glycines at positive phi in I' and II'.
    if (stem == "turn1") plan.turnScale = 1.0, plan.turnResidue[0] = 'P';
    if (stem == "turn2") plan.turnScale = 0.8, plan.turnRow[0] = 1, plan.turnResidue[0] = 'G';
    if (stem == "turn1p")
        plan.turnScale = 0.6, plan.turnResidue[0] = 'G', plan.turnRow[1] = 1,
        plan.turnResidue[1] = 'G';
    if (stem == "turn2p") plan.turnScale = 0.6, plan.turnResidue[0] = 'G';
    if (stem == "turn8") plan.turnScale = 0.6, plan.turnResidue[0] = 'P';
    return plan;
}

// One value of a level-1 window: input row offset, network-input position,
// divisor applied before the network sees it, and whether the row repeats one
// already in the window.
struct Feature {
    int row;
    int pos;
    int divisor;
    bool repeat;
};

std::vector<Feature> level1Layout(const NetworkShape& shape) {
    std::vector<Feature> f;
    auto addRow = [&](int row, bool keepShifts, bool keepProtons) {
        for (int pos = 0; pos < 32; ++pos) {
            if (pos < 12 && !keepShifts) continue;
            if ((pos == 0 || pos == 1 || pos == 4 || pos == 5) && !keepProtons) continue;
            f.push_back({row, pos, 1, false});
        }
    };
    switch (shape.inputCode) {
        case 6:
            // Cap rows hold the substitution values first, then the shifts
            // (divided by 10 for the N-cap); the sixth row repeats h+1.
            for (int row : {-1, 0, 1, 2, 3, 1}) {
                const bool repeat = f.size() == 160;
                for (int p = 0; p < 32; ++p) {
                    const int pos = p < 20 ? kPosBlosum + p : p - 20;
                    const int divisor = p >= 20 && shape.stem == "ncap" ? 10 : 1;
                    f.push_back({row, pos, divisor, repeat});
                }
            }
            break;
        case 40:
            for (int row : {-1, 0, 1, 2}) addRow(row, true, true);
            break;
        default:
            for (int row : {-1, 0, 1}) {
                const bool dropped = (shape.inputCode == 1 && row == -1) ||
                                     (shape.inputCode == 2 && row == 0) ||
                                     (shape.inputCode == 3 && row == 1);
                addRow(row, !dropped, shape.inputCode != 4);
            }
            break;
    }
    return f;
}

// Input-layer gain: the typical range of the feature maps to about tanh(1).
double featureGain(int pos) {
    switch (pos) {
        case kPosHN:
            return 1.0;
        case kPosN:
            return 0.15;
        case kPosHA:
            return 2.0;
        case kPosC:
            return 0.45;
        case kPosCA:
            return 0.4;
        case kPosCB:
            return 0.45;
        default:
            return pos < 12 ? 0.5 : 1.0;  // missing flags, substitution values
    }
}

// Helix evidence of a shift feature (strand evidence is its negative).
double helixEvidence(int pos, bool noProton) {
    const double s = noProton ? 1.3 : 1.0;  // fewer shifts, each weighs more
    switch (pos) {
        case kPosCA:
            return 1.0 * s;
        case kPosC:
            return 0.8 * s;
        case kPosCB:
            return -0.8 * s;
        case kPosHA:
            return -0.8;
        case kPosN:
            return -0.3 * s;
        case kPosHN:
            return -0.4;
        default:
            return 0.0;
    }
}

// Weights of one table for the three networks: [network][unit][column],
// column M being the bias; structured values plus integer noise in 1e-4.
struct WeightTable {
    int units, columns;
    std::vector<double> shaped;
    std::vector<std::int64_t> noise;
    WeightTable(int r, int m)
        : units(r),
          columns(m),
          shaped(static_cast<size_t>(3 * r * (m + 1)), 0.0),
          noise(shaped.size(), 0) {}
    size_t at(int n, int u, int c) const {
        return (static_cast<size_t>(n) * units + u) * (columns + 1) + c;
    }
    double& w(int n, int u, int c) { return shaped[at(n, u, c)]; }
    double& bias(int n, int u) { return shaped[at(n, u, columns)]; }
    void addNoise(Rng& rng, int n, int u, int c, int amplitude) {
        noise[at(n, u, c)] += rng.uniform(-amplitude, amplitude);
    }
    std::int64_t value(size_t i) const { return std::llround(shaped[i] * 10000.0) + noise[i]; }
};

const double kNetScale[3] = {1.0, 0.9, 1.1};

// Level-1 input layer: each unit passes its own feature through tanh.
WeightTable level1Input(const NetworkShape& s, const std::vector<Feature>& layout, Rng& rng) {
    WeightTable t(s.level1Input, s.level1Input);
    for (int n = 0; n < 3; ++n)
        for (int u = 0; u < t.units; ++u) {
            const Feature& f = layout[static_cast<size_t>(u)];
            t.w(n, u, u) = featureGain(f.pos) * f.divisor;
            for (int c = 0; c < t.columns; ++c) t.addNoise(rng, n, u, c, c == u ? 200 : 50);
            t.addNoise(rng, n, u, t.columns, 100);
        }
    return t;
}

// Sum of the row weights of helix evidence whose shifts a window holds: the
// centre row counts 1, each neighbour 0.5.
double evidenceRows(const NetworkShape& s) {
    switch (s.inputCode) {
        case 1:
        case 3:
            return 1.5;
        case 2:
            return 1.0;
        default:
            return 2.0;
    }
}

// Level-1 hidden layer.
WeightTable level1Hidden(const NetworkShape& s, const NetPlan& plan,
                         const std::vector<Feature>& layout, Rng& rng) {
    WeightTable t(s.level1Hidden, s.level1Input);
    int shapedUnits = 3;
    if (plan.kind == Kind::NCAP || plan.kind == Kind::CCAP) shapedUnits = 5;
    if (plan.kind == Kind::TURN) shapedUnits = 6;
    for (int n = 0; n < 3; ++n) {
        // Networks that miss a row's shifts weigh the remaining rows more.
        const double k = 0.7 * kNetScale[n] * 2.0 / evidenceRows(s);
        for (int c = 0; c < t.columns; ++c) {
            const Feature& f = layout[static_cast<size_t>(c)];
            const double ev = f.repeat ? 0.0 : helixEvidence(f.pos, plan.noProton);
            // Own-residue helix and strand evidence: the residue and its two neighbours.
            const double rowWeight = f.row == 0 ? 1.0 : (f.row == -1 || f.row == 1) ? 0.5 : 0.0;
            t.w(n, 0, c) = k * rowWeight * ev;
            t.w(n, 1, c) = -k * rowWeight * ev;
            if (f.row == 0 && !f.repeat && f.pos == blosumPos('G'))
                t.w(n, 2, c) = 3.0 * kNetScale[n];
            if ((plan.kind == Kind::NCAP || plan.kind == Kind::CCAP) && !f.repeat) {
                // Unit 3: helix on the capped side (h+1..h+3 after an N-cap,
                // h-1 before a C-cap); unit 4: helix on the other side, which
                // a cap lacks. Serine favours the N-cap, glycine the C-cap.
                const bool ncap = plan.kind == Kind::NCAP;
                const bool capped = ncap ? f.row >= 1 : f.row == -1;
                const bool other = ncap ? f.row <= 0 : (f.row == 0 || f.row == 1);
                if (capped) t.w(n, 3, c) = 0.5 * kNetScale[n] * (ncap ? 1.0 : 2.0) * ev;
                if (other) t.w(n, 4, c) = 0.5 * kNetScale[n] * ev;
                if (f.row == 0 && f.pos == blosumPos(ncap ? 'S' : 'G')) t.w(n, 3, c) += 1.0;
            }
            if (plan.kind == Kind::TURN && !f.repeat) {
                // Turn residues h and h+1 are neither helix nor strand.
                const double turnRow = f.row == 0 || f.row == 1 ? 1.0 : 0.0;
                t.w(n, 3, c) = 0.7 * kNetScale[n] * turnRow * ev;
                t.w(n, 4, c) = -0.7 * kNetScale[n] * turnRow * ev;
                for (int i = 0; i < 2; ++i)
                    if (plan.turnResidue[i] && f.row == plan.turnRow[i] &&
                        f.pos == blosumPos(plan.turnResidue[i]))
                        t.w(n, 5, c) = (plan.turnResidue[1] ? 2.0 : 3.0) * kNetScale[n];
            }
        }
        t.bias(n, 0) = -1.0;
        t.bias(n, 1) = -1.0;
        t.bias(n, 2) = -1.3;
        if (plan.kind == Kind::NCAP || plan.kind == Kind::CCAP)
            t.bias(n, 3) = -1.5, t.bias(n, 4) = -1.5;
        if (plan.kind == Kind::TURN) t.bias(n, 3) = -1.0, t.bias(n, 4) = -1.0, t.bias(n, 5) = -1.3;
        for (int u = 0; u < t.units; ++u) {
            const bool shaped = u < shapedUnits;
            for (int c = 0; c < t.columns; ++c) t.addNoise(rng, n, u, c, shaped ? 100 : 800);
            t.addNoise(rng, n, u, t.columns, shaped ? 200 : 1000);
        }
    }
    return t;
}

enum class Role { A, B, P, H, E, L, Motif };

std::vector<Role> outputRoles(const NetPlan& plan) {
    switch (plan.kind) {
        case Kind::ABP:
            return {Role::A, Role::B, Role::P};
        case Kind::SS:
            return {Role::H, Role::E, Role::L};
        case Kind::NCAP:
            return {Role::H, Role::E, Role::L, Role::Motif};
        case Kind::CCAP:
            return {Role::Motif, Role::H, Role::E, Role::L};
        case Kind::TURN:
            return {Role::H, Role::E, Role::L, Role::Motif};
    }
    return {};
}

// Level-1 output layer: bias and weights of hidden units 0..5 per role.
WeightTable level1Output(const NetworkShape& s, const NetPlan& plan, Rng& rng) {
    WeightTable t(s.level1Output, s.level1Hidden);
    const std::vector<Role> roles = outputRoles(plan);
    const double f = plan.turnScale;
    for (int n = 0; n < 3; ++n)
        for (int u = 0; u < t.units; ++u) {
            double b = 0, w[6] = {0, 0, 0, 0, 0, 0};
            switch (roles[static_cast<size_t>(u)]) {
                case Role::A:
                    b = 0.30, w[0] = 0.35, w[2] = -0.05;
                    break;
                case Role::B:
                    b = 0.40, w[0] = -0.25, w[1] = 0.35, w[2] = -0.25;
                    break;
                case Role::P:
                    b = 0.25, w[0] = -0.10, w[2] = 0.35;
                    break;
                case Role::H:
                    b = 0.30, w[0] = 0.35;
                    break;
                case Role::E:
                    b = 0.30, w[1] = 0.35;
                    break;
                case Role::L:
                    b = 0.20, w[0] = -0.40, w[1] = -0.40, w[2] = 0.05;
                    break;
                case Role::Motif:
                    if (plan.kind == Kind::TURN)
                        b = 0.09 * f, w[3] = -0.1 * f, w[4] = -0.1 * f, w[5] = 0.06 * f;
                    else
                        b = 0.08, w[3] = 0.12, w[4] = -0.10;
                    break;
            }
            // The three networks' biases differ a little, so their results never tie.
            t.bias(n, u) = b + 0.005 * (n - 1);
            for (int c = 0; c < 6 && c < t.columns; ++c) t.w(n, u, c) = w[c];
            for (int c = 0; c < t.columns; ++c) t.addNoise(rng, n, u, c, c < 6 ? 100 : 200);
            t.addNoise(rng, n, u, t.columns, 50);
        }
    return t;
}

// Level-2 windows: the block (level-1 result) of the residue that each output
// describes, and its neighbouring blocks.
void level2Blocks(const NetPlan& plan, int& centre, std::vector<int>& neighbours) {
    if (plan.kind == Kind::TURN) {
        // Results h-1 h h+1 h-2 h-3 h-4 h+2 ...; a turn result describes residue h-3.
        centre = 4, neighbours = {3, 5};
    } else if (plan.kind == Kind::CCAP) {
        // Results h-1 .. h+4; a C-cap result describes residue h+4.
        centre = 5, neighbours = {4};
    } else {
        centre = 1, neighbours = {0, 2};
    }
}

WeightTable level2Input(const NetworkShape& s, const NetPlan& plan, Rng& rng) {
    WeightTable t(s.level2Input, s.level2Input);
    const std::vector<Role> roles = outputRoles(plan);
    for (int n = 0; n < 3; ++n)
        for (int u = 0; u < t.units; ++u) {
            const bool motif = roles[static_cast<size_t>(u % s.level1Output)] == Role::Motif;
            t.w(n, u, u) = motif ? 4.0 : 2.0;
            t.bias(n, u) = motif ? -0.6 : -0.8;
            for (int c = 0; c < t.columns; ++c) t.addNoise(rng, n, u, c, c == u ? 100 : 50);
            t.addNoise(rng, n, u, t.columns, 100);
        }
    return t;
}

WeightTable level2Hidden(const NetworkShape& s, const NetPlan& plan, Rng& rng) {
    WeightTable t(s.level2Hidden, s.level2Input);
    const int classes = s.level1Output;
    const std::vector<Role> roles = outputRoles(plan);
    int centre;
    std::vector<int> neighbours;
    level2Blocks(plan, centre, neighbours);
    for (int n = 0; n < 3; ++n)
        for (int u = 0; u < t.units; ++u) {
            const bool shaped = u < classes;
            if (shaped) {
                t.w(n, u, centre * classes + u) = 1.5 * kNetScale[n];
                for (int b : neighbours) t.w(n, u, b * classes + u) = 0.5 * kNetScale[n];
                if (roles[static_cast<size_t>(u)] != Role::Motif)
                    for (int j = 0; j < classes; ++j)
                        if (j != u && roles[static_cast<size_t>(j)] != Role::Motif)
                            t.w(n, u, centre * classes + j) = -0.3;
                t.bias(n, u) = 0.2;
            }
            for (int c = 0; c < t.columns; ++c) t.addNoise(rng, n, u, c, shaped ? 100 : 800);
            t.addNoise(rng, n, u, t.columns, shaped ? 100 : 1000);
        }
    return t;
}

WeightTable level2Output(const NetworkShape& s, const NetPlan& plan, Rng& rng) {
    WeightTable t(s.level2Output, s.level2Hidden);
    const std::vector<Role> roles = outputRoles(plan);
    for (int n = 0; n < 3; ++n)
        for (int u = 0; u < t.units; ++u) {
            const bool motif = roles[static_cast<size_t>(u)] == Role::Motif;
            t.bias(n, u) = (motif ? 0.16 : 0.35) + 0.005 * (n - 1);
            t.w(n, u, u) = motif ? 0.32 : 0.30;
            for (int c = 0; c < t.columns; ++c) t.addNoise(rng, n, u, c, 100);
            t.addNoise(rng, n, u, t.columns, 50);
        }
    return t;
}

std::string weightText(const WeightTable& t, const std::string& what) {
    std::vector<Column> cols;
    for (int c = 1; c <= t.columns; ++c) cols.push_back({std::to_string(c), 'f', 0, 4});
    cols.push_back({"b", 'f', 0, 4});
    TableText text({kSynthetic, what + ": networks 1-3, " + std::to_string(t.units) +
                                    " units each; columns 1-" + std::to_string(t.columns) +
                                    " weights, b bias."},
                   cols);
    for (size_t i = 0; i < t.shaped.size(); ++i) text.number(t.value(i));
    return text.str();
}

}  // namespace

const std::vector<NetworkShape>& networkShapes() {
    static const std::vector<NetworkShape> shapes = {
        {"abp", 0, 96, 20, 3, 9, 6, 3},        {"abp.center", 2, 84, 20, 3, 9, 6, 3},
        {"abp.prev", 1, 84, 20, 3, 9, 6, 3},   {"abp.next", 3, 84, 20, 3, 9, 6, 3},
        {"ssNMR.abp", 4, 84, 20, 3, 9, 6, 3},  {"ss", 0, 96, 20, 3, 9, 6, 3},
        {"ss.center", 2, 84, 20, 3, 9, 6, 3},  {"ss.prev", 1, 84, 20, 3, 9, 6, 3},
        {"ss.next", 3, 84, 20, 3, 9, 6, 3},    {"ssNMR.ss", 4, 84, 30, 3, 9, 6, 3},
        {"ncap", 6, 192, 60, 4, 24, 10, 4},    {"ccap", 6, 192, 60, 4, 24, 10, 4},
        {"turn1", 40, 128, 30, 4, 40, 10, 4},  {"turn2", 40, 128, 30, 4, 40, 10, 4},
        {"turn1p", 40, 128, 30, 4, 40, 10, 4}, {"turn2p", 40, 128, 30, 4, 40, 10, 4},
        {"turn8", 40, 128, 30, 4, 40, 10, 4},
    };
    return shapes;
}

const std::vector<std::string>& weightSuffixes() {
    static const std::vector<std::string> suffixes = {".level1.WI.tab",  ".level1.WL1.tab",
                                                      ".level1.WL2.tab", ".level2.WI.tab",
                                                      ".level2.WL1.tab", ".level2.WL2.tab"};
    return suffixes;
}

void weightTableSize(const NetworkShape& s, int t, int& rows, int& columns) {
    const int sizes[6][2] = {{s.level1Input, s.level1Input},   {s.level1Hidden, s.level1Input},
                             {s.level1Output, s.level1Hidden}, {s.level2Input, s.level2Input},
                             {s.level2Hidden, s.level2Input},  {s.level2Output, s.level2Hidden}};
    rows = sizes[t][0];
    columns = sizes[t][1];
}

const std::vector<std::string>& referenceFileNames() {
    static const std::vector<std::string> names = {
        "randcoil.tab", "rcadj.tab",    "rcprev.tab", "rcnext.tab", "isoadj.tab",
        "sslimit.tab",  "homology.tab", "weight.tab", "orven.tab",  "BLOSUM62.tab"};
    return names;
}

bool writeTableDirectory(const std::string& dir, int triplets, std::uint64_t seed,
                         std::string& error) {
    if (triplets < 1 || triplets > kMaxTriplets) {
        error = "the number of triplets must be from 1 to " + std::to_string(kMaxTriplets);
        return false;
    }
    const std::filesystem::path base(dir);
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    std::error_code isDirectory;
    if (!std::filesystem::is_directory(base, isDirectory)) {
        error = "cannot create directory " + dir + ": " +
                (ec            ? ec
                 : isDirectory ? isDirectory
                               : std::make_error_code(std::errc::not_a_directory))
                    .message();
        return false;
    }

    const std::pair<const char*, std::string> reference[] = {
        {"randcoil.tab", randomCoilTable()},   {"rcadj.tab", adjustmentTable()},
        {"rcprev.tab", neighbourTable(false)}, {"rcnext.tab", neighbourTable(true)},
        {"isoadj.tab", isotopeTable()},        {"sslimit.tab", limitTable()},
        {"homology.tab", homologyTable()},     {"weight.tab", weightTable()},
        {"BLOSUM62.tab", blosumTable()},
    };
    for (const auto& file : reference)
        if (!writeFile(base / file.first, file.second, error)) return false;
    if (!writeFile(base / "orven.tab", tripletDatabase(triplets, seed), error)) return false;

    const char* const layers[6] = {"level 1 input layer",  "level 1 hidden layer",
                                   "level 1 output layer", "level 2 input layer",
                                   "level 2 hidden layer", "level 2 output layer"};
    std::uint64_t stream = 100;
    for (const NetworkShape& shape : networkShapes()) {
        const NetPlan plan = planOf(shape.stem);
        const std::vector<Feature> layout = level1Layout(shape);
        if (static_cast<int>(layout.size()) != shape.level1Input) {
            error = "level-1 window of " + shape.stem + " does not fit its input size";
            return false;
        }
        Rng rng(seed, stream++);
        const WeightTable tables[6] = {
            level1Input(shape, layout, rng), level1Hidden(shape, plan, layout, rng),
            level1Output(shape, plan, rng),  level2Input(shape, plan, rng),
            level2Hidden(shape, plan, rng),  level2Output(shape, plan, rng)};
        for (int t = 0; t < 6; ++t) {
            const std::string name = shape.stem + weightSuffixes()[static_cast<size_t>(t)];
            if (!writeFile(base / name,
                           weightText(tables[t], "Weights of " + shape.stem + ", " + layers[t]),
                           error))
                return false;
        }
    }
    return true;
}

}  // namespace tablegen
}  // namespace nert
