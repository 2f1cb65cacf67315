// Helix-cap and beta-turn networks.
#include "motifs/predictors.h"
#include "orven/ORVEN.h"

void ORVEN::runCap_Prediction() {
    say("Helix Terminal Capping Prediction ...\n");

    // The cap rows put the substitution values first; the N-cap row carries
    // the shift entries at a tenth of their value.
    ResidueMatrix ncapInput, ccapInput;
    for (const auto& entry : annInput) {
        const std::vector<float>& in = entry.second;
        if (in.size() != 32) continue;
        std::vector<float> ncap(in.begin() + 12, in.end());
        std::vector<float> ccap(in.begin() + 12, in.end());
        for (int k = 0; k < 12; ++k) {
            ncap.push_back(in[k] / 10);
            ccap.push_back(in[k]);
        }
        ncapInput[entry.first] = ncap;
        ccapInput[entry.first] = ccap;
    }

    ncapOut = runPredictor(predictors::ncap, tabDir, ncapInput, &ssProbConf, &abpProb);
    ccapOut = runPredictor(predictors::ccap, tabDir, ccapInput, &ssProbConf, &abpProb);
}

void ORVEN::runBTurn_Prediction() {
    say("Beta-turn prediction ...\n");
    turn1Out = runPredictor(predictors::turn1, tabDir, annInput);
    turn2Out = runPredictor(predictors::turn2, tabDir, annInput);
    turn1pOut = runPredictor(predictors::turn1p, tabDir, annInput);
    turn2pOut = runPredictor(predictors::turn2p, tabDir, annInput);
    turn8Out = runPredictor(predictors::turn8, tabDir, annInput);
}
