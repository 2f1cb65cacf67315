// ANN: one trained predictor, a two-level ensemble of small feed-forward
// networks evaluated residue by residue.
//
// Level 1 sees a window of input rows around a residue, level 2 a window of
// merged level-1 results around it. Each level is three networks of one
// shape (input, hidden and output layer) whose results are merged into one
// vector per residue. The weights come from six table files per predictor:
//   <weightDir><slashChar><netName>.level{1,2}.{WI,WL1,WL2}.tab
// each holding 3 x R rows (R units per network) with the weight columns
// "1".."M" and the bias column "b".
//
// Typical use: construct with the six layer sizes, set_input_code, runANN on
// the network input, read level2Output.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "orven/ResidueMatrix.h"

// Lines to be written later, kept as runs of one repeated line: a weight
// table with very many surplus rows draws one line per weight column of each,
// and what is kept must not grow with their number.
class RepeatedLines {
  public:
    // Appends `count` copies of `line` (which ends in a line end).
    void add(const std::string& line, long long count);
    // Writes every line in order, a bounded chunk at a time.
    void writeTo(std::ostream& out) const;
    bool empty() const { return runs.empty(); }

  private:
    struct Run {
        std::string line;
        long long count;
    };
    std::vector<Run> runs;
};

class ANN {
  public:
    // Unit index -> that unit's weights in input order.
    using WeightMap = std::map<int, std::vector<float>>;

    char numText[32];       // decimal name of the weight column being read
    std::string slashChar;  // separator between weightDir and netName
    int inputCode;          // window and feature code, see runANN
    std::string weightDir;
    std::string netName;
    int level1InputSize;
    int level1HiddenSize;
    int level1OutputSize;
    int level2InputSize;
    int level2HiddenSize;
    int level2OutputSize;

    // Weights and biases of networks 1, 2, 3 of each level.
    WeightMap level1WI[3];
    std::vector<float> level1BI[3];
    WeightMap level1WL1[3];
    std::vector<float> level1BL1[3];
    WeightMap level1WL2[3];
    std::vector<float> level1BL2[3];
    WeightMap level2WI[3];
    std::vector<float> level2BI[3];
    WeightMap level2WL1[3];
    std::vector<float> level2BL1[3];
    WeightMap level2WL2[3];
    std::vector<float> level2BL2[3];

    ResidueMatrix inputMatrix;   // copy of the input of runANN
    ResidueMatrix level1Input;   // level-1 window of every residue that has one
    ResidueMatrix level2Input;   // level-2 window of every residue that has one
    ResidueMatrix ssMatrix;      // read only by input code 10
    ResidueMatrix abpMatrix;     // kept for the callers; nothing reads it
    ResidueMatrix level1Output;  // merged level-1 result of every input residue
    ResidueMatrix level2Output;  // final normalised result of every input residue

    ANN();
    ANN(int level1InputSize, int level1HiddenSize, int level1OutputSize, int level2InputSize,
        int level2HiddenSize, int level2OutputSize, const std::string& weightDir,
        const std::string& netName);
    ANN(int level1InputSize, int level1HiddenSize, int level1OutputSize,
        const std::string& weightDir, const std::string& netName);
    ANN(const std::string& weightDir, const std::string& netName);
    ~ANN();

    // ---- weights and layers (ANN.cpp)
    void getSlashChar();
    void loadWeights();
    // The six tables read without ending the run or writing anything: false
    // when one cannot be read or does not fit (reading them with loadWeights
    // then reports it); the lines for surplus rows are collected in warnings.
    bool loadWeightsQuietly(RepeatedLines& warnings);
    // Takes over the weights and biases another object has read.
    void takeWeightsFrom(ANN& other);
    void loadWeightBias3(const std::string& fileName, WeightMap& w1, std::vector<float>& b1,
                         WeightMap& w2, std::vector<float>& b2, WeightMap& w3,
                         std::vector<float>& b3, int rowsPerNetwork, int weightColumns, int unused);
    // One layer for one input, appending one value per unit to y; type 1 is
    // the hyperbolic tangent, 0 the identity. The reference form of the
    // arithmetic that the batched evaluation of calcLevel1/2 reproduces.
    void applyANNTransformation(const std::vector<float>& x, WeightMap& w, std::vector<float>& b,
                                std::vector<float>& y, int type);
    void calcLevel1();
    void calcLevel2();

    // ---- windows, merge, normalisations (windows.cpp)
    void set_input_code(int code);
    void set_SS_matrix(const ResidueMatrix& matrix);
    void set_ABP_matrix(const ResidueMatrix& matrix);
    void runANN(const ResidueMatrix& input);
    void applyVecAverage(const std::vector<float>& r1, const std::vector<float>& r2,
                         const std::vector<float>& r3, std::vector<float>& out) const;
    static float getConfidence(const std::vector<float>& v);
    static void applyVecNormalization(std::vector<float>& v);
    static void applyVecNormalization2(std::vector<float>& v);
    static int getNumberMissCS(const std::vector<float>& row);
    // The buffer must hold kFtoaBufferSize characters (any float at any
    // precision up to 99 fits); itoa's buffer kItoaBufferSize.
    static constexpr int kFtoaBufferSize = 160;
    static constexpr int kItoaBufferSize = 12;
    static char* ftoa(float value, char* buffer, char conversion, int precision);
    static char* itoa(int value, char* buffer, int unused);

    // ---- arithmetic shared by every evaluation
    // e^x from additions, multiplications and divisions only, so that the
    // Linux and Windows builds (different C libraries) agree to the bit.
    static double exponential(double x);
    // tanh(s) in the form 2 / (exp(-2s) + 1) - 1, rounded to float.
    static float tanhForm(float s);

    // Ends the run: a weight table, a window or a layer does not fit the
    // network's sizes.
    [[noreturn]] static void failInconsistent();

  private:
    bool readWeightTables(RepeatedLines* quiet);
    bool readWeightTable(const std::string& fileName, WeightMap& w1, std::vector<float>& b1,
                         WeightMap& w2, std::vector<float>& b2, WeightMap& w3,
                         std::vector<float>& b3, int rowsPerNetwork, int weightColumns,
                         RepeatedLines* quiet);
    void initialise(int l1In, int l1Hidden, int l1Out, int l2In, int l2Hidden, int l2Out,
                    const std::string& dir, const std::string& stem);
    void evaluateLevel(const ResidueMatrix& windows, WeightMap* wi, std::vector<float>* bi,
                       WeightMap* wl1, std::vector<float>* bl1, WeightMap* wl2,
                       std::vector<float>* bl2, ResidueMatrix& output);
};
