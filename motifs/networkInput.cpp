// The network input: per residue of the prediction range the six clipped
// secondary shifts with missing flags (missing shifts filled with database
// averages) and the substitution-matrix row of the residue type.
#include "base/Text.h"
#include "orven/ORVEN.h"

void ORVEN::prepareNetworkInput() {
    // 1. Secondary shifts, clipped.
    for (const auto& entry : shiftTable.entries) {
        const GDBRow& row = entry.second;
        std::string atom = row.get("ATOMNAME");
        if (atom == "H") atom = "HN";
        float ss = nert::textToFloat(row.get("SHIFT"));
        const int resid = nert::textToInt(row.get("RESID"));
        ss = clipSShift(resid, ss, atom);
        if (ss == 0) ss = 0.001f;
        secShift[resid][atom] = ss;
        if (noProton && (atom == "HA" || atom == "HN")) secShift[resid][atom] = 9999;
    }

    // 2.-4. The substitution matrix, scores divided by 10.
    aaCodes = "A C D E F G H I K L M N P Q R S T V W Y";
    GDB blosum;
    blosum.loadGDB(tabDir + slashChar + "BLOSUM62.tab");
    for (const auto& entry : blosum.entries) {
        const GDBRow& row = entry.second;
        std::vector<float>& scores = blosumTable[row.get("RESNAME")];
        for (const auto& cell : row.sorted()) {
            if (aaCodes.find(cell.first) == std::string::npos) continue;
            scores.push_back(static_cast<float>(nert::textToDouble(cell.second) / 10));
        }
    }

    // 5. Progress line, then the database averages of every residue.
    say("Preparing inputs for ANN prediction ...\n");
    std::map<int, std::map<std::string, float>> averages;
    std::map<int, bool> averaged;
    calcAverageCSRange(predFirst, predLast, averages, averaged);

    // 6. One row of 32 values per residue.
    static const char* const order[] = {"HN", "N", "HA", "C", "CA", "CB"};
    for (int i = predFirst; i <= predLast; ++i) {
        const bool ok = averaged[i];
        std::vector<float> row;
        const std::map<std::string, float>& shifts = secShift[i];
        for (const char* atom : order) {
            auto it = shifts.find(atom);
            const float v = it == shifts.end() ? 0.0f : it->second;
            if (v > 999) {
                float estimate = 0;
                if (ok) {
                    auto avg = averages[i].find(atom);
                    if (avg != averages[i].end()) estimate = avg->second;
                }
                row.push_back(estimate);
                row.push_back(1.0f);
            } else {
                row.push_back(v);
                row.push_back(0.0f);
            }
        }
        std::string code = sequence[i];
        if (code == "c") code = "C";
        if (code == "h") code = "H";
        auto scores = blosumTable.find(code);
        if (scores != blosumTable.end())
            row.insert(row.end(), scores->second.begin(), scores->second.end());
        if (row.size() == 32) annInput[i] = row;
    }
}
