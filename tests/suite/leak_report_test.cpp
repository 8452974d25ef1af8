// The suite's leak suppressions cover system libraries only: a leak in a
// program of ours is still reported and fails it, with the suppressions
// test.sh uses in force.

#include "common/ChildProcess.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LeakReport, OwnLeakFailsUnderTheSuitesSuppressions) {
    if (std::string(ZELVIK_LEAK_CHILD).empty())
        GTEST_SKIP() << "only the AddressSanitizer build checks for leaks";
    const testcommon::TChildRun r = testcommon::RunChild(
        {ZELVIK_LEAK_CHILD},
        {"LSAN_OPTIONS=suppressions=" ZELVIK_SOURCE_DIR "/scripts/lsan.supp",
         "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1"});
    EXPECT_NE(r.exitCode, 0) << r.Tail();
    EXPECT_NE(r.output.find("leaked 8 blocks"), std::string::npos) << r.Tail();
    EXPECT_NE(r.output.find("ERROR: LeakSanitizer: detected memory leaks"), std::string::npos) << r.Tail();
    EXPECT_NE(r.output.find("ZelvikLeakOnPurpose"), std::string::npos) << r.Tail();
    EXPECT_NE(r.output.find("384 byte(s) leaked in 8 allocation(s)"), std::string::npos) << r.Tail();
}

}  // namespace
