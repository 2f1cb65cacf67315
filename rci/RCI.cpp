// The random coil index and the order parameter S2 (see RCI.h).
//
// Precision matters here: the index feeds a logarithm and is printed with
// three decimals, so each step keeps the rounding the method was calibrated
// with: single-precision values, a few sums and divisions in wider precision.
#include "rci/RCI.h"

#include <cmath>

const std::string RCI::AAseqList = "ARNDCcQEGHILKMFPSTWYVhX";

const char* const RCI::methodReference = "S2 = 1 - 0.4 ln(1 + 17.7 RCI)";

// Columns of the tables and their value positions in a shift vector.
namespace {
enum Column { kN = 0, kC = 1, kCA = 2, kCB = 3, kHN = 4, kHA = 5 };

struct AtomSlot {
    const char* name;  // atom name of the random-coil references
    int column;        // table column
};
// Value k of a shift vector sits at position 2k, its missing flag at 2k + 1.
const AtomSlot kAtoms[6] = {{"HN", kHN}, {"N", kN},   {"HA", kHA},
                            {"C", kC},   {"CA", kCA}, {"CB", kCB}};

// A reference of 999 or more stands for an atom without a random-coil value.
bool isMissingReference(float value) {
    return !(value < 999);
}
}  // namespace

const float RCI::random_coil[RCI::kRows][6] = {
    {125, 178.5f, 52.8f, 19.3f, 8.35f, 4.35f},     // A
    {121.2f, 177.1f, 56.5f, 30.9f, 8.39f, 4.38f},  // R
    {119, 176.1f, 53.3f, 39.1f, 8.51f, 4.79f},     // N
    {119.1f, 175.9f, 53, 38.3f, 8.56f, 4.82f},     // D
    {118.8f, 175.3f, 58.6f, 28.3f, 8.44f, 4.59f},  // C
    {118.8f, 175.3f, 58.6f, 28.3f, 8.44f, 4.59f},  // c
    {120.5f, 176.8f, 56.2f, 29.5f, 8.44f, 4.38f},  // Q
    {120.2f, 176.8f, 56.1f, 29.9f, 8.4f, 4.42f},   // E
    {107.5f, 174.9f, 45.4f, 9999, 8.41f, 4.02f},   // G
    {118.1f, 175.1f, 55.4f, 29.1f, 8.56f, 4.79f},  // H
    {120.4f, 177.1f, 61.6f, 38.9f, 8.17f, 4.21f},  // I
    {122.4f, 178.2f, 55.5f, 42.5f, 8.28f, 4.38f},  // L
    {121.6f, 177.4f, 56.7f, 33.2f, 8.36f, 4.36f},  // K
    {120.3f, 177.1f, 55.8f, 32.9f, 8.42f, 4.52f},  // M
    {120.7f, 176.6f, 58.1f, 39.8f, 8.31f, 4.65f},  // F
    {9999, 177.8f, 63.7f, 32.2f, 9999, 4.45f},     // P
    {115.5f, 175.4f, 58.7f, 64.1f, 8.43f, 4.51f},  // S
    {112, 175.6f, 62, 70, 8.25f, 4.43f},           // T
    {122.1f, 177.1f, 57.6f, 29.8f, 8.22f, 4.7f},   // W
    {120.9f, 176.7f, 58.3f, 38.9f, 8.26f, 4.58f},  // Y
    {119.3f, 177, 62.6f, 31.8f, 8.16f, 4.16f},     // V
    {9999, 9999, 63, 34.8f, 9999, 4.6f},           // h
    {118.1f, 175.1f, 55.4f, 29.1f, 8.56f, 4.79f},  // X
};

