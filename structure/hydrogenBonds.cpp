// Hydrogen bonds of model 1 by the electrostatic energy of the four atoms
// C=O ... H-N, keeping for every atom the shortest H...O distance of its bonds.
#include <cstdlib>

#include "structure/PDB.h"

namespace {

struct PartnerRow {
    std::vector<const char*> names;     // the atom's own names
    std::vector<const char*> residues;  // residue names; empty: any residue
    const char* partner;
};

// Donor hydrogens and the heavy atom that carries them, tested in order.
// (Names containing "HA" are tested between the first and second rows.)
const PartnerRow kDonorRows[] = {
    {{"HE"}, {"ARG"}, "NE"},
    {{"HH11", "HH12"}, {"ARG"}, "NH1"},
    {{"HH21", "HH22"}, {"ARG"}, "NH2"},
    {{"HD21", "HD22"}, {"ASN"}, "ND2"},
    {{"HG"}, {"CYS", "cys"}, "SG"},
    {{"HE21", "HE22"}, {"GLN"}, "NE2"},
    {{"HD1"}, {"HIS"}, "ND1"},
    {{"HE2"}, {"HIS"}, "NE2"},
    {{"HZ1", "HZ2", "HZ3"}, {"LYS"}, "NZ"},
    {{"HG"}, {"SER"}, "OG"},
    {{"HG1"}, {"THR"}, "OG1"},
    {{"HE1"}, {"TRP"}, "NE1"},
    {{"HH"}, {"TYR"}, "OH"},
};

// Acceptor atoms and the base atom they are bonded to.
const PartnerRow kAcceptorRows[] = {
    {{"O", "OT1", "OT2"}, {}, "C"},   {{"OD1"}, {"ASN"}, "CG"}, {{"OD1", "OD2"}, {"ASP"}, "CG"},
    {{"SG"}, {"CYS", "cys"}, "CB"},   {{"OE1"}, {"GLN"}, "CD"}, {{"OE1", "OE2"}, {"GLU"}, "CD"},
    {{"ND1", "NE2"}, {"HIS"}, "CE1"}, {{"SD"}, {"MET"}, "CG"},  {{"OG"}, {"SER"}, "CB"},
    {{"OG1"}, {"THR"}, "CB"},         {{"OH"}, {"TYR"}, "CZ"},
};

bool listed(const std::vector<const char*>& list, const std::string& name) {
    for (const char* entry : list) {
        if (name == entry) return true;
    }
    return false;
}

template <size_t N>
const char* findPartner(const PartnerRow (&rows)[N], const CORdata& atom) {
    for (const PartnerRow& row : rows) {
        if (listed(row.names, atom.atomName) &&
            (row.residues.empty() || listed(row.residues, atom.resName))) {
            return row.partner;
        }
    }
    return nullptr;
}

// Energy (kcal/mol) below which a donor/acceptor pair is a hydrogen bond.
constexpr float kBondEnergy = -0.5f;
constexpr float kEnergyFactor = 27.888f;

float inverseCube(float r) {
    return 1.0f / (r * r * r);
}

// Keeps the shortest bond distance of an atom; 0 means no bond yet.
void keepShortest(float& entry, float distance) {
    if (entry == 0.0f || entry > distance) entry = distance;
}

}  // namespace

CORdata PDB::isDonor(const CORdata& atom) {
    const char* heavy = nullptr;
    if (atom.atomName == "HN") {
        heavy = "N";
    } else if (atom.atomName.find("HA") != std::string::npos) {
        heavy = "CA";  // alpha hydrogens count as donors carried by CA
    } else {
        heavy = findPartner(kDonorRows, atom);
    }
    if (!heavy) return nullAtom;
    return getEntry(1, atom.resID, heavy);
}

CORdata PDB::isAcceptor(const CORdata& atom) {
    const char* base = findPartner(kAcceptorRows, atom);
    if (!base) return nullAtom;
    return getEntry(1, atom.resID, base);
}

void PDB::initHBond() {
    const std::map<int, CORdata> atoms = atomsByModel[1];
    acceptors.clear();
    donors.clear();
    hbondDist.clear();

    for (const auto& [serial, atom] : atoms) {
        const CORdata base = isAcceptor(atom);
        if (!base.atomName.empty()) {
            acceptors[serial] = base.atomNum;
            continue;
        }
        const CORdata heavy = isDonor(atom);
        if (!heavy.atomName.empty()) donors[serial] = heavy.atomNum;
    }

    for (const auto& [oSerial, cSerial] : acceptors) {
        for (const auto& [hSerial, nSerial] : donors) {
            const auto o = atoms.find(oSerial), c = atoms.find(cSerial);
            const auto h = atoms.find(hSerial), n = atoms.find(nSerial);
            if (o == atoms.end() || c == atoms.end() || h == atoms.end() || n == atoms.end()) {
                continue;
            }
            const CORdata& O = o->second;
            const CORdata& C = c->second;
            const CORdata& H = h->second;
            const CORdata& N = n->second;
            if (std::llabs(static_cast<long long>(O.resID) - H.resID) < 2) continue;

            const float rON = getDist(N.coor, O.coor);
            const float rCH = getDist(H.coor, C.coor);
            const float rOH = getDist(H.coor, O.coor);
            const float rCN = getDist(N.coor, C.coor);
            if (rOH > rCN) continue;

            const float energy = kEnergyFactor * (inverseCube(rON) + inverseCube(rCH) -
                                                  inverseCube(rOH) - inverseCube(rCN));
            if (energy < kBondEnergy) {
                keepShortest(hbondDist[O.resID][O.atomName], rOH);
                keepShortest(hbondDist[H.resID][H.atomName], rOH);
            }
        }
    }
}

float PDB::getHBondDist(const CORdata& atom) {
    return hbondDist[atom.resID][atom.atomName];
}

float PDB::getHBondDist(int resID, const std::string& atomName) {
    return hbondDist[resID][atomName];
}
