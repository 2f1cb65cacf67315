// Query triplets: residues resid-1, resid, resid+1 with their codes and
// secondary shifts, and the test whether a triplet may be searched.
#include "base/Text.h"
#include "orven/ORVEN.h"

void ORVEN::indexShiftTable() {
    shiftIndex.clear();
    for (const auto& entry : shiftTable.entries) {
        const GDBRow& row = entry.second;
        shiftIndex.emplace(std::make_pair(row.get("RESID"), row.get("ATOMNAME")), &row);
    }
}

Triplet ORVEN::getTriplet(int resid) {
    if (shiftIndex.empty() && !shiftTable.entries.empty()) indexShiftTable();
    Triplet t;
    for (int p = 1; p <= 3; ++p) {
        const int r = resid - 2 + p;
        const std::string position = std::to_string(p);
        const std::string residText = std::to_string(r);
        t["RESID_R" + position] = residText;
        t["RESNAME_R" + position] = sequence[r];
        // Residues outside the prediction range have no secondary shifts:
        // they enter the triplet as missing.
        const bool outside = r < predFirst || r > predLast;
        for (const auto& atom : atomNames) {
            const std::string& name = atom.second;
            float v = 9999;
            if (!outside) {
                auto it = shiftIndex.find({residText, name});
                if (it == shiftIndex.end() && name == "HN") it = shiftIndex.find({residText, "H"});
                v = it == shiftIndex.end() ? 0.0f : nert::textToFloat(it->second->get("SHIFT"));
            }
            if (clip) v = clipSShift(r, v, name);
            if (noProton && (name == "HA" || name == "HN")) v = 9999;
            t[name + "_R" + position] = ftoa(v, 'g', 6);
        }
    }
    return t;
}

bool ORVEN::testTriplet(Triplet triplet) {
    const int r2 = nert::textToInt(triplet["RESID_R2"]);
    const int r1 = nert::textToInt(triplet["RESID_R1"]);
    const int r3 = nert::textToInt(triplet["RESID_R3"]);
    const int limit = noProton ? 4 : 3;
    int short_ = 0;
    for (int k = r2 - 1; k <= r2 + 1; ++k) {
        // A residue outside the prediction range has none of its shifts.
        const int missing = (k < predFirst || k > predLast) ? 6 : missingCount[k];
        if (missing > limit) ++short_;
    }
    if (short_ >= 2) return false;
    return !(r1 < minShiftResid || r3 > maxShiftResid);
}
