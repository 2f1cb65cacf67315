// Placeholder until the shift preparation is built.
#include "app/ORVEN.h"
// Each definition here does no work. The lookups return 0, clipping returns its input, the fit and
// the triplet test report false, getTriplet returns an empty triplet, and searches return nothing.
void ORVEN::init() {}
float ORVEN::getWeight(const std::string&, const std::string&) { return 0; }
float ORVEN::getRC(const std::string&, const std::string&) { return 0; }
float ORVEN::getRCadj(const std::string&, const std::string&) { return 0; }
float ORVEN::getPrevRCadj(const std::string&, const std::string&) { return 0; }
float ORVEN::getNextRCadj(const std::string&, const std::string&) { return 0; }
void ORVEN::getResInfo() {}
float ORVEN::clipSShift(int, float ss, const std::string&) { return ss; }
void ORVEN::checkCS() {}
bool ORVEN::LinearLeastSquareFitting(std::vector<float>&, std::vector<float>&, float&, float&, float&) { return false; }
Triplet ORVEN::getTriplet(int) { return {}; }
bool ORVEN::testTriplet(Triplet) { return false; }
bool ORVEN::calcAverageCS(int, std::map<std::string, float>&) { return false; }
std::vector<TripletMatch> searchTriplets(const TripletSearchData&, const TripletQuery&, float, int) { return {}; }
int sharedShiftCount(const TripletSearchData&, const TripletQuery&, int) { return 0; }
// Runs the body for 0 to n-1 in turn on the calling thread.
void parallelFor(int n, const std::function<void(int)>& body) { for (int i = 0; i < n; ++i) body(i); }
void setWorkerThreads(int) {}
