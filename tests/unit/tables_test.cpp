// The table class: text helpers, reading, lookups, building and writing.
#include <gtest/gtest.h>

#include <cmath>

#include "TestSupport.h"
#include "base/Text.h"
#include "tables/GDB.h"

using testing_support::readFile;
using testing_support::writeFile;
using Words = std::vector<std::string>;

// Note the edge: split_WhiteSpace of an empty text gives one empty word, while a text of only
// blanks and tabs gives no words at all, and split of an empty text gives none either.
TEST(TextHelpers, SimplifyAndSplit) {
    EXPECT_EQ(GDB::simplifyWhiteSpace("\t two\r\nwords  "), "two words");
    EXPECT_EQ(GDB::simplifyWhiteSpace("   "), "");
    EXPECT_EQ(GDB::split_WhiteSpace(""), Words{""});
    EXPECT_EQ(GDB::split_WhiteSpace(" \t "), Words{});
    EXPECT_EQ(GDB::split_WhiteSpace(" RESID  RESNAME\t"), (Words{"RESID", "RESNAME"}));
    EXPECT_EQ(GDB::split(" ", "A  B "), (Words{"A", "B"}));
    EXPECT_EQ(GDB::split(" ", ""), Words{});
    // The separator is the whole string " -", not each of its characters, so the space inside "in
    // a.tab" stays; the empty piece before the leading separator is dropped, as in "A  B " above.
    EXPECT_EQ(GDB::split(" -", " -in a.tab -verb"), (Words{"in a.tab", "verb"}));
}

TEST(TextHelpers, SectionAndContains) {
    const std::string format = " %4d %1s %4s  %8.3f";
    EXPECT_EQ(GDB::section(format, '%', 1, 1), "4d ");
    // Fields are counted from 0 between the '%' marks, and a range joins them with the separator;
    // the text has fields 0 to 4 only, so field 5 is empty but its '%' still ends the result, and
    // a range wholly past the end gives "".
    EXPECT_EQ(GDB::section(format, '%', 1, 5), "4d %1s %4s  %8.3f%");
    EXPECT_EQ(GDB::section(format, '%', 7, 7), "");
    // Occurrences may overlap: "AA" starts at 0 and at 1 in "AAA", so the count is 2, not 1.
    EXPECT_EQ(GDB::contains("AAA", std::string("AA")), 2);
    EXPECT_EQ(GDB::contains("", std::string("A")), 0);
    EXPECT_EQ(GDB::contains("a%b%", '%'), 2);
}

TEST(TextNumbers, ConversionsActLikeTheCLibrary) {
    struct Case {
        const char* text;
        int i;
        double d;
    };
    // Like atoi and strtod, leading blanks are skipped, reading stops at the first character that
    // does not fit, and unreadable text gives 0; "0x10" stops at 'x' for the int but reads as
    // hexadecimal 16 for the double, and eleven nines are clamped to the int range while the
    // double keeps them.
    const Case cases[] = {
        {"  42abc", 42, 42},
        {"-3", -3, -3},
        {"+7", 7, 7},
        {"abc", 0, 0},
        {"", 0, 0},
        {"3.7", 3, 3.7},
        {".5", 0, 0.5},
        {"-.5e1x", 0, -5},
        {"1e3", 1, 1000},
        {"\t-0", 0, -0.0},
        {"0x10", 0, 16},
        {"+-1", 0, 0},
        {"99999999999", 2147483647, 99999999999.0},
        {"-99999999999", -2147483647 - 1, -99999999999.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nert::textToInt(c.text), c.i) << c.text;
        EXPECT_EQ(nert::textToDouble(c.text), c.d) << c.text;
    }
    // NaN equals nothing, so it is tested by kind, and 1e999 overflows the double to infinity.
    EXPECT_TRUE(std::isnan(nert::textToDouble("nan")));
    EXPECT_TRUE(std::isinf(nert::textToDouble("1e999")));
}

TEST(TextNumbers, FormatGrowsWithoutLimit) {
    std::string longText(1000, 'x');
    // The 1000 characters plus the two brackets must all come back, 1002 in total.
    EXPECT_EQ(nert::format("<%s>", longText.c_str()).size(), 1002u);
    EXPECT_EQ(nert::floatText(9999.0f), "9999");
    EXPECT_EQ(nert::floatText(2.5f), "2.5");
    EXPECT_EQ(nert::floatText(0.1f), "0.1");
}

