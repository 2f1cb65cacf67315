// The choice among the four networks of a family (main, center, prev, next)
// by the missing shifts of a residue and its two neighbours.
#include <algorithm>

#include "orven/ORVEN.h"

int ORVEN::missingOf(int resid) const {
    auto it = missingCount.find(resid);
    return it == missingCount.end() ? 0 : it->second;
}

std::vector<float> ORVEN::chooseNetwork(const NetworkFamily& family, int threshold, int endResidue,
                                        int i) const {
    static const std::vector<float> zero = {0, 0, 0};
    const bool shortPrev = missingOf(i - 1) > threshold;
    const bool shortHere = missingOf(i) > threshold;
    const bool shortNext = missingOf(i + 1) > threshold;
    const int shortCount = shortPrev + shortHere + shortNext;

    const ResidueMatrix* chosen = nullptr;
    if (shortCount == 0)
        chosen = family.main;
    else if (shortCount == 1)
        chosen = shortHere ? family.center : shortPrev ? family.prev : family.next;
    if (!chosen) return zero;

    if (i < predFirst || i > predLast || (i == predFirst && i != minShiftResid) ||
        (i == predLast && i != endResidue))
        return zero;
    auto it = chosen->find(i);
    if (it == chosen->end() || it->second.size() < 3) return zero;
    return it->second;
}

// The class of a residue from its helix, strand and loop values: the largest
// wins, ties resolved helix before strand before loop, X when all are 0. At a
// terminal residue helix and strand count as 0.3333 for the decision only.
std::string ORVEN::structureClass(float h, float e, float l, bool terminal) {
    const float top = std::max(h, std::max(e, l));
    if (terminal) h = e = 0.3333f;
    if (h == top && top != 0) return "H";
    if (e == top && top != 0) return "E";
    if (top != 0) return "L";
    return "X";
}
