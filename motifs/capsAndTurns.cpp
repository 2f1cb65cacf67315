// Helix-cap and beta-turn networks.
#include "ann/ANN.h"
#include "app/ORVEN.h"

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

    ANN ncap(192, 60, 4, 24, 10, 4, tabDir, "ncap");
    ncap.set_input_code(6);
    ncap.set_SS_matrix(ssProbConf);
    ncap.set_ABP_matrix(abpProb);
    ncap.runANN(ncapInput);
    ncapOut = ncap.level2Output;

    ANN ccap(192, 60, 4, 24, 10, 4, tabDir, "ccap");
    ccap.set_input_code(6);
    ccap.set_SS_matrix(ssProbConf);
    ccap.set_ABP_matrix(abpProb);
    ccap.runANN(ccapInput);
    ccapOut = ccap.level2Output;
}

void ORVEN::runBTurn_Prediction() {
    say("Beta-turn prediction ...\n");
    const std::pair<const char*, ResidueMatrix*> turns[] = {
        {"turn1", &turn1Out}, {"turn2", &turn2Out}, {"turn1p", &turn1pOut},
        {"turn2p", &turn2pOut}, {"turn8", &turn8Out}};
    for (const auto& turn : turns) {
        ANN net(128, 30, 4, 40, 10, 4, tabDir, turn.first);
        net.set_input_code(40);
        net.runANN(annInput);
        *turn.second = net.level2Output;
    }
}
