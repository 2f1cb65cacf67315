// Run control: the main directory and separator from the environment, the
// options and their defaults, the numeric helpers and the console's status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "TestSupport.h"
#include "files/Process.h"
#include "orven/ORVEN.h"

namespace {

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // The earlier value is read before any change, so the destructor can put back exactly what was
    // there; a null value unsets the variable instead of setting it.
    ScopedEnv(const char* name, const char* value) : name(name) {
        const char* old = std::getenv(name);
        hadOld = old != nullptr;
        if (hadOld) oldValue = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores the value recorded at construction, or unsets the variable if it had none. Two
    // objects on the same name must therefore be destroyed in reverse order of creation, which
    // scope order gives.
    ~ScopedEnv() {
        if (hadOld)
            setenv(name, oldValue.c_str(), 1);
        else
            unsetenv(name);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // string literal.
    const char* name;
    bool hadOld;
    std::string oldValue;
};

// Builds a fresh run and applies the option map, so names derived in setArgs, such as tabDir,
// reflect the environment at the moment of the call.
ORVEN withOptions(const OptionMap& options) {
    ORVEN run;
    run.setArgs(options);
    return run;
}

}  // namespace

// NERT_DIR is kept as given when it is absolute, either style, and becomes "." when relative or
// empty. The separator follows NERT_DIR when it names one; otherwise it comes from PATH:
// "/usr/bin" gives "/", "C:\bin" gives "\", "abc" gives "", and no PATH gives "\".
TEST(Environment, MainDirectoryAndSeparator) {
    struct Case {
        const char* nertDir;
        const char* path;
        const char* dir;
        const char* slash;
    };
    const Case cases[] = {
        {"/opt/x", "/usr/bin:/bin", "/opt/x", "/"},
        {"/opt/x/", "/usr/bin", "/opt/x/", "/"},
        {"C:\\nert", "/usr/bin", "C:\\nert", "\\"},
        {"x", "/usr/bin:/bin", ".", "/"},
        {"", "/usr/bin:/bin", ".", "/"},
        {nullptr, "C:\\bin", ".", "\\"},
        {nullptr, "abc", ".", ""},
        {nullptr, nullptr, ".", "\\"},
    };
    // Both variables are set before the run is constructed, because the constructor is what reads
    // them.
    for (const Case& c : cases) {
        ScopedEnv dir("NERT_DIR", c.nertDir);
        ScopedEnv path("PATH", c.path);
        ORVEN run;
        EXPECT_EQ(run.nertDir, c.dir) << (c.nertDir ? c.nertDir : "(unset)");
        EXPECT_EQ(run.slashChar, c.slash) << (c.nertDir ? c.nertDir : "(unset)");
    }
    // tabDir is nertDir, then the separator, then "tab", with no trimming; "/opt/x/" therefore
    // yields a doubled slash.
    ScopedEnv dir("NERT_DIR", "/opt/x/");
    EXPECT_EQ(withOptions({}).tabDir, "/opt/x//tab");
    // With NERT_DIR unset and PATH "abc", nertDir is "." and the separator is empty, so "." + "" +
    // "tab" gives ".tab".
    ScopedEnv unset("NERT_DIR", nullptr);
    ScopedEnv path("PATH", "abc");
    EXPECT_EQ(withOptions({}).tabDir, ".tab");
}

TEST(Environment, OptionNamesAndAtoms) {
    ORVEN run;
    // "path" appears twice in the list and "nodetail" not at all; the command-line test relies on
    // the latter to report it as invalid.
    EXPECT_EQ(run.validOptions.size(), 63u);
    EXPECT_EQ(std::count(run.validOptions.begin(), run.validOptions.end(), "path"), 2);
    EXPECT_EQ(std::count(run.validOptions.begin(), run.validOptions.end(), "nodetail"), 0);
    EXPECT_EQ(run.atomNames.at(3), "C");
    EXPECT_EQ(run.atomNames.at(6), "HN");
}

TEST(Options, Defaults) {
    ScopedEnv dir("NERT_DIR", "/n");
    // Only "in" is given, so every other field keeps its default, and inTitle is copied from the
    // input name.
    ORVEN run = withOptions({{"in", "shifts.tab"}});
    EXPECT_EQ(run.tabDir, "/n/tab");
    EXPECT_EQ(run.rcName, "/n/tab/randcoil.tab");
    EXPECT_EQ(run.isoName, "/n/tab/isoadj.tab");
    EXPECT_EQ(run.tripletDBName, "/n/tab/orven.tab");
    EXPECT_EQ(run.sumName, "predNERT.tab");
    EXPECT_EQ(run.outStem, "predNERT");
    EXPECT_EQ(run.allName, "predNERTAll.tab");
    EXPECT_EQ(run.inTitle, "shifts.tab");
    EXPECT_EQ(run.refName, "");
    // With no reference, the name stays empty while the title reads "None".
    EXPECT_EQ(run.refTitle, "None");
    EXPECT_FLOAT_EQ(run.confThresh, 0.8f);
    EXPECT_FLOAT_EQ(run.s2Limit, 0.4f);
    EXPECT_EQ(run.maxMatches, 10);
    EXPECT_FLOAT_EQ(run.scoreThreshold, 200);
    EXPECT_EQ(run.predFirst, 1);
    EXPECT_EQ(run.predLast, 9999);
    EXPECT_TRUE(run.clip && run.quiet && run.noPath && run.useAnn);
    EXPECT_FALSE(run.iso || run.checkOnly || run.applyOffset || run.writeAll || run.noProton ||
                 run.reportClipping);
}

// Each case gets a new run from withOptions, so no case sees another's options.
TEST(Options, ValuesAndRangeRules) {
    struct Case {
        OptionMap options;
        std::function<bool(const ORVEN&)> holds;
        const char* what;
    };
    // Worked rules: a count of 0 or a non-number keeps 10, but -3 is taken; confThresh outside
    // 0..1 keeps 0.8; s2Thresh t gives s2Limit 1 - t, so 0.7 gives 0.3; first "5x" gives 5 while
    // last "abc" gives 0; only "None" exactly, not "NONE", clears ref.
    const std::vector<Case> cases = {
        {{{"sum", "a.tab"}, {"out", "b.tab"}},
         [](const ORVEN& r) { return r.sumName == "b.tab"; },
         "out wins"},
        {{{"sum", "out/pred.tab"}},
         [](const ORVEN& r) { return r.outStem == "out/pred" && r.allName == "out/predAll.tab"; },
         "stem"},
        {{{"sum", "pred"}}, [](const ORVEN& r) { return r.outStem == "pred"; }, "no dot"},
        {{{"sum", "./pred"}},
         [](const ORVEN& r) { return r.outStem == "./pred" && r.allName == "./predAll.tab"; },
         "dot in directory"},
        {{{"sum", "out.v2/p"}},
         [](const ORVEN& r) { return r.outStem == "out.v2/p"; },
         "dot in directory 2"},
        {{{"sum", "run.x.tab"}}, [](const ORVEN& r) { return r.outStem == "run.x"; }, "last dot"},
        {{{"count", "0"}}, [](const ORVEN& r) { return r.maxMatches == 10; }, "count 0"},
        {{{"count", "-3"}}, [](const ORVEN& r) { return r.maxMatches == -3; }, "count -3"},
        {{{"count", "abc"}}, [](const ORVEN& r) { return r.maxMatches == 10; }, "count abc"},
        {{{"thresh", "abc"}}, [](const ORVEN& r) { return r.scoreThreshold == 200; }, "thresh abc"},
        {{{"thresh", "50.5"}},
         [](const ORVEN& r) { return r.scoreThreshold == 50.5f; },
         "thresh 50.5"},
        {{{"confThresh", "1.5"}}, [](const ORVEN& r) { return r.confThresh == 0.8f; }, "conf 1.5"},
        {{{"confThresh", "-0.1"}},
         [](const ORVEN& r) { return r.confThresh == 0.8f; },
         "conf -0.1"},
        {{{"confThresh", "1"}}, [](const ORVEN& r) { return r.confThresh == 1.0f; }, "conf 1"},
        {{{"s2Thresh", "0.7"}},
         [](const ORVEN& r) { return r.s2Limit == static_cast<float>(1 - 0.7); },
         "s2 0.7"},
        {{{"s2Thresh", "1.2"}}, [](const ORVEN& r) { return r.s2Limit == 0.4f; }, "s2 1.2"},
        {{{"s2Thresh", "0"}}, [](const ORVEN& r) { return r.s2Limit == 1.0f; }, "s2 0 stays"},
        {{{"s2Thresh", "1"}}, [](const ORVEN& r) { return r.s2Limit == 0.0f; }, "s2 1 stays"},
        {{{"first", "5x"}, {"last", "abc"}},
         [](const ORVEN& r) { return r.predFirst == 5 && r.predLast == 0; },
         "range"},
        {{{"ref", "None"}},
         [](const ORVEN& r) { return r.refName.empty() && r.refTitle == "None"; },
         "ref None"},
        {{{"pdb", "none"}, {"ref", "x.pdb"}},
         [](const ORVEN& r) { return r.refName.empty(); },
         "pdb none wins"},
        {{{"ref", "NONE"}}, [](const ORVEN& r) { return r.refName == "NONE"; }, "ref NONE"},
        {{{"verb", "verb"}, {"noverb", "noverb"}},
         [](const ORVEN& r) { return !r.quiet; },
         "verb wins"},
        {{{"path", "path"}, {"nopath", "nopath"}},
         [](const ORVEN& r) { return r.noPath; },
         "nopath wins"},
        {{{"proton", "x"}, {"noproton", "x"}},
         [](const ORVEN& r) { return r.noProton; },
         "noproton wins"},
        {{{"tabDir", "/data/t"}},
         [](const ORVEN& r) { return r.homoName == "/data/t" + r.slashChar + "homology.tab"; },
         "tabDir"},
        {{{"rand", "x.tab"}}, [](const ORVEN& r) { return r.rcName == "x.tab"; }, "rand"},
        {{{"in", "a.tab"}, {"star", "b.str"}},
         [](const ORVEN& r) { return r.inName == "b.str" && r.inTitle == "a.tab"; },
         "star"},
        {{{"star", "b.str"}}, [](const ORVEN& r) { return r.inTitle == "None"; }, "star alone"},
        {{{"in", "a.tab"}, {"inTitle", "Ubiquitin"}},
         [](const ORVEN& r) { return r.inTitle == "Ubiquitin"; },
         "inTitle"},
    };
    // The what label names the case that failed.
    for (const Case& c : cases) EXPECT_TRUE(c.holds(withOptions(c.options))) << c.what;
}

TEST(OptionsDeathTest, HelpEndsTheRun) {
    // The help text is printed and the process exits with 0; EXPECT_EXIT runs this in a child, so
    // the test itself goes on.
    EXPECT_EXIT(withOptions({{"help", "help"}}), testing::ExitedWithCode(0),
                "Input and Output Options:");
}

// A console write of one character (a put, the newline of std::endl) that
// fails keeps the system's reason to the end of the run, and the status is
// the console's failure, or the run's own where that is not 0. Standard
// output is the full device, unbuffered, so that the character's own write
// fails and nothing after it does.
TEST(ConsoleDeathTest, FailedOneCharacterWriteKeepsItsReason) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full to write to";
    struct Case {
        const char* label;
        bool endLine;
        int status, expected;
    };
    // A console failure under status 0 turns into 1, while a nonzero run status such as 255 is
    // returned unchanged.
    const Case cases[] = {
        {"put", false, 0, 1},
        {"endl", true, 0, 1},
        {"endl, check-only status", true, 255, 255},
    };
    // Each case runs in its own child, because its standard output is replaced by the full device.
    for (const Case& c : cases) {
        // Exit code 3 marks a failed redirection, which can never match any expected status. _exit
        // skips the exit-time flushing of streams.
        EXPECT_EXIT(
            {
                std::fflush(stdout);
                const int full = ::open("/dev/full", O_WRONLY);
                if (full < 0 || ::dup2(full, 1) < 0) ::_exit(3);
                std::clearerr(stdout);
                std::setvbuf(stdout, nullptr, _IONBF, 0);
                nert::guardProcess();
                if (c.endLine)
                    std::cout << std::endl;
                else
                    std::cout.put('x');
                ::_exit(nert::consoleStatus(c.status));
            },
            testing::ExitedWithCode(c.expected), "nert: write error: No space left on device\n")
            << c.label;
    }
}

