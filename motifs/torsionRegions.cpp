// Torsion-region prediction: probabilities of the regions A (alpha), B (beta)
// and P (positive phi) from four networks, and the torsion-region table.

#include "base/Text.h"
#include "motifs/predictors.h"
#include "orven/ORVEN.h"

void ORVEN::runABP_Prediction() {
    prepareNetworkInput();

    // 7. Progress line.
    say(noProton ? "ANN prediction using 13C/15N parameters only ...\n"
                 : "ANN prediction using standard 1H/13C/15N parameters ...\n");

    // 8. The four networks: main, center, prev, next.
    abpOut = runPredictor(noProton ? predictors::abpCarbonOnly : predictors::abp, tabDir, annInput);
    abpCenterOut = runPredictor(predictors::abpCenter, tabDir, annInput);
    abpPrevOut = runPredictor(predictors::abpPrev, tabDir, annInput);
    abpNextOut = runPredictor(predictors::abpNext, tabDir, annInput);

    // 9. Threshold of the choice; the probabilities are chosen before the
    // table is opened, so that later stages have them even when it cannot be.
    const int threshold = noProton ? 4 : 3;
    const NetworkFamily family{&abpOut, &abpCenterOut, &abpPrevOut, &abpNextOut};
    const int lastOfSequence = seqFirstResid + seqLength - 1;
    for (const auto& entry : abpOut)
        abpProb[entry.first] = chooseNetwork(family, threshold, lastOfSequence, entry.first);

    // 10.-14. The table, unless a later table of the run goes to its file.
    writeTable(OutputTable::TorsionRegions, [this] {
        std::string text =
            nert::format("REMARK  Neural network 3-state phi/psi distribution prediction for %s\n",
                         inTitle.c_str());
        text +=
            "REMARK    A: Alpha        (-160<Phi<0&-70<psi<60)\n"
            "REMARK    P: Positive_Phi (0<Phi<160&-60<psi<95) \n"
            "REMARK    B: Beta         (all others)\n\n";
        text += "VARS RESID RESNAME CS_CNT CS_CNT_R2 Q_A Q_B Q_P \n";
        text += "FORMAT %4d %1s %2d %2d %7.4f %7.4f %7.4f \n\n";
        for (const auto& entry : abpProb) {
            const int i = entry.first;
            const std::vector<float>& v = entry.second;
            text += nert::format(" %4d %1s %2d %2d %7.4f %7.4f %7.4f \n", i, printedCode(i).c_str(),
                                 18 - missingOf(i - 1) - missingOf(i) - missingOf(i + 1),
                                 6 - missingOf(i), static_cast<double>(v[0]),
                                 static_cast<double>(v[1]), static_cast<double>(v[2]));
        }
        return text;
    });
}
