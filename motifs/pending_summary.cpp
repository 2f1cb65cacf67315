// Placeholder until the summary stage is built.
#include "app/ORVEN.h"
void ORVEN::runNERT_Prediction() {}
