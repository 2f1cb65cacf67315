// Reading a structure file and marking disulfide-bonded cysteines.
#include "structure/PDB.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "base/Run.h"
#include "base/Text.h"
#include "files/Files.h"
#include "tables/GDB.h"

namespace {

// Fixed columns of an ATOM record: start (from 0) and length of fields 1 to 11.
struct Column {
    size_t start;
    size_t length;
};
const Column kColumns[11] = {{0, 6},  {6, 5},  {11, 5}, {17, 4}, {21, 1}, {22, 4},
                             {30, 8}, {38, 8}, {46, 8}, {54, 6}, {60, 6}};

// An ATOM line must reach the end of the z coordinate (column 54).
constexpr size_t kMinAtomLineLength = 54;

// What the serial and residue-number columns can hold; anything else did not
// come from those columns and must not reach the residue arithmetic.
constexpr int kMinAtomNum = -9999, kMaxAtomNum = 99999;
constexpr int kMinResID = -999, kMaxResID = 9999;

// The longest distance at which two SG atoms count as disulfide-bonded.
constexpr float kSSBondDistance = 2.5f;

bool beginsWith(const std::string& line, const char* prefix) {
    return line.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

PDB::PDB() = default;

PDB::PDB(const std::string& name) {
    fileName = name;
    loadPDB(name);
}

PDB::~PDB() = default;

void PDB::loadPDB(const std::string& name) {
    fileName = name;
    // Read as bytes: a carriage return stays part of its line on every platform.
    std::string content;
    const nert::ReadResult read = nert::readTextFile(name, content);
    if (read.status != nert::ReadStatus::Read) {
        std::cerr << nert::readFailure(name, read) << std::endl;
        nert::endRun(nert::kStatusFailure);
    }
    loadText(content);
}

void PDB::loadText(std::string_view text) {
    resName3.clear();
    resName1.clear();
    residueAtoms.clear();
    atomsByModel.clear();
    acceptors.clear();
    donors.clear();
    hbondDist.clear();

    std::map<int, CORdata> atoms;
    const int model = 1;
    bool terminated = false;
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        const std::string line(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty()) continue;
        if (beginsWith(line, "TER") || beginsWith(line, "END")) {
            atomsByModel[model] = atoms;
            terminated = true;
            break;
        }
        if (!beginsWith(line, "ATOM")) continue;

        CORdata record;
        if (!loadPDB_Entry(line, record)) continue;
        atoms[record.atomNum] = record;
        residueAtoms[model][record.resID][record.atomName] = record;
        resName3[record.resID] = record.resName;
        resName1[record.resID] = getOneAAName(record.resName);
        if (record.resID < firstRes) firstRes = record.resID;
        if (record.resID > lastRes) lastRes = record.resID;
    }
    if (!terminated && !atoms.empty()) atomsByModel[model] = atoms;

    // In ascending order, so a cysteine already marked still partners a later one.
    for (auto& [resID, code] : resName1) {
        if (code == "C" && isSSBonded(1, resID)) {
            code = "c";
            resName3[resID] = "cys";
        }
    }
}

bool PDB::loadPDB_Entry(const std::string& line, CORdata& record) {
    size_t length = line.size();
    if (length > 0 && line[length - 1] == '\r') --length;
    if (length < kMinAtomLineLength) return false;

    record.atomNum = nert::textToInt(getField(line, 2));

    std::string name = simplifyWhiteSpace(getField(line, 3));
    if (name == "H") {
        name = "HN";
    } else if (!name.empty() && name[0] >= '1' && name[0] <= '3') {
        name = name.substr(1, 4) + name[0];  // 1HB -> HB1, 2HD1 -> HD12
    }
    record.atomName = name;

    record.resName = simplifyWhiteSpace(getField(line, 4).substr(0, 3));
    record.chain = getField(line, 5);
    record.resID = nert::textToInt(getField(line, 6));
    record.x = nert::textToFloat(getField(line, 7));
    record.y = nert::textToFloat(getField(line, 8));
    record.z = nert::textToFloat(getField(line, 9));
    record.bFactor = nert::textToFloat(getField(line, 11));
    record.coor[0] = record.x;
    record.coor[1] = record.y;
    record.coor[2] = record.z;

    if (record.atomNum < kMinAtomNum || record.atomNum > kMaxAtomNum) return false;
    if (record.resID < kMinResID || record.resID > kMaxResID) return false;
    // "nan" or an overflowing number would poison every angle and distance.
    return std::isfinite(record.x) && std::isfinite(record.y) && std::isfinite(record.z);
}

std::string PDB::getField(const std::string& line, int fieldNumber) {
    if (fieldNumber < 1 || fieldNumber > 11) return std::string();
    const Column& column = kColumns[fieldNumber - 1];
    if (column.start >= line.size()) return std::string();
    return line.substr(column.start, column.length);
}

bool PDB::isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The same white space and the same rule as the table format.
std::string PDB::simplifyWhiteSpace(const std::string& text) {
    return GDB::simplifyWhiteSpace(text);
}

CORdata PDB::getEntry(int model, int atomNum) {
    return atomsByModel[model][atomNum];
}

CORdata PDB::getEntry(int model, int resID, const std::string& atomName) {
    return residueAtoms[model][resID][atomName];
}

bool PDB::isSSBonded(int /*model: only model 1 is ever read*/, int resID) {
    const std::string& code = resName1[resID];
    if (code != "C" && code != "c") return false;
    CORdata sg = getEntry(1, resID, "SG");
    if (sg.atomName.empty()) return false;

    for (const auto& [otherID, otherCode] : resName1) {
        if (otherCode != "C" && otherCode != "c") continue;
        if (std::llabs(static_cast<long long>(otherID) - resID) <= 3) continue;
        CORdata otherSG = getEntry(1, otherID, "SG");
        if (otherSG.atomName.empty()) continue;
        if (getDist(sg.coor, otherSG.coor) <= kSSBondDistance) return true;
    }
    return false;
}
