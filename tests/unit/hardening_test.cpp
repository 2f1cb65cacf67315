// Bad input from outside: table and structure texts read from memory as from
// files, directories given as files, CR LF tables extended by the program,
// output that cannot be written, and the command-line splitting.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/ORVEN.h"
#include "structure/PDB.h"
#include "tables/Files.h"
#include "tables/GDB.h"
#include "tables/Text.h"

using testing_support::dataPath;
using testing_support::readFile;
using testing_support::tempDir;
using testing_support::writeFile;

namespace {

std::vector<std::pair<std::string, std::string>> rowsOf(const GDB& t) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& entry : t.entries)
        for (const auto& cell : entry.second.sorted()) out.push_back(cell);
    return out;
}

}  // namespace

TEST(BadInput, TableTextReadsAsItsFile) {
    const std::string path = dataPath("ubiquitin/shifts.tab");
    GDB fromFile(path), fromText;
    fromText.loadText(readFile(path));
    EXPECT_EQ(fromText.remarks, fromFile.remarks);
    EXPECT_EQ(fromText.dataLines, fromFile.dataLines);
    EXPECT_EQ(fromText.residNames, fromFile.residNames);
    EXPECT_EQ(fromText.varFormats, fromFile.varFormats);
    EXPECT_EQ(rowsOf(fromText), rowsOf(fromFile));
    EXPECT_EQ(fromText.getEntryCount(), 451);
}

TEST(BadInput, StructureTextReadsAsItsFile) {
    const std::string path = dataPath("ubiquitin/model1.pdb");
    PDB fromFile(path), fromText;
    fromText.loadText(readFile(path));
    EXPECT_EQ(fromText.resName1, fromFile.resName1);
    for (int i = 1; i <= 76; ++i) {
        EXPECT_EQ(fromText.getPhi(1, i), fromFile.getPhi(1, i)) << i;
        EXPECT_EQ(fromText.getPsi(1, i), fromFile.getPsi(1, i)) << i;
    }
    // A text without a line end still gives its one atom.
    PDB one;
    one.loadText("ATOM      1  CA  ALA A   7       1.000   2.000   3.000  1.00  0.00");
    EXPECT_EQ(one.getEntry(1, 7, "CA").y, 2.0f);
}

// A line may hold kMaxLineBytes bytes, its end not counted; a longer one
// makes the file unreadable, named with its line, wherever the reading in
// pieces cuts it. Without the limit a file such as /dev/zero is never done.
TEST(BadInput, LinesLongerThanTheLimitAreRefused) {
    using nert::ReadStatus;
    const size_t max = nert::kMaxLineBytes;
    const std::string row = "REMARK a short line\n";
    std::string manyRows;
    while (manyRows.size() <= 3 * max) manyRows += row;
    struct Case {
        const char* label;
        std::string text;
        ReadStatus status;
        long long line;
    };
    const Case cases[] = {
        {"a line of the limit", std::string(max, 'x') + "\n" + row, ReadStatus::Read, 0},
        {"the limit without a line end", row + std::string(max, 'x'), ReadStatus::Read, 0},
        {"one byte more", std::string(max + 1, 'x'), ReadStatus::LineTooLong, 1},
        {"its CR counts", std::string(max, 'x') + "\r\n", ReadStatus::LineTooLong, 1},
        {"on the third line", row + row + std::string(max + 1, 'x') + "\n" + row,
         ReadStatus::LineTooLong, 3},
        {"many short lines", manyRows, ReadStatus::Read, 0},
    };
    for (const Case& c : cases) {
        const std::string path = writeFile("long-lines.tab", c.text);
        std::string content = "stale";
        long long line = -1;
        EXPECT_EQ(nert::readTextFile(path, content, line), c.status) << c.label;
        EXPECT_EQ(line, c.line) << c.label;
        EXPECT_EQ(content, c.status == ReadStatus::Read ? c.text : "") << c.label;
    }

    const std::string path =
        writeFile("long-line.tab", row + row + std::string(max + 1, 'x') + "\n");
    const std::string message = "\tCan't read file .*long-line.tab: line 3 is longer than " +
                                std::to_string(max) + " bytes\n";
    EXPECT_EXIT(GDB table(path), testing::ExitedWithCode(1), message);
    EXPECT_EXIT(PDB structure(path), testing::ExitedWithCode(1), message);
    GDB quiet;
    EXPECT_FALSE(quiet.loadQuietly(path));
}

