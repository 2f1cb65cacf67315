// ORVEN: the application object. One instance per run holds every option,
// every loaded table and every per-residue result; the prediction stages are
// its member functions and hand their results on only through its members.
//
// The stage functions are defined in the folder of their subsystem:
//   orven/    constructors, directory helpers, numeric helpers, outputs
//   app/      options, driver
//   shifts/   reference tables, input check, shift check, triplets, averaging
//   motifs/   network input, torsion regions, secondary structure, caps, turns, summary
//   rci/      order-parameter stage
//   torsion/  hybrid search, consensus, torsion tables
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orven/ResidueMatrix.h"
#include "orven/TripletSearchData.h"
#include "tables/GDB.h"

// A query triplet: key (RESID_R1, CA_R2, ...) to text.
using Triplet = std::map<std::string, std::string>;
using OptionMap = std::map<std::string, std::string>;

// The four citation remarks of the tables this program writes.
extern const char* const kCitation[4];

class ORVEN {
  public:
    // ---- directories, input and reference tables
    std::string nertDir;
    std::string tabDir;
    std::string exclude;
    std::string slashChar;
    std::string inName;
    GDB inTable;
    GDB shiftTable;
    std::string refName;
    std::string tripletDBName;
    GDB tripletDB;
    std::string weightName;
    GDB weightTable;
    std::string homoName;
    GDB homoTable;
    std::string rcName;
    GDB rcTable;
    std::string adjName;
    GDB adjTable;
    std::string prevName;
    GDB prevTable;
    std::string nextName;
    GDB nextTable;
    std::string limitName;
    GDB limitTable;
    std::string isoName;
    GDB isoTable;
    std::map<std::string, std::map<std::string, float>> isoAdj;

    // ---- output names and titles
    std::string outStem;
    std::string sumName;
    std::string allName;
    std::string inTitle;
    std::string refTitle;

    // ---- ranges, thresholds and flags
    int predFirst = 1;
    int predLast = 9999;
    int minShiftResid = 0;
    int maxShiftResid = 0;
    float scoreThreshold = 200.0f;
    bool clip = true;
    bool reportClipping = false;
    bool iso = false;
    bool quiet = true;
    bool noPath = true;
    bool checkOnly = false;
    bool applyOffset = false;
    bool useAnn = true;
    bool noProton = false;
    bool writeAll = false;
    int seqFirstResid = 1;
    std::map<int, std::string> sequence;
    std::map<int, std::string> atomNames;
    int maxMatches = 10;
    float confThresh = 0.8f;
    float s2Limit = 0.4f;

    // ---- weights of the triplet distance and the triplet database as arrays
    float tripletWeight[20] = {};
    float atomWeight[7] = {};
    float residueWeight[4] = {};
    std::map<std::string, std::map<std::string, float>> homology;
    // Indexed by database row number (from 1), sized from the largest row number.
    std::vector<float> tripletShift;          // row r at element 20 * r
    std::vector<std::string> tripletResName;  // row r at element 4 * r, texts 1 to 3
    std::vector<int> abpR1, abpR2, abpR3;     // torsion class codes: A 1, B 2, P 3, else 0
    std::map<int, std::map<int, float>> abpPenalty;
    // The same database laid out for the searches (rows contiguous per value).
    TripletSearchData searchData;
    // First rows by residue code (RESNAME) of the looked-up reference tables,
    // and the input and secondary-shift rows by residue number text and atom.
    std::map<std::string, const GDBRow*> rcIndex, adjIndex, prevIndex, nextIndex, limitIndex,
        weightIndex;
    std::map<std::pair<std::string, std::string>, const GDBRow*> inIndex, shiftIndex;
    // Secondary-shift limits (low, high) by residue code and backbone atom.
    std::map<std::pair<std::string, std::string>, std::pair<float, float>> limitValues;

    // ---- network input and results
    ResidueAtomMap secShift;
    std::string aaCodes;
    std::map<std::string, std::vector<float>> blosumTable;
    ResidueMatrix annInput;
    ResidueMatrix abpOut, abpCenterOut, abpPrevOut, abpNextOut, abpProb;
    ResidueMatrix ssOut, ssCenterOut, ssPrevOut, ssNextOut, ssProb;
    std::map<int, int> missingCount;
    int seqLength = 0;

    // ---- database matches
    ResidueMatrix bestPhi, bestPsi, bestDist, bestW;
    std::map<int, std::map<int, int>> matchRow;
    std::map<int, std::map<int, int>> bestRow;
    ResidueMatrix matchPhi, matchPsi, matchScore;

    // ---- order parameter, shift references, classes, motifs
    std::map<int, float> s2Raw;
    ResidueAtomMap rcShift;
    std::map<std::string, float> refOffset;
    std::map<int, std::string> ssClass;
    ResidueMatrix ssProbConf;
    ResidueMatrix ncapOut, ccapOut, turn1Out, turn2Out, turn1pOut, turn2pOut, turn8Out;

    std::vector<std::string> validOptions;

    // The tables a run can write, in the order it writes them.
    enum class OutputTable {
        SecondaryShifts,
        TorsionRegions,
        SecondaryStructure,
        OrderParameter,
        Summary,
        TorsionAngles,
        Matches
    };

