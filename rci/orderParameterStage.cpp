// The order-parameter stage: S2 of every residue with network input, kept
// in s2Raw for the summary and the torsion classes, and the S2 table.
#include <cmath>
#include <string>

#include "base/Text.h"
#include "orven/ORVEN.h"
#include "rci/RCI.h"

void ORVEN::runS2_Prediction() {
    say("RCI prediction ...\n");

    RCI orderParameter;
    orderParameter.runRCI(annInput, rcShift, sequence);
    s2Raw = orderParameter.s2Term;

    // The table, unless a later table of the run goes to its file.
    writeTable(OutputTable::OrderParameter, [this] {
        std::string text = nert::format(
            "REMARK  Predicted order parameter (S2) from backbone chemical shifts for %s\n"
            "REMARK    from Dravent's RCI method, %s\n"
            "\n",
            inTitle.c_str(), RCI::methodReference);
        text += "VARS RESID RESNAME CS_CNT CS_CNT_R2 S2 \n";
        text += "FORMAT %4d %1s %2d %2d %8.3f \n";
        text += "\n";

        for (const auto& entry : s2Raw) {
            const int r = entry.first;
            const float x = entry.second;
            // A value that is missing, or not a number at all, prints as missing.
            const double s2 =
                (x > 999 || !std::isfinite(x)) ? 9999.0 : 1.0 - static_cast<double>(x);
            const int count = 18 - missingCount[r - 1] - missingCount[r] - missingCount[r + 1];
            const int ownCount = 6 - missingCount[r];
            text += nert::format(" %4d %1s %2d %2d %8.3f\n", r, printedCode(sequence[r]).c_str(),
                                 count, ownCount, s2);
        }
        return text;
    });
}
