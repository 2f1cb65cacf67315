// The driver: every stage of a run, once, in a fixed order.
#include "orven/ORVEN.h"

void ORVEN::orvenPredict() {
    if (useAnn && !checkOnly) prefetchNetworkWeights();
    init();
    say(noPath ? std::string("Analyzing Chemical Shifts ...\n") : "Analyzing " + inName + " ...\n");
    getResInfo();

    if (useAnn) {
        runABP_Prediction();
        runSS_Prediction();
        runS2_Prediction();
        runNERT_Prediction();
        buildClassPenalty();
    }

    GDB matchTable;
    CountMap csCountMap;
    matchTableColumns(matchTable);
    reportClipping = true;
    runTripletSearch(csCountMap);
    matchTableHeader(matchTable);
    vina();
    // The match table is only ever written with -nertAll: its rows are built then.
    writeTable(OutputTable::Matches, [&] {
        matchTableRows(matchTable, csCountMap);
        return matchTable.toText();
    });
}
