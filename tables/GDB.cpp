// Table model: rows, column sets, small queries and the static text helpers.
#include "tables/GDB.h"

#include <algorithm>

// ---------------------------------------------------------------- columns

std::shared_ptr<const GDBColumns> GDBColumns::make(const std::vector<std::string>& names) {
    auto set = std::make_shared<GDBColumns>();
    for (const std::string& name : names) {
        // A repeated name keeps the slot of its first occurrence, so make({"B", "A", "B"}) gives
        // names B and A with slots 0 and 1.
        if (set->slotOf.count(name)) continue;
        set->slotOf.emplace(name, static_cast<int>(set->names.size()));
        set->names.push_back(name);
    }
    // byName lists the slots ordered by the bytes of their names: for names B and A it becomes 1,
    // 0, which is the order sorted() walks.
    set->byName.resize(set->names.size());
    for (size_t i = 0; i < set->byName.size(); ++i) set->byName[i] = static_cast<int>(i);
    std::sort(set->byName.begin(), set->byName.end(),
              [&](int a, int b) { return set->names[a] < set->names[b]; });
    return set;
}

std::shared_ptr<const GDBColumns> GDBColumns::with(const std::string& name) const {
    // Each set caches its one-name extensions, so rows of one table that gain the same column
    // share one new set instead of each allocating its own.
    auto it = extended.find(name);
    if (it != extended.end()) return it->second;
    // The new name takes the next slot, so the slots of the existing names stay the same in the
    // extended set.
    std::vector<std::string> more = names;
    more.push_back(name);
    auto set = make(more);
    extended.emplace(name, set);
    return set;
}

// ---------------------------------------------------------------- rows

// Both are never destroyed: tables are still read on the weight-reading
// thread when a run ends early, while static objects are destroyed.
namespace {
const std::shared_ptr<const GDBColumns>& noColumns() {
    static const auto* none = new std::shared_ptr<const GDBColumns>(GDBColumns::make({}));
    return *none;
}
const std::string& emptyText = *new std::string;
}  // namespace

GDBRow::GDBRow() : cols(noColumns()) {}

// A null set falls back to the shared empty set, so cols is never null. vals and present can be
// sized from cols because cols is declared before them.
GDBRow::GDBRow(std::shared_ptr<const GDBColumns> columns)
    : cols(columns ? std::move(columns) : noColumns()),
      vals(cols->names.size()),
      present(cols->names.size(), 0) {}

std::string& GDBRow::operator[](const std::string& name) {
    int slot = cols->find(name);
    if (slot < 0) {
        // Only the arrays grow: the new column has the last slot, so existing values stay in their
        // slots.
        cols = cols->with(name);
        slot = cols->find(name);
        vals.resize(cols->names.size());
        present.resize(cols->names.size(), 0);
    }
    // Even a read through operator[] marks the column present, as inserting into a map would. get
    // and has look without adding.
    present[slot] = 1;
    return vals[slot];
}

const std::string& GDBRow::get(const std::string& name) const {
    int slot = cols->find(name);
    return slot < 0 ? emptyText : vals[slot];
}

bool GDBRow::has(const std::string& name) const {
    int slot = cols->find(name);
    // A column of the set that was never assigned counts as absent, because rows built from a set
    // start with every flag 0.
    return slot >= 0 && present[slot];
}

size_t GDBRow::size() const {
    // Counts the present flags, not the size of the column set.
    return static_cast<size_t>(std::count(present.begin(), present.end(), 1));
}

std::vector<std::pair<std::string, std::string>> GDBRow::sorted() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (int slot : cols->byName)
        if (present[slot]) out.emplace_back(cols->names[slot], vals[slot]);
    return out;
}

const std::string& GDBRow::atSlot(int slot) const {
    return slot < 0 || slot >= static_cast<int>(vals.size()) ? emptyText : vals[slot];
}

void GDBRow::setSlot(int slot, std::string_view value) {
    // The slot must lie inside the row's set, as found once through columns().find; unlike atSlot,
    // nothing here checks it.
    vals[slot].assign(value.data(), value.size());
    present[slot] = 1;
}

// ---------------------------------------------------------------- table

GDB::GDB() : schema(noColumns()) {}

// Delegates first so that schema holds the empty set before loadGDB parses the file.
GDB::GDB(const std::string& name) : GDB() {
    fileName = name;
    loadGDB(name);
    plainText = false;
}

void GDB::rebuildSchema() {
    std::vector<std::string> names;
    for (const auto& entry : varNames) names.push_back(entry.second);
    // Column j gets slot j unless a name repeats; rows built earlier keep the set they were made
    // with.
    schema = GDBColumns::make(names);
}