const float RCI::preceed_res_effect[RCI::kRows][6] = {
    {-0.57f, -0.07f, 0.06f, 0, 0.07f, -0.03f},  // A
    {1.62f, -0.19f, -0.01f, 0, 0.15f, -0.02f},  // R
    {0.87f, -0.1f, 0.23f, 0, 0.13f, -0.02f},    // N
    {0.86f, -0.13f, 0.25f, 0, 0.14f, 0.02f},    // D
    {3.07f, -0.28f, 0.1f, 0, 0.2f, 0},          // C
    {3.07f, -0.28f, 0.1f, 0, 0.2f, 0},          // c
    {1.62f, -0.18f, 0.04f, 0, 0.15f, -0.01f},   // Q
    {1.51f, -0.2f, 0.05f, 0, 0.15f, -0.02f},    // E
    {0, 0, 0, 0, 0, 0},                         // G
    {1.68f, -0.22f, 0.02f, 0, 0.2f, 0.01f},     // H
    {4.87f, -0.18f, -0.01f, 0, 0.17f, -0.02f},  // I
    {1.05f, -0.13f, 0.03f, 0, 0.14f, -0.05f},   // L
    {1.57f, -0.18f, -0.02f, 0, 0.14f, -0.01f},  // K
    {1.57f, -0.18f, -0.06f, 0, 0.14f, 0.01f},   // M
    {2.78f, -0.25f, 0.06f, 0, 0.15f, -0.08f},   // F
    {0.87f, -0.09f, 0.02f, 0, 0.1f, -0.03f},    // P
    {2.55f, -0.15f, 0.13f, 0, 0.19f, 0},        // S
    {2.78f, -0.13f, 0.12f, 0, 0.14f, 0},        // T
    {3.19f, -0.3f, 0.03f, 0, 0.04f, -0.15f},    // W
    {3.01f, -0.24f, 0.06f, 0, 0.09f, -0.08f},   // Y
    {4.34f, -0.18f, -0.02f, 0, 0.17f, -0.02f},  // V
    {1.68f, -0.22f, 0.02f, 0, 0.2f, 0.01f},     // h
    {0, 0, 0, 0, 0, 0},                         // X
};

const float RCI::next_res_effect[RCI::kRows][6] = {
    {-0.33f, -0.77f, -0.17f, 0, -0.05f, -0.03f},  // A
    {-0.14f, -0.49f, -0.07f, 0, -0.02f, -0.02f},  // R
    {-0.26f, -0.66f, -0.03f, 0, -0.03f, -0.01f},  // N
    {-0.2f, -0.58f, 0, 0, -0.03f, -0.01f},        // D
    {-0.26f, -0.51f, -0.07f, 0, -0.02f, 0.02f},   // C
    {-0.26f, -0.51f, -0.07f, 0, -0.02f, 0.02f},   // c
    {-0.14f, -0.48f, -0.06f, 0, -0.02f, -0.02f},  // Q
    {-0.2f, -0.48f, -0.08f, 0, -0.03f, -0.02f},   // E
    {0, 0, 0, 0, 0, 0},                           // G
    {-0.55f, -0.65f, -0.09f, 0, -0.04f, -0.06f},  // H
    {-0.14f, -0.58f, 0.2f, 0, -0.06f, -0.02f},    // I
    {-0.14f, -0.5f, -0.1f, 0, -0.03f, -0.03f},    // L
    {-0.2f, -0.5f, -0.11f, 0, -0.03f, -0.02f},    // K
    {-0.2f, -0.41f, 0.1f, 0, -0.02f, -0.01f},     // M
    {-0.49f, -0.83f, -0.23f, 0, -0.12f, -0.09f},  // F
    {-0.32f, -2.84f, -2, 0, -0.18f, 0.11f},       // P
    {-0.03f, -0.4f, -0.08f, 0, -0.03f, 0.02f},    // S
    {-0.03f, -0.19f, -0.04f, 0, 0, 0.05f},        // T
    {-0.26f, -0.85f, -0.17f, 0, -0.13f, -0.1f},   // W
    {-0.43f, -0.85f, -0.22f, 0, -0.11f, -0.1f},   // Y
    {-0.14f, -0.57f, -0.21f, 0, -0.05f, -0.01f},  // V
    {-0.55f, -0.65f, -0.09f, 0, -0.04f, -0.06f},  // h
    {0, 0, 0, 0, 0, 0},                           // X
};

