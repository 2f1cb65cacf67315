// PDB: protein structure files, residue names and structure geometry.
//
// A structure is read once, by the constructor, from the fixed columns of the
// "ATOM" records of the first model (up to the first TER or END line). Atoms
// are kept twice: by model and serial number, and by model, residue number
// and atom name. Every atom lookup inserts what it does not find as an empty
// record, and an atom counts as absent when its name is empty.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// One atom of a structure file.
struct CORdata {
    int atomNum = 0;
    int resID = 0;
    std::string atomName;
    std::string resName;
    std::string chain;
    float x = 0, y = 0, z = 0;
    float bFactor = 0;
    float coor[3] = {0, 0, 0};  // x, y, z again: distances and ring geometry read this copy
};

// One aromatic ring with its plane and local frame.
struct RingData {
    int resID = 0;
    int size = 0;  // 6 or 5 ring atoms
    std::string resName;
    float coords[6][3] = {};
    float center[3] = {};
    float normal[3] = {};
    float rotation[3][3] = {};  // columns: in-plane w, in-plane u, normal
    float radius = 0;
    float intensity = 0;
};

class PDB {
  public:
    std::string fileName;
    // Rings found by initOrbitalShift, in the order found; grows as needed.
    std::vector<RingData> rings;
    int ringCount = 0;  // always rings.size()
    CORdata nullAtom;
    std::map<int, std::map<int, CORdata>> atomsByModel;
    std::map<int, std::map<int, std::map<std::string, CORdata>>> residueAtoms;
    std::map<int, std::string> resName3;
    std::map<int, std::string> resName1;
    int firstRes = 9999;
    int lastRes = -9999;
    std::map<int, int> acceptors;
    std::map<int, int> donors;
    std::map<int, std::map<std::string, float>> hbondDist;

    PDB();
    explicit PDB(const std::string& fileName);
    ~PDB();

    // ---- reading
    void loadPDB(const std::string& fileName);
    // Reads the text of a structure file, as loadPDB reads the file.
    void loadText(std::string_view text);
    // Fills the record from one ATOM line; false when the line cannot hold an
    // atom (too short for the coordinates, numbers out of range, coordinates
    // that are not finite), in which case the reader skips it.
    bool loadPDB_Entry(const std::string& line, CORdata& record);
    std::string getField(const std::string& line, int fieldNumber);
    static std::string simplifyWhiteSpace(const std::string& text);
    static bool isSpace(char c);
    CORdata getEntry(int model, int atomNum);
    CORdata getEntry(int model, int resID, const std::string& atomName);
    bool isSSBonded(int model, int resID);

    // ---- residue names
    static std::string getOneAAName(const std::string& name);
    static std::string getThreeAAName(char code);

    // ---- geometry
    int sgn(double x) const;
    void Vec3Zero(float v[3]) const;
    void Vec3Copy(float dst[3], const float src[3]) const;
    void Vec3Scale(float v[3], float s) const;
    void Vec3Add(float a[3], const float b[3]) const;
    void Vec3Sub(float a[3], const float b[3]) const;
    float Vec3Scalar(const float a[3], const float b[3]) const;
    void Vec3Cross(float a[3], const float b[3]) const;
    float Vec3Abs(const float v[3]) const;
    void Vec3Norm(float v[3]) const;
    float Vec3DiffAbs(const float a[3], const float b[3]) const;
    void Mat3VecMult(float v[3], const float m[3][3]) const;
    float getDist(const float a[3], const float b[3]) const;
    float getDist(const CORdata& atomA, const CORdata& atomB) const;
    float getBondAngle(const float a[3], const float b[3], const float c[3]) const;
    float getBondAngle(const CORdata& atomA, const CORdata& atomB, const CORdata& atomC) const;
    float arccos_(float x) const;
    float getDihedralAngle(const CORdata& atomA, const CORdata& atomB, const CORdata& atomC,
                           const CORdata& atomD) const;
    float getPhi(int model, int resID);
    float getPsi(int model, int resID);
    float getOmega(int model, int resID);

    // ---- side chains
    float getChi1(int model, int resID);
    float getChi2(int model, int resID);

    // ---- hydrogen bonds
    CORdata isDonor(const CORdata& atom);
    CORdata isAcceptor(const CORdata& atom);
    void initHBond();
    float getHBondDist(const CORdata& atom);
    float getHBondDist(int resID, const std::string& atomName);

    // ---- ring currents
    void initOrbitalShift();
    void calcPlane(RingData& ring);
    float getOrbitalShift(int model, int resID, const std::string& atomName);
};
