// ANN: input codes and windows, the ensemble merge, the normalisations and
// the whole prediction runANN.
//
// Input codes (h is the residue predicted; "rows" are input rows, "results"
// merged level-1 results; the 32-value input row holds the six shift/flag
// pairs of HN, N, HA, C, CA, CB at positions 0-11 and twenty substitution
// values at 12-31):
//   0  level 1: rows h-1, h, h+1             level 2: results h-1, h, h+1
//   1  as 0, row h-1 without positions 0-11
//   2  as 0, row h without positions 0-11
//   3  as 0, row h+1 without positions 0-11
//   4  as 0, every row without positions 0, 1, 4, 5 (no proton shifts)
//   6  level 1: rows h-1..h+3 and h+1 again (range h-1..h+4)
//      level 2: results h-1..h+4; plain mean; level-1 results normalised;
//      residues without a level-1 result get the cap constants
//   40 level 1: rows h-1..h+2; level 2: results h-1, h, h+1, h-2, h-3, h-4,
//      h+2..h+5, kept only when of the level-2 size; plain mean
//   10 as 40, the level-1 window followed by the ssMatrix vectors of
//      h-4..h+5 (range h-4..h+5); confidence-weighted
//   7  level 1: rows h-3..h+3 without positions 0-11; level 2: results h-3..h+3
// Any other code acts as 0. Codes 6 and 40 normalise all values of the final
// vectors, every other code the first three.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "ann/ANN.h"

namespace {

int effectiveCode(int code) {
    switch (code) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 10:
        case 40:
            return code;
        default:
            return 0;
    }
}

// Residue numbers first..last around h (inclusive) are all input residues.
bool rangePresent(const ResidueMatrix& input, int h, int first, int last) {
    for (long long r = static_cast<long long>(h) + first; r <= static_cast<long long>(h) + last;
         ++r) {
        if (r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max())
            return false;
        if (input.find(static_cast<int>(r)) == input.end()) return false;
    }
    return true;
}

// Removes positions [first, last) of v where v has them.
void erasePositions(std::vector<float>& v, size_t first, size_t last) {
    if (first >= v.size()) return;
    v.erase(v.begin() + static_cast<long>(first),
            v.begin() + static_cast<long>(std::min(last, v.size())));
}

void append(std::vector<float>& window, const std::vector<float>& part) {
    window.insert(window.end(), part.begin(), part.end());
}

// Clamps to [0, 1]; a NaN counts as 0, so that no NaN leaves a normalisation.
float clampUnit(float v) {
    if (v > 1.0f) return 1.0f;
    if (!(v >= 0.0f)) return 0.0f;
    return v;
}

}  // namespace

void ANN::set_input_code(int code) {
    inputCode = code;
}

void ANN::set_SS_matrix(const ResidueMatrix& matrix) {
    ssMatrix = matrix;
}

void ANN::set_ABP_matrix(const ResidueMatrix& matrix) {
    abpMatrix = matrix;
}

void ANN::runANN(const ResidueMatrix& input) {
    const int code = effectiveCode(inputCode);
    inputMatrix = input;
    loadWeights();

    // Level-1 windows.
    int first1 = -1, last1 = 1;
    if (code == 6) last1 = 4;
    if (code == 40) last1 = 2;
    if (code == 10) first1 = -4, last1 = 5;
    if (code == 7) first1 = -3, last1 = 3;
    for (const auto& entry : inputMatrix) {
        const int h = entry.first;
        if (!rangePresent(inputMatrix, h, first1, last1)) continue;
        std::vector<float> window;
        if (code == 6) {
            for (int d : {-1, 0, 1, 2, 3, 1}) append(window, inputMatrix.at(h + d));
        } else if (code == 40 || code == 10) {
            for (int d = -1; d <= 2; ++d) append(window, inputMatrix.at(h + d));
            if (code == 10)
                for (int d = -4; d <= 5; ++d) append(window, ssMatrix[h + d]);
        } else if (code == 7) {
            for (int d = -3; d <= 3; ++d) {
                std::vector<float> row = inputMatrix.at(h + d);
                erasePositions(row, 0, 12);
                append(window, row);
            }
        } else {
            std::vector<float> rows[3] = {inputMatrix.at(h - 1), inputMatrix.at(h),
                                          inputMatrix.at(h + 1)};
            if (code == 1) erasePositions(rows[0], 0, 12);
            if (code == 2) erasePositions(rows[1], 0, 12);
            if (code == 3) erasePositions(rows[2], 0, 12);
            if (code == 4) {
                for (std::vector<float>& row : rows) {
                    erasePositions(row, 4, 6);
                    erasePositions(row, 0, 2);
                }
            }
            for (const std::vector<float>& row : rows) append(window, row);
        }
        level1Input[h] = std::move(window);
    }

    calcLevel1();
    if (code == 6)
        for (auto& entry : level1Output) applyVecNormalization2(entry.second);

    // Column shares of all level-1 values: the fill of residues without a
    // level-1 result. With a total of 0 (no level-1 result at all) the
    // shares are 0.
    std::map<int, float> columnSum;
    float total = 0.0f;
    for (const auto& entry : level1Output) {
        for (size_t k = 0; k < entry.second.size(); ++k) {
            columnSum[static_cast<int>(k)] += entry.second[k];
            total += entry.second[k];
        }
    }
    std::vector<float> shares;
    for (int k = 0; k < level1OutputSize; ++k)
        shares.push_back(total == 0.0f ? 0.0f : columnSum[k] / total);

    // Fill and copy.
    std::vector<float> capFill;
    if (netName == "ncap") capFill = {0.333f, 0.333f, 0.333f, 0.0f};
    if (netName == "ccap") capFill = {0.0f, 0.333f, 0.333f, 0.333f};
    for (const auto& entry : inputMatrix) {
        const int h = entry.first;
        std::vector<float>& result = level1Output[h];
        if (static_cast<long long>(result.size()) < level1OutputSize) {
            if (code == 6)
                append(result, capFill);
            else
                append(result, shares);
        }
        level2Output[h] = result;
    }

    // Level-2 windows.
    int first2 = -1, last2 = 1;
    if (code == 6) last2 = 4;
    if (code == 40 || code == 10) first2 = -4, last2 = 5;
    if (code == 7) first2 = -3, last2 = 3;
    for (const auto& entry : inputMatrix) {
        const int h = entry.first;
        if (!rangePresent(inputMatrix, h, first2, last2)) continue;
        std::vector<float> window;
        if (code == 7) {
            for (int d = -3; d <= 3; ++d) append(window, level1Output.at(h + d));
        } else {
            for (int d = -1; d <= 1; ++d) append(window, level1Output.at(h + d));
            if (code == 6)
                for (int d = 2; d <= 4; ++d) append(window, level1Output.at(h + d));
            if (code == 40 || code == 10) {
                for (int d : {-2, -3, -4, 2, 3, 4, 5}) append(window, level1Output.at(h + d));
                if (static_cast<long long>(window.size()) != level2InputSize) continue;
            }
        }
        level2Input[h] = std::move(window);
    }

    calcLevel2();

    for (auto& entry : level2Output) {
        if (code == 6 || code == 40)
            applyVecNormalization2(entry.second);
        else
            applyVecNormalization(entry.second);
    }
}

