// The printf formatter into a string: results of any length come out whole,
// in particular around its first, fixed-size buffer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "TestSupport.h"
#include "base/Text.h"
#include "orven/ORVEN.h"

namespace {

std::string viaVformat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string s = nert::vformat(fmt, args);
    va_end(args);
    return s;
}

// n characters that never repeat within 26, so a lost, doubled or shifted
// character shows.
std::string letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

// Results up to 255 characters fit the first buffer with their terminating
// zero; from 256 on the text is formatted a second time, from the arguments
// again. Both ways, and at the edge, the result comes out whole.
TEST(Format, ResultsAroundTheFirstBufferComeOutWhole) {
    for (size_t length : {0, 1, 2, 254, 255, 256, 257, 511, 512, 513}) {
        SCOPED_TRACE(length);
        const std::string text = letters(length);
        EXPECT_EQ(nert::format("%s", text.c_str()), text);
        EXPECT_EQ(viaVformat("%s", text.c_str()), text);
        if (length < 2) continue;
        // A text and a number after it, together exactly `length` characters.
        const std::string head = text.substr(0, length - 2);
        EXPECT_EQ(nert::format("%s%d", head.c_str(), 42), head + "42");
        EXPECT_EQ(viaVformat("%s%d", head.c_str(), 42), head + "42");
        EXPECT_EQ(nert::format("%*s", static_cast<int>(length), "x"),
                  std::string(length - 1, ' ') + "x");
    }
}

// The order-parameter table formats its two remark lines and the blank line
// after them as one text: titles that make it 255, 256 and 257 characters
// long reach the file whole.
TEST(Format, TableHeaderAroundTheFirstBufferIsWrittenWhole) {
    const std::string first =
        "REMARK  Predicted order parameter (S2) from backbone chemical shifts for ";
    const std::string rest =
        "\nREMARK    from Dravent's RCI method, S2 = 1 - 0.4 ln(1 + 17.7 RCI)\n\n";
    for (size_t length : {255, 256, 257}) {
        SCOPED_TRACE(length);
        const std::string stem = "format-title-" + std::to_string(length);
        ORVEN run;
        run.writeAll = true;
        run.outStem = (testing_support::tempDir() / stem).string();
        run.sumName = run.outStem + ".tab";
        run.inTitle = letters(length - first.size() - rest.size());
        testing::internal::CaptureStdout();
        run.runS2_Prediction();
        testing::internal::GetCapturedStdout();
        const std::string header = first + run.inTitle + rest;
        ASSERT_EQ(header.size(), length);
        const std::string text = testing_support::readFile(run.outStem + "S2.tab");
        EXPECT_EQ(text.substr(0, length), header);
        EXPECT_EQ(text.compare(length, 10, "VARS RESID"), 0) << text.substr(length);
    }
}
