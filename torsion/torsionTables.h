// The two tables of the torsion-angle prediction: the torsion-angle table
// (one row per residue of the prediction range) and the database-match table
// (one row per kept match, see ORVEN::matchTableColumns and its neighbours).
#pragma once

#include <string>

#include "orven/ORVEN.h"
#include "tables/GDB.h"

// The prediction of one residue as the torsion-angle table shows it.
struct TorsionPrediction {
    float phi = 9999, psi = 9999;
    float dphi = 0, dpsi = 0, dist = 0;
    int count = 0;
    std::string cls = "None";
    float s2Value = 0;  // 1 - S2, 9999 when there is none
};

// Remarks and DATA lines; then the columns (after the reference structure is read).
void torsionTableHeader(const ORVEN& run, GDB& table);
void torsionTableColumns(GDB& table);
// The row of residue `resid`, row number resid itself.
void torsionTableRow(const ORVEN& run, GDB& table, int resid, const TorsionPrediction& prediction);