TEST(BadInput, DirectoryIsNoFileToRead) {
    const std::string dir = tempDir().string();
    EXPECT_EXIT(GDB table(dir), testing::ExitedWithCode(1), "\tCan't open file .* for reading");
    EXPECT_EXIT(PDB structure(dir), testing::ExitedWithCode(1), "\tCan't open file .* for reading");
    GDB quiet;
    EXPECT_FALSE(quiet.loadQuietly(dir));
}

// A CR LF table keeps the CR in its last column format; a column the program
// adds after it must not carry that CR into the middle of every row.
TEST(BadInput, CarriageReturnStaysAtTheEndOfRows) {
    GDB t;
    t.loadText("VARS A B\r\nFORMAT %2s %2s\r\nx y\r\n");
    EXPECT_EQ(t.toText(), "\n\nVARS   A B \nFORMAT %2s %2s\r\n\n x  y\r\n");
    t.addVAR("C", " %3s");
    t.setEntry(1, "C", "z");
    const std::string text = t.toText();
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_NE(text.find("FORMAT %2s %2s  %3s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n x  y    z\n"), std::string::npos) << text;
    GDB back;
    back.loadText(text);
    EXPECT_EQ(back.getEntryCount(), 1);
}

// A table that cannot be written is reported, the run goes on, and the run's
// status at the end is a failure.
TEST(BadInput, UnwritableTableMarksTheRunFailed) {
    EXPECT_EXIT(
        {
            GDB t;
            t.VARS_str_parser("A");
            t.FORMAT_str_parser("%s");
            t.saveGDB((tempDir() / "no-such-dir" / "t.tab").string());
            std::exit(nert::writeFailed() ? 1 : 0);
        },
        testing::ExitedWithCode(1), "\tCan't save file .*t.tab");
    EXPECT_EXIT(
        {
            nert::writeTextFile((tempDir() / "no-such-dir" / "t.txt").string(), "x");
            std::exit(nert::writeFailed() ? 1 : 0);
        },
        testing::ExitedWithCode(1), "");
}

TEST(BadInput, CommandLineSplitting) {
    struct Case {
        std::vector<const char*> args;
        OptionMap options;
        std::string messages;
    };
    const Case cases[] = {
        {{"-in", "a.tab", "-in", "b.tab"}, {{"in", "b.tab"}}, ""},
        {{"-verb"}, {{"verb", "verb"}}, ""},
        {{"-first", "-5"}, {{"first", "first"}, {"5", "5"}}, " Invaid arg name -5\n"},
        {{"shifts.tab", "-noclip", "no"},
         {{"", "shifts.tab"}, {"noclip", "true"}},
         " Invaid arg name -\n"},
        {{"-out", "my-pred.tab", "-in", "a   b.tab"},
         {{"out", "my-pred.tab"}, {"in", "a b.tab"}},
         ""},
        {{"-in", ""}, {{"in", ""}}, ""},
        {{"-IN", "x", "-nodetail"},
         {{"IN", "x"}, {"nodetail", "nodetail"}},
         " Invaid arg name -IN\n Invaid arg name -nodetail\n"},
    };
    ORVEN orven;
    for (const Case& c : cases) {
        std::vector<const char*> argv{"nert"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        testing::internal::CaptureStderr();
        OptionMap options = orven.parseCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.args[0];
        EXPECT_EQ(options, c.options) << c.args[0];
    }
}

// Found by fuzzing: a value holding a zero byte was cut there when saved, so
// that a row could come back as a FORMAT line.
TEST(BadInput, ZeroBytesInValuesAreWrittenWhole) {
    using namespace std::string_literals;
    GDB t;
    t.loadText("VARS A B C\nFORMAT %s %-4s %.2s\nFORMAT\0\0 %\0 a\0b\n"s);
    ASSERT_EQ(t.getEntryCount(), 1);
    const std::string saved = t.toText();
    EXPECT_NE(saved.find("\nFORMAT\0\0 %\0   a\0\n"s), std::string::npos);
    GDB back;
    back.loadText(saved);
    ASSERT_EQ(back.getEntryCount(), 1);
    EXPECT_EQ(back.entries.at(1).get("A"), "FORMAT\0\0"s);
    EXPECT_EQ(back.entries.at(1).get("B"), "%\0"s);
    EXPECT_EQ(back.entries.at(1).get("C"), "a\0"s);
    EXPECT_EQ(back.varFormats, t.varFormats);
}
