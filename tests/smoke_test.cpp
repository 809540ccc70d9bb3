/*
 * Checks that a default context sends an error record to stderr.
 */
#include <gtest/gtest.h>

#include "appTrace.h"
#include "test_util.h"

TEST(Smoke, DefaultsRouteErrorToStderr) {
    trace_context ctx;
    zbt::default_context(&ctx);
    testing::internal::CaptureStderr();
    // Level 50 selects the "Error: " prefix expected below.
    zbtrace_LogMessage(&ctx, 1, "f", "fn", 50, "no adapter %d\n", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: no adapter 3\n");
}
