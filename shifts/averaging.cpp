// The shift-only database search: estimates of a residue's shifts from the
// centre residues of its best-matching database triplets.
#include "base/Parallel.h"
#include "base/Text.h"
#include "orven/ORVEN.h"
#include "shifts/TripletSearch.h"

// Each query slot is (position - 1) * 6 + (atom number - 1), so the six atoms of the second
// residue fill slots 6 to 11. A shift missing from the triplet becomes 0.0f. The homology row for
// each position has one entry per database residue name, in the order of searchData.names.
TripletQuery ORVEN::makeQuery(const Triplet& t) const {
    TripletQuery query;
    for (int p = 1; p <= 3; ++p) {
        for (const auto& atom : atomNames) {
            auto it = t.find(atom.second + "_R" + std::to_string(p));
            query.shift[(p - 1) * 6 + (atom.first - 1)] =
                it == t.end() ? 0.0f : nert::textToFloat(it->second);
        }
        auto code = t.find("RESNAME_R" + std::to_string(p));
        std::vector<float>& h = query.homology[p - 1];
        // The row is sized and zeroed before the lookup, so an unknown or absent residue code
        // still leaves a zero row of full length.
        h.assign(searchData.names.size(), 0.0f);
        auto row = homology.find(code == t.end() ? std::string() : code->second);
        if (row == homology.end()) continue;
        for (size_t b = 0; b < searchData.names.size(); ++b) {
            auto value = row->second.find(searchData.names[b]);
            if (value != row->second.end()) h[b] = value->second;
        }
    }
    return query;
}

namespace {
// One per residue of the range. The query and matches are filled only when ok is true.
struct AverageSearch {
    bool ok = false;
    TripletQuery query;
    std::vector<TripletMatch> matches;
};
}  // namespace

void ORVEN::calcAverageCSRange(int first, int last,
                               std::map<int, std::map<std::string, float>>& outs,
                               std::map<int, bool>& oks) {
    // Triplets and their tests in residue order (they read and extend the
    // object's maps), the searches in parallel, the results in residue order.
    const int n = last >= first ? last - first + 1 : 0;
    std::vector<AverageSearch> searches(n);
    for (int k = 0; k < n; ++k) {
        const int resid = first + k;
        Triplet t = getTriplet(resid);
        // Only residues strictly between predFirst and predLast qualify, so both ends of the range
        // are never searched. Because of the && order, testTriplet runs only for residues inside
        // that range.
        searches[k].ok = predFirst < resid && resid < predLast && testTriplet(t);
        if (searches[k].ok) searches[k].query = makeQuery(t);
    }
    // Each chunk writes only its own searches[k], so the parallel part shares only read-only data.
    // The object's maps are touched before and after it, in residue order.
    nert::parallelFor(n, searchWork(searchData), [&](int first, int last) {
        for (int k = first; k < last; ++k)
            if (searches[k].ok)
                searches[k].matches =
                    searchTriplets(searchData, searches[k].query, scoreThreshold, maxMatches);
    });
    for (int k = 0; k < n; ++k) {
        const int resid = first + k;
        oks[resid] = searches[k].ok;
        if (!searches[k].ok) continue;
        std::map<std::string, float>& out = outs[resid];
        // Indexed by atom number (1 to 6); slot 0 stays unused.
        float sum[7] = {}, count[7] = {};
        int rank = 1;
        for (const TripletMatch& match : searches[k].matches) {
            const GDBRow& row = tripletDB.entries.at(match.row);
            for (const auto& atom : atomNames) {
                float v = nert::textToFloat(row.get(atom.second + "_R2"));
                // A database shift of 999 or more is a missing mark and adds to neither sum nor
                // count.
                if (v < 999) {
                    sum[atom.first] += v;
                    count[atom.first] += 1;
                }
            }
            // These per-residue lists are only appended to here, so a second call for the same
            // residue adds further entries after the first ones.
            matchPhi[resid].push_back(nert::textToFloat(row.get("PHI")));
            matchPsi[resid].push_back(nert::textToFloat(row.get("PSI")));
            matchScore[resid].push_back(match.dist);
            // Ranks start at 1 and follow the ascending distance of the matches.
            matchRow[resid][rank] = match.row;
            // With maxMatches below 1 the search still returns one match, and this test stops the
            // loop after it.
            if (rank >= maxMatches) break;
            ++rank;
        }
        // An atom that no match supplies gets 0 rather than a missing mark.
        for (const auto& atom : atomNames)
            out[atom.second] = count[atom.first] > 0 ? sum[atom.first] / count[atom.first] : 0.0f;
    }
}

// A one-residue range. out is left unchanged when the residue does not qualify.
bool ORVEN::calcAverageCS(int resid, std::map<std::string, float>& out) {
    std::map<int, std::map<std::string, float>> outs;
    std::map<int, bool> oks;
    calcAverageCSRange(resid, resid, outs, oks);
    if (oks[resid]) out = outs[resid];
    return oks[resid];
}
