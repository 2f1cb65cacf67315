// Which tables of a run reach their files: where several go to one file,
// only the last one the run writes there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "files/Place.h"
#include "orven/ORVEN.h"

using testing_support::tempDir;

namespace {

using T = ORVEN::OutputTable;
const T kTables[] = {T::SecondaryShifts, T::TorsionRegions, T::SecondaryStructure,
                     T::OrderParameter,  T::Summary,        T::TorsionAngles,
                     T::Matches};

// One letter per table in run order: W written, o overwritten later by the
// run, - not written by this run.
std::string writtenTables(const OptionMap& options) {
    ORVEN run;
    run.setArgs(options);
    std::string marks;
    for (T t : kTables)
        marks += run.outputPath(t).empty() ? '-' : run.overwrittenLater(t) ? 'o' : 'W';
    return marks;
}

// The same letters from writeTable itself: W where it built the text, - where
// it did not. A table that is not written costs no text. The text is never
// done, so no file is written: a summary named /dev/stdout would put the
// other tables beside it in /dev (/dev/stdoutABP.tab).
std::string builtTables(const OptionMap& options) {
    struct NotWritten {};
    ORVEN run;
    run.setArgs(options);
    std::string marks;
    for (T t : kTables) {
        bool built = false;
        try {
            run.writeTable(t, [&built]() -> std::string {
                built = true;
                throw NotWritten();
            });
        } catch (const NotWritten&) {
        }
        marks += built ? 'W' : '-';
    }
    return marks;
}

}  // namespace

TEST(OutputTables, OnlyTheLastTableOfAFileIsWritten) {
    const std::string dir = (tempDir() / "outputs").string();
    std::filesystem::create_directories(dir);
    const std::string sum = dir + "/p.tab";
    const std::string link = dir + "/link.tab";
    std::ofstream(sum) << "the summary of an earlier run\n";
    ASSERT_EQ(::symlink("p.tab", link.c_str()), 0);
    std::filesystem::create_directories(dir + "/sub");

    struct Case {
        const char* label;
        OptionMap options;
        const char* marks;  // AdjCS ABP SS S2 summary torsion All
    };
    const Case cases[] = {
        {"default: the summary takes the path of the three tables before it",
         {{"sum", sum}},
         "-oooW--"},
        {"nertAll: the torsion-angle table takes the summary's path",
         {{"sum", sum}, {"nertAll", "nertAll"}},
         "WWWWoWW"},
        {"nertAll, -all naming the summary path another way",
         {{"sum", sum}, {"nertAll", "nertAll"}, {"all", dir + "/./p.tab"}},
         "WWWWooW"},
        {"nertAll, -all reaching the summary through a link",
         {{"sum", sum}, {"nertAll", "nertAll"}, {"all", link}},
         "WWWWooW"},
        {"nertAll, -all naming the torsion-region table",
         {{"sum", sum}, {"nertAll", "nertAll"}, {"all", dir + "/pABP.tab"}},
         "WoWWoWW"},
        {"nertAll, -all through a directory that does not exist: no file, no match",
         {{"sum", sum}, {"nertAll", "nertAll"}, {"all", dir + "/nodir/../p.tab"}},
         "WWWWoWW"},
        {"nertAll, two names of one file not yet made",
         {{"sum", dir + "/new.tab"}, {"nertAll", "nertAll"}, {"all", dir + "/sub/../new.tab"}},
         "WWWWooW"},
        {"two names of standard output",
         {{"sum", "/dev/stdout"}, {"nertAll", "nertAll"}, {"all", "/proc/self/fd/1"}},
         "WWWWooW"},
        {"standard output and standard error are two streams, even on one terminal",
         {{"sum", "/dev/stdout"}, {"nertAll", "nertAll"}, {"all", "/dev/stderr"}},
         "WWWWoWW"},
        {"noann without nertAll writes nothing", {{"sum", sum}, {"noann", "true"}}, "-------"},
        {"noann with nertAll",
         {{"sum", sum}, {"noann", "true"}, {"nertAll", "nertAll"}},
         "W----WW"},
        {"check-only run: the secondary shifts alone",
         {{"sum", sum}, {"check", "true"}, {"nertAll", "nertAll"}, {"all", dir + "/pAdjCS.tab"}},
         "W------"},
        {"a standard-output device named twice",
         {{"sum", "/dev/stdout"}, {"nertAll", "nertAll"}, {"all", "/dev/stdout"}},
         "WWWWooW"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writtenTables(c.options), c.marks) << c.label;
        std::string built = c.marks;
        for (char& mark : built)
            if (mark == 'o') mark = '-';
        EXPECT_EQ(builtTables(c.options), built) << c.label;
    }
}

// Two hard links of one table are two names: writing one replaces only its
// own entry, so each gets the last table the run writes there. Two names of
// one entry stay one.
TEST(OutputTables, HardLinksAreTwoNames) {
    const std::string dir = (tempDir() / "hard-links").string();
    std::filesystem::create_directories(dir);
    const std::string sum = dir + "/p.tab", same = dir + "/same.tab";
    std::filesystem::remove(same);
    { std::ofstream(sum) << "an earlier table\n"; }
    ASSERT_EQ(::link(sum.c_str(), same.c_str()), 0);
    EXPECT_FALSE(nert::sameFile(sum, same));
    EXPECT_TRUE(nert::sameFile(sum, dir + "/./p.tab"));
    EXPECT_EQ(writtenTables({{"sum", sum}, {"nertAll", "nertAll"}, {"all", same}}), "WWWWoWW");
}
