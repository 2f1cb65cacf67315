// The torsion-angle consensus: phi and psi of a residue from the torsion
// region that most of its best database matches share, their spreads, the
// class of the prediction and the check against a reference structure.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "orven/ORVEN.h"
#include "structure/PDB.h"
#include "torsion/torsionTables.h"

int ORVEN::torsionRegion(float phi, float psi) {
    if (phi >= -160.0f && phi < 0.0f && psi >= -70.0f && psi <= 60.0f) return 1;
    if (phi >= 0.0f && phi <= 160.0f && psi >= -60.0f && psi <= 95.0f) return 2;
    return 3;
}

void ORVEN::vinaClassification(std::vector<float>& phi, std::vector<float>& psi, int& count,
                               std::vector<float>& w) {
    // The first ten matches vote; a shorter list votes with what it has.
    const size_t examined = std::min<size_t>(10, std::min(phi.size(), psi.size()));
    std::vector<float> regionPhi[4], regionPsi[4];
    std::vector<int> regionOf(examined);
    for (size_t e = 0; e < examined; ++e) {
        const int region = torsionRegion(phi[e], psi[e]);
        regionPhi[region].push_back(phi[e]);
        regionPsi[region].push_back(psi[e]);
        regionOf[e] = region;
    }
    count = 0;
    int chosen = 1;
    for (int region = 1; region <= 3; ++region) {
        if (static_cast<int>(regionPhi[region].size()) > count) {
            count = static_cast<int>(regionPhi[region].size());
            chosen = region;
        }
    }
    phi = regionPhi[chosen];
    psi = regionPsi[chosen];
    for (size_t e = 0; e < examined; ++e) w.push_back(regionOf[e] == chosen ? 1.0f : 0.0f);
}

namespace {

// The difference of two angles the short way round, at most 180 degrees
// either way: -170 and 170 lie 20 degrees apart.
float angleDifference(float a, float b) {
    float d = a - b;
    if (d > 180)
        d -= 360;
    else if (d < -180)
        d += 360;
    return d;
}

// Whether predicted and reference angles lie far apart.
bool farFromReference(float phi, float psi, float refPhi, float refPsi) {
    const float dphi = angleDifference(phi, refPhi);
    const float dpsi = angleDifference(psi, refPsi);
    return (std::fabs(dphi) > 60 || std::fabs(dpsi) > 60) &&
           (std::fabs(dphi + dpsi) > 60 || std::fabs(dphi) > 90 || std::fabs(dpsi) > 90);
}

template <class Map>
const typename Map::mapped_type* entryOf(const Map& map, int key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

void ORVEN::vina() {
    GDB torsionTable;
    torsionTableHeader(*this, torsionTable);

    // Reference angles of the residues between the first and the last with shifts.
    std::map<int, int> refRegion;
    std::map<int, float> refPhi, refPsi;
    if (!refName.empty()) {
        PDB ref(refName);
        for (long long r = static_cast<long long>(minShiftResid) + 1; r < maxShiftResid; ++r) {
            const int i = static_cast<int>(r);
            const float phi = ref.getPhi(1, i);
            const float psi = ref.getPsi(1, i);
            refRegion[i] = (phi > 999 || psi > 999) ? 0 : torsionRegion(phi, psi);
            refPhi[i] = phi;
            refPsi[i] = psi;
        }
    }

    torsionTableColumns(torsionTable);
    say("Summarizing Predictions ...\n");

    for (long long r = predFirst; r <= predLast; ++r) {
        const int i = static_cast<int>(r);
        TorsionPrediction p;
        const float* s2 = entryOf(s2Raw, i);
        p.s2Value = s2 ? *s2 : 0.0f;

        const std::vector<float>* phiList = entryOf(bestPhi, i);
        const std::vector<float>* psiList = entryOf(bestPsi, i);
        if ((!phiList || phiList->empty()) && (!psiList || psiList->empty())) {
            torsionTableRow(*this, torsionTable, i, p);
            continue;
        }

        std::vector<float> W;
        vinaClassification(bestPhi[i], bestPsi[i], p.count, W);
        const std::vector<float>* probs = entryOf(abpProb, i);
        const float conf = probs ? getConfidence(*probs) : 0.0f;

        const bool rangeEnd =
            (i == predFirst && i != minShiftResid) || (i == predLast && i != maxShiftResid);
        if (rangeEnd || conf == 0) {
            if (rangeEnd) p.count = 0;
            p.cls = "None";
        } else {
            auto consensus = [&] {
                p.phi = getAVGAngle(bestPhi[i]);
                p.psi = getAVGAngle(bestPsi[i]);
                p.dphi = getSTDAngle(bestPhi[i]);
                p.dpsi = getSTDAngle(bestPsi[i]);
                p.dist = getAverage(bestDist[i]);
            };
            consensus();
            const float p1 = probs->size() > 0 ? (*probs)[0] : 0.0f;
            const float p2 = probs->size() > 1 ? (*probs)[1] : 0.0f;
            const float p3 = probs->size() > 2 ? (*probs)[2] : 0.0f;
            const float top = p1 > std::max(p2, p3) ? p1 : (p2 > p3 ? p2 : p3);

            const bool good =
                p.count == 10 && ((conf >= 0.6 && top != p3) || (conf >= 0.7 && top == p3));
            p.cls = good ? "Good" : "Warn";
            // A wide spread, or one that is not a number (angles that are
            // not numbers in the database), is no consensus.
            if (!(p.dphi <= 35.0f) || !(p.dpsi <= 35.0f)) p.cls = "Warn";

            // A Good prediction that disagrees with the reference structure.
            const int* reference = entryOf(refRegion, i);
            if (p.cls == "Good" && !refRegion.empty() && reference && *reference != 0) {
                const bool far = farFromReference(p.phi, p.psi, refPhi[i], refPsi[i]);
                if (torsionRegion(p.phi, p.psi) != *reference && far) {
                    if (top == p1) {
                        p.cls = "Bad";
                    } else {
                        // Predicted again from the shift-only matches.
                        W.clear();
                        vinaClassification(matchPhi[i], matchPsi[i], p.count, W);
                        bestPhi[i] = matchPhi[i];
                        bestPsi[i] = matchPsi[i];
                        bestDist[i] = matchScore[i];
                        bestRow[i] = matchRow[i];
                        consensus();
                        const bool stillFar = farFromReference(p.phi, p.psi, refPhi[i], refPsi[i]);
                        p.cls = p.count < 10 ? "Warn" : (stillFar ? "Bad" : "Good");
                    }
                }
            }

            // A dynamic residue, by its order parameter.
            if (s2Limit < p.s2Value && p.s2Value < 999 && predFirst < i && i < predLast)
                p.cls = "Dyn";
        }
        bestW[i] = W;
        torsionTableRow(*this, torsionTable, i, p);
    }

    writeTable(OutputTable::TorsionAngles, [&torsionTable] { return torsionTable.toText(); });
}
