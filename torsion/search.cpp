// The class penalty from the predicted torsion regions, and the hybrid search
// of the triplet database: every searched residue keeps its best matches by
// class penalty plus triplet distance.
#include <algorithm>

#include "base/Parallel.h"
#include "base/Text.h"
#include "orven/ORVEN.h"
#include "shifts/TripletSearch.h"

void ORVEN::buildClassPenalty() {
    for (const auto& entry : abpProb) {
        const std::vector<float>& v = entry.second;
        // The stage stores three probabilities per residue; a shorter vector
        // reads 0 for what it lacks.
        float p[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = k < static_cast<int>(v.size()) ? v[k] : 0.0f;
            if (p[k] <= 0)
                p[k] = 0.0001f;
            else if (p[k] >= 1)
                p[k] = 0.9999f;
        }
        float conf = getConfidence(v);
        if (conf >= 1)
            conf = 0.9999f;
        else if (conf <= 0)
            conf = 0.0001f;

        std::map<int, float>& penalty = abpPenalty[entry.first];
        if (conf < confThresh && (p[0] > p[2] || p[1] > p[2])) {
            // Unsure and not a loop: the inverse probability, P at half weight.
            penalty[1] = static_cast<float>(1.0 / p[0]);
            penalty[2] = static_cast<float>(1.0 / p[1]);
            penalty[3] = static_cast<float>(0.5 / p[2]);
        } else {
            // Between 0 and 100; 50 where the probability equals the doubt d.
            // Formed in double and stored as floats.
            const double d = 1.0 - conf;
            for (int k = 0; k < 3; ++k)
                penalty[k + 1] = static_cast<float>(100.0 / (1.0 + p[k] / d));
        }
    }
}

namespace {

// One searched residue: its console lines (triplet and clipping lines while
// the triplet is built, then the match lines), its query and its matches.
struct HybridSearch {
    std::string console;
    bool ok = false;
    TripletQuery query;
    std::vector<TripletMatch> matches;
    std::vector<int> counts;                           // shift count per kept match
    std::vector<int> shiftOnlyRows;                    // rows of the shift-only matches
    std::vector<std::pair<int, int>> shiftOnlyCounts;  // (row, count) below the threshold
};

// Whether one database row lies below the threshold for the query, and its
// shift count.
bool rowBelowThreshold(const TripletSearchData& db, const TripletQuery& query, int index,
                       float threshold, int& count) {
    if (!(tripletDistance(db, query, index) < threshold)) return false;
    count = sharedShiftCount(db, query, index);
    return true;
}

}  // namespace

void ORVEN::runTripletSearch(CountMap& csCountMap) {
    const long long lastOfSequence = static_cast<long long>(seqFirstResid) + seqLength - 1;
    std::vector<int> residues;
    const long long first = std::max(predFirst, minShiftResid);
    const long long last = std::min(predLast, maxShiftResid);
    for (long long r = first; r <= last; ++r) {
        const int resid = static_cast<int>(r);
        if (resid == seqFirstResid || resid == lastOfSequence) continue;
        residues.push_back(resid);
    }
    const int n = static_cast<int>(residues.size());
    std::vector<HybridSearch> searches(n);

    // Triplets, their lines and tests in residue order: they read and extend
    // the object's maps and print through the console sink.
    std::string* outerSink = consoleSink;
    for (int k = 0; k < n; ++k) {
        const int resid = residues[k];
        HybridSearch& s = searches[k];
        consoleSink = &s.console;
        Triplet t = getTriplet(resid);
        if (!quiet) {
            say(" Triplet " + printedCode(t["RESNAME_R1"]) + " " + printedCode(t["RESNAME_R2"]) +
                " " + printedCode(t["RESNAME_R3"]) + " " + std::to_string(resid - 1) + "-" +
                std::to_string(resid + 1) + " of " + std::to_string(minShiftResid) + " to " +
                std::to_string(maxShiftResid) + "\n");
        }
        consoleSink = outerSink;
        s.ok = testTriplet(t);
        if (!s.ok) continue;
        s.query = makeQuery(t);
        s.query.hybrid = true;
        s.query.skipProtons = noProton;
        for (int pos = 0; pos < 3; ++pos) {
            auto residue = abpPenalty.find(resid - 1 + pos);
            if (residue == abpPenalty.end()) continue;
            for (int code = 1; code <= 3; ++code) {
                auto penalty = residue->second.find(code);
                if (penalty != residue->second.end()) s.query.penalty[pos][code] = penalty->second;
            }
        }
        // The consensus may fall back on the shift-only matches, and the
        // match table then shows the counts this search gives their rows.
        auto shiftOnly = matchRow.find(resid);
        if (shiftOnly != matchRow.end())
            for (const auto& match : shiftOnly->second) s.shiftOnlyRows.push_back(match.second);
    }

    const TripletSearchData& db = searchData;
    nert::parallelFor(n, searchWork(db), [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            HybridSearch& s = searches[k];
            if (!s.ok) continue;
            s.matches = searchTriplets(db, s.query, scoreThreshold, maxMatches);
            for (const TripletMatch& match : s.matches)
                s.counts.push_back(sharedShiftCount(db, s.query, match.index));
            for (int row : s.shiftOnlyRows) {
                if (std::any_of(s.matches.begin(), s.matches.end(),
                                [row](const TripletMatch& m) { return m.row == row; }))
                    continue;
                auto it = std::lower_bound(db.rowNumber.begin(), db.rowNumber.end(), row);
                if (it == db.rowNumber.end() || *it != row) continue;
                int count = 0;
                if (rowBelowThreshold(db, s.query, static_cast<int>(it - db.rowNumber.begin()),
                                      scoreThreshold, count))
                    s.shiftOnlyCounts.emplace_back(row, count);
            }
        }
    });

    // Results and console lines in residue order.
    for (int k = 0; k < n; ++k) {
        const int resid = residues[k];
        HybridSearch& s = searches[k];
        int rank = 1;
        for (size_t m = 0; m < s.matches.size(); ++m, ++rank) {
            const TripletMatch& match = s.matches[m];
            const GDBRow& row = tripletDB.entries.at(match.row);
            if (!quiet) {
                s.console += nert::format(
                    " %4d %8.3f %8.3f  %8.3f  %1s%-3d %1s%-3d %1s%-3d %s\n", rank,
                    nert::textToDouble(row.get("PHI")), nert::textToDouble(row.get("PSI")),
                    static_cast<double>(match.dist), row.get("RESNAME_R1").c_str(),
                    nert::textToInt(row.get("RESID_R1")), row.get("RESNAME_R2").c_str(),
                    nert::textToInt(row.get("RESID_R2")), row.get("RESNAME_R3").c_str(),
                    nert::textToInt(row.get("RESID_R3")), row.get("SOURCE").c_str());
            }
            bestPhi[resid].push_back(nert::textToFloat(row.get("PHI")));
            bestPsi[resid].push_back(nert::textToFloat(row.get("PSI")));
            bestDist[resid].push_back(match.dist);
            bestRow[resid][rank] = match.row;
            csCountMap[resid][match.row] = s.counts[m];
            if (rank >= maxMatches) break;
        }
        for (const auto& extra : s.shiftOnlyCounts) csCountMap[resid][extra.first] = extra.second;
        if (!s.console.empty()) say(s.console);
    }
}