const float RCI::preceed_preceed_res_effect[RCI::kRows][6] = {
    {-0.15f, -0.02f, 0.01f, 0, -0.1f, 0},         // A
    {-0.06f, -0.03f, 0.02f, 0, -0.06f, 0},        // R
    {-0.17f, -0.03f, 0.01f, 0, -0.07f, -0.01f},   // N
    {-0.29f, -0.04f, -0.01f, 0, -0.11f, -0.01f},  // D
    {0, -0.07f, -0.01f, 0, -0.07f, 0},            // C
    {0, -0.07f, -0.01f, 0, -0.07f, 0},            // c
    {-0.06f, -0.03f, 0.01f, 0, -0.06f, 0},        // Q
    {-0.12f, -0.03f, 0.01f, 0, -0.07f, 0},        // E
    {0, 0, 0, 0, 0, 0},                           // G
    {0.17f, -0.07f, 0.01f, 0, 0, 0.01f},          // H
    {0, -0.02f, 0.02f, 0, -0.09f, -0.01f},        // I
    {-0.06f, -0.01f, 0.02f, 0, -0.08f, -0.01f},   // L
    {-0.06f, -0.03f, 0.02f, 0, -0.06f, 0},        // K
    {-0.06f, -0.02f, 0.01f, 0, -0.06f, 0},        // M
    {-0.46f, -0.1f, 0.01f, 0, -0.37f, -0.04f},    // F
    {-0.17f, -0.02f, 0.04f, 0, -0.12f, -0.01f},   // P
    {-0.17f, -0.06f, 0, 0, -0.08f, -0.01f},       // S
    {-0.12f, -0.05f, 0, 0, -0.06f, -0.01f},       // T
    {-0.64f, -0.17f, -0.08f, 0, -0.62f, -0.16f},  // W
    {-0.52f, -0.13f, -0.01f, 0, -0.42f, -0.04f},  // Y
    {-0.06f, -0.03f, 0.01f, 0, -0.08f, -0.01f},   // V
    {0.17f, -0.07f, 0.01f, 0, 0, 0.01f},          // h
    {0, 0, 0, 0, 0, 0},                           // X
};

const float RCI::next_next_res_effect[RCI::kRows][6] = {
    {-0.12f, -0.11f, -0.02f, 0, -0.01f, -0.02f},  // A
    {-0.06f, -0.06f, 0, 0, 0, -0.02f},            // R
    {-0.18f, -0.09f, -0.06f, 0, -0.01f, -0.01f},  // N
    {-0.12f, -0.08f, -0.03f, 0, -0.02f, -0.02f},  // D
    {-0.06f, -0.08f, -0.03f, 0, 0, -0.01f},       // C
    {-0.06f, -0.08f, -0.03f, 0, 0, -0.01f},       // c
    {-0.06f, -0.05f, -0.02f, 0, -0.01f, -0.01f},  // Q
    {-0.06f, -0.09f, -0.01f, 0, -0.01f, -0.02f},  // E
    {0, 0, 0, 0, 0, 0},                           // G
    {-0.12f, -0.1f, -0.05f, 0, -0.01f, -0.03f},   // H
    {-0.18f, -0.2f, -0.07f, 0, -0.01f, -0.03f},   // I
    {-0.06f, -0.13f, -0.01f, 0, 0, -0.04f},       // L
    {-0.06f, -0.08f, -0.01f, 0, 0, -0.02f},       // K
    {-0.06f, -0.08f, 0, 0, 0, -0.02f},            // M
    {-0.18f, -0.27f, -0.07f, 0, -0.03f, -0.06f},  // F
    {-0.18f, -0.47f, -0.22f, 0, -0.04f, -0.01f},  // P
    {-0.06f, -0.08f, 0, 0, 0, -0.01f},            // S
    {-0.06f, -0.08f, -0.01f, 0, 0.01f, -0.01f},   // T
    {0, -0.26f, -0.02f, 0, -0.08f, -0.08f},       // W
    {-0.24f, -0.28f, -0.07f, 0, -0.04f, -0.05f},  // Y
    {-0.24f, -0.2f, -0.07f, 0, -0.01f, -0.02f},   // V
    {-0.12f, -0.1f, -0.05f, 0, -0.01f, -0.03f},   // h
    {0, 0, 0, 0, 0, 0},                           // X
};

RCI::RCI() {
    initWeightCoefficient();
}

void RCI::initWeightCoefficient() {
    for (float w : {0.0f, 0.59f, 0.85f, 0.72f, 0.72f, 0.15f}) weights.push_back(w);
}

int RCI::codeRow(const std::string& code) {
    if (code.empty()) return 0;
    if (code.size() != 1) return kXRow;
    size_t row = AAseqList.find(code[0]);
    return row == std::string::npos ? kXRow : static_cast<int>(row);
}