TEST(CheckFormat, AcceptsOnlyOneConversion) {
    const char* good[] = {"%4d", "%1s ", "%8.3f", "%-4s", " %9.3f", "%.f", "%8.3f\r", "%05d"};
    const char* bad[] = {"%", "%8..3f", "%5-d", "4d", "%4x", "%4d%", "%d d", "%ds", "%99999d"};
    // Accepted: one d, s or f conversion with an optional '-' or '0' flag, width and precision,
    // followed only by blanks or "\r"; refused: no conversion, an unknown letter, a second '%',
    // other text after it, or a width over the limit.
    for (const char* f : good) EXPECT_TRUE(GDB::checkFormat(f)) << f;
    for (const char* f : bad) EXPECT_FALSE(GDB::checkFormat(f)) << f;
}

// Widths and precisions up to kMaxFieldWidth are taken, and written whole;
// one more is refused the same way when a table is read and when a column is
// added.
TEST(CheckFormat, WidthAndPrecisionLimit) {
    // The written lengths below follow from 9999: "%.9999f" of 7 is "7", the point and 9999
    // decimals, 10001 characters.
    ASSERT_EQ(kMaxFieldWidth, 9999);
    struct Case {
        const char* format;
        size_t written;  // length of the field for the value 7; 0: refused
    };
    const Case cases[] = {
        {"%9999s", 9999},
        {"%-9999d", 9999},
        {"%.9999f", 10001},
        {"%9999.9999f", 10001},
        {"%00009999d", 9999},  // leading zeros are a flag, not more width
        {"%10000s", 0},
        {"%-10000d", 0},
        {"%.10000f", 0},
        {"%9999.10000f", 0},
        {"%10000.9999f", 0},
        {"%010000d", 0},
        {"%99999999999999999999d", 0},
    };
    for (const Case& c : cases) {
        const std::string format = c.format;
        const bool taken = c.written > 0;
        // Each format takes three paths: checkFormat alone, the FORMAT line of a read file, and
        // addVAR on an empty table.
        EXPECT_EQ(GDB::checkFormat(format), taken) << format;

        const std::string file = writeFile("limit.tab", "VARS A\nFORMAT " + format + "\n7\n");
        if (taken) {
            GDB read(file);
            EXPECT_EQ(read.varFormats.at(0), format);
            EXPECT_EQ(read.getEntryCount(), 1);
        } else {
            EXPECT_EXIT(GDB{file}, testing::ExitedWithCode(1),
                        "^\tBad format syntax '" + format + "'\n")
                << format;
        }

        GDB built;
        testing::internal::CaptureStderr();
        // Unlike reading, addVAR only prints the message and leaves the column out, so the run
        // goes on.
        built.addVAR("A", format);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  taken ? "" : "\tBad format syntax '" + format + "'\n");
        EXPECT_EQ(built.varCount, taken ? 1 : 0) << format;
        if (!taken) continue;
        // Plain text writes no header, so the text is the single field and its line end, e.g. 9999
        // + 1 for "%9999s".
        built.set_plaintext();
        built.addEntry("A", "7");
        EXPECT_EQ(built.toText().size(), c.written + 1) << format;  // the field and a line end
    }
}

namespace {
const char* kShiftTable =
    "REMARK A small shift table\n"
    "\n"
    "DATA FIRST_RESID 5\n"
    "DATA SEQUENCE MQIFV KTLTG\n"
    "DATA SEQUENCE BZ\n"
    "\n"
    "VARS   RESID RESNAME ATOMNAME SHIFT\n"
    "FORMAT %4d %1s %4s  %8.3f\n"
    "\n"
    "   5 MET   HA     4.230\n"
    "   5 MET    C   170.540\n"
    "   6 GLN    N   123.220\n";
}

TEST(ReadTable, HeaderRowsAndResidues) {
    GDB t(writeFile("read.tab", kShiftTable));
    EXPECT_EQ(t.remarks, Words{"A small shift table"});
    EXPECT_EQ(t.varCount, 4);
    // Each column keeps the blanks that follow its conversion, so column 0 is "%4d " and the last,
    // at the line end, "%8.3f".
    EXPECT_EQ(t.varFormats.at(0), "%4d ");
    EXPECT_EQ(t.varFormats.at(3), "%8.3f");
    ASSERT_EQ(t.getEntryCount(), 3);
    // Rows are numbered from 1 in file order; row 2 is the second data line.
    EXPECT_EQ(t.entries[2]["SHIFT"], "170.540");
    EXPECT_EQ(t.firstResid, 5);
    // The letters of all SEQUENCE lines, blanks skipped, are placed from FIRST_RESID 5 on:
    // MQIFVKTLTGBZ fills 5 to 16, and the final Z is stored as "X".
    ASSERT_EQ(t.residNames.size(), 12u);
    EXPECT_EQ(t.residNames[5], "M");
    EXPECT_EQ(t.residNames[14], "G");
    EXPECT_EQ(t.residNames[15], "B");
    EXPECT_EQ(t.residNames[16], "X");
    // Every DATA line with the key adds its value after a space.
    EXPECT_EQ(t.getData("SEQUENCE"), " MQIFV KTLTG BZ");
}

