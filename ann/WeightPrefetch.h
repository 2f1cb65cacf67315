// Weight tables read ahead of use. Reading the six tables of the fifteen
// predictors of a run takes about as long as checking the input and
// averaging the database; on a thread of its own, started with the run, the
// reading is done by the time the networks need it.
#pragma once

#include <string>
#include <vector>

class ANN;

namespace WeightPrefetch {

// A predictor as the stages construct it: its six layer sizes and stem.
struct Predictor {
    int sizes[6];
    std::string stem;
};

// Starts reading the weight tables of these predictors, in this order, from
// the directory, quietly: nothing is written and the run never ends there.
void start(const std::string& weightDir, const std::vector<Predictor>& predictors);

// Hands the weights read for this object's tables and sizes over to it,
// waiting for them if need be, and writes the lines for surplus rows that
// the reading collected. False when nothing was read ahead for it or the
// tables could not be read quietly: the object then reads them itself, which
// reports what is wrong exactly as it would have without the prefetch.
bool take(ANN& net);

}  // namespace WeightPrefetch