std::string GDB::getResidName(int i) {
    // map operator[] adds an unknown number with an empty name and returns that name.
    return residNames[i];
}

namespace {
int countOf(const std::string& text, char ch) {
    return static_cast<int>(std::count(text.begin(), text.end(), ch));
}
bool formatHolds(const std::map<int, std::string>& formats, int i, char ch) {
    auto it = formats.find(i);
    // The format must hold the letter exactly once: "%4s" counts as a string. An index without a
    // format, such as -1, gives false.
    return it != formats.end() && countOf(it->second, ch) == 1;
}
int firstIndexOf(const std::map<int, std::string>& names, const std::string& name) {
    // varNames is ordered by index, so a repeated name resolves to its lowest index; the result is
    // -1 when the name is absent.
    for (const auto& entry : names)
        if (entry.second == name) return entry.first;
    return -1;
}
}  // namespace

bool GDB::isVarString(int i) const {
    return formatHolds(varFormats, i, 's');
}
bool GDB::isVarInt(int i) const {
    return formatHolds(varFormats, i, 'd');
}
bool GDB::isVarFloat(int i) const {
    return formatHolds(varFormats, i, 'f');
}
bool GDB::isVarString(const std::string& name) const {
    return isVarString(firstIndexOf(varNames, name));
}
bool GDB::isVarInt(const std::string& name) const {
    return isVarInt(firstIndexOf(varNames, name));
}
bool GDB::isVarFloat(const std::string& name) const {
    return isVarFloat(firstIndexOf(varNames, name));
}

void GDB::presetClass(const std::string& name) {
    if (name == "ORVEN_SHIFT") {
        className = name;
        // VARS must come first, because FORMAT_str_parser compares its '%' count with the varCount
        // that VARS_str_parser sets; both calls clear the rows.
        VARS_str_parser("RESID RESNAME ATOMNAME SHIFT");
        FORMAT_str_parser("%4d %1s %4s  %8.3f");
    } else if (name == "ORVEN_PRED") {
        className = name;
        VARS_str_parser("INDEX PHI PSI DIST W R1 R2 R3 SOURCE");
        FORMAT_str_parser("%2d %9.3f %9.3f %8.3f %5.3f %-4s %-4s %-4s %s");
    }
}

// ---------------------------------------------------------------- text helpers

std::string GDB::simplifyWhiteSpace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool pendingBlank = false;
    for (char c : text) {
        if (isSpace(c)) {
            // Blanks are only flagged after output has begun and are only written before a later
            // character, so "  a \t b  " becomes "a b".
            pendingBlank = !out.empty();
        } else {
            if (pendingBlank) out += ' ';
            pendingBlank = false;
            out += c;
        }
    }
    return out;
}

std::vector<std::string> GDB::split(const std::string& separator, const std::string& text) {
    std::vector<std::string> pieces;
    if (separator.empty()) {
        if (!text.empty()) pieces.push_back(text);
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        size_t p = text.find(separator, start);
        size_t end = p == std::string::npos ? text.size() : p;
        // Empty pieces are dropped, so splitting "a,,b" on "," gives a and b.
        if (end > start) pieces.push_back(text.substr(start, end - start));
        if (p == std::string::npos) break;
        start = p + separator.size();
    }
    return pieces;
}

std::vector<std::string> GDB::split(char ch, const std::string& text) {
    return split(std::string(1, ch), text);
}

std::vector<std::string> GDB::split_WhiteSpace(const std::string& text) {
    std::vector<std::string> words;
    // Empty text gives one empty word, while text of blanks alone gives none.
    if (text.empty()) {
        words.emplace_back();
        return words;
    }
    size_t i = 0, n = text.size();
    while (i < n) {
        while (i < n && isSpace(text[i])) ++i;
        size_t start = i;
        while (i < n && !isSpace(text[i])) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

std::string GDB::section(const std::string& text, char ch, int first, int last) {
    // Indexes the pieces of split, which drops empty ones. For " %4d %1s" split on '%', the pieces
    // are " ", "4d " and "1s", so piece 1 is "4d ".
    std::vector<std::string> pieces = split(ch, text);
    std::string result;
    if (first < 0) return result;
    for (int i = first; i <= last && i < static_cast<int>(pieces.size()); ++i) {
        result += pieces[i];
        if (i != last) result += ch;
    }
    return result;
}

int GDB::contains(const std::string& text, char ch) {
    return countOf(text, ch);
}

int GDB::contains(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t p = 0; p < text.size(); ++p)
        if (text.compare(p, part.size(), part) == 0) ++count;
    return count;
}