bool RCI::isValid(int resid, int first, int last) const {
    if (resid < first || resid > last) return false;
    auto found = missing.find(resid);
    return found == missing.end() || found->second < 5;
}

void RCI::runRCI(ResidueMatrix& input, ResidueAtomMap& rc, std::map<int, std::string>& seq) {
    shifts = input;
    rcShift = rc;
    sequence = seq;
    // No input, no order parameters.
    if (shifts.empty()) return;

    inCS_convert_ORVEN2RCI();
    applyThreePointsCSAveraging();

    // Missing count and raw index of every residue of the range.
    for (auto& entry : shifts) {
        int r = entry.first;
        const std::vector<float>& v = entry.second;
        int count = 5;
        if (!v.empty()) {
            count = 0;
            for (int pos : {3, 5, 7, 9, 11})
                if (v[pos] == 1.0f) ++count;
            if (sequence[r] == "G") ++count;
        }
        missing[r] = count;

        const std::vector<float>& a = avgAbsShifts[r];
        if (a.empty()) continue;
        // Scale to comparable units; small deviations count as a floor of
        // 0.5, so that no residue looks infinitely ordered.
        const double scale[6] = {10, 1, 10, 2.5, 2.5, 2.5};
        std::vector<float> s(6);
        for (int k = 0; k < 6; ++k) {
            double scaled = scale[k] * static_cast<double>(a[k]);
            s[k] = std::fabs(scaled) < 0.5 ? 0.5f : static_cast<float>(scaled);
        }
        float index = calcRCI(s, weights);
        if (static_cast<double>(index) > 0.6) index = 0.6f;
        if (count == 5) index = 0;
        rci[r] = index / 1.125f;
    }

    applyEndCorrection();
    applyFinalSmooth();

    for (auto& entry : shifts) {
        int r = entry.first;
        float value = rci[r];
        float term = 9999;
        if (value != 9999.0f) {
            term = static_cast<float>(0.4 * std::log(17.7 * static_cast<double>(value) + 1.0));
            if (!std::isfinite(term)) term = 9999;
        }
        s2Term[r] = term;
    }
}

void RCI::inCS_convert_ORVEN2RCI() {
    if (shifts.empty()) return;
    const int first = shifts.begin()->first;
    const int last = shifts.rbegin()->first;
    auto codeOf = [this](int resid) { return codeRow(sequence[resid]); };
    const int glycine = codeRow("G");

    std::map<int, std::vector<float>> converted;
    for (const auto& entry : shifts) {
        const int i = entry.first;
        const std::vector<float>& v = entry.second;
        // A row without its twelve shift entries carries no shifts.
        if (v.size() < 12) {
            converted[i];
            continue;
        }

        // Neighbour codes; "G" (no correction) past the ends of the range.
        int self = codeOf(i), prev2, prev1, next1, next2;
        if (i == first) {
            prev2 = glycine, prev1 = glycine, next1 = codeOf(i + 1), next2 = codeOf(i + 2);
        } else if (i == first + 1) {
            prev2 = glycine, prev1 = codeOf(i - 1), next1 = codeOf(i + 1), next2 = codeOf(i + 2);
        } else if (i == last - 1) {
            prev2 = codeOf(i - 2), prev1 = codeOf(i - 1), next1 = codeOf(i + 1), next2 = glycine;
        } else if (i == last) {
            prev2 = codeOf(i - 2), prev1 = codeOf(i - 1), next1 = glycine, next2 = glycine;
        } else {
            prev2 = codeOf(i - 2), prev1 = codeOf(i - 1), next1 = codeOf(i + 1),
            next2 = codeOf(i + 2);
        }

        const std::string& code = sequence[i];
        std::vector<float> values(12);
        auto rcRow = rcShift.find(i);
        for (int k = 0; k < 6; ++k) {
            const int c = kAtoms[k].column;
            // Five floats of at most about 10^4 with two decimals: the sum is
            // exact in double and rounded once.
            const double referenceSum = static_cast<double>(random_coil[self][c]) +
                                        preceed_res_effect[prev1][c] + next_res_effect[next1][c] +
                                        preceed_preceed_res_effect[prev2][c] +
                                        next_next_res_effect[next2][c];
            const float reference = static_cast<float>(referenceSum);

            float rc = 0;
            if (rcRow != rcShift.end()) {
                auto atom = rcRow->second.find(kAtoms[k].name);
                if (atom != rcRow->second.end()) rc = atom->second;
            }
            const float observed = v[2 * k] + rc;
            float value = observed - reference;
            // Without a reference on either side the difference is
            // meaningless (about +-9999): leave the atom out, as for a
            // proline's amide.
            if (isMissingReference(reference) || isMissingReference(rc) || !std::isfinite(value))
                value = 0;
            if (code == "P" && (c == kHN || c == kN)) value = 0;
            if (code == "G" && c == kCB) value = v[10];
            values[2 * k] = value;
            values[2 * k + 1] = v[2 * k + 1];
        }
        converted[i] = values;
    }
    shifts = converted;
}

