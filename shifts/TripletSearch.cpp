// The triplet database in search layout, the distance loop over all rows and
// the bounded list of best matches; the parallel loop over residues.
#include "shifts/TripletSearch.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

int workerThreads = 0;

// The best matches so far in ascending distance, at most `capacity` of them.
// A distance equal to a kept one replaces its row: rows arrive in ascending
// row number, so the highest row number of equal distances remains, as in a
// map keyed by distance.
class BestMatches {
public:
    explicit BestMatches(int capacity) : capacity(std::max(capacity, 1)) {}
    // Whether a distance below the threshold can enter (an equal one
    // replaces a kept row).
    bool accepts(float dist) const {
        return static_cast<int>(list.size()) < capacity || dist <= list.back().dist;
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

std::vector<TripletMatch> searchTriplets(const TripletSearchData& db, const TripletQuery& query,
                                         float threshold, int count) {
    BestMatches best(count);
    const int n = db.count;
    float dist[kBlock];
    for (int start = 0; start < n; start += kBlock) {
        const int len = std::min(kBlock, n - start);

        // Class penalties of the hybrid search come first.
        if (query.hybrid) {
            const std::uint8_t* a1 = db.abp[0].data() + start;
            const std::uint8_t* a2 = db.abp[1].data() + start;
            const std::uint8_t* a3 = db.abp[2].data() + start;
            for (int r = 0; r < len; ++r) {
                double p2 = query.penalty[1][a2[r]];
                double p1 = query.penalty[0][a1[r]];
                double p3 = query.penalty[2][a3[r]];
                float d = static_cast<float>(p2 + 0.2 * p1);
                dist[r] = static_cast<float>(d + 0.2 * p3);
            }
        } else {
            std::fill(dist, dist + len, 0.0f);
        }

        // Positions 1 to 3: six shift terms, then the residue-type term; the
        // sum is stored as a float after every term.
        for (int p = 0; p < 3; ++p) {
            for (int j = 0; j < 6; ++j) {
                const int i = p * 6 + j;
                if (query.skipProtons && (j == 1 || j == 5)) continue;
                const float* s = db.shift.data() + static_cast<size_t>(i) * n + start;
                const double q = query.shift[i];
                const double w = db.weight[i];
                const double charge = db.charge[i];
                if (q > 999) {
                    for (int r = 0; r < len; ++r) dist[r] = static_cast<float>(dist[r] + charge);
                    continue;
                }
                for (int r = 0; r < len; ++r) {
                    const double diff = static_cast<double>(s[r]) - q;
                    const double term = s[r] > 999 ? charge : diff * (w * diff);
                    dist[r] = static_cast<float>(dist[r] + term);
                }
            }
            const std::uint32_t* names = db.name[p].data() + start;
            const float* h = query.homology[p].data();
            const double rw = db.residueWeight[p + 1];
            for (int r = 0; r < len; ++r) {
                const double hv = h[names[r]];
                dist[r] = static_cast<float>(dist[r] + hv * (hv * rw));
            }
        }

        for (int r = 0; r < len; ++r) {
            if (dist[r] < threshold && best.accepts(dist[r])) best.offer(dist[r], start + r);
        }
    }
    std::vector<TripletMatch>& out = best.matches();
    for (TripletMatch& m : out) m.row = db.rowNumber[m.index];
    return out;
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

void setWorkerThreads(int threads) { workerThreads = std::max(threads, 0); }

void parallelFor(int n, const std::function<void(int)>& body) {
    int threads = workerThreads > 0 ? workerThreads
                                     : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(1, std::min(threads, n));
    if (threads == 1) {
        for (int i = 0; i < n; ++i) body(i);
        return;
    }
    std::atomic<int> next(0);
    auto work = [&] {
        for (int i = next++; i < n; i = next++) body(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (std::thread& thread : pool) thread.join();
}
