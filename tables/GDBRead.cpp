// Reading the table file format: REMARK, DATA, VARS and FORMAT header lines,
// then one row per line.
#include <climits>
#include <iostream>

#include "base/Parallel.h"
#include "base/Run.h"
#include "base/Text.h"
#include "files/Files.h"
#include "tables/GDB.h"

namespace {

// The words of a line as views into it; no allocation per word.
void splitWords(std::string_view line, std::vector<std::string_view>& words) {
    words.clear();
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && nert::isWhite(line[i])) ++i;
        size_t start = i;
        while (i < n && !nert::isWhite(line[i])) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
}

// Calls f(line, words, rest) for every line of the text that holds a word,
// rest being the text after that line, until f returns false.
template <class F>
void forEachLineWithWords(std::string_view text, F f) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = std::min(eol + 1, text.size());
        if (line.empty()) continue;
        splitWords(line, words);
        if (words.empty()) continue;
        if (!f(line, words, text.substr(pos))) return;
    }
}

// A row of the given columns from the words of a line.
GDBRow rowOf(const std::shared_ptr<const GDBColumns>& columns, const std::vector<int>& slotOfColumn,
             const std::vector<std::string_view>& words) {
    GDBRow row(columns);
    for (size_t j = 0; j < slotOfColumn.size(); ++j) row.setSlot(slotOfColumn[j], words[j]);
    return row;
}

std::string from(std::string_view text, size_t index) {
    return index < text.size() ? std::string(text.substr(index)) : std::string();
}

// Set while a table is read quietly: failures are noted here instead of
// ending the run.
thread_local bool readingQuietly = false;
thread_local bool quietFailure = false;

// Rows after the FORMAT line of a large table (the triplet database, the
// network weights) are read in pieces on several threads.
constexpr size_t kParallelBytes = 64 * 1024;
constexpr size_t kPieceBytes = 16 * 1024;

// What one piece of the rows holds, in file order.
struct Piece {
    std::vector<GDBRow> rows;
    std::vector<std::string> remarks, dataLines;
    bool columnsChange = false;  // a VARS or FORMAT line: the piece cannot stand alone
};

}  // namespace

bool GDB::loadQuietly(const std::string& name) {
    readingQuietly = true;
    quietFailure = false;
    loadGDB(name);
    readingQuietly = false;
    const bool read = !quietFailure;
    quietFailure = false;
    return read;
}

void GDB::loadGDB(const std::string& name) {
    fileName = name;
    std::string content;
    const nert::ReadResult read = nert::readTextFile(name, content);
    if (read.status != nert::ReadStatus::Read && readingQuietly) {
        quietFailure = true;
        return;
    }
    if (read.status != nert::ReadStatus::Read) {
        std::cerr << nert::readFailure(name, read) << std::endl;
        nert::endRun(nert::kStatusFailure);
    }
    loadText(content);
}

void GDB::loadText(std::string_view text) {
    parseText(text);
    setResidues();
}

void GDB::parseText(std::string_view text) {
    bool afterFormat = false;
    int rowCounter = 1;
    std::vector<int> slotOfColumn;  // column index -> slot in the row values
    const GDBColumns* slotsFor = nullptr;

    forEachLineWithWords(text, [&](std::string_view line,
                                   const std::vector<std::string_view>& words,
                                   std::string_view rest) {
        if (afterFormat && varCount > 0 && static_cast<int>(words.size()) == varCount) {
            if (slotsFor != schema.get()) {
                slotOfColumn.assign(varCount, 0);
                for (int j = 0; j < varCount; ++j) slotOfColumn[j] = schema->find(varNames[j]);
                slotsFor = schema.get();
            }
            entries.insert_or_assign(entries.end(), rowCounter, rowOf(schema, slotOfColumn, words));
            if (rowCounter < INT_MAX) ++rowCounter;
        }

        std::string_view keyword = words[0];
        if (keyword == "REMARK") {
            remarks.push_back(from(line, 7));
        } else if (keyword == "DATA") {
            dataLines.push_back(from(simplifyWhiteSpace(std::string(line)), 5));
        } else if (keyword == "VARS") {
            varsLine = simplifyWhiteSpace(from(simplifyWhiteSpace(std::string(line)), 4));
            VARS_str_parser(varsLine);
        } else if (keyword == "FORMAT") {
            formatLine = from(line, 6);
            FORMAT_str_parser(formatLine);
            if (quietFailure) return false;
            afterFormat = true;
            if (rest.size() >= kParallelBytes && parseRowsInPieces(rest, rowCounter)) return false;
        }
        return true;
    });
}

