// Clipping of secondary shifts, the outlier listing and the estimate of
// chemical-shift referencing offsets.
#include <cmath>
#include <iostream>
#include <limits>

#include "base/Text.h"
#include "orven/ORVEN.h"

// Limits come from the cache first and then from the limit row. When neither has them, both limits
// stay 0 and any shift below 999 is clipped to 0. Shifts of 999 or more pass through unchanged.
float ORVEN::clipSShift(int resid, float ss, const std::string& atom) {
    const std::string& code = sequence[resid];
    float lo = 0, hi = 0;
    auto limits = limitValues.find({code, atom});
    if (limits != limitValues.end()) {
        lo = limits->second.first;
        hi = limits->second.second;
    } else {
        auto row = limitIndex.find(code);
        if (row != limitIndex.end()) {
            lo = nert::textToFloat(row->second->get(atom + "_MIN"));
            hi = nert::textToFloat(row->second->get(atom + "_MAX"));
        }
    }
    float result = ss;
    if (ss < lo && ss < 999)
        result = lo;
    else if (ss > hi && ss < 999)
        result = hi;
    if (result != ss && reportClipping && !quiet) {
        say(nert::format(" Clipped %3d %s %3s Secondary Shift: %8.3f Limit: %8.3f\n", resid,
                         printedCode(code).c_str(), atom.c_str(), static_cast<double>(ss),
                         static_cast<double>(result)));
    }
    return result;
}

// Least-squares line y = intercept + slope * x. The spread of x is formed in
// double; when it vanishes (all x equal to rounding) there is no line and the
// outputs are not numbers, so that no estimate is drawn from it.
bool ORVEN::LinearLeastSquareFitting(std::vector<float>& x, std::vector<float>& y, float& slope,
                                     float& intercept, float& err) {
    // Unequal sizes return false and leave the outputs untouched. Every other case returns true,
    // even when the outputs are NaN.
    if (x.size() != y.size()) return false;
    const size_t n = x.size();
    const float N = static_cast<float>(n);
    std::vector<float> xy(n), xx(n);
    for (size_t i = 0; i < n; ++i) {
        xy[i] = x[i] * y[i];
        xx[i] = x[i] * x[i];
    }
    const double mxy = getAverage(xy), mxx = getAverage(xx), mx = getAverage(x), my = getAverage(y);
    double spread = 0, scale = 0;
    for (size_t i = 0; i < n; ++i) {
        spread += (x[i] - mx) * (x[i] - mx);
        scale += static_cast<double>(x[i]) * x[i];
    }
    // Fewer than two points, or all x equal, gives NaN. For example, x = {2, 2, 2} gives spread 0,
    // which fails the test. With no points, spread and scale are both 0 and the test fails too.
    if (n < 2 || !(spread > 1e-12 * scale)) {
        slope = intercept = err = std::numeric_limits<float>::quiet_NaN();
        return true;
    }
    // After dividing through by N, this is (mean xy - mean x * mean y) / (mean xx - mean x
    // squared).
    slope = static_cast<float>((N * mxy - N * my * mx) / (N * mxx - mx * (N * mx)));
    intercept = static_cast<float>(my - mx * slope);
    std::vector<float> residuals(n);
    for (size_t i = 0; i < n; ++i)
        residuals[i] = static_cast<float>(y[i] - (intercept + static_cast<double>(slope) * x[i]));
    // The residuals' standard deviation divided by the square root of the point count.
    err = static_cast<float>(getSTDev(residuals) / std::sqrt(static_cast<double>(N)));
    return true;
}

namespace {

// d holds each residue's CA - CB secondary-shift difference and y the fitted shift. Index 0 of a
// FitGroups array takes negative d and index 1 takes zero or positive d.
struct FitGroups {
    std::vector<float> d, y;  // per group: 0 neg, 1 pos
};

// constant[g] is added to group g's intercept. keys names the refOffset entries that receive an
// accepted estimate.
struct Block {
    const char* atom;
    double constant[2];  // group neg, group pos
    const char* tooFew;
    const char* estimate;
    std::vector<std::string> keys;
};

}  // namespace