void RCI::applyThreePointsCSAveraging() {
    if (shifts.empty()) return;
    const int first = shifts.begin()->first;
    const int last = shifts.rbegin()->first;
    // Every number of the range gets an entry; those without input stay empty.
    for (int i = first; i <= last; ++i) shifts[i];

    for (int i = first; i <= last; ++i) {
        // Interior residues average over three, the two ends over two, a
        // lone residue over itself.
        const int from = i == first ? i : i - 1;
        const int to = i == last ? i : i + 1;
        std::vector<float>& average = avgAbsShifts[i];
        for (int k = 0; k < 6; ++k) {
            float sum = 0;
            int count = 0;
            for (int j = from; j <= to; ++j) {
                const std::vector<float>& v = shifts[j];
                if (v.empty() || v[2 * k] == 0) continue;
                sum += std::fabs(v[2 * k]);
                ++count;
            }
            average.push_back(count > 0 ? sum / static_cast<float>(count) : 0.0f);
        }
    }
}

float RCI::calcRCI(std::vector<float>& values, std::vector<float>& second) {
    if (values.size() != 6 || second.size() != 6) return -1;
    float sum = 0;
    for (int k = 1; k <= 5; ++k)
        sum =
            static_cast<float>(sum + static_cast<double>(std::fabs(values[k])) * weights[k] * 5.0);
    int n = 0;
    for (int k = 1; k <= 5; ++k)
        if (second[k] != 0) ++n;
    if (n == 0) return 0;
    const long double mean = static_cast<long double>(sum) / n;
    const long double inverse = 1.0L / mean;
    return static_cast<float>(std::pow(static_cast<double>(inverse), 1.5));
}

void RCI::applyEndCorrection() {
    if (shifts.empty()) return;
    const int first = shifts.begin()->first;
    const int last = shifts.rbegin()->first;

    // N end: reflect residues before the largest index among residues 1 to 4
    // about that value.
    float m1 = -1;
    int p1 = 1;
    for (int i = 1; i <= 4; ++i) {
        if (i < first || (i == 4 && first == 4)) continue;
        if (isValid(i, first, last) && rci[i] > m1) {
            m1 = rci[i];
            p1 = i;
        }
    }
    for (int j = p1 - 1; j >= 1; --j) {
        if (!isValid(j, first, last)) continue;
        float& value = rci[j];
        value = value + 2 * (m1 - value);
        if (static_cast<double>(value) > 0.6) value = 0.6f;
    }

    // C end: the same over the last four residues.
    float m2 = -1;
    int p2 = last;
    for (int j = last - 3; j <= last; ++j) {
        if (isValid(j, first, last) && rci[j] > m2) {
            m2 = rci[j];
            p2 = j;
        }
    }
    for (int k = p2 + 1; k <= last; ++k) {
        if (!isValid(k, first, last)) continue;
        float& value = rci[k];
        value = value + 2 * (m2 - value);
        if (static_cast<double>(value) > 0.6) value = 0.6f;
    }
}

void RCI::applyFinalSmooth() {
    if (shifts.empty()) return;
    const int first = shifts.begin()->first;
    const int last = shifts.rbegin()->first;
    std::map<int, float> smoothed;
    for (int i = first; i <= last; ++i) {
        const int from = i == first ? i : i - 1;
        const int to = i == last ? i : i + 1;
        float sum = 0;
        int count = 0;
        for (int j = from; j <= to; ++j) {
            if (!isValid(j, first, last)) continue;
            sum += rci[j];
            ++count;
        }
        smoothed[i] = count > 0 ? sum / static_cast<float>(count) : 9999.0f;
    }
    rci = smoothed;
}