// ---------------------------------------------------------------- merge

void ANN::applyVecAverage(const std::vector<float>& r1, const std::vector<float>& r2,
                          const std::vector<float>& r3, std::vector<float>& out) const {
    if (r2.size() != r1.size() || r3.size() != r1.size()) return;
    const int code = effectiveCode(inputCode);
    double c1 = 0, c2 = 0, c3 = 0, weight = 0;
    const bool weighted = code != 6 && code != 40;
    if (weighted) {
        c1 = getConfidence(r1);
        c2 = getConfidence(r2);
        c3 = getConfidence(r3);
        weight = c1 + c2 + c3;
    }
    for (size_t i = 0; i < r1.size(); ++i) {
        double value;
        if (weighted && weight != 0.0)
            value = (c1 * r1[i] + c2 * r2[i] + c3 * r3[i]) / weight;
        else  // the plain mean, also when no result is more confident than another
            value = (static_cast<double>(r1[i]) + r2[i] + r3[i]) / 3.0;
        out.push_back(static_cast<float>(value));
    }
}

// The largest minus the second-largest of three values.
float ANN::getConfidence(const std::vector<float>& v) {
    if (v.size() != 3) return -1.0f;
    const double a = v[0], b = v[1], c = v[2];
    const double largest = std::max(a, std::max(b, c));
    const double smallest = std::min(a, std::min(b, c));
    return static_cast<float>(smallest + (2.0 * largest - (a + b + c)));
}

// ---------------------------------------------------------------- normalisations

// Keeps exactly three values (missing ones count as 0); a vector whose
// clamped values add up to 0 becomes all zeros.
void ANN::applyVecNormalization(std::vector<float>& v) {
    float value[3];
    for (size_t i = 0; i < 3; ++i) value[i] = i < v.size() ? clampUnit(v[i]) : 0.0f;
    const float sum = value[0] + value[1] + value[2];
    v.clear();
    for (float x : value) v.push_back(sum == 0.0f ? 0.0f : x / sum);
}

void ANN::applyVecNormalization2(std::vector<float>& v) {
    float sum = 0.0f;
    for (float& x : v) {
        x = clampUnit(x);
        sum += x;
    }
    for (float& x : v) x = sum == 0.0f ? 0.0f : x / sum;
}

// ---------------------------------------------------------------- small helpers

int ANN::getNumberMissCS(const std::vector<float>& row) {
    int missing = 0;
    for (size_t i = 1; i <= 11 && i < row.size(); i += 2)
        if (row[i] == 1.0f) ++missing;
    return missing;
}

char* ANN::ftoa(float value, char* buffer, char conversion, int precision) {
    switch (conversion) {
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            break;
        default:
            conversion = 'f';
    }
    std::string format = "%";
    if (precision >= 0) format += "." + std::to_string(precision > 99 ? 99 : precision);
    format += "l";
    format += conversion;
    std::snprintf(buffer, kFtoaBufferSize, format.c_str(), static_cast<double>(value));
    return buffer;
}

char* ANN::itoa(int value, char* buffer, int /*unused*/) {
    std::snprintf(buffer, kItoaBufferSize, "%d", value);
    return buffer;
}
