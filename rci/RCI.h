// RCI: the random coil index and the order parameter S2 of every residue.
//
// The backbone shifts of the network input are re-referenced to random-coil
// values of this method's own (with corrections for two residues on each
// side), averaged over three neighbours, weighted into one index per residue,
// corrected at the chain ends and smoothed. The result per residue is
// 1 - S2 = 0.4 ln(1 + 17.7 RCI), or 9999 where there is none.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "orven/ORVEN.h"

class RCI {
  public:
    // Before the conversion a copy of the network input (32 values per
    // residue); after it 12 values per residue: value and flag of HN, N, HA,
    // C, CA, CB. Numbers inside the range without input hold empty vectors.
    std::map<int, std::vector<float>> shifts;
    // Three-point averages of the absolute converted values, HN to CB.
    std::map<int, std::vector<float>> avgAbsShifts;
    // Missing count per residue; 5 or more makes the residue unusable.
    std::map<int, int> missing;
    ResidueAtomMap rcShift;
    std::map<int, std::string> sequence;
    // Weights of HN, N, HA, C, CA, CB.
    std::vector<float> weights;
    // The result: 1 - S2 per residue, or 9999.
    std::map<int, float> s2Term;
    // Raw, then end-corrected, then smoothed index per residue.
    std::map<int, float> rci;

    // Residue codes in the row order of the tables below.
    static const std::string AAseqList;
    static constexpr int kRows = 23;
    static constexpr int kXRow = 22;
    // Rows in AAseqList order; columns N, C, CA, CB, HN, HA. 9999 marks an
    // atom without a random-coil value.
    static const float random_coil[kRows][6];
    static const float preceed_res_effect[kRows][6];
    static const float next_res_effect[kRows][6];
    static const float preceed_preceed_res_effect[kRows][6];
    static const float next_next_res_effect[kRows][6];

    // What the order-parameter tables give in place of a literature
    // reference: the relation of S2 to the random coil index.
    static const char* const methodReference;

    RCI();
    ~RCI() = default;

    void runRCI(ResidueMatrix& input, ResidueAtomMap& rc, std::map<int, std::string>& seq);
    void inCS_convert_ORVEN2RCI();
    void applyThreePointsCSAveraging();
    float calcRCI(std::vector<float>& values, std::vector<float>& second);
    void applyEndCorrection();
    void applyFinalSmooth();
    void initWeightCoefficient();

    // Table row of a residue code: its place in AAseqList; the empty code
    // reads row 0, any code the tables have no row for reads the X row.
    static int codeRow(const std::string& code);

  private:
    // A residue of the current range with fewer than 5 missing shifts.
    bool isValid(int resid, int first, int last) const;
};
