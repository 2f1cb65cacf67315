// The search of the triplet database (orven/TripletSearchData.h) that both
// database searches run. Only the best matches are kept, with the tie rule
// of an ordered map keyed by distance: of rows with equal distance the one
// with the highest row number remains.
#pragma once

#include <vector>

#include "orven/TripletSearchData.h"

// The best `count` rows whose distance lies below `threshold`, in ascending
// distance (count below 1 keeps one, as the map walk stops after the first).
std::vector<TripletMatch> searchTriplets(const TripletSearchData& db, const TripletQuery& query,
                                         float threshold, int count);

// The distance of one row (dense index), computed as the search computes it.
float tripletDistance(const TripletSearchData& db, const TripletQuery& query, int index);

// Number of atoms whose shift is present on both sides (the hybrid search's
// count; HA and HN do not count when they are left out).
int sharedShiftCount(const TripletSearchData& db, const TripletQuery& query, int index);

// The cost of one search in multiply-adds, for spreading searches over the
// cores (nert::parallelFor).
long long searchWork(const TripletSearchData& db);
