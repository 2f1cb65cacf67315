// The summary stage: the secondary structure merged with the helix-cap and
// beta-turn results, calibrated, normalised and classified per residue, with
// S2 in the last column. The summary table is the program's main output.
#include <algorithm>
#include <cmath>
#include <string>

#include "base/Run.h"
#include "base/Text.h"
#include "orven/ORVEN.h"
#include "rci/RCI.h"

namespace {

const int kClassCount = 10;

// Per class: the threshold above which a value is calibrated (and above
// which a motif rescales helix, strand and loop), and the cubic of the
// calibration, c3 x^3 + c2 x^2 + c1 x + c0.
struct SummaryClass {
    float threshold, c3, c2, c1, c0;
};
const SummaryClass kClasses[kClassCount] = {
    {0.5f, 0, -0.105f, 1.033f, 0.07f},          // H
    {0.5f, 0, -0.175f, 0.934f, 0.214f},         // E
    {0.5f, 0, 0, 1, 0},                         // L
    {0.3f, 0, -0.755f, 1.864f, -0.124f},        // NCAP
    {0.3f, 0, -1.076f, 2.315f, -0.226f},        // CCAP
    {0.31f, 0, -0.954f, 2.169f, -0.221f},       // TURNI
    {0.3f, 0, -1.321f, 2.679f, -0.343f},        // TURNII
    {0.3f, 0.62f, -2.37f, 3.008f, -0.256f},     // TURNIp
    {0.22f, 0.695f, -2.512f, 3.083f, -0.267f},  // TURNIIp
    {0.21f, 0, -0.936f, 2.04f, -0.098f},        // TURNVIII
};

float threshold(int k) {
    return kClasses[k].threshold;
}

// A network value that is not a number counts as 0.
float finite(float x) {
    return std::isfinite(x) ? x : 0.0f;
}

// Where a motif result of residue r is read: the member, the residue offset,
// the position of the motif value and of the helix, strand and loop parts.
struct MotifSource {
    ResidueMatrix ORVEN::*member;
    int offset;
    int motif;
    int parts[3];
};

float calibrate(int k, float x) {
    const SummaryClass& c = kClasses[k];
    const double xd = x;
    const double value = static_cast<double>(c.c3) * xd * xd * xd +
                         static_cast<double>(c.c2) * xd * xd + static_cast<double>(c.c1) * xd +
                         static_cast<double>(c.c0);
    float q = static_cast<float>(value);
    if (x < threshold(k)) q = x;
    if (x >= 1) q = 0.999f;
    return q;
}

const char* const kLegend =
    "REMARK  CS_COUNT is the number of chemical shifts for given residue\n"
    "REMARK  Q_H is the predicted probability to be a residue in a helix\n"
    "REMARK  Q_E is the predicted probability to be a residue in a strand\n"
    "REMARK  Q_L is the predicted probability to be a residue in a loop\n"
    "REMARK  Q_NCAP is the predicted probability to be a Ncap residue in a Ncap motif\n"
    "REMARK  Q_CCAP is the predicted probability to be a Ccap residue in a Ccap motif\n"
    "REMARK  Q_T1@2 is the predicted probability to be the 2nd residue in a type I beta-turn\n"
    "REMARK  Q_T2@2 is the predicted probability to be the 2nd residue in a type II beta-turn\n"
    "REMARK  Q_T1p@2 is the predicted probability to be the 2nd residue in a type I' beta-turn\n"
    "REMARK  Q_T2p@2 is the predicted probability to be the 2nd residue in a type II' beta-turn\n"
    "REMARK  Q_T8@2 is the predicted probability to be the 2nd residue in a type VIII beta-turn\n";

}  // namespace

void ORVEN::runNERT_Prediction() {
    runCap_Prediction();
    runBTurn_Prediction();
    writeSummaryTable();
}

void ORVEN::writeSummaryTable() {
    // With -nertAll the torsion-angle table takes the summary's file and
    // this writes nothing. The summary is the run's main result: without it
    // the run ends here.
    if (!writeTable(OutputTable::Summary, [this] { return summaryText(); }))
        nert::endRun(nert::kStatusFailure);
}

