// Placeholder until the order-parameter stage is built.
#include "app/ORVEN.h"
void ORVEN::runS2_Prediction() {}