// The rest of a file after its FORMAT line, read in pieces in parallel with
// the same rules as line by line. A piece that changes the columns (a VARS or
// FORMAT line) makes the whole rest be read line by line instead: false, and
// nothing of the table has changed.
bool GDB::parseRowsInPieces(std::string_view rest, int& rowCounter) {
    std::vector<std::string_view> pieceText;
    for (size_t start = 0; start < rest.size();) {
        size_t end = std::min(rest.size(), start + kPieceBytes);
        size_t eol = rest.find('\n', end);
        end = eol == std::string_view::npos ? rest.size() : eol + 1;
        pieceText.push_back(rest.substr(start, end - start));
        start = end;
    }
    std::vector<Piece> pieces(pieceText.size());
    const std::shared_ptr<const GDBColumns> columns = schema;
    std::vector<int> slotOfColumn(varCount);
    for (int j = 0; j < varCount; ++j) slotOfColumn[j] = columns->find(varNames[j]);
    const int count = varCount;

    nert::parallelFor(static_cast<int>(pieces.size()), kPieceBytes * 4, [&](int first, int last) {
        for (int k = first; k < last; ++k) {
            Piece& piece = pieces[k];
            forEachLineWithWords(
                pieceText[k], [&](std::string_view line, const std::vector<std::string_view>& words,
                                  std::string_view) {
                    if (count > 0 && static_cast<int>(words.size()) == count)
                        piece.rows.push_back(rowOf(columns, slotOfColumn, words));
                    if (words[0] == "REMARK")
                        piece.remarks.push_back(from(line, 7));
                    else if (words[0] == "DATA")
                        piece.dataLines.push_back(from(simplifyWhiteSpace(std::string(line)), 5));
                    else if (words[0] == "VARS" || words[0] == "FORMAT")
                        piece.columnsChange = true;
                    return !piece.columnsChange;
                });
        }
    });
    for (const Piece& piece : pieces)
        if (piece.columnsChange) return false;

    for (Piece& piece : pieces) {
        for (GDBRow& row : piece.rows) {
            entries.insert_or_assign(entries.end(), rowCounter, std::move(row));
            if (rowCounter < INT_MAX) ++rowCounter;
        }
        remarks.insert(remarks.end(), piece.remarks.begin(), piece.remarks.end());
        dataLines.insert(dataLines.end(), piece.dataLines.begin(), piece.dataLines.end());
    }
    return true;
}

void GDB::setResidues() {
    std::string first = getData("FIRST_RESID");
    firstResid = first.empty() ? 1 : nert::textToInt(first);
    for (char c : getData("SEQUENCE")) {
        if (c == ' ') continue;
        long long key =
            static_cast<long long>(firstResid) + static_cast<long long>(residNames.size());
        if (key > INT_MAX) break;  // numbering past the int range has no residue
        bool own = (c >= 'A' && c <= 'Y') || c == 'c' || c == 'p' || c == 'h' || c == '?';
        residNames[static_cast<int>(key)] = own ? std::string(1, c) : std::string("X");
    }
}

void GDB::VARS_str_parser(const std::string& line) {
    varNames.clear();
    entries.clear();
    std::vector<std::string> pieces = split(" ", line);
    varCount = static_cast<int>(pieces.size());
    for (int i = 0; i < varCount; ++i) varNames[i] = pieces[i];
    rebuildSchema();
}

void GDB::FORMAT_str_parser(const std::string& line) {
    varFormats.clear();
    entries.clear();
    std::string text = " " + line;
    if (contains(text, '%') != varCount) return;
    for (int k = 0; k < varCount; ++k) {
        std::string format = "%" + section(text, '%', k + 1, k + 1);
        if (!checkFormat(format) && readingQuietly) {
            quietFailure = true;
            return;
        }
        if (!checkFormat(format)) {
            std::cerr << "\tBad format syntax '" << format << "'" << std::endl;
            nert::endRun(nert::kStatusFailure);
        }
        varFormats[k] = format;
    }
}

namespace {
// Reads a run of digits; false when its value exceeds the field limit.
bool digitsWithinLimit(const std::string& f, size_t& i) {
    long value = 0;
    for (; i < f.size() && GDB::isDigit(f[i]); ++i) {
        value = value * 10 + (f[i] - '0');
        if (value > kMaxFieldWidth) return false;
    }
    return true;
}
}  // namespace

// A column format: '%', any '-' flags, digits, an optional '.' with digits,
// then one conversion 's', 'd' or 'f'; white space around it does not count.
// Widths and precisions above kMaxFieldWidth are refused: such a field would
// make every saved row gigabytes long.
bool GDB::checkFormat(const std::string& format) {
    std::string f = simplifyWhiteSpace(format);
    size_t i = 0, n = f.size();
    if (n < 2 || f[i++] != '%') return false;
    while (i < n && f[i] == '-') ++i;
    if (!digitsWithinLimit(f, i)) return false;
    if (i < n && f[i] == '.') {
        ++i;
        if (!digitsWithinLimit(f, i)) return false;
    }
    return i == n - 1 && (f[i] == 's' || f[i] == 'd' || f[i] == 'f');
}