std::string ORVEN::summaryText() const {
    std::string text = "REMARK NERT Protein Structural Motif Prediction Table\n";
    text += "REMARK Prediction Summary for Chemical Shift Input " + inTitle + "\n\n";
    text += kLegend;
    text += nert::format("REMARK  S2 is the Dravent RCI chemical shift order parameter [%s]\n\n",
                         RCI::methodReference);

    // Sequence lines: the codes of the prediction range in groups of ten,
    // fifty to a line.
    std::string codes;
    int j = 1;
    for (const auto& entry : ssProb) {
        auto code = sequence.find(entry.first);
        if (code != sequence.end()) codes += code->second;
        if (j % 10 == 0) codes += " ";
        if (j % 50 == 0) {
            text += nert::format("DATA SEQUENCE     %s\n", codes.c_str());
            codes.clear();
        }
        ++j;
    }
    text += "\n";
    text += nert::format("DATA SEQUENCE     %s\n", codes.c_str());

    text +=
        "\nVARS RESID RESNAME CS_CNT SS_CLASS Q_H Q_E Q_L  Q_NCAP Q_CCAP  Q_T1@2 Q_T2@2 Q_T1p@2 "
        "Q_T2p@2 Q_T8@2 S2\n";
    text +=
        "FORMAT %4d %1s %2d %1s %8.3f %8.3f %8.3f  %8.3f %8.3f  %8.3f %8.3f %8.3f %8.3f %8.3f  "
        "%8.3f\n\n";

    // Motif k = 4 to 10: the C-cap result of r - 4 and the turn results of
    // r + 3 belong to residue r.
    const MotifSource sources[7] = {
        {&ORVEN::ncapOut, 0, 3, {0, 1, 2}},   {&ORVEN::ccapOut, -4, 0, {1, 2, 3}},
        {&ORVEN::turn1Out, 3, 3, {0, 1, 2}},  {&ORVEN::turn2Out, 3, 3, {0, 1, 2}},
        {&ORVEN::turn1pOut, 3, 3, {0, 1, 2}}, {&ORVEN::turn2pOut, 3, 3, {0, 1, 2}},
        {&ORVEN::turn8Out, 3, 3, {0, 1, 2}},
    };
    const int lastResidue = seqFirstResid + seqLength - 1;

    for (const auto& entry : ssProbConf) {
        const int r = entry.first;
        if (r == minShiftResid || r == maxShiftResid) continue;

        float g[kClassCount] = {};
        for (int k = 0; k < 3 && k < static_cast<int>(entry.second.size()); ++k)
            g[k] = finite(entry.second[k]);

        // Merge: each present motif vector adds its helix, strand and loop
        // parts; a vector too short to hold them counts as absent.
        int n = 0;
        for (int k = 3; k < kClassCount; ++k) {
            const MotifSource& source = sources[k - 3];
            const ResidueMatrix& results = this->*source.member;
            auto found = results.find(r + source.offset);
            if (found == results.end() || found->second.size() < 4) continue;
            const std::vector<float>& v = found->second;
            g[k] = finite(v[source.motif]);
            for (int p = 0; p < 3; ++p) g[p] = g[p] + finite(v[source.parts[p]]);
            ++n;
        }
        if (n > 0)
            for (int p = 0; p < 3; ++p) g[p] = g[p] / static_cast<float>(n + 1);

        // The strongest motif above its threshold leaves 1 - m to helix,
        // strand and loop together.
        float m = 0;
        for (int k = 3; k < kClassCount; ++k)
            if (g[k] > threshold(k) && g[k] > m) m = g[k];
        if (m >= 1) {
            g[0] = g[1] = g[2] = 0;
        } else if (m > 0) {
            const float sum = g[0] + g[1] + g[2];
            if (sum != 0) {
                const float f = sum / (1 - m);
                for (int p = 0; p < 3; ++p) g[p] = g[p] / f;
            }
        }

        float q[kClassCount];
        for (int k = 0; k < kClassCount; ++k) q[k] = calibrate(k, g[k]);
        float s = 0;
        for (int k = 0; k < kClassCount; ++k) s += q[k];
        // A residue without any prediction keeps its zeros.
        if (s != 0 && std::isfinite(s))
            for (int k = 0; k < kClassCount; ++k) q[k] = finite(q[k] / s);

        float l = q[2];
        for (int k = 3; k < kClassCount; ++k) l += q[k];
        const std::string cls = structureClass(q[0], q[1], l, r == 1 || r == lastResidue);

        auto missing = missingCount.find(r);
        auto s2 = s2Raw.find(r);
        const float x = s2 == s2Raw.end() ? 0.0f : s2->second;
        const double s2Value =
            (x > 999 || !std::isfinite(x)) ? 9999.0 : 1.0 - static_cast<double>(x);
        text += nert::format(
            " %4d %1s %2d %1s %8.3f %8.3f %8.3f  %8.3f %8.3f  %8.3f %8.3f %8.3f %8.3f %8.3f  "
            "%8.3f\n",
            r, printedCode(r).c_str(), 6 - (missing == missingCount.end() ? 0 : missing->second),
            cls.c_str(), static_cast<double>(q[0]), static_cast<double>(q[1]),
            static_cast<double>(q[2]), static_cast<double>(q[3]), static_cast<double>(q[4]),
            static_cast<double>(q[5]), static_cast<double>(q[6]), static_cast<double>(q[7]),
            static_cast<double>(q[8]), static_cast<double>(q[9]), s2Value);
    }
    return text;
}
