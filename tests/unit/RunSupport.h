// A run of the application object over the test reference tables, for the
// unit tests of the stages.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "TestSupport.h"
#include "orven/ORVEN.h"

namespace testing_support {

// Options, tables loaded and the input checked (console output swallowed),
// then any further steps, also quietly. The tables are those of tests/data/refs
// unless the options name another table directory.
inline void prepareRun(ORVEN& run, const std::string& input, OptionMap options = {},
                       const std::function<void()>& more = {}) {
    options["in"] = input;
    if (options.count("tabDir") == 0) options["tabDir"] = dataPath("refs");
    run.setArgs(options);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.init();
    run.getResInfo();
    if (more) more();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

}  // namespace testing_support
