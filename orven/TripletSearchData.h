// The triplet database laid out for the two database searches (the
// shift-only averaging and the hybrid search), a query and a match: the
// search's data, held by the run (shifts/TripletSearch.h searches it).
//
// Both searches score every database row for every residue. The rows are
// stored column-wise (one contiguous array per shift), so that the distance
// loop runs over rows without lookups; the order of float operations within a
// row is exactly that of the triplet distance. Only the best matches are
// kept (shifts/TripletSearch.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TripletSearchData {
    int count = 0;                       // database rows
    std::vector<int> rowNumber;          // dense index -> database row number, ascending
    std::vector<float> shift;            // value i of row n at shift[i * count + n]
    std::vector<std::uint32_t> name[3];  // residue name id per position
    std::vector<std::uint8_t> abp[3];    // torsion class code per position (0 to 3)
    std::vector<std::string> names;      // residue name id -> name text

    // Per atom slot i = 6 (p - 1) + j: the weight and the missing-shift charge.
    double weight[18] = {};
    double charge[18] = {};
    double residueWeight[4] = {};
};

struct TripletQuery {
    float shift[18] = {};
    // Residue-type similarity of the query code at position p to each name id.
    std::vector<float> homology[3];
    // Hybrid search: class penalties of residues i-1, i, i+1 by class code,
    // and HA/HN left out of the distance in 13C/15N-only mode.
    bool hybrid = false;
    bool skipProtons = false;
    float penalty[3][4] = {};
};

struct TripletMatch {
    float dist;
    int index;  // dense index into the arrays
    int row;    // database row number
};
