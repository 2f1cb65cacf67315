// The choice among the four networks of a family (main, center, prev, next)
// by the missing shifts of a residue and its two neighbours.
#include "app/ORVEN.h"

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
