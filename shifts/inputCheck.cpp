// The input check: the shift table against its sequence, the residue ranges,
// secondary shifts, missing counts, the shift check, referencing offsets and
// the secondary-shift table.
#include <climits>
#include <cmath>
#include <iostream>

#include "base/Run.h"
#include "base/Text.h"
#include "orven/ORVEN.h"
#include "structure/PDB.h"

namespace {

// Residue numbers beyond these bounds, or a shift range of more residues than
// any protein has, are refused: the per-residue tables would not fit in memory.
constexpr long long kMaxResidueNumber = 1000000;
// kMaxResidueNumber bounds each residue number, and kMaxResidueSpan bounds the distance between
// the lowest and highest shift residue.
constexpr long long kMaxResidueSpan = 100000;

// Accepts the capitals A to Y and the four symbols c, p, h and ?. Any other first character,
// including Z, makes the residue name X.
bool isOwnCode(char c) {
    return (c >= 'A' && c <= 'Y') || c == 'c' || c == 'p' || c == 'h' || c == '?';
}

// Prints the message and ends the run with the input-error status; it never returns.
[[noreturn]] void inputError(const std::string& message) {
    std::cerr << message << std::endl;
    nert::endRun(nert::kStatusInputError);
}

}  // namespace

void ORVEN::getResInfo() {
    // Six significant digits in %g style.
    auto text = [](float x) { return ftoa(x, 'g', 6); };

    // 1. Secondary-shift table header.
    shiftTable = inTable;
    shiftTable.entries.clear();
    shiftTable.addVAR("CS_OBS", " %9.3f");
    shiftTable.addVAR("CS_ADJ", " %9.3f");

    // 2. Sequence and fatal checks.
    sequence = inTable.residNames;
    seqLength = static_cast<int>(sequence.size());
    seqFirstResid = inTable.firstResid;
    if (seqLength < 1)
        inputError(" A full amino acid sequence is required in the DATA SEQUENCE header, exit ...");
    if (inTable.varCount < 1) inputError(" No entry found in the VARS header, exit ...");
    if (inTable.entries.empty()) inputError(" No chemical shift data found in file " + inName);

    // 3. Residue check.
    minShiftResid = INT_MAX;
    maxShiftResid = INT_MIN;
    for (const auto& entry : inTable.entries) {
        const GDBRow& row = entry.second;
        const int id = nert::textToInt(row.get("RESID"));
        minShiftResid = std::min(minShiftResid, id);
        maxShiftResid = std::max(maxShiftResid, id);
        std::string name = row.get("RESNAME");
        if (name.size() == 3) name = PDB::getOneAAName(name);
        if (name.empty() || !isOwnCode(name[0])) name = "X";
        const std::string& code = sequence[id];
        if (name != code) {
            std::cerr << "WARNING: Residue Type Mismatch: Residue " << id << " SEQUENCE: " << code
                      << " Chemical Shift Table: " << row.get("RESNAME") << ".\n";
        }
    }
    // Computed in long long so that a large first residue number plus the length cannot overflow
    // int.
    const long long seqLast = static_cast<long long>(seqFirstResid) + seqLength - 1;
    for (long long number :
         {static_cast<long long>(minShiftResid), static_cast<long long>(maxShiftResid),
          static_cast<long long>(seqFirstResid), seqLast}) {
        // The check covers both ends of the shift residues and both ends of the sequence.
        if (number < -kMaxResidueNumber || number > kMaxResidueNumber) {
            std::cerr << " Residue number " << number << " in " << inName << " lies outside -"
                      << kMaxResidueNumber << " to " << kMaxResidueNumber << ", exit ..."
                      << std::endl;
            nert::endRun(nert::kStatusFailure);
        }
    }
    // Done in long long: for example, minimum -1000000 and maximum 1000000 give a span of 2000001,
    // which int arithmetic near its limits could not hold.
    if (static_cast<long long>(maxShiftResid) - minShiftResid + 1 > kMaxResidueSpan) {
        std::cerr << " Residues " << minShiftResid << " to " << maxShiftResid << " in " << inName
                  << " span more than " << kMaxResidueSpan << " residues, exit ..." << std::endl;
        nert::endRun(nert::kStatusFailure);
    }

    // 4. Ranges.
    if (maxShiftResid < seqLast) maxShiftResid += 1;
    // These steps clamp the prediction range into minShiftResid..maxShiftResid and then order it.
    // For example, -5..3 with shift residues 1..50 becomes 1..3.
    if (predFirst < minShiftResid) predFirst = minShiftResid;
    if (predLast < minShiftResid) predLast = minShiftResid;
    if (predFirst > maxShiftResid) predFirst = maxShiftResid;
    if (predLast > maxShiftResid) predLast = maxShiftResid;
    if (predFirst > predLast) std::swap(predFirst, predLast);

    // 5. Secondary shifts.
    auto inputRow = [&](int i, const std::string& atom) -> const GDBRow* {
        // Keys are the residue number as text and the atom name, so a RESID written as "05" does
        // not match residue 5.
        auto it = inIndex.find({std::to_string(i), atom});
        return it == inIndex.end() ? nullptr : it->second;
    };
    // A shift that is no finite number, or lies below -999 ppm (no chemical
    // shift does: such a value is a missing-value mark or a typing error), is
    // taken as missing, as one above 999 is.
    auto observed = [](const GDBRow* row) {
        float v = nert::textToFloat(row->get("SHIFT"));
        return std::isfinite(v) && v > -999.0f ? v : 9999.0f;
    };
    for (int i = predFirst; i <= predLast; ++i) {
        int missing = 0;
        const std::string code = sequence[i];
        // The neighbours are read even at the ends of the range, one residue outside it.
        const std::string prevCode = sequence[i - 1];
        const std::string nextCode = sequence[i + 1];
        for (const auto& atomEntry : atomNames) {
            const std::string& a = atomEntry.second;
            // Rows are numbered 1, 2, 3 and so on in the order atoms are visited.
            const int rowNo = shiftTable.getEntryCount() + 1;
            // getRC returns 9999 for an unknown residue code, so adj of 999 or more means there is
            // no random-coil value.
            float adj = getRC(code, a) + getRCadj(code, a);
            adj = adj + getPrevRCadj(prevCode, a);
            adj = adj + getNextRCadj(nextCode, a);
            if (iso && (a == "CA" || a == "CB")) adj = adj + isoAdj[code][a];

            const GDBRow* found = inputRow(i, a);
            // An absent HN falls back to the input's H row.
            if (!found && a == "HN") found = inputRow(i, "H");
            GDBRow& row = shiftTable.entries[rowNo];
            if (found) {
                // The copied input row keeps its other columns. Only SHIFT is replaced by observed
                // minus adjustment, while CS_OBS and CS_ADJ record both parts.
                row = *found;
                const float obs = observed(found);
                row["SHIFT"] = adj < 999 ? text(obs - adj) : text(9999);
                row["CS_OBS"] = text(obs);
                row["CS_ADJ"] = text(adj);
                // With noProton, a present HA or HN still counts as missing. Glycine HA is counted
                // in the HA2/HA3 block below instead.
                if (noProton && (a == "HA" || a == "HN") && !(a == "HA" && code == "G")) ++missing;
            } else {
                row = GDBRow(shiftTable.columnSet());
                row["RESID"] = std::to_string(i);
                row["RESNAME"] = code;
                row["ATOMNAME"] = a;
                row["SHIFT"] = text(9999);
                // An absent glycine HA is not counted here, because the HA2/HA3 block below counts
                // it when both of those are absent too.
                if (!(code == "G" && a == "HA")) ++missing;
            }

            // Glycine HA is taken from HA2 and HA3: both present gives their mean (3.9 and 4.1
            // give 4.0), one present gives that one, and neither gives 9999 and counts as missing.
            // The 999.0f for an absent row and the 9999 of observed both fail the < 999 test.
            if (code == "G" && a == "HA") {
                const GDBRow* ha2 = inputRow(i, "HA2");
                const GDBRow* ha3 = inputRow(i, "HA3");
                const float shiftHA2 = ha2 ? observed(ha2) : 999.0f;
                const float shiftHA3 = ha3 ? observed(ha3) : 999.0f;
                float q;
                if (shiftHA2 < 999 && shiftHA3 < 999)
                    q = (shiftHA2 + shiftHA3) / 2;
                else if (shiftHA2 < 999)
                    q = shiftHA2;
                else if (shiftHA3 < 999)
                    q = shiftHA3;
                else {
                    q = 9999;
                    ++missing;
                }
                if (noProton && q < 999) ++missing;
                // When HA2 or HA3 exists, its input row replaces the row built above, and the atom
                // is then renamed HA.
                if (ha2)
                    row = *ha2;
                else if (ha3)
                    row = *ha3;
                row["ATOMNAME"] = "HA";
                // Without a random-coil value there is no secondary shift.
                row["SHIFT"] = adj < 999 ? text(q - adj) : text(9999);
                row["CS_OBS"] = text(q);
                row["CS_ADJ"] = text(adj);
            }
            // Stored for every atom, even one with no observed shift.
            rcShift[i][a] = adj;
        }
        missingCount[i] = missing;
    }

    // 6. Residue 0 and the residue after the range count as wholly missing.
    missingCount[0] = 6;
    missingCount[predLast + 1] = 6;

    // 7. Isotope remark.
    if (iso)
        shiftTable.addRemark(
            " Deuterium Isotope Shifts Correction Applied for 13Ca and 13Cb Nuclei");

    // 8. Outliers and referencing offsets.
    checkCS();

    // 9. Offsets.
    if (applyOffset) {
        // Only rows below 999 whose atom has a nonzero offset change. An atom with no estimate
        // reads 0 here and is left as it is.
        for (auto& entry : shiftTable.entries) {
            GDBRow& row = entry.second;
            const float v = nert::textToFloat(row.get("SHIFT"));
            const float o = refOffset[row.get("ATOMNAME")];
            if (o != 0 && v < 999) row["SHIFT"] = text(v - o);
        }
        // The CA note also covers CB, because checkCS gives CA and CB the same offset.
        const std::pair<const char*, const char*> notes[] = {
            {"CA", " %6.3f ppm referencing offset applied for 13Ca and 13Cb chemical shifts"},
            {"HA", " %6.3f ppm referencing offset applied for 1Ha chemical shifts"},
            {"C", " %6.3f ppm referencing offset applied for 13C' chemical shifts"}};
        for (const auto& note : notes) {
            const float o = refOffset[note.first];
            if (o == 0) continue;
            std::string line = nert::format(note.second, static_cast<double>(o));
            shiftTable.addRemark(line);
            std::cerr << line << std::endl;
        }
    }
    // Called only after the rows are final, that is after the secondary shifts and the offsets.
    indexShiftTable();

    // The secondary-shift table, built only when this run writes it.
    writeTable(OutputTable::SecondaryShifts, [this] {
        // The copy holds only rows whose secondary shift is below 999, renumbered from 1 in the
        // order of the full table.
        GDB table = shiftTable;
        table.entries.clear();
        int next = 1;
        for (const auto& entry : shiftTable.entries) {
            if (nert::textToFloat(entry.second.get("SHIFT")) < 999)
                table.entries[next++] = entry.second;
        }
        table.addRemark("ORVEN+ Protein Secondary Chemical Shift Table for " + inTitle);
        table.addRemark("");
        table.addRemark(" SHIFT is secondary chemical shift");
        table.addRemark("");
        table.addRemark(" CS_OBS is the original chemical shift");
        table.addRemark("");
        table.addRemark(" CS_ADJ is the adjustment used to calculate SHIFT.");
        table.addRemark("");
        table.addRemark("Reference:");
        for (const char* line : kCitation) table.addRemark(line);
        table.addRemark("");
        table.addRemark(" NERT Version 1.00 Rev 2011.327.12.00 NERT_INFO");
        return table.toText();
    });

    // 11. Check-only mode ends here.
    if (checkOnly) nert::endRun(nert::kStatusInputError);
}
