// Row lookups, header texts, building tables and writing them.
#include <initializer_list>
#include <iostream>

#include "base/Run.h"
#include "base/Text.h"
#include "files/Files.h"
#include "tables/GDB.h"

namespace {
// The copy of a matching row holds every column it was looked up by: one it
// lacked matched as the empty text and is added to the copy, never the table.
GDBRow withColumns(const GDBRow& row, std::initializer_list<const std::string*> looked) {
    GDBRow copy = row;
    for (const std::string* column : looked)
        if (!copy.has(*column)) copy[*column];
    return copy;
}
}  // namespace

GDBRow GDB::getEntry(const std::string& column, const std::string& value, int n) const {
    if (n <= 0) return GDBRow();
    int matches = 0;
    for (const auto& entry : entries) {
        if (entry.second.get(column) == value && ++matches == n)
            return withColumns(entry.second, {&column});
    }
    return GDBRow();
}

GDBRow GDB::getEntry(const std::string& column1, const std::string& value1,
                     const std::string& column2, const std::string& value2, int n) const {
    if (n <= 0) return GDBRow();
    int matches = 0;
    for (const auto& entry : entries) {
        const GDBRow& row = entry.second;
        if (row.get(column1) == value1 && row.get(column2) == value2 && ++matches == n)
            return withColumns(row, {&column1, &column2});
    }
    return GDBRow();
}

GDBRow GDB::getEntry(int row) {
    auto it = entries.find(row);
    if (it == entries.end()) it = entries.emplace(row, GDBRow(schema)).first;
    return it->second;
}

std::string GDB::getData(const std::string& key) const {
    std::string result;
    for (const std::string& line : dataLines) {
        size_t blank = line.find(' ');
        std::string lineKey = blank == std::string::npos ? line : line.substr(0, blank);
        if (lineKey != key) continue;
        result += ' ';
        if (blank != std::string::npos) result += line.substr(blank + 1);
    }
    return result;
}

void GDB::setData(const std::string& key, const std::string& value) {
    dataLines.push_back(key + " " + value);
}

void GDB::addRemark(const std::string& text) {
    remarks.push_back(text);
}

void GDB::setEntry(int row, const std::string& column, const std::string& value) {
    bool known = false;
    for (const auto& entry : varNames) known = known || entry.second == column;
    if (!known) {
        std::cerr << "\tInvalid varible name '" << column << "'" << std::endl;
        nert::endRun(nert::kStatusFailure);
    }
    auto it = entries.find(row);
    if (it == entries.end()) it = entries.emplace(row, GDBRow(schema)).first;
    it->second[column] = value;
}

void GDB::addEntry(const std::string& column, const std::string& value) {
    setEntry(getEntryCount() + 1, column, value);
}

namespace {
// The two tests of a new column, with their messages; false when it is refused.
bool acceptableColumn(const std::string& name, const std::string& format) {
    if (!GDB::checkFormat(format)) {
        std::cerr << "\tBad format syntax '" << format << "'" << std::endl;
        return false;
    }
    if (name.find(' ') != std::string::npos) {
        std::cerr << "\tInvalid varible name '" << name << "' (with space)" << std::endl;
        return false;
    }
    return true;
}
}  // namespace

void GDB::addVAR(const std::string& name, const std::string& format) {
    if (!acceptableColumn(name, format)) return;
    int m = static_cast<int>(varNames.size());
    for (int i = 0; i < m; ++i) {
        if (varNames[i] == name) {
            varFormats[i] = format;
            rebuildSchema();
            return;
        }
    }
    varNames[m] = name;
    varFormats[m] = format;
    varCount += 1;
    rebuildSchema();
}

