// The network predictors of the motif stages: layer sizes (level 1 input,
// hidden, output; level 2 input, hidden, output), the stem of the six weight
// tables, and the input code each is run with.
#pragma once

#include <string>

#include "ann/WeightPrefetch.h"
#include "orven/ResidueMatrix.h"

struct Predictor {
    WeightPrefetch::Predictor shape;
    int inputCode;
};

namespace predictors {

// Torsion regions (A, B, P): main, its 13C/15N-only twin, center, prev, next.
const Predictor abp{{{96, 20, 3, 9, 6, 3}, "abp"}, 0};
const Predictor abpCarbonOnly{{{84, 20, 3, 9, 6, 3}, "ssNMR.abp"}, 4};
const Predictor abpCenter{{{84, 20, 3, 9, 6, 3}, "abp.center"}, 2};
const Predictor abpPrev{{{84, 20, 3, 9, 6, 3}, "abp.prev"}, 1};
const Predictor abpNext{{{84, 20, 3, 9, 6, 3}, "abp.next"}, 3};

// Secondary structure (H, E, L); the 13C/15N-only main has 30 hidden units.
const Predictor ss{{{96, 20, 3, 9, 6, 3}, "ss"}, 0};
const Predictor ssCarbonOnly{{{84, 30, 3, 9, 6, 3}, "ssNMR.ss"}, 4};
const Predictor ssCenter{{{84, 20, 3, 9, 6, 3}, "ss.center"}, 2};
const Predictor ssPrev{{{84, 20, 3, 9, 6, 3}, "ss.prev"}, 1};
const Predictor ssNext{{{84, 20, 3, 9, 6, 3}, "ss.next"}, 3};

// Helix caps and beta turns.
const Predictor ncap{{{192, 60, 4, 24, 10, 4}, "ncap"}, 6};
const Predictor ccap{{{192, 60, 4, 24, 10, 4}, "ccap"}, 6};
const Predictor turn1{{{128, 30, 4, 40, 10, 4}, "turn1"}, 40};
const Predictor turn2{{{128, 30, 4, 40, 10, 4}, "turn2"}, 40};
const Predictor turn1p{{{128, 30, 4, 40, 10, 4}, "turn1p"}, 40};
const Predictor turn2p{{{128, 30, 4, 40, 10, 4}, "turn2p"}, 40};
const Predictor turn8{{{128, 30, 4, 40, 10, 4}, "turn8"}, 40};

}  // namespace predictors

// Runs one predictor on the input and returns its result. The input code is
// set unless it is 0; the helix-cap stage also hands over the secondary-
// structure and torsion-region results, which its input code does not read.
ResidueMatrix runPredictor(const Predictor& p, const std::string& tabDir,
                           const ResidueMatrix& input, const ResidueMatrix* ssMatrix = nullptr,
                           const ResidueMatrix* abpMatrix = nullptr);
