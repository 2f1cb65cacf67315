// Ring-current shifts from the aromatic rings of model 1: per ring a sum over
// its bonds of the signed in-plane triangle area times inverse cubed distances.
#include <cmath>

#include "structure/PDB.h"

namespace {

// Ring atoms are listed in order around the ring, because calcPlane and getOrbitalShift pair each
// atom with the next one and the last with the first.
struct RingKind {
    const char* resName;
    int size;
    const char* atoms[6];
    float intensity;
};

// TRP appears in both tables, so a complete tryptophan adds two rings: its six-membered one first,
// then its five-membered one.
const RingKind kSixRings[] = {
    {"PHE", 6, {"CG", "CD1", "CE1", "CZ", "CE2", "CD2"}, 1.46f},
    {"TYR", 6, {"CG", "CD1", "CE1", "CZ", "CE2", "CD2"}, 1.24f},
    {"TRP", 6, {"CD2", "CE2", "CZ2", "CH2", "CZ3", "CE3"}, 1.24f},
};
const RingKind kFiveRings[] = {
    {"HIS", 5, {"CG", "ND1", "CE1", "NE2", "CD2", nullptr}, 1.35f},
    {"TRP", 5, {"CG", "CD1", "NE1", "CE2", "CD2", nullptr}, 1.32f},
};

// Coincident ring atoms leave a zero normal, and Vec3Norm then divides by zero; the normal is
// column 2 of rotation, so this check catches it too.
bool planeIsFinite(const RingData& ring) {
    for (int r = 0; r < 3; ++r) {
        if (!std::isfinite(ring.center[r])) return false;
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(ring.rotation[r][c])) return false;
        }
    }
    return std::isfinite(ring.radius);
}

}  // namespace

// Must run after the structure is read and before getOrbitalShift; rings come in ascending residue
// order, six-membered before five-membered within a residue.
void PDB::initOrbitalShift() {
    rings.clear();
    ringCount = 0;

    // Adds the ring when all its atoms are present and they span a plane.
    auto addRing = [this](int resID, const std::string& name, const RingKind& kind) {
        RingData ring;
        ring.resID = resID;
        ring.resName = name;
        ring.size = kind.size;
        ring.intensity = kind.intensity;
        bool complete = true;
        for (int i = 0; i < kind.size; ++i) {
            const CORdata atom = getEntry(1, resID, kind.atoms[i]);
            if (atom.atomName.empty()) {
                complete = false;
            } else {
                Vec3Copy(ring.coords[i], atom.coor);
            }
        }
        if (!complete) return;
        calcPlane(ring);
        if (!planeIsFinite(ring)) return;
        rings.push_back(ring);
    };

    for (const auto& [resID, name] : resName3) {
        for (const RingKind& kind : kSixRings) {
            if (name == kind.resName) addRing(resID, name, kind);
        }
        for (const RingKind& kind : kFiveRings) {
            if (name == kind.resName) addRing(resID, name, kind);
        }
    }
    ringCount = static_cast<int>(rings.size());
}

// The normal sums the cross products of consecutive centre-relative atom vectors, which is twice
// the ring's vector area, so it points along the right-hand rule of the listed atom order.
void PDB::calcPlane(RingData& ring) {
    Vec3Zero(ring.center);
    for (int i = 0; i < ring.size; ++i) Vec3Add(ring.center, ring.coords[i]);
    Vec3Scale(ring.center, 1.0f / static_cast<float>(ring.size));

    Vec3Zero(ring.normal);
    ring.radius = 0;
    float prev[3];
    Vec3Copy(prev, ring.coords[ring.size - 1]);
    Vec3Sub(prev, ring.center);
    for (int i = 0; i < ring.size; ++i) {
        float v[3];
        Vec3Copy(v, ring.coords[i]);
        Vec3Sub(v, ring.center);
        ring.radius += Vec3Abs(v);
        float c[3];
        Vec3Copy(c, prev);
        Vec3Cross(c, v);
        Vec3Add(ring.normal, c);
        Vec3Copy(prev, v);
    }
    Vec3Norm(ring.normal);
    ring.radius /= static_cast<float>(ring.size);

    // Whichever branch runs, u is at least 0.5 long before normalising, since |n0| > 0.5 in the
    // first and n1² + n2² ≥ 0.75 in the second.
    const float* n = ring.normal;
    float u[3];
    if (n[0] > 0.5f || n[0] < -0.5f) {
        u[0] = -n[1], u[1] = n[0], u[2] = 0;
    } else {
        u[0] = 0, u[1] = -n[2], u[2] = n[1];
    }
    Vec3Norm(u);
    float w[3];
    Vec3Copy(w, u);
    // Here w = u × n, so w × u = n and (w, u, n) is right-handed; Mat3VecMult then gives a
    // vector's components along w, u and n.
    Vec3Cross(w, n);
    for (int r = 0; r < 3; ++r) {
        ring.rotation[r][0] = w[r];
        ring.rotation[r][1] = u[r];
        ring.rotation[r][2] = n[r];
    }
}

float PDB::getOrbitalShift(int model, int resID, const std::string& atomName) {
    const CORdata atom = getEntry(model, resID, atomName);
    float total = 0;
    for (const RingData& ring : rings) {
        // An atom sees the ring of its own residue only when it is the amide hydrogen.
        if (ring.resID == resID && atomName != "HN") continue;

        float p[3];
        Vec3Copy(p, atom.coor);
        Vec3Sub(p, ring.center);
        Mat3VecMult(p, ring.rotation);

        float sum = 0;
        for (int j = 0; j < ring.size; ++j) {
            const float* a = ring.coords[j];
            const float* b = ring.coords[(j + 1) % ring.size];
            const float d1 = Vec3DiffAbs(a, atom.coor);
            const float d2 = Vec3DiffAbs(b, atom.coor);
            float a2[3], b2[3];
            Vec3Copy(a2, a);
            Vec3Sub(a2, ring.center);
            Mat3VecMult(a2, ring.rotation);
            Vec3Sub(a2, p);
            Vec3Copy(b2, b);
            Vec3Sub(b2, ring.center);
            Mat3VecMult(b2, ring.rotation);
            Vec3Sub(b2, p);
            // Twice the signed area of the in-plane triangle formed by the atom's projection and
            // the two bond ends.
            const float area2 = a2[0] * b2[1] - a2[1] * b2[0];
            sum += area2 * (1.0f / (d1 * d1 * d1) + 1.0f / (d2 * d2 * d2));
        }
        total += sum * 0.5f * (5.4548e-6f * ring.intensity);
    }
    // An atom on top of a ring atom has no finite shift.
    if (!std::isfinite(total)) return 9999.0f;
    // For example, total = 1e-7 gives -0.1.
    return total == 0 ? 0.0f : total * -1000000.0f;  // no "-0" for an atom no ring sees
}
