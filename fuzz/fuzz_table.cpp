// Fuzzes the table reader and writer: any bytes are read as a table file; the
// table is saved to text and read back. A saved table must read back with
// the same columns and formats and save to the same rows again, so the second
// and third reading must hold the same columns, formats and rows. (The first
// reading may differ from the second: a row whose first value is a keyword,
// or fields that a format does not keep apart, read back otherwise.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "tables/GDB.h"

namespace {

bool sameRows(const GDB& a, const GDB& b) {
    if (a.entries.size() != b.entries.size()) return false;
    auto i = a.entries.begin();
    auto j = b.entries.begin();
    for (; i != a.entries.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        if (i->second.sorted() != j->second.sorted()) return false;
    }
    return true;
}

bool sameTable(const GDB& a, const GDB& b) {
    return a.varNames == b.varNames && a.varFormats == b.varFormats && a.remarks == b.remarks &&
           a.dataLines == b.dataLines && a.residNames == b.residNames &&
           a.firstResid == b.firstResid && a.varCount == b.varCount && sameRows(a, b);
}

// The text with empty lines after each of its lines, about 96 KiB in all;
// empty when it has no line end.
std::string spreadLines(std::string_view text) {
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    if (lines == 0) return std::string();
    const size_t extra = 96 * 1024 / lines + 1;
    std::string out;
    out.reserve(text.size() + lines * extra);
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(extra, '\n');
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (fuzz::installEndRunHandler(), true);
    (void)ready;
    fuzz::QuietConsole quiet;

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    GDB read;
    bool ended = false;
    try {
        read.loadText(text);
    } catch (const fuzz::RunEnded& end) {
        // A bad column format ends the run; nothing else may.
        if (end.status != nert::kStatusFailure) fuzz::fail("unexpected end of the run");
        ended = true;
    }
    // Every third input again with its lines spread over more than 64 KiB by
    // empty lines, which the reader skips: the rows after the FORMAT line are
    // then read in pieces on several threads, with the same result.
    if (size % 3 == 0) {
        const std::string spread = spreadLines(text);
        if (!spread.empty()) {
            GDB pieces;
            bool piecesEnded = false;
            try {
                pieces.loadText(spread);
            } catch (const fuzz::RunEnded&) {
                piecesEnded = true;
            }
            if (piecesEnded != ended) fuzz::fail("reading in pieces ends the run differently");
            if (!ended && !sameTable(read, pieces)) fuzz::fail("reading in pieces differs");
        }
    }
    if (ended) return 0;
    // The queries every stage makes must hold on whatever was read.
    (void)read.getEntryCount();
    (void)read.getData("SEQUENCE");
    for (const auto& entry : read.residNames)
        if (entry.second.size() != 1) fuzz::fail("residue code of other than one letter");

    const std::string saved = read.toText();
    GDB again, third;
    try {
        again.loadText(saved);
        third.loadText(again.toText());
    } catch (const fuzz::RunEnded&) {
        fuzz::fail("a saved table does not read back");
    }
    if (again.varNames != third.varNames) fuzz::fail("columns differ after the round trip");
    // A VARS line keeps the formats it finds, so a table may hold formats
    // past its last column; those are never written.
    for (const auto& column : again.varNames) {
        auto a = again.varFormats.find(column.first), b = third.varFormats.find(column.first);
        const bool hasA = a != again.varFormats.end(), hasB = b != third.varFormats.end();
        if (hasA != hasB || (hasA && a->second != b->second))
            fuzz::fail("formats differ after the round trip");
    }
    if (!sameRows(again, third)) fuzz::fail("rows differ after the round trip");
    return 0;
}
