// Vectors, distances, bond angles and backbone torsion angles.
#include <climits>
#include <cmath>

#include "structure/PDB.h"

namespace {

// Degrees per radian as the program has always used it (not 180/pi exactly).
constexpr double kDegrees = 57.29577951;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;
// Angle of an atom that is missing or of atoms whose torsion is undefined.
constexpr float kMissingAngle = 9999.0f;
// Below this squared sine of the bond angle at B or C (about 1e-6 radian,
// far below any real bond angle's distance from 180) the atoms count as
// collinear: coordinates read as floats are never exactly collinear.
constexpr double kCollinearSin2 = 1e-12;

void cross(const double a[3], const double b[3], double out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

double dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

}  // namespace

int PDB::sgn(double x) const {
    return x < 0 ? -1 : 1;
}

void PDB::Vec3Zero(float v[3]) const {
    v[0] = v[1] = v[2] = 0.0f;
}

void PDB::Vec3Copy(float dst[3], const float src[3]) const {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
}

void PDB::Vec3Scale(float v[3], float s) const {
    v[0] *= s;
    v[1] *= s;
    v[2] *= s;
}

void PDB::Vec3Add(float a[3], const float b[3]) const {
    a[0] += b[0];
    a[1] += b[1];
    a[2] += b[2];
}

void PDB::Vec3Sub(float a[3], const float b[3]) const {
    a[0] -= b[0];
    a[1] -= b[1];
    a[2] -= b[2];
}

float PDB::Vec3Scalar(const float a[3], const float b[3]) const {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void PDB::Vec3Cross(float a[3], const float b[3]) const {
    const float x = a[1] * b[2] - a[2] * b[1];
    const float y = a[2] * b[0] - a[0] * b[2];
    const float z = a[0] * b[1] - a[1] * b[0];
    a[0] = x;
    a[1] = y;
    a[2] = z;
}

float PDB::Vec3Abs(const float v[3]) const {
    return std::sqrt(Vec3Scalar(v, v));
}

// No guard for a zero vector: callers that can meet one test the result.
void PDB::Vec3Norm(float v[3]) const {
    Vec3Scale(v, 1.0f / Vec3Abs(v));
}

float PDB::Vec3DiffAbs(const float a[3], const float b[3]) const {
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return Vec3Abs(d);
}

void PDB::Mat3VecMult(float v[3], const float m[3][3]) const {
    const float x = v[0] * m[0][0] + v[1] * m[1][0] + v[2] * m[2][0];
    const float y = v[0] * m[0][1] + v[1] * m[1][1] + v[2] * m[2][1];
    const float z = v[0] * m[0][2] + v[1] * m[1][2] + v[2] * m[2][2];
    v[0] = x;
    v[1] = y;
    v[2] = z;
}

float PDB::getDist(const float a[3], const float b[3]) const {
    const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return Vec3Abs(d);
}

float PDB::getDist(const CORdata& atomA, const CORdata& atomB) const {
    return getDist(atomA.coor, atomB.coor);
}

float PDB::getBondAngle(const float a[3], const float b[3], const float c[3]) const {
    float u[3], v[3];
    Vec3Copy(u, a);
    Vec3Sub(u, b);
    Vec3Copy(v, c);
    Vec3Sub(v, b);
    Vec3Norm(u);
    Vec3Norm(v);
    const float d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    Vec3Cross(u, v);
    const float angle = static_cast<float>(std::atan2(double(Vec3Abs(u)), double(d)) * kDegrees);
    // An end point on top of the apex leaves no angle.
    return std::isfinite(angle) ? angle : kMissingAngle;
}

float PDB::getBondAngle(const CORdata& atomA, const CORdata& atomB, const CORdata& atomC) const {
    return getBondAngle(atomA.coor, atomB.coor, atomC.coor);
}

// The arc cosine through the arc tangent, as the torsion angles have always
// been computed; out-of-range arguments are clamped.
float PDB::arccos_(float x) const {
    double v = x;
    if (v > 1.0) v = 1.0;
    if (v < -1.0) v = -1.0;
    double r;
    if (std::fabs(v) < 0.5) {
        r = kHalfPi - std::atan(v / std::sqrt(1.0 - v * v));
    } else if (v > 0) {
        r = std::atan(std::sqrt(1.0 - v * v) / v);
    } else {
        r = std::atan(std::sqrt(1.0 - v * v) / v) + kPi;
    }
    return static_cast<float>(r);
}

float PDB::getDihedralAngle(const CORdata& atomA, const CORdata& atomB, const CORdata& atomC,
                            const CORdata& atomD) const {
    if (atomA.atomName.empty() || atomB.atomName.empty() || atomC.atomName.empty() ||
        atomD.atomName.empty()) {
        return kMissingAngle;
    }
    const double b1[3] = {double(atomB.x) - atomA.x, double(atomB.y) - atomA.y,
                          double(atomB.z) - atomA.z};
    const double b2[3] = {double(atomC.x) - atomB.x, double(atomC.y) - atomB.y,
                          double(atomC.z) - atomB.z};
    const double b3[3] = {double(atomD.x) - atomC.x, double(atomD.y) - atomC.y,
                          double(atomD.z) - atomC.z};
    double p[3], q[3];
    cross(b1, b2, p);
    cross(b2, b3, q);
    const double pp = dot(p, p);
    const double qq = dot(q, q);
    // Collinear or coincident atoms span no plane: the torsion is undefined.
    if (!(pp > kCollinearSin2 * dot(b1, b1) * dot(b2, b2)) ||
        !(qq > kCollinearSin2 * dot(b2, b2) * dot(b3, b3))) {
        return kMissingAngle;
    }

    const float cosine = static_cast<float>(dot(p, q) / std::sqrt(pp * qq));
    const float angle = arccos_(cosine);
    double pq[3];
    cross(p, q, pq);
    const float s = static_cast<float>(dot(pq, b2));
    const float result = static_cast<float>(angle * sgn(s) * kDegrees);
    return std::isfinite(result) ? result : kMissingAngle;
}

// Neighbours are found by residue number; the ends of the int range have none.
float PDB::getPhi(int model, int resID) {
    if (resID == INT_MIN) return kMissingAngle;
    return getDihedralAngle(getEntry(model, resID - 1, "C"), getEntry(model, resID, "N"),
                            getEntry(model, resID, "CA"), getEntry(model, resID, "C"));
}

float PDB::getPsi(int model, int resID) {
    if (resID == INT_MAX) return kMissingAngle;
    return getDihedralAngle(getEntry(model, resID, "N"), getEntry(model, resID, "CA"),
                            getEntry(model, resID, "C"), getEntry(model, resID + 1, "N"));
}

float PDB::getOmega(int model, int resID) {
    if (resID == INT_MIN) return kMissingAngle;
    return getDihedralAngle(getEntry(model, resID - 1, "CA"), getEntry(model, resID - 1, "C"),
                            getEntry(model, resID, "N"), getEntry(model, resID, "CA"));
}
