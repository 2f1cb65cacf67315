// The tables a run writes, and which of them reach their files: a run that
// writes several tables to one file (the summary path without -nertAll, for
// instance) writes only the last of them. Each earlier write could only fail
// where the last would (a full disk, a pipe read once), or leave the wrong
// table behind when the last one fails.
#include <functional>

#include "base/Run.h"
#include "files/Files.h"
#include "files/Place.h"
#include "orven/ORVEN.h"

std::string ORVEN::outputPath(OutputTable table) const {
    if (checkOnly && table != OutputTable::SecondaryShifts) return "";
    switch (table) {
        case OutputTable::SecondaryShifts:
            return writeAll ? outStem + "AdjCS.tab" : "";
        case OutputTable::TorsionRegions:
            return !useAnn ? "" : writeAll ? outStem + "ABP.tab" : sumName;
        case OutputTable::SecondaryStructure:
            return !useAnn ? "" : writeAll ? outStem + "SS.tab" : sumName;
        case OutputTable::OrderParameter:
            return !useAnn ? "" : writeAll ? outStem + "S2.tab" : sumName;
        case OutputTable::Summary:
            return useAnn ? sumName : "";
        case OutputTable::TorsionAngles:
            return writeAll ? sumName : "";
        case OutputTable::Matches:
            return writeAll ? allName : "";
    }
    return "";
}

bool ORVEN::overwrittenLater(OutputTable table) const {
    const std::string path = outputPath(table);
    if (path.empty()) return false;
    for (int later = static_cast<int>(table) + 1; later <= static_cast<int>(OutputTable::Matches);
         ++later) {
        // One name is one file, whatever the system makes of it.
        const std::string other = outputPath(static_cast<OutputTable>(later));
        if (!other.empty() && (other == path || nert::sameFile(other, path))) return true;
    }
    return false;
}

namespace {

// A failed write names the file in its table's own words; the tables kept
// as whole tables in memory (secondary shifts, torsion angles, matches) use
// those of a table save.
std::string writeFailureMessage(ORVEN::OutputTable table, const std::string& path) {
    using T = ORVEN::OutputTable;
    switch (table) {
        case T::TorsionRegions:
            return "\tCan't open file write file " + path + " !!!";
        case T::SecondaryStructure:
        case T::Summary:
            return "\tCan't open write file " + path + " !!!";
        case T::OrderParameter:
            return "\tCan't open file " + path + " !!!";
        case T::SecondaryShifts:
        case T::TorsionAngles:
        case T::Matches:
            break;
    }
    return "\tCan't save file " + path;
}

}  // namespace

bool ORVEN::writeTable(OutputTable table, const std::function<std::string()>& text) {
    // Checked before the text is built: a table another one replaces later
    // would cost its whole text for nothing.
    if (overwrittenLater(table)) return true;
    const std::string path = outputPath(table);
    if (path.empty()) return true;
    std::string reason;
    if (nert::writeTextFile(path, text(), reason)) return true;
    nert::reportWriteFailure(writeFailureMessage(table, path), reason);
    return false;
}
