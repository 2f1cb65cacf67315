// GDB: the one table type of the program and its text file format.
//
// A table has named, formatted columns, numbered rows whose values are held
// as text, and the free header lines of its file (REMARK texts and DATA
// key/value lines). Every input and output table of nert is a GDB.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The column names a row knows, each with its slot in the row's value array.
// Rows read from one file share one set, so a row costs one allocation for
// its values and none per cell (short texts live inside std::string).
struct GDBColumns {
    std::vector<std::string> names;               // by slot
    std::unordered_map<std::string, int> slotOf;  // name -> slot
    std::vector<int> byName;                      // slots in ascending byte order of names
    // Sets extended by one more name, shared by every row that needs it.
    mutable std::map<std::string, std::shared_ptr<const GDBColumns>> extended;

    static std::shared_ptr<const GDBColumns> make(const std::vector<std::string>& names);
    std::shared_ptr<const GDBColumns> with(const std::string& name) const;
    int find(const std::string& name) const {
        auto it = slotOf.find(name);
        return it == slotOf.end() ? -1 : it->second;
    }
};

// One row: a map from column name to value text. A column can be absent;
// reading it through operator[] adds it with the empty text, as a map would.
class GDBRow {
  public:
    GDBRow();
    explicit GDBRow(std::shared_ptr<const GDBColumns> columns);

    std::string& operator[](const std::string& name);
    // The value, or the empty text when the row lacks the column; adds nothing.
    const std::string& get(const std::string& name) const;
    bool has(const std::string& name) const;
    size_t size() const;
    bool empty() const { return size() == 0; }

    // Present columns as (name, value) pairs in ascending byte order of names.
    std::vector<std::pair<std::string, std::string>> sorted() const;

    // Direct slot access for readers that resolved a name once per table.
    const GDBColumns& columns() const { return *cols; }
    const std::string& atSlot(int slot) const;
    void setSlot(int slot, std::string_view value);

  private:
    std::shared_ptr<const GDBColumns> cols;
    std::vector<std::string> vals;
    std::vector<unsigned char> present;
};

// Largest width or precision a column format may ask for.
constexpr long kMaxFieldWidth = 9999;

class GDB {
  public:
    std::string className;
    bool plainText = false;
    std::string fileName;
    std::string formatLine;
    std::string varsLine;
    int varCount = 0;
    int firstResid = 1;
    std::map<int, std::string> residNames;
    std::vector<std::string> remarks;
    std::vector<std::string> dataLines;
    std::map<int, std::string> varNames;
    std::map<int, std::string> varFormats;
    std::map<int, GDBRow> entries;

    GDB();
    explicit GDB(const std::string& fileName);

    int getEntryCount() const { return static_cast<int>(entries.size()); }
    void set_plaintext() { plainText = true; }
    std::string getResidName(int i);
    bool isVarString(int i) const;
    bool isVarInt(int i) const;
    bool isVarFloat(int i) const;
    bool isVarString(const std::string& name) const;
    bool isVarInt(const std::string& name) const;
    bool isVarFloat(const std::string& name) const;
    void presetClass(const std::string& name);

    // Reading.
    void loadGDB(const std::string& fileName);
    // Reads the text of a table file into the table, as loadGDB reads the file.
    void loadText(std::string_view text);
    // loadGDB without a message or the end of the run: false when the file
    // cannot be read or a column format is not valid (the table is then
    // incomplete).
    bool loadQuietly(const std::string& fileName);
    void VARS_str_parser(const std::string& line);
    void FORMAT_str_parser(const std::string& line);
    static bool checkFormat(const std::string& format);

    // Lookups, header texts, building and writing.
    GDBRow getEntry(const std::string& column, const std::string& value, int n) const;
    GDBRow getEntry(const std::string& column1, const std::string& value1,
                    const std::string& column2, const std::string& value2, int n) const;
    GDBRow getEntry(int row);
    std::string getData(const std::string& key) const;
    void setData(const std::string& key, const std::string& value);
    void addRemark(const std::string& text);
    void setEntry(int row, const std::string& column, const std::string& value);
    void addEntry(const std::string& column, const std::string& value);
    void addVAR(const std::string& name, const std::string& format);
    void setVAR(int index, const std::string& name, const std::string& format);
    // Writes the table; false (after the message) when the file cannot be written.
    bool saveGDB(const std::string& fileName) const;
    // The file text that saveGDB writes.
    std::string toText() const;

    // Static text helpers.
    static std::string simplifyWhiteSpace(const std::string& text);
    static std::vector<std::string> split(const std::string& separator, const std::string& text);
    static std::vector<std::string> split(char ch, const std::string& text);
    static std::vector<std::string> split_WhiteSpace(const std::string& text);
    static std::string section(const std::string& text, char ch, int first, int last);
    static int contains(const std::string& text, char ch);
    static int contains(const std::string& text, const std::string& part);
    static bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }
    static bool isSpace(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

    // The column set that new rows of this table get.
    const std::shared_ptr<const GDBColumns>& columnSet() const { return schema; }

  private:
    std::shared_ptr<const GDBColumns> schema;
    void rebuildSchema();
    void parseText(std::string_view text);
    bool parseRowsInPieces(std::string_view rest, int& rowCounter);
    void setResidues();
};
