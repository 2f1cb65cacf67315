// The triplet database in search layout, the distance loop over all rows and
// the bounded list of best matches; the parallel loop over residues.
#include "shifts/TripletSearch.h"

#include <algorithm>
#include <limits>

namespace {

// The best matches so far in ascending distance, at most `capacity` of them.
// A distance equal to a kept one replaces its row: rows arrive in ascending
// row number, so the highest row number of equal distances remains, as in a
// map keyed by distance.
class BestMatches {
  public:
    explicit BestMatches(int capacity) : capacity(std::max(capacity, 1)) {}
    // A distance below the threshold can enter when it is at most the gate:
    // the largest kept distance once the list is full (an equal one replaces
    // a kept row), else any.
    float gate() const {
        return static_cast<int>(list.size()) < capacity ? std::numeric_limits<float>::infinity()
                                                        : list.back().dist;
    }
    void offer(float dist, int index) {
        auto it = std::lower_bound(list.begin(), list.end(), dist,
                                   [](const TripletMatch& m, float d) { return m.dist < d; });
        if (it != list.end() && it->dist == dist) {
            it->index = index;
            return;
        }
        if (static_cast<int>(list.size()) == capacity) {
            if (it == list.end()) return;
            list.pop_back();
        }
        list.insert(it, TripletMatch{dist, index, 0});
    }
    std::vector<TripletMatch>& matches() { return list; }

  private:
    int capacity;
    std::vector<TripletMatch> list;
};

constexpr int kBlock = 512;

}  // namespace

// On x86-64 Linux the row loops are also built for wider vector units and the
// widest the processor has is chosen when the program starts; every version
// does the same IEEE operations in the same order, so results do not change.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define NERT_ROW_LOOP __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define NERT_ROW_LOOP
#endif

namespace {

// One shift term: the weighted squared difference, or the missing-shift
// charge when either side lacks the shift. Both are formed so that loops over
// rows need no branch.
inline double shiftTerm(float s, double q, double w, double charge) {
    const double diff = static_cast<double>(s) - q;
    const double squared = diff * (w * diff);
    return s > 999 || q > 999 ? charge : squared;
}

inline double homologyTerm(float h, double rw) {
    const double hv = h;
    return hv * (hv * rw);
}

// The class penalties that start the hybrid distance of row r.
inline float penaltyStart(const TripletSearchData& db, const TripletQuery& query, int r) {
    const double p2 = query.penalty[1][db.abp[1][r]];
    const double p1 = query.penalty[0][db.abp[0][r]];
    const double p3 = query.penalty[2][db.abp[2][r]];
    const float d = static_cast<float>(p2 + 0.2 * p1);
    return static_cast<float>(d + 0.2 * p3);
}

// Adds the terms of position p (six shifts, then the residue type) to the
// distances of rows [start, start + len); the sum is stored as a float after
// every term.
NERT_ROW_LOOP void addPosition(const TripletSearchData& db, const TripletQuery& query, int p,
                               int start, int len, float* dist) {
    for (int j = 0; j < 6; ++j) {
        const int i = p * 6 + j;
        if (query.skipProtons && (j == 1 || j == 5)) continue;
        const float* s = db.shift.data() + static_cast<size_t>(i) * db.count + start;
        const double q = query.shift[i], w = db.weight[i], charge = db.charge[i];
        for (int r = 0; r < len; ++r)
            dist[r] = static_cast<float>(dist[r] + shiftTerm(s[r], q, w, charge));
    }
    const std::uint32_t* names = db.name[p].data() + start;
    const float* h = query.homology[p].data();
    const double rw = db.residueWeight[p + 1];
    for (int r = 0; r < len; ++r)
        dist[r] = static_cast<float>(dist[r] + homologyTerm(h[names[r]], rw));
}

void startDistances(const TripletSearchData& db, const TripletQuery& query, int start, int len,
                    float* dist) {
    if (query.hybrid) {
        for (int r = 0; r < len; ++r) dist[r] = penaltyStart(db, query, start + r);
    } else {
        std::fill(dist, dist + len, 0.0f);
    }
}

// Distances of rows [start, start + len), every term.
void scoreRows(const TripletSearchData& db, const TripletQuery& query, int start, int len,
               float* dist) {
    startDistances(db, query, start, len, dist);
    for (int p = 0; p < 3; ++p) addPosition(db, query, p, start, len, dist);
}

}  // namespace

std::vector<TripletMatch> searchTriplets(const TripletSearchData& db, const TripletQuery& query,
                                         float threshold, int count) {
    BestMatches best(count);
    float dist[kBlock];
    for (int start = 0; start < db.count; start += kBlock) {
        const int len = std::min(kBlock, db.count - start);
        scoreRows(db, query, start, len, dist);
        float gate = best.gate();
        for (int r = 0; r < len; ++r) {
            if (dist[r] < threshold && dist[r] <= gate) {
                best.offer(dist[r], start + r);
                gate = best.gate();
            }
        }
    }
    std::vector<TripletMatch>& out = best.matches();
    for (TripletMatch& match : out) match.row = db.rowNumber[match.index];
    return out;
}

float tripletDistance(const TripletSearchData& db, const TripletQuery& query, int index) {
    float dist;
    scoreRows(db, query, index, 1, &dist);
    return dist;
}

int sharedShiftCount(const TripletSearchData& db, const TripletQuery& query, int index) {
    int count = 0;
    for (int i = 0; i < 18; ++i) {
        int j = i % 6;
        if (query.skipProtons && (j == 1 || j == 5)) continue;
        float s = db.shift[static_cast<size_t>(i) * db.count + index];
        if (!(s > 999) && !(query.shift[i] > 999)) ++count;
    }
    return count;
}

long long searchWork(const TripletSearchData& db) {
    return 21LL * db.count + 1;
}