TEST(NumericHelpers, MeansSpreadsAndConfidence) {
    ORVEN run;
    // An empty list averages to 0; 1, 2 and 4 give 7/3.
    EXPECT_EQ(run.getAverage({}), 0);
    EXPECT_FLOAT_EQ(run.getAverage({1, 2, 4}), 7.0f / 3);
    // The confidence is the largest value less the second largest: 0.7 - 0.2 = 0.5 and 0.6 - 0.3 =
    // 0.3. A tie at the top gives 0.
    EXPECT_NEAR(run.getConfidence({0.7f, 0.2f, 0.1f}), 0.5f, 1e-6);
    EXPECT_EQ(run.getConfidence({0.4f, 0.4f, 0.2f}), 0);
    EXPECT_NEAR(run.getConfidence({0.1f, 0.3f, 0.6f}), 0.3f, 1e-6);
    EXPECT_EQ(run.getConfidence({}), 0);
    EXPECT_EQ(run.getConfidence({0.9f, 0.1f}), 0);  // fewer than three values
    // The spread divides by n - 1. For 1, 2 and 3 the mean is 2, the squares sum to 2, and 2/1
    // gives 1.
    EXPECT_FLOAT_EQ(run.getSTDev({1, 2, 3}), 1);
    EXPECT_EQ(run.getSTDev({5, 5}), 0);
}

