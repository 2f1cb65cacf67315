// Side-chain torsion angles chi1 and chi2.
#include "structure/PDB.h"

namespace {
constexpr float kMissingAngle = 9999.0f;
}

// chi1: N, CA, CB and the first side-chain heavy atom beyond CB.
float PDB::getChi1(int model, int resID) {
    const std::string name = resName3[resID];
    if (name == "GLY" || name == "ALA") return kMissingAngle;
    std::string x = "CG";
    if (name == "VAL") {
        x = "CG2";
    } else if (name == "ILE") {
        x = "CG1";
    } else if (name == "THR") {
        x = "OG1";
    } else if (name == "SER") {
        x = "OG";
    } else if (name == "CYS" || name == "cys") {
        x = "SG";
    }
    return getDihedralAngle(getEntry(model, resID, "N"), getEntry(model, resID, "CA"),
                            getEntry(model, resID, "CB"), getEntry(model, resID, x));
}

// chi2: CA, CB and the next two atoms of the side chain (a hydrogen for
// valine, threonine, serine and cysteine).
float PDB::getChi2(int model, int resID) {
    const std::string name = resName3[resID];
    if (name == "GLY" || name == "ALA") return kMissingAngle;
    std::string g = "CG", d = "CD";
    if (name == "VAL") {
        g = "CG1", d = "HG11";
    } else if (name == "THR") {
        g = "CG2", d = "HG21";
    } else if (name == "SER") {
        g = "OG", d = "HG";
    } else if (name == "ILE") {
        g = "CG1", d = "CD1";
    } else if (name == "CYS" || name == "cys") {
        g = "SG", d = "HG";
    } else if (name == "ASN" || name == "ASP") {
        d = "OD1";
    } else if (name == "HIS") {
        d = "ND1";
    } else if (name == "MET") {
        d = "SD";
    } else if (name == "LEU" || name == "PHE" || name == "TYR" || name == "TRP") {
        d = "CD1";
    }
    return getDihedralAngle(getEntry(model, resID, "CA"), getEntry(model, resID, "CB"),
                            getEntry(model, resID, g), getEntry(model, resID, d));
}
