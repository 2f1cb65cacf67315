// Fuzzes the structure-file reader: any bytes are read as a structure file,
// then phi, psi, omega, chi1 and chi2 are asked of every residue read and of
// its neighbours. An angle is 9999 or lies within -180 to 180; never NaN.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "structure/PDB.h"

namespace {

void checkAngle(float angle) {
    if (std::isnan(angle)) fuzz::fail("angle is NaN");
    if (angle != 9999.0f && !(angle >= -180.0f && angle <= 180.0f))
        fuzz::fail("angle outside -180 to 180");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (fuzz::installEndRunHandler(), true);
    (void)ready;
    fuzz::QuietConsole quiet;

    PDB structure;
    try {
        structure.loadText(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const fuzz::RunEnded&) {
        fuzz::fail("reading a structure text ended the run");
    }
    // Lookups insert what they do not find: collect the residues first.
    std::set<long long> residues;
    for (const auto& model : structure.residueAtoms)
        for (const auto& residue : model.second)
            for (long long r = residue.first - 1LL; r <= residue.first + 1LL; ++r)
                residues.insert(r);
    for (long long r : residues) {
        if (r < INT32_MIN || r > INT32_MAX) continue;
        const int i = static_cast<int>(r);
        checkAngle(structure.getPhi(1, i));
        checkAngle(structure.getPsi(1, i));
        checkAngle(structure.getOmega(1, i));
        checkAngle(structure.getChi1(1, i));
        checkAngle(structure.getChi2(1, i));
        (void)structure.isSSBonded(1, i);
    }
    // The analyses that no stage calls must not crash either.
    structure.initHBond();
    structure.initOrbitalShift();
    for (long long r : residues) {
        if (r < INT32_MIN || r > INT32_MAX) continue;
        (void)structure.getHBondDist(static_cast<int>(r), "HN");
        (void)structure.getOrbitalShift(1, static_cast<int>(r), "HA");
    }
    return 0;
}
