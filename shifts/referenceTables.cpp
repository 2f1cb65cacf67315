// Loading the input and reference tables, the table lookups, the weights of
// the triplet distance and the triplet database as arrays.
#include <algorithm>
#include <iostream>

#include "base/Parallel.h"
#include "base/Text.h"
#include "orven/ORVEN.h"

namespace {

// First row per RESNAME value, in row order: what getEntry("RESNAME", code, 1) finds.
std::map<std::string, const GDBRow*> indexByResName(const GDB& table) {
    // emplace ignores later rows with a RESNAME already present, so the first row of each code
    // wins.
    std::map<std::string, const GDBRow*> index;
    for (const auto& entry : table.entries)
        index.emplace(entry.second.get("RESNAME"), &entry.second);
    return index;
}

// absent is returned only for an unknown code. A known code with an empty or missing column goes
// through textToFloat.
float lookup(const std::map<std::string, const GDBRow*>& index, const std::string& code,
             const std::string& column, float absent) {
    auto it = index.find(code);
    if (it == index.end()) return absent;
    return nert::textToFloat(it->second->get(column));
}

// A maps to 1, B to 2 and P to 3. Any other text, including empty, maps to 0.
int torsionClassCode(const std::string& text) {
    if (text == "A") return 1;
    if (text == "B") return 2;
    if (text == "P") return 3;
    return 0;
}

}  // namespace

// Unknown codes give 9999 for weights and random-coil shifts but 0 for the three adjustment
// tables, so a missing adjustment adds nothing to the sum in getResInfo.
float ORVEN::getWeight(const std::string& rowName, const std::string& column) {
    return lookup(weightIndex, rowName, column, 9999);
}
float ORVEN::getRC(const std::string& code, const std::string& atom) {
    return lookup(rcIndex, code, atom, 9999);
}
float ORVEN::getRCadj(const std::string& code, const std::string& atom) {
    return lookup(adjIndex, code, atom, 0);
}
float ORVEN::getPrevRCadj(const std::string& code, const std::string& atom) {
    return lookup(prevIndex, code, atom, 0);
}
float ORVEN::getNextRCadj(const std::string& code, const std::string& atom) {
    return lookup(nextIndex, code, atom, 0);
}