TEST(ReadTable, KeywordRowsVarsAfterRowsAndMismatchedFormat) {
    // A four-word REMARK after FORMAT is both a row and a remark; a later VARS
    // removes the rows, and the next rows are numbered on.
    GDB t(writeFile("odd.tab",
                    "VARS A B C D\nFORMAT %s %s %s %s\n1 2 3 4\nREMARK x y z\n"
                    "VARS A B C\n5 6 7\nFORMAT %d %d\n8 9 10\n"));
    EXPECT_EQ(t.remarks, Words{"x y z"});
    EXPECT_EQ(t.varCount, 3);
    EXPECT_TRUE(t.varFormats.empty());
    // Counting lines whose word count equals the columns at that moment: "1 2 3 4" is 1, the
    // REMARK 2, "VARS A B C" 3, "5 6 7" 4, "FORMAT %d %d" 5 and "8 9 10" 6, the only row kept.
    ASSERT_EQ(t.getEntryCount(), 1);
    // Keyword lines with the column count of words are rows too, so the VARS
    // and FORMAT lines themselves advanced the counter.
    EXPECT_EQ(t.entries.begin()->first, 6);
    EXPECT_EQ(t.entries.begin()->second.get("C"), "10");
}

TEST(ReadTable, RowCounterContinuesAfterVars) {
    GDB t(writeFile("vars2.tab", "VARS A B\nFORMAT %s %s\n1 2\n3 4\nVARS A B\n5 6\n"));
    ASSERT_EQ(t.getEntryCount(), 1);
    // The second VARS has three words against two columns, so it adds no row; "5 6" follows "1 2"
    // and "3 4" as row 3.
    EXPECT_EQ(t.entries.begin()->first, 3);
}

TEST(ReadTable, CarriageReturnsAndShortKeywordLines) {
    GDB t(writeFile("crlf.tab",
                    "REMARK\r\nREMARK hello\r\nDATA\r\nDATA FIRST_RESID -3\r\n"
                    "VARS A B\r\nFORMAT %2s %2s\r\nx y\r\n"));
    // A keyword alone gives an empty remark or data line; the "\r" stays on REMARK and FORMAT
    // words but FIRST_RESID still reads as -3.
    EXPECT_EQ(t.remarks, (Words{"", "hello\r"}));
    EXPECT_EQ(t.dataLines, (Words{"", "FIRST_RESID -3"}));
    EXPECT_EQ(t.firstResid, -3);
    EXPECT_EQ(t.varFormats.at(1), "%2s\r");
    EXPECT_EQ(t.entries[1]["B"], "y");
}

TEST(ReadTable, EmptyFileAndNoFormat) {
    GDB empty(writeFile("empty.tab", ""));
    EXPECT_EQ(empty.getEntryCount(), 0);
    // Without DATA FIRST_RESID the first residue is 1; rows before any FORMAT line are not stored.
    EXPECT_EQ(empty.firstResid, 1);
    GDB noFormat(writeFile("noformat.tab", "VARS A B\n1 2\n"));
    EXPECT_EQ(noFormat.varCount, 2);
    EXPECT_EQ(noFormat.getEntryCount(), 0);
}

TEST(ReadTable, DuplicateColumnNamesShareOneValue) {
    GDB t(writeFile("dup.tab", "VARS A B A\nFORMAT %s %s %s\n1 2 3\n"));
    // A row maps names to values, so the later "A" overwrites the first and the row holds two
    // names.
    EXPECT_EQ(t.entries[1]["A"], "3");
    EXPECT_EQ(t.entries[1].size(), 2u);
}

TEST(ReadTableDeathTest, UnreadableFileAndBadFormatEndTheRun) {
    EXPECT_EXIT(GDB("/nonexistent/x.tab"), testing::ExitedWithCode(1),
                "\tCan't open file /nonexistent/x.tab for reading");
    std::string twoPercent = writeFile("pp.tab", "VARS A B\nFORMAT %%d\n");
    EXPECT_EXIT(GDB{twoPercent}, testing::ExitedWithCode(1), "\tBad format syntax '%'");
    std::string doubleDot = writeFile("dd.tab", "VARS A\nFORMAT %8..3f\n");
    EXPECT_EXIT(GDB{doubleDot}, testing::ExitedWithCode(1), "Bad format syntax '%8..3f'");
}

