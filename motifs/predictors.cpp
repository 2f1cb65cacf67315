/*
 * Builds and runs a single network predictor, and starts reading ahead the weight tables of every
 * predictor a run uses. runPredictor builds an ANN from the predictor's six layer sizes and
 * weight-table stem, applies the optional input code and result matrices, runs it, and returns the
 * level-2 output. prefetchNetworkWeights makes the same choice of networks that the stages make.
 */
#include "motifs/predictors.h"

#include "ann/ANN.h"
#include "orven/ORVEN.h"

ResidueMatrix runPredictor(const Predictor& p, const std::string& tabDir,
                           const ResidueMatrix& input, const ResidueMatrix* ssMatrix,
                           const ResidueMatrix* abpMatrix) {
    const int* s = p.shape.sizes;
    ANN net(s[0], s[1], s[2], s[3], s[4], s[5], tabDir, p.shape.stem);
    // An input code of 0 leaves the network's own setting untouched.
    if (p.inputCode != 0) net.set_input_code(p.inputCode);
    if (ssMatrix) net.set_SS_matrix(*ssMatrix);
    if (abpMatrix) net.set_ABP_matrix(*abpMatrix);
    net.runANN(input);
    return net.level2Output;
}

// The weight tables of every predictor the run will use, read ahead on a
// thread of their own while the input is checked.
void ORVEN::prefetchNetworkWeights() {
    using namespace predictors;
    // With noProton only the two main networks switch to their 13C/15N-only twins; the center,
    // prev and next networks stay the same.
    const Predictor* order[] = {noProton ? &abpCarbonOnly : &abp,
                                &abpCenter,
                                &abpPrev,
                                &abpNext,
                                noProton ? &ssCarbonOnly : &ss,
                                &ssCenter,
                                &ssPrev,
                                &ssNext,
                                &ncap,
                                &ccap,
                                &turn1,
                                &turn2,
                                &turn1p,
                                &turn2p,
                                &turn8};
    std::vector<WeightPrefetch::Predictor> shapes;
    // Only the shapes are passed on, because input codes take no part in reading the weight
    // tables.
    for (const Predictor* p : order) shapes.push_back(p->shape);
    WeightPrefetch::start(tabDir, shapes);
}
