// The tables a run writes, and which of them reach their files: a run that
// writes several tables to one file (the summary path without -nertAll, for
// instance) writes only the last of them. Each earlier write could only fail
// where the last would (a full disk, a pipe read once), or leave the wrong
// table behind when the last one fails.
#include "app/ORVEN.h"
#include "tables/Files.h"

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
