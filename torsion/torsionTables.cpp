// The torsion-angle table and the database-match table.
#include "torsion/torsionTables.h"

#include <algorithm>
#include <cmath>

#include "base/Text.h"
#include "rci/RCI.h"

namespace {

const char* const kTitle = "ORVEN+ Protein Backbone Torsion Angle Prediction Table";
// Both table headers end with this remark, right after the citation lines and a blank remark.
const char* const kVersion = " NERT Version 1.00 Rev 2011.327.12.00 NERT_INFO";

// A value for a table: never a NaN or an infinity, which no reader of the
// table could use; such a value shows the table's default instead.
float tableValue(float x, float fallback) {
    // PHI and PSI fall back to 9999, the same value TorsionPrediction holds when no prediction was
    // made. The spreads and DIST fall back to 0, so a NaN spread prints as 0.
    return std::isfinite(x) ? x : fallback;
}

std::string realText(float x) {
    // Every real-valued cell the code sets in both tables goes through this one conversion.
    return ORVEN::ftoa(x, 'g', 6);
}
std::string intText(int x) {
    return nert::format("%d", x);
}

// The first residue number and the sequence of the input table.
void inputDataLines(const ORVEN& run, GDB& table) {
    // Both headers call this last, so the DATA lines follow all their remarks.
    table.setData("FIRST_RESID", intText(run.inTable.firstResid));
    table.setData("SEQUENCE", run.inTable.getData("SEQUENCE"));
}

// A residue or row absent from the map reads 0. This serves both missingCount and the per-row
// shift counts of the match table.
int countOf(const std::map<int, int>& counts, int resid) {
    auto it = counts.find(resid);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

void torsionTableHeader(const ORVEN& run, GDB& table) {
    table.addRemark(kTitle);
    table.addRemark(" Prediction Summary for Chemical Shift Input " + run.inTitle);
    // The comparison remark appears only when a reference structure was named.
    if (!run.refName.empty()) table.addRemark(" Predictions Compared to PDB Input " + run.refTitle);
    const char* const legend[] = {
        "",
        " PHI is the predicted torsion angle C(i-1) N(i)  CA(i) C(i)   (degrees).",
        " PSI is the predicted torsion angle N(i)   CA(i) C(i)  N(i+1) (degrees).",
        "",
        " DPHI and DPSI are the estimated standard deviations of the",
        " prediction errors in PHI and PSI (degrees).",
        "",
        " DIST is the ORVEN+ database matching score.",
        "",
        " S2 is the Dravent RCI chemical shift order parameter,"};
    for (const char* line : legend) table.addRemark(line);
    // The bracketed method reference completes the S2 legend sentence above it.
    table.addRemark(std::string(" [") + RCI::methodReference + "]");
    const char* const classes[] = {
        "",
        " COUNT is the number of database triplets used to form",
        " the torsion angle predictions.",
        "",
        " CLASS is the classification of the prediction result:",
        "   None: no torsion prediction was made.",
        "",
        "   Good: majority consensus in database matches;",
        "         prediction is likely to be good.",
        "",
        "   Warn: no consensus in database matches, do not use prediction.",
        "",
        "   Dyn:  RCI S2 value indicates that residue has dynamic conformation.",
        "",
        "Reference:"};
    for (const char* line : classes) table.addRemark(line);
    // The citation lines follow the "Reference:" remark that ends the classes legend.
    for (const char* line : kCitation) table.addRemark(line);
    table.addRemark("");
    table.addRemark(kVersion);
    inputDataLines(run, table);
}

void torsionTableColumns(GDB& table) {
    // Names and conversions pair by position, eleven of each, so adding or moving a column means
    // changing both strings.
    table.VARS_str_parser("RESID RESNAME PHI PSI DPHI DPSI DIST S2 COUNT CS_COUNT CLASS");
    table.FORMAT_str_parser(" %4d %s %8.3f %8.3f %8.3f %8.3f %8.3f %5.3f %2d %2d %s");
}

void torsionTableRow(const ORVEN& run, GDB& table, int resid, const TorsionPrediction& p) {
    // Rows are keyed by residue number, so a residue written twice keeps one row.
    table.setEntry(resid, "RESID", intText(resid));
    table.setEntry(resid, "RESNAME", run.printedCode(resid));
    table.setEntry(resid, "PHI", realText(tableValue(p.phi, 9999)));
    table.setEntry(resid, "PSI", realText(tableValue(p.psi, 9999)));
    table.setEntry(resid, "DPHI", realText(tableValue(p.dphi, 0)));
    table.setEntry(resid, "DPSI", realText(tableValue(p.dpsi, 0)));
    table.setEntry(resid, "DIST", realText(tableValue(p.dist, 0)));
    table.setEntry(resid, "COUNT", intText(p.count));
    // Eighteen is six shifts for each residue of the triplet. If two shifts are missing at
    // resid-1, none at resid and one at resid+1, the cell shows 15.
    const int shifts = 18 - countOf(run.missingCount, resid - 1) -
                       countOf(run.missingCount, resid) - countOf(run.missingCount, resid + 1);
    table.setEntry(resid, "CS_COUNT", intText(shifts));
    // A class other than None without an order parameter shows S2 1.
    const float v = p.s2Value > 999 ? 0.0f : p.s2Value;
    // With s2Value 0.25, a Good row shows 0.75. A None row shows 0, whatever its value.
    table.setEntry(resid, "S2", (v < 999 && p.cls != "None") ? realText(1 - v) : realText(0));
    table.setEntry(resid, "CLASS", p.cls);
}

void ORVEN::matchTableColumns(GDB& matchTable) {
    // Adjacent literals join into one string, so each piece must end in a space or two names would
    // merge. The names number thirty-three, one for each conversion in the format below.
    matchTable.VARS_str_parser(
        "  INDEX RESID RESNAMES PHI PSI DIST W RESID_R1 RESNAME_R1 HN_R1 N_R1 HA_R1 C_R1 CA_R1 "
        "CB_R1 "
        "RESID_R2 RESNAME_R2 HN_R2 N_R2 HA_R2 C_R2 CA_R2 CB_R2 RESID_R3 RESNAME_R3 HN_R3 N_R3 "
        "HA_R3 "
        "C_R3 CA_R3 CB_R3 CS_COUNT SOURCE");
    matchTable.FORMAT_str_parser(
        "%4d %4d %3s %9.3f %9.3f %8.3f %5.3f %4d %s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %4d %s "
        "%8.3f "
        "%8.3f %8.3f %8.3f %8.3f %8.3f %4d %s %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %2d %s");
}

void ORVEN::matchTableHeader(GDB& matchTable) {
    // Unlike the torsion header, this one has no reference-structure remark. It shares the title,
    // citation, version and DATA lines.
    matchTable.addRemark(kTitle);
    matchTable.addRemark(" Database Triplet Matches for " + inTitle);
    const char* const legend[] = {
        "",
        " RESNAMES is the query triplet sequence.",
        "",
        " PHI is the phi torsion angle (degrees) of the center residue (R2) of ",
        " the database triplet.",
        "",
        " PSI is the psi torsion angle (degrees) of the center residue (R2) of ",
        " the database triplet.",
        "",
        " DIST is the ORVEN+ database matching score.",
        "",
        " W is a weighting fator used to calculate the average predicted angles.",
        "",
        " R1-R3 are the residue numbers and names of the database triplet.",
        "",
        " CS_COUNT is the number of chemical shifts used to calculate matching",
        " score (DIST).",
        "",
        " SOURCE is protein name of the database triplet.",
        "",
        "Reference:"};
    for (const char* line : legend) matchTable.addRemark(line);
    for (const char* line : kCitation) matchTable.addRemark(line);
    matchTable.addRemark("");
    matchTable.addRemark(kVersion);
    inputDataLines(*this, matchTable);
}

void ORVEN::matchTableRows(GDB& matchTable, CountMap& csCountMap) {
    // Real-valued columns of the database copy that the table prints.
    static const char* const realColumns[] = {"HN_R1", "N_R1", "HA_R1", "C_R1", "CA_R1", "CB_R1",
                                              "HN_R2", "N_R2", "HA_R2", "C_R2", "CA_R2", "CB_R2",
                                              "HN_R3", "N_R3", "HA_R3", "C_R3", "CA_R3", "CB_R3"};
    // This is the same residue range and the same skipping of the sequence's first and last
    // residues that runTripletSearch uses, so every searched residue can get rows here.
    const long long lastOfSequence = static_cast<long long>(seqFirstResid) + seqLength - 1;
    const long long first = std::max(predFirst, minShiftResid);
    const long long last = std::min(predLast, maxShiftResid);
    for (long long r = first; r <= last; ++r) {
        const int resid = static_cast<int>(r);
        if (resid == seqFirstResid || resid == lastOfSequence) continue;
        auto dist = bestDist.find(resid);
        auto weights = bestW.find(resid);
        auto rows = bestRow.find(resid);
        // A residue with no distances or no weights in bestW is skipped and prints no rows.
        if (dist == bestDist.end() || dist->second.empty() || weights == bestW.end() ||
            weights->second.empty() || rows == bestRow.end())
            continue;

        const std::string resnames =
            printedCode(resid - 1) + printedCode(resid) + printedCode(resid + 1);
        const std::map<int, int>* counts = nullptr;
        auto countsOfResid = csCountMap.find(resid);
        // Without counts for this residue, every CS_COUNT cell of its rows stays 0.
        if (countsOfResid != csCountMap.end()) counts = &countsOfResid->second;

        int written = 0;
        // The rank-to-row map is walked in ascending rank. n is the rank the search gave the
        // match, and d is the database row.
        for (const auto& match : rows->second) {
            const int n = match.first, d = match.second;
            auto source = tripletDB.entries.find(d);
            if (source == tripletDB.entries.end()) continue;
            // New entries continue the table's numbering, so INDEX runs on across residues: 1 to
            // 10 for the first, 11 onward for the next. Each row starts as a whole copy of the
            // database row, and the columns below overwrite parts of it.
            const int k = matchTable.getEntryCount() + 1;
            matchTable.entries[k] = source->second;
            const GDBRow& copy = source->second;
            // A number the table could not print (NaN, infinity) shows as missing.
            for (const char* column : realColumns)
                if (!std::isfinite(nert::textToDouble(copy.get(column))))
                    matchTable.setEntry(k, column, "9999");
            auto angle = [](const std::string& text) {
                return std::isfinite(nert::textToDouble(text)) ? text : std::string("9999");
            };
            matchTable.setEntry(k, "INDEX", intText(k));
            matchTable.setEntry(k, "RESID", intText(resid));
            matchTable.setEntry(k, "RESNAMES", resnames);
            matchTable.setEntry(k, "PHI", angle(copy.get("PHI")));
            matchTable.setEntry(k, "PSI", angle(copy.get("PSI")));
            // bestDist is filled in rank order, so rank 3 reads its third distance. A rank beyond
            // the list shows 0.
            const size_t rank = static_cast<size_t>(n - 1);
            matchTable.setEntry(k, "DIST",
                                realText(rank < dist->second.size() ? dist->second[rank] : 0.0f));
            int count = 0;
            if (counts) count = countOf(*counts, d);
            matchTable.setEntry(k, "CS_COUNT", intText(count));
            matchTable.setEntry(k, "SOURCE", copy.get("SOURCE"));
            // W: the weight of the classification that examined the match; a
            // match past the examined ones did not enter the average.
            const size_t i = static_cast<size_t>(written);
            // W is taken by the order of the rows written for this residue, not by rank. With ten
            // weights and twelve matches, the eleventh and twelfth rows show 0.
            matchTable.setEntry(k, "W",
                                realText(i < weights->second.size() ? weights->second[i] : 0.0f));
            ++written;
        }
    }
}