void GDB::setVAR(int index, const std::string& name, const std::string& format) {
    if (!acceptableColumn(name, format)) return;
    int m = static_cast<int>(varNames.size());
    if (index < 1 || index > m + 1) {
        std::cerr << "\tPlease use number 1-" << m + 1 << " as index for varible '" << name
                  << "' with format '" << format << "'" << std::endl;
        return;
    }
    varNames[index - 1] = name;
    varFormats[index - 1] = format;
    if (index == m + 1) varCount += 1;
    rebuildSchema();
}

namespace {

// The format a column is written with. A column left without one (a FORMAT
// line whose conversions did not match the columns) is written as text, so
// that no value is lost when the table is saved.
std::string writtenFormat(const std::map<int, std::string>& formats, int j) {
    auto it = formats.find(j);
    return it == formats.end() ? std::string("%s ") : it->second;
}

int countChar(const std::string& text, char ch) {
    int n = 0;
    for (char c : text) n += c == ch;
    return n;
}

// printf ends a text at a zero byte, but a value read from a file may hold
// one and must be written whole (cut short, a row can even turn into a
// header line): such a field is laid out with a stand-in of the same length,
// whose letters are then replaced by the value's own bytes.
void appendText(std::string& out, const std::string& f, const std::string& value) {
    if (value.find('\0') == std::string::npos) {
        out += nert::format(f.c_str(), value.c_str());
        return;
    }
    const std::string standIn(value.size(), 'x');
    std::string field = nert::format(f.c_str(), standIn.c_str());
    const size_t at = field.find('x');  // a format holds no 'x' of its own
    if (at != std::string::npos) {
        size_t n = 0;
        while (at + n < field.size() && n < value.size() && field[at + n] == 'x') ++n;
        field.replace(at, n, value, 0, n);
    }
    out += field;
}

void appendField(std::string& out, const std::string& f, const std::string& value) {
    if (countChar(f, 's') == 1) {
        appendText(out, f, value);
    } else if (countChar(f, 'd') == 1) {
        out += nert::format(f.c_str(), nert::textToInt(value));
    } else if (countChar(f, 'f') == 1) {
        out += nert::format(f.c_str(), nert::textToDouble(value));
    }
}

}  // namespace

std::string GDB::toText() const {
    std::string out;
    int columns = static_cast<int>(varNames.size());
    std::vector<std::string> formats(columns);
    for (int j = 0; j < columns; ++j) formats[j] = writtenFormat(varFormats, j);
    // A format read from a file with CR LF line ends keeps the CR (and writes
    // it back at the end of each row); a column added after it must not put
    // that CR in the middle of the row and of the FORMAT line.
    for (int j = 0; j + 1 < columns; ++j)
        for (char& c : formats[j])
            if (c == '\r' || c == '\n' || c == '\v' || c == '\f') c = ' ';

    if (!plainText) {
        for (const std::string& remark : remarks) out += "REMARK " + remark + "\n";
        out += "\n";
        for (const std::string& line : dataLines) {
            size_t blank = line.find(' ');
            std::string key = blank == std::string::npos ? line : line.substr(0, blank);
            if (key != "SEQUENCE") {
                out += "DATA " + line + "\n";
                continue;
            }
            std::string value =
                simplifyWhiteSpace(blank == std::string::npos ? "" : line.substr(blank + 1));
            for (size_t p = 0; p < value.size(); p += 55)
                out += "DATA SEQUENCE " + value.substr(p, 55) + "\n";
        }
        out += "\n";
        out += "VARS   ";
        for (const auto& entry : varNames) out += entry.second + " ";
        out += "\n";
        out += "FORMAT ";
        for (const std::string& f : formats) out += f;
        out += "\n\n";
    }
    for (const auto& entry : entries) {
        const GDBRow& row = entry.second;
        for (int j = 0; j < columns; ++j) appendField(out, formats[j], row.get(varNames.at(j)));
        out += "\n";
    }
    return out;
}

bool GDB::saveGDB(const std::string& name) const {
    std::string reason;
    if (nert::writeTextFile(name, toText(), reason)) return true;
    nert::reportWriteFailure("\tCan't save file " + name, reason);
    return false;
}
