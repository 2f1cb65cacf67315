// Placeholder until the motif stages are built.
#include "app/ORVEN.h"
void ORVEN::runABP_Prediction() {}
void ORVEN::runSS_Prediction() {}
void ORVEN::runCap_Prediction() {}
void ORVEN::runBTurn_Prediction() {}
