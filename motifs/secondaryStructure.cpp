// Secondary-structure prediction: helix, strand and loop probabilities from
// four networks, a class and a confidence per residue, and the table.
#include <cmath>

#include "base/Text.h"
#include "motifs/predictors.h"
#include "orven/ORVEN.h"

namespace {

// The confidence digit: the integer part of ten times the confidence.
int confidenceDigit(float c) {
    if (!std::isfinite(c)) return 0;
    return static_cast<int>(10.0 * static_cast<double>(c));
}

}  // namespace

void ORVEN::runSS_Prediction() {
    // 1.-2. The four networks: main, center, prev, next.
    const int threshold = noProton ? 4 : 3;
    ssOut = runPredictor(noProton ? predictors::ssCarbonOnly : predictors::ss, tabDir, annInput);
    ssCenterOut = runPredictor(predictors::ssCenter, tabDir, annInput);
    ssPrevOut = runPredictor(predictors::ssPrev, tabDir, annInput);
    ssNextOut = runPredictor(predictors::ssNext, tabDir, annInput);

    // 3.-4. The chosen probabilities of every residue of the prediction range.
    for (int i = predFirst; i <= predLast; ++i) ssProb[i] = {0, 0, 0};
    const NetworkFamily family{&ssOut, &ssCenterOut, &ssPrevOut, &ssNextOut};
    for (const auto& entry : ssOut)
        ssProb[entry.first] = chooseNetwork(family, threshold, maxShiftResid, entry.first);

    // 8. Class and confidence, kept whether or not the table can be written.
    auto terminal = [&](int i) {
        return i == minShiftResid || i == maxShiftResid || i == 1 ||
               i == seqFirstResid + seqLength - 1;
    };
    const float third = 0.3333f;
    std::map<int, float> confidence;
    for (const auto& entry : ssProb) {
        const int i = entry.first;
        const std::vector<float>& v = entry.second;
        float c = terminal(i) ? 0 : getConfidence(v);
        const std::string cls = structureClass(v[0], v[1], v[2], terminal(i));
        if (cls == "X") c = 0;
        if (c >= 1) c = 0.9999f;
        ssClass[i] = cls;
        confidence[i] = c;
    }
    // 12. (values) Probabilities followed by the confidence.
    for (const auto& entry : ssProb) {
        std::vector<float> withConfidence = entry.second;
        withConfidence.push_back(confidence[entry.first]);
        ssProbConf[entry.first] = withConfidence;
    }

    // The table, unless a later table of the run goes to its file.
    writeTable(OutputTable::SecondaryStructure, [&] {
        std::string text = nert::format(
            "REMARK  Neural network secondary structure prediction for %s\n", inTitle.c_str());
        text += "REMARK     H-Helix    E-Strand   L-Coil \n\n";
        text += nert::format("DATA FIRST_RESID %d\n\n", inTable.firstResid);

        // Sequence blocks of 50 residues.
        std::string s, p, d;
        int j = 1;
        auto block = [&] {
            text += "DATA SEQUENCE     " + s + "\n";
            text += "DATA PREDICTED_SS " + p + "\n";
            text += "DATA CONFIDENCE   " + d + "\n";
        };
        for (const auto& entry : ssProb) {
            const int i = entry.first;
            s += sequenceCode(i);
            p += ssClass[i];
            d += std::to_string(confidenceDigit(confidence[i]));
            if (j % 10 == 0) {
                s += ' ';
                p += ' ';
                d += ' ';
            }
            if (j % 50 == 0) {
                block();
                text += "\n";
                s.clear();
                p.clear();
                d.clear();
            }
            ++j;
        }
        text += "\n";
        block();
        text += "\n";

        // Columns and rows.
        text += "VARS RESID RESNAME CS_CNT CS_CNT_R2 Q_H Q_E Q_L CONFIDENCE SS_CLASS\n";
        text += "FORMAT %4d %1s %2d %2d %8.3f %8.3f %8.3f %4.2f %s\n\n";
        for (const auto& entry : ssProb) {
            const int i = entry.first;
            std::vector<float> q = entry.second;
            if (terminal(i)) q = {third, third, third};
            text += nert::format(
                " %4d %1s %2d %2d %8.3f %8.3f %8.3f %4.2f %s\n", i, printedCode(i).c_str(),
                18 - missingOf(i - 1) - missingOf(i) - missingOf(i + 1), 6 - missingOf(i),
                static_cast<double>(q[0]), static_cast<double>(q[1]), static_cast<double>(q[2]),
                static_cast<double>(confidence[i]), ssClass[i].c_str());
        }
        return text;
    });
}