void ORVEN::init() {
    auto loading = [&](const std::string& text) {
        if (!noPath) std::cout << text << std::endl;
    };

    // Loading, in this order.
    inTable.loadGDB(inName);
    loading("Reading Random Coil Shifts from " + rcName);
    rcTable.loadGDB(rcName);
    loading("Reading RC Adjustments from " + adjName);
    adjTable.loadGDB(adjName);
    loading("Reading Previous Residue RC Adjustments from " + prevName);
    prevTable.loadGDB(prevName);
    loading("Reading Next Residue RC Adjustments from " + nextName);
    nextTable.loadGDB(nextName);
    // Unlike indexByResName, a later isotope row with the same RESNAME overwrites an earlier one.
    if (iso) {
        isoTable.loadGDB(isoName);
        for (const auto& entry : isoTable.entries) {
            const GDBRow& row = entry.second;
            const std::string& res = row.get("RESNAME");
            isoAdj[res]["CA"] = nert::textToFloat(row.get("CA"));
            isoAdj[res]["CB"] = nert::textToFloat(row.get("CB"));
        }
    }
    loading("Reading Secondary Shift Limits from " + limitName);
    limitTable.loadGDB(limitName);
    loading("Reading Homology Values from " + homoName);
    homoTable.loadGDB(homoName);
    loading("ORVEN Weight Factors from " + weightName);
    weightTable.loadGDB(weightName);
    // Flushed so that the start of the line shows while the large database loads.
    if (!noPath) std::cout << "Reading " << tripletDBName << ", " << std::flush;
    tripletDB.loadGDB(tripletDBName);
    if (!noPath) std::cout << tripletDB.getEntryCount() << " Triplets Read" << std::endl;

    rcIndex = indexByResName(rcTable);
    adjIndex = indexByResName(adjTable);
    prevIndex = indexByResName(prevTable);
    nextIndex = indexByResName(nextTable);
    limitIndex = indexByResName(limitTable);
    // The limits of the six backbone atoms, read once for every clipping.
    limitValues.clear();
    for (const auto& entry : limitIndex)
        for (const auto& atom : atomNames)
            limitValues[{entry.first, atom.second}] = {
                nert::textToFloat(entry.second->get(atom.second + "_MIN")),
                nert::textToFloat(entry.second->get(atom.second + "_MAX"))};
    weightIndex = indexByResName(weightTable);
    inIndex.clear();
    // emplace keeps the first row for each (RESID, ATOMNAME) pair. The pointers point into
    // inTable.entries, so those rows must stay in place while inIndex is used.
    for (const auto& entry : inTable.entries) {
        const GDBRow& row = entry.second;
        inIndex.emplace(std::make_pair(row.get("RESID"), row.get("ATOMNAME")), &row);
    }

    // Weights of the triplet distance.
    for (int p = 1; p <= 3; ++p) {
        std::string rowName = "R" + std::to_string(p);
        for (int k = 1; k <= 6; ++k)
            tripletWeight[(p - 1) * 6 + (k - 1)] = getWeight(rowName, atomNames[k]);
    }
    // Each atom weight is its AVG column times the AVG row's W column. A missing AVG row gives
    // 9999 for both factors.
    for (int k = 1; k <= 6; ++k)
        atomWeight[k] = getWeight("AVG", atomNames[k]) * getWeight("AVG", "W");
    for (int p = 1; p <= 3; ++p) residueWeight[p] = getWeight("R" + std::to_string(p), "W");

    // Triplet arrays, indexed by database row number: sized from the largest
    // row number, which can exceed the row count.
    int slots = tripletDB.entries.empty() ? 1 : tripletDB.entries.rbegin()->first + 1;
    tripletShift.assign(static_cast<size_t>(slots) * 20, 0.0f);
    tripletResName.assign(static_cast<size_t>(slots) * 4, std::string());
    abpR1.assign(slots, 0);
    abpR2.assign(slots, 0);
    abpR3.assign(slots, 0);
    // Column names are resolved once per column set, not per cell: the
    // database has about 24,000 rows of 18 shifts.
    std::vector<std::string> shiftColumns, nameColumns, abpColumns;
    for (int p = 1; p <= 3; ++p) {
        for (int k = 1; k <= 6; ++k)
            shiftColumns.push_back(atomNames[k] + "_R" + std::to_string(p));
        nameColumns.push_back("RESNAME_R" + std::to_string(p));
        abpColumns.push_back("ABP_R" + std::to_string(p));
    }
    std::vector<const GDBRow*> rows;
    std::vector<int> rowNumbers;
    for (const auto& entry : tripletDB.entries) {
        // Negative row numbers would index before the arrays, so they are skipped here and in
        // buildSearchData.
        if (entry.first < 0) continue;
        rows.push_back(&entry.second);
        rowNumbers.push_back(entry.first);
    }
    // The work estimate is 18 * 100 per row, for spreading the rows over the cores.
    nert::parallelFor(static_cast<int>(rows.size()), 18 * 100, [&](int first, int last) {
        // Each chunk caches the column positions and resolves them again only when a row's column
        // set object differs from the previous row's.
        const GDBColumns* resolvedFor = nullptr;
        std::vector<int> shiftSlot(18), nameSlot(3), abpSlot(3);
        int sourceSlot = -1;
        for (int k = first; k < last; ++k) {
            const GDBRow& row = *rows[k];
            const size_t r = static_cast<size_t>(rowNumbers[k]);
            if (&row.columns() != resolvedFor) {
                resolvedFor = &row.columns();
                for (int i = 0; i < 18; ++i) shiftSlot[i] = resolvedFor->find(shiftColumns[i]);
                for (int p = 0; p < 3; ++p) {
                    nameSlot[p] = resolvedFor->find(nameColumns[p]);
                    abpSlot[p] = resolvedFor->find(abpColumns[p]);
                }
                sourceSlot = resolvedFor->find("SOURCE");
            }
            // A source that the exclusion text contains is left out of the
            // distance: every shift of its rows reads 99.0. The empty source
            // is contained in every text.
            const bool excluded = exclude.find(row.atSlot(sourceSlot)) != std::string::npos;
            float* shifts = &tripletShift[r * 20];
            for (int i = 0; i < 18; ++i)
                shifts[i] = excluded ? 99.0f : nert::textToFloat(row.atSlot(shiftSlot[i]));
            for (int p = 1; p <= 3; ++p) tripletResName[r * 4 + p] = row.atSlot(nameSlot[p - 1]);
            abpR2[r] = torsionClassCode(row.atSlot(abpSlot[1]));
            abpR1[r] = torsionClassCode(row.atSlot(abpSlot[0]));
            abpR3[r] = torsionClassCode(row.atSlot(abpSlot[2]));
        }
    });

    // Residue-type similarity.
    for (const auto& entry : homoTable.entries) {
        const GDBRow& row = entry.second;
        const std::string& res = row.get("RESNAME");
        for (const auto& cell : row.sorted()) {
            if (cell.first == "RESNAME") continue;
            homology[res][cell.first] = nert::textToFloat(cell.second);
        }
    }

    // Must come last, because it reads the triplet arrays and the weights filled above.
    buildSearchData();
}