    ORVEN();
    explicit ORVEN(const std::string& name);
    ~ORVEN() = default;

    // ---- run control (app/)
    void printInfo();
    [[noreturn]] void printSyntax();
    // The option map of a command line: the arguments joined, each after a
    // blank, cut at every " -"; names outside validOptions are reported on
    // standard error and stored all the same.
    OptionMap parseCommandLine(int argc, const char* const* argv) const;
    void setArgs(OptionMap args);
    void orvenPredict();

    // ---- console and directory helpers (orven/ORVEN.cpp)
    void printEntry(OptionMap args);
    bool isDirExists(const std::string& path);
    int MKDIR(const char* path);
    void mkdir_pred(const std::string& path);

    // ---- outputs (orven/outputs.cpp), below the stages that write them
    // The file a table goes to; empty when this run does not write it.
    std::string outputPath(OutputTable table) const;
    // True when a later table of this run goes to the same file: only the
    // last table a run writes to a file is written.
    bool overwrittenLater(OutputTable table) const;
    // Writes a table to its file (outputPath) with the text that `text`
    // builds, unless this run does not write it there; `text` is not called
    // then. A failed write is reported with the table's own message and gives
    // false.
    bool writeTable(OutputTable table, const std::function<std::string()>& text);

    // ---- numeric helpers (orven/numeric.cpp)
    float getAverage(const std::vector<float>& v) const;
    float getConfidence(const std::vector<float>& v) const;
    float getSTDev(const std::vector<float>& v) const;
    float getAVGAngle(const std::vector<float>& v) const;
    float getSTDAngle(const std::vector<float>& v) const;
    static std::string ftoa(float x, char conversion, int precision);
    float getDiff(float a, float b) const;
    static std::string itoa(int value, int radix);
    void calcWeights() {}

    // ---- shift preparation (shifts/)
    void init();
    float getWeight(const std::string& rowName, const std::string& column);
    float getRC(const std::string& code, const std::string& atom);
    float getRCadj(const std::string& code, const std::string& atom);
    float getPrevRCadj(const std::string& code, const std::string& atom);
    float getNextRCadj(const std::string& code, const std::string& atom);
    void getResInfo();
    float clipSShift(int resid, float ss, const std::string& atom);
    void checkCS();
    bool LinearLeastSquareFitting(std::vector<float>& x, std::vector<float>& y, float& slope,
                                  float& intercept, float& err);
    Triplet getTriplet(int resid);
    bool testTriplet(Triplet triplet);
    bool calcAverageCS(int resid, std::map<std::string, float>& out);
    // calcAverageCS for every residue of [first, last], the searches spread
    // over the cores; results and match lists as residue-by-residue calls.
    void calcAverageCSRange(int first, int last, std::map<int, std::map<std::string, float>>& outs,
                            std::map<int, bool>& oks);
    // Internal steps shared by the two database searches.
    void buildSearchData();
    TripletQuery makeQuery(const Triplet& t) const;
    void indexShiftTable();

    // ---- structure-motif prediction (motifs/)
    // The four result maps of a network family, for the network choice.
    struct NetworkFamily {
        const ResidueMatrix* main;
        const ResidueMatrix* center;
        const ResidueMatrix* prev;
        const ResidueMatrix* next;
    };
    void prepareNetworkInput();
    void prefetchNetworkWeights();
    std::vector<float> chooseNetwork(const NetworkFamily& family, int threshold, int endResidue,
                                     int i) const;
    int missingOf(int resid) const;
    static std::string structureClass(
        float h, float e, float l,
        bool terminal);                         // missing shifts of a residue, 0 when not counted
    std::string sequenceCode(int resid) const;  // the code of a residue, empty outside the sequence
    // The code that tables and console lines show for a residue: "X" where the
    // sequence has none (numbering past either end of it), so that every row
    // keeps one word per column. Look-ups keep using the empty code.
    std::string printedCode(int resid) const;
    static std::string printedCode(const std::string& code);
    void runABP_Prediction();
    void runSS_Prediction();
    void runCap_Prediction();
    void runBTurn_Prediction();
    void runNERT_Prediction();
    // The summary table from the secondary-structure, motif and S2 results
    // (the part of runNERT_Prediction after the cap and turn networks),
    // unless a later table takes its file; one that cannot be written ends
    // the run.
    void writeSummaryTable();
    std::string summaryText() const;  // the text writeSummaryTable writes

    // ---- order parameter (rci/)
    void runS2_Prediction();

    // ---- torsion-angle prediction (torsion/)
    using CountMap = std::map<int, std::map<int, int>>;
    void buildClassPenalty();
    void runTripletSearch(CountMap& csCountMap);
    void matchTableColumns(GDB& matchTable);
    void matchTableHeader(GDB& matchTable);
    void vina();
    void vinaClassification(std::vector<float>& phi, std::vector<float>& psi, int& count,
                            std::vector<float>& w);
    static int torsionRegion(float phi, float psi);  // 1, 2 or 3
    void matchTableRows(GDB& matchTable, CountMap& csCountMap);

    // Where the per-residue console lines of a stage go: standard output, or
    // a residue's buffer while residues are worked on in parallel.
    std::string* consoleSink = nullptr;
    void say(const std::string& text);
};
