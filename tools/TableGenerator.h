// Synthetic reference-table directory for demos and tests.
//
// The trained tables of the method are not distributed with nert, so this
// generator writes a complete table directory of its own: random-coil shifts
// and their neighbour corrections, isotope corrections, secondary-shift
// limits, residue-type dissimilarities, the weights of the triplet distance,
// a triplet database drawn from simulated proteins, the BLOSUM62 matrix, and
// the six weight tables of each of the seventeen network predictors. The
// networks are hand-shaped (CA/C/CB/HA/N/HN secondary shifts push helix
// against strand) plus seeded noise, so predictions follow the shifts but
// carry no trained accuracy.
//
// Every number is built with integer arithmetic (the network shapes with plain
// IEEE products, rounded to integers) and printed with fixed decimals, never
// with library maths, so the same arguments give byte-identical files on
// every platform.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nert {
namespace tablegen {

constexpr int kDefaultTriplets = 2000;
constexpr int kMaxTriplets = 23999;  // the program's triplet arrays end at row 23999
constexpr std::uint64_t kDefaultSeed = 1;

// Layer sizes of one network predictor and the stem of its six weight tables.
struct NetworkShape {
    std::string stem;
    int inputCode;  // window and feature code the program runs it with
    int level1Input, level1Hidden, level1Output;
    int level2Input, level2Hidden, level2Output;
};

// The seventeen predictors the program reads.
const std::vector<NetworkShape>& networkShapes();

// The six weight-table suffixes, in the order the program reads them.
const std::vector<std::string>& weightSuffixes();

// Rows per network and weight columns of weight table t (0..5) of a predictor.
void weightTableSize(const NetworkShape& shape, int t, int& rowsPerNetwork, int& weightColumns);

// The reference tables other than the network weights.
const std::vector<std::string>& referenceFileNames();

// Writes every table into dir (created when needed). Returns false, with a
// one-line reason in error, when the directory or a file cannot be written
// or the arguments are out of range.
bool writeTableDirectory(const std::string& dir, int triplets, std::uint64_t seed,
                         std::string& error);

}  // namespace tablegen
}  // namespace nert