// The database in search layout: one contiguous array per shift, residue
// names as small integers, the weights and missing-shift charges as doubles.
void ORVEN::buildSearchData() {
    // Shift i of dense row k sits at i * n + k: with n = 1000, shift 5 of row 7 is at 5007. Dense
    // rows follow the database keys in ascending order, and rowNumber maps each back to its key.
    // Residue names get small integer ids in the order they are first seen, and makeQuery sizes
    // its homology rows from db.names.
    TripletSearchData& db = searchData;
    db = TripletSearchData();
    for (const auto& entry : tripletDB.entries)
        if (entry.first >= 0) db.rowNumber.push_back(entry.first);
    db.count = static_cast<int>(db.rowNumber.size());
    const size_t n = static_cast<size_t>(db.count);
    db.shift.assign(18 * n, 0.0f);
    std::map<std::string, std::uint32_t> ids;
    for (int p = 0; p < 3; ++p) {
        db.name[p].assign(n, 0);
        db.abp[p].assign(n, 0);
    }
    for (size_t k = 0; k < n; ++k) {
        const size_t r = static_cast<size_t>(db.rowNumber[k]);
        for (size_t i = 0; i < 18; ++i) db.shift[i * n + k] = tripletShift[r * 20 + i];
        for (int p = 0; p < 3; ++p) {
            const std::string& name = tripletResName[r * 4 + p + 1];
            auto it = ids.find(name);
            if (it == ids.end()) {
                it = ids.emplace(name, static_cast<std::uint32_t>(db.names.size())).first;
                db.names.push_back(name);
            }
            db.name[p][k] = it->second;
        }
        db.abp[0][k] = static_cast<std::uint8_t>(abpR1[r]);
        db.abp[1][k] = static_cast<std::uint8_t>(abpR2[r]);
        db.abp[2][k] = static_cast<std::uint8_t>(abpR3[r]);
    }
    for (int i = 0; i < 18; ++i) {
        db.weight[i] = tripletWeight[i];
        // The charge of slot i uses atom i % 6 + 1: slot 7 is position 2, atom 2.
        db.charge[i] = static_cast<double>(tripletWeight[i]) * atomWeight[i % 6 + 1];
    }
    for (int p = 1; p <= 3; ++p) db.residueWeight[p] = residueWeight[p];
}