TEST(NumericHelpers, CircularAngles) {
    ORVEN run;
    // 170 and -170 meet at the wrap, so their mean is 180 or -180; fabs accepts either sign.
    EXPECT_NEAR(std::fabs(run.getAVGAngle({170, -170})), 180, 1e-3);
    EXPECT_NEAR(run.getAVGAngle({10, 20}), 15, 1e-4);
    // A lone 9999 gives 0 and an empty list gives 9999.
    EXPECT_EQ(run.getAVGAngle({9999}), 0);
    EXPECT_EQ(run.getAVGAngle({}), 9999);
    // Each value lies 10 from a mean at 180, so sqrt((100 + 100) / 1) = 14.142.
    EXPECT_NEAR(run.getSTDAngle({170, -170}), 14.142f, 1e-3);
    // Spreads about a mean near +180 and near -180: each value's difference
    // from the mean wraps, whichever way it passes 180 (the mean 178.33 less
    // -175 is 6.67 the short way round, not -353.33).
    for (const std::vector<float>& v :
         {std::vector<float>{175, 175, -175}, std::vector<float>{-175, -175, 175}})
        EXPECT_NEAR(run.getSTDAngle(v), 5.7735f, 1e-3) << v[0];
    // A single angle has no spread to measure and returns 180, while an empty list returns 0.
    EXPECT_EQ(run.getSTDAngle({42}), 180);
    EXPECT_EQ(run.getSTDAngle({}), 0);
    // 9999 is not skipped here, so the spread is huge.
    EXPECT_GT(run.getSTDAngle({10, 9999}), 9000);
    // The distance the short way round, from either side of the wrap.
    const float diffs[][3] = {{170, -170, 20}, {-170, 170, 20}, {10, 30, 20},
                              {90, -90, 180},  {-90, 91, 179},  {-100, 90, 170}};
    // Pairs such as -90 and 91 check that the result never exceeds 180: 181 the long way becomes
    // 179.
    for (const auto& d : diffs)
        EXPECT_FLOAT_EQ(run.getDiff(d[0], d[1]), d[2]) << d[0] << " " << d[1];
    // Where either angle is 9999, the difference is 0.
    EXPECT_EQ(run.getDiff(10, 9999), 0);
}

