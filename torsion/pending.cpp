// Placeholder until the torsion-angle stages are built.
#include "app/ORVEN.h"
void ORVEN::buildClassPenalty() {}
void ORVEN::runTripletSearch(CountMap&) {}
void ORVEN::matchTableColumns(GDB&) {}
void ORVEN::matchTableHeader(GDB&) {}
void ORVEN::vina() {}
void ORVEN::matchTableRows(GDB&, CountMap&) {}