void ORVEN::checkCS() {
    // Pass 1: outliers.
    say("\nChecking for Chemical Shift Outliers ...\n");
    std::map<std::string, std::map<std::string, float>> collected;
    for (const auto& entry : shiftTable.entries) {
        const GDBRow& row = entry.second;
        std::string atom = row.get("ATOMNAME");
        // H rows are treated as HN both for the limits and in the collected shifts.
        if (atom == "H") atom = "HN";
        float ss = nert::textToFloat(row.get("SHIFT"));
        int id = nert::textToInt(row.get("RESID"));
        // The clip is used only for reporting. The rows of shiftTable keep their unclipped shifts
        // here.
        float lim = clipSShift(id, ss, atom);
        if (lim != ss) {
            std::string line = nert::format("  %3d %s %3s Secondary Shift: %8.3f    Limit: %8.3f",
                                            id, printedCode(sequence[id]).c_str(), atom.c_str(),
                                            static_cast<double>(ss), static_cast<double>(lim));
            // The mark is added when the shift exceeds 3 times (HA) or 2 times (other atoms) the
            // limit in size. For example, HA at 1.0 with limit 0.3 passes 0.9 and gets "!".
            double factor = atom == "HA" ? 3.0 : 2.0;
            if (std::fabs(static_cast<double>(ss)) > factor * std::fabs(static_cast<double>(lim)))
                line += " !";
            say(line + "\n");
        }
        collected[row.get("RESID")][atom] = ss;
    }

    // Pass 2: referencing, from each residue's shifts against its CA - CB difference.
    FitGroups ca[2], ha[2], c[2];
    for (auto& residue : collected) {
        std::map<std::string, float>& shifts = residue.second;
        float vCA = shifts["CA"], vCB = shifts["CB"], vHA = shifts["HA"], vC = shifts["C"];
        const std::string& code = sequence[nert::textToInt(residue.first)];
        // Only residues with both CA and CB below 999 take part, and residues coded P, c or C are
        // left out.
        if (!(vCA < 999 && vCB < 999) || code == "P" || code == "c" || code == "C") continue;
        float d = vCA - vCB;
        // A difference of exactly 0 goes to the positive group.
        int g = d >= 0 ? 1 : 0;
        ca[g].d.push_back(d);
        ca[g].y.push_back(vCA);
        if (vHA < 999) {
            ha[g].d.push_back(d);
            ha[g].y.push_back(vHA);
        }
        if (vC < 999) {
            c[g].d.push_back(d);
            c[g].y.push_back(vC);
        }
    }
    say("\nChecking Chemical Shift Referencing ...\n");

    const Block blocks[3] = {
        {"CA",
         {-0.094, -0.459},
         "  Not enough CA shifts to check CA/CB chemical shift referencing offset ...",
         " Estimated Referencing Offset for CA/CB: %6.3f +/- %6.3fppm Size: %3d\n",
         {"CA", "CB"}},
        {"HA",
         {-0.089, 0.008},
         "  Not enough HA shifts to check HA chemical shift referencing offset ...",
         " Estimated Referencing Offset for HA:\n     %6.3f +/- %6.3fppm size: %3d\n",
         {"HA"}},
        {"C",
         {0.272, -0.226},
         "  Not enough C' shifts to check C' chemical shift referencing offset ...",
         " Estimated Referencing Offset for C':    %6.3f +/- %6.3fppm Size: %3d\n",
         {"C"}}};
    FitGroups* groups[3] = {ca, ha, c};

    for (int b = 0; b < 3; ++b) {
        float offsets[2], errors[2];
        for (int g = 0; g < 2; ++g) {
            float slope = 0, intercept = 0, err = 0;
            LinearLeastSquareFitting(groups[b][g].d, groups[b][g].y, slope, intercept, err);
            // A NaN intercept from too few or degenerate points makes this group's offset NaN.
            offsets[g] = static_cast<float>(intercept + blocks[b].constant[g]);
            errors[g] = err;
        }
        const int nNeg = static_cast<int>(groups[b][0].y.size());
        const int nPos = static_cast<int>(groups[b][1].y.size());
        const int total = nNeg + nPos;
        float offset = 0, error = 0;
        // When both groups have at least 10 points, the offset is their size-weighted mean. For
        // example, 20 points at 0.5 and 30 at 0.3 give (10 + 9) / 50 = 0.38. The error is the root
        // of the size-squared weighted variances over total squared.
        if (nNeg >= 10 && nPos >= 10) {
            offset = static_cast<float>(
                (static_cast<double>(offsets[0]) * nNeg + static_cast<double>(offsets[1]) * nPos) /
                total);
            double sum = static_cast<double>(nNeg) * nNeg * errors[0] * errors[0] +
                         static_cast<double>(nPos) * nPos * errors[1] * errors[1];
            error = static_cast<float>(std::sqrt(sum / (static_cast<double>(total) * total)));
        } else if (nNeg >= 10) {
            offset = offsets[0];
            error = errors[0];
        } else if (nPos >= 10) {
            offset = offsets[1];
            error = errors[1];
        } else if (total > 0) {
            std::cerr << blocks[b].tooFew << std::endl;
        }
        // Accepted only when the offset exceeds five times its error, the error is positive and
        // there are more than 10 points. For example, 0.38 +/- 0.05 passes because 0.38 > 0.25. A
        // NaN or zero error never passes.
        if (std::fabs(offset) > 5 * error && error > 0 && total > 10) {
            say(nert::format(blocks[b].estimate, static_cast<double>(offset),
                             static_cast<double>(error), total));
            // The CA estimate is stored for both CA and CB.
            for (const std::string& key : blocks[b].keys) refOffset[key] = offset;
        }
    }
}