TEST(NumericHelpers, NumberTexts) {
    EXPECT_EQ(ORVEN::ftoa(1.5f, 'g', 6), "1.5");
    EXPECT_EQ(ORVEN::ftoa(1.5f, 'f', 3), "1.500");
    // An unknown format letter gives the same text as 'f'.
    EXPECT_EQ(ORVEN::ftoa(1.5f, 'x', 2), "1.50");
    EXPECT_EQ(ORVEN::ftoa(9999.0f, 'g', 6), "9999");
    // Only the length is compared: precision 150 prints the float's exact decimal expansion.
    EXPECT_EQ(ORVEN::ftoa(0.1f, 'g', 150).size(),
              std::string("0.100000001490116119384765625").size());
    // The second argument does not switch to hexadecimal here, and the sign is kept.
    EXPECT_EQ(ORVEN::itoa(-42, 16), "-42");
}

TEST(Directories, PrintEntryAndMakingDirectories) {
    ORVEN run;
    testing::internal::CaptureStdout();
    // Empty values are skipped, and each value printed is followed by one space.
    run.printEntry({{"x", "a"}, {"y", ""}, {"z", "b"}});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "a b \n");

    const std::string nested = testing_support::tempDir().string() + "/made/one/two";
    // Fixed to "/" to match the separators in nested, whatever the environment gave.
    run.slashChar = "/";
    EXPECT_FALSE(run.isDirExists(nested));
    // Every missing parent on the path is created, not just the last directory.
    run.mkdir_pred(nested);
    EXPECT_TRUE(run.isDirExists(nested));
    run.mkdir_pred(nested);  // an existing directory is left alone
    // Creating a directory that already exists returns -1.
    EXPECT_EQ(run.MKDIR(nested.c_str()), -1);
    // The parent that cannot be made is the one named.
    EXPECT_EXIT(run.mkdir_pred("/proc/none/x"), testing::ExitedWithCode(1),
                " Can't create prediction directory /proc/none/\n");
}