TEST(Lookups, GetEntryAndData) {
    GDB t(writeFile("look.tab", "DATA K a\nDATA K b c\nVARS X Y\nFORMAT %s %s\nA 1\nB 2\nA 3\n"));
    // The count n starts at 1 over the matching rows in row order; 0 or past the last match gives
    // an empty row.
    EXPECT_EQ(t.getEntry("X", "A", 1).get("Y"), "1");
    EXPECT_EQ(t.getEntry("X", "A", 2).get("Y"), "3");
    EXPECT_TRUE(t.getEntry("X", "A", 3).empty());
    EXPECT_TRUE(t.getEntry("X", "A", 0).empty());
    EXPECT_EQ(t.getEntry("X", "A", "Y", "3", 1).get("Y"), "3");
    // An absent column matches the empty value; the returned copy then holds
    // it (empty), the table does not.
    GDBRow absent = t.getEntry("Z", "", 1);
    EXPECT_TRUE(absent.has("X"));
    EXPECT_TRUE(absent.has("Z"));
    EXPECT_EQ(absent.get("Z"), "");
    EXPECT_EQ(absent.size(), 3u);
    GDBRow absentBoth = t.getEntry("Z", "", "W", "", 2);
    EXPECT_EQ(absentBoth.get("Y"), "2");
    EXPECT_TRUE(absentBoth.has("Z") && absentBoth.has("W"));
    EXPECT_FALSE(t.getEntry("X", "B", "W", "", 1).empty());
    EXPECT_FALSE(t.entries.at(1).has("Z"));
    EXPECT_FALSE(t.getEntry("X", "A", 1).has("Z"));  // a present column adds nothing
    EXPECT_EQ(t.getData("K"), " a b c");
    EXPECT_EQ(t.getData("Q"), "");
    // A copy of the table holds its own rows, so editing it leaves the original unchanged.
    GDB copy = t;
    copy.entries[1]["Y"] = "changed";
    EXPECT_EQ(t.entries[1]["Y"], "1");
}

TEST(Building, AddVarSetVarAndMessages) {
    GDB t;
    t.addVAR("A", "%4d ");
    t.addVAR("B", " %9.3f");
    // An existing name keeps its place and only its format changes, so there are still two
    // columns.
    t.addVAR("A", "%5d ");
    EXPECT_EQ(t.varCount, 2);
    EXPECT_EQ(t.varFormats[0], "%5d ");
    testing::internal::CaptureStderr();
    t.addVAR("C", "%x");
    t.addVAR("C D", "%s");
    // Indices run from 1 to one past the last column, 1 to 3 here; index 3 appends a column.
    t.setVAR(5, "E", "%s");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\tBad format syntax '%x'\n"
              "\tInvalid varible name 'C D' (with space)\n"
              "\tPlease use number 1-3 as index for varible 'E' with format '%s'\n");
    t.setVAR(3, "E", "%s");
    EXPECT_EQ(t.varCount, 3);
    // An unknown column in setEntry ends the process, unlike the messages of addVAR and setVAR.
    EXPECT_DEATH(t.setEntry(1, "Q", "1"), "\tInvalid varible name 'Q'");
}

TEST(Writing, SavedBytesMatchTheFixture) {
    GDB t;
    t.addRemark("Saved table");
    t.setData("FIRST_RESID", "1");
    // The sequence is written 55 letters per DATA SEQUENCE line, so 56 letters need two lines.
    t.setData("SEQUENCE", std::string(56, 'A'));
    t.VARS_str_parser("I N F S");
    t.FORMAT_str_parser("%4d %-3s %8.3f %s");
    // Values pass through their column's format: "12abc" with %4d gives 12, "x" with %8.3f 0.000,
    // "3.7" 3 and -1.23456 -1.235; row 2 has no N or S, so "%-3s" writes three blanks and "%s"
    // nothing.
    t.setEntry(1, "I", "12abc");
    t.setEntry(1, "N", "GLY");
    t.setEntry(1, "F", "x");
    t.setEntry(1, "S", "end");
    t.setEntry(2, "I", "3.7");
    t.setEntry(2, "F", "-1.23456");
    EXPECT_EQ(t.toText(),
              "REMARK Saved table\n\nDATA FIRST_RESID 1\n"
              "DATA SEQUENCE " +
                  std::string(55, 'A') +
                  "\nDATA SEQUENCE A\n\n"
                  "VARS   I N F S \nFORMAT %4d %-3s %8.3f %s\n\n"
                  "  12 GLY    0.000 end\n"
                  "   3       -1.235 \n");
}

TEST(Writing, EmptyHeaderAndPlainText) {
    GDB t;
    t.VARS_str_parser("A");
    t.FORMAT_str_parser("%s");
    t.setEntry(1, "A", "v");
    // Without remarks or data, both sections still leave their blank lines before VARS.
    EXPECT_EQ(t.toText(), "\n\nVARS   A \nFORMAT %s\n\nv\n");
    t.set_plaintext();
    EXPECT_EQ(t.toText(), "v\n");
}

TEST(Writing, ColumnsWithoutFormatsAreKept) {
    GDB t(writeFile("mismatch.tab", "VARS A B\nFORMAT %4d\n1 x\n"));
    // The single format does not fit two columns, so none is kept and each column is written as
    // "%s " on both the FORMAT line and the row.
    EXPECT_EQ(t.toText(), "\n\nVARS   A B \nFORMAT %s %s \n\n1 x \n");
}

TEST(Writing, RoundTripKeepsEverything) {
    std::string first = writeFile("trip1.tab", kShiftTable);
    GDB a(first);
    std::string second = testing_support::tempDir().string() + "/trip2.tab";
    ASSERT_TRUE(a.saveGDB(second));
    GDB b(second);
    EXPECT_EQ(b.remarks, a.remarks);
    EXPECT_EQ(b.dataLines, a.dataLines);
    EXPECT_EQ(b.residNames, a.residNames);
    EXPECT_EQ(b.varNames, a.varNames);
    EXPECT_EQ(b.varFormats, a.varFormats);
    ASSERT_EQ(b.getEntryCount(), a.getEntryCount());
    for (auto& entry : a.entries) EXPECT_EQ(b.entries[entry.first].sorted(), entry.second.sorted());
    // The saved bytes must equal what toText gives for the table read back from them.
    EXPECT_EQ(readFile(second), b.toText());
}

TEST(Writing, UnwritableFileIsReported) {
    GDB t;
    testing::internal::CaptureStderr();
    // Failing to open the file returns false and prints the path and the system's error text.
    EXPECT_FALSE(t.saveGDB("/nonexistent/dir/out.tab"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\tCan't save file /nonexistent/dir/out.tab\n\tNo such file or directory\n");
}

TEST(Building, PresetClassesTypeTestsAndRowLookups) {
    GDB shift;
    shift.presetClass("ORVEN_SHIFT");
    // Known class names fill the columns and formats; an unknown one, as below, sets neither
    // columns nor className.
    EXPECT_EQ(shift.className, "ORVEN_SHIFT");
    EXPECT_EQ(shift.varCount, 4);
    EXPECT_EQ(shift.varFormats,
              (std::map<int, std::string>{{0, "%4d "}, {1, "%1s "}, {2, "%4s  "}, {3, "%8.3f"}}));
    // The type tests take an index or a name; one outside the columns gives false.
    EXPECT_TRUE(shift.isVarInt(0));
    EXPECT_TRUE(shift.isVarString("ATOMNAME"));
    EXPECT_TRUE(shift.isVarFloat("SHIFT"));
    EXPECT_FALSE(shift.isVarFloat("RESID"));
    EXPECT_FALSE(shift.isVarInt("NOPE"));
    EXPECT_FALSE(shift.isVarString(9));

    GDB pred;
    pred.presetClass("ORVEN_PRED");
    EXPECT_EQ(pred.varCount, 9);
    EXPECT_EQ(pred.varFormats.at(8), "%s");
    GDB other;
    other.presetClass("SOMETHING");
    EXPECT_EQ(other.varCount, 0);
    EXPECT_EQ(other.className, "");

    // A row number without a row gains an empty row; addEntry starts a new row.
    shift.addEntry("RESID", "7");
    shift.addEntry("RESID", "8");
    EXPECT_EQ(shift.getEntryCount(), 2);
    // Asking for a row number that has no row adds an empty row there, so the count rises from 2
    // to 3.
    EXPECT_TRUE(shift.getEntry(5).empty());
    EXPECT_EQ(shift.getEntryCount(), 3);
    EXPECT_EQ(shift.getEntry(2).get("RESID"), "8");
    // A residue with no letter gives "", yet the lookup leaves one entry in residNames.
    EXPECT_EQ(shift.getResidName(4), "");
    EXPECT_EQ(shift.residNames.size(), 1u);
}
