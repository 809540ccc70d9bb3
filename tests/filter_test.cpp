// The filter of the public header against what the library really writes,
// on every combination of the record's filter fields, and the logging macros
// that test it at the call site.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "appTrace.h"
#include "test_util.h"

namespace {

class Filter : public testing::Test {
protected:
    Filter() : cwd_(dir_.path()) {
        zbt::default_context(&ctx_);
        std::snprintf(ctx_.trace_cfg.net_cli_trace_output_file_filename.value,
                      sizeof ctx_.trace_cfg.net_cli_trace_output_file_filename.value, "filter.txt");
        ctx_.trace_cfg.net_cli_trace_output_file_datetimeprefix.value = 0;
        buf_.assign(1 << 12, '\0');
    }
    ~Filter() override {
        zbt::close_trace(&ctx_);
    }
    static long file_size() {
        std::error_code ec;
        const auto n = std::filesystem::file_size("filter.txt", ec);
        return ec ? -1 : static_cast<long>(n);
    }

    zbt::TempDir dir_;
    zbt::CwdGuard cwd_;
    trace_context ctx_{};
    std::vector<char> buf_;
};

// The rules as a host reads them, in their own order: suspension, level 0
// taken as 400, the console decision, the file switch, then the level.
int model(bool suspended, bool info_as_debug, bool menu_item, bool menu_console, bool result_console,
          bool trace_console, bool file, bool exact, int trace_level, int level) {
    if (suspended) return 0;
    if (info_as_debug && level == 0) level = 400;
    const bool console = (menu_item && menu_console) ||
                         (result_console && (trace_console || level == 0 || level == 50 || level == 100));
    if (!console && !file) return 0;
    const bool pass = exact ? (level == 0 || level == trace_level) : level <= trace_level;
    if (!pass) return 0;
    return console ? ZBTRACE_PASSES | ZBTRACE_TO_CONSOLE : ZBTRACE_PASSES;
}

// Eight switches, five trace levels, ten message levels: for each, the
// header's filter gives what the rules give, and the message reaches the
// capture buffer exactly when the filter says it goes to the console, the
// trace file exactly when it passes with file output on, and nothing at all
// when it is dropped.
TEST_F(Filter, InlineFilterAndLibraryAgreeEverywhere) {
    ASSERT_EQ(utrace_open_file(&ctx_, "filter.txt"), 0);
    const int trace_levels[] = {-1, 0, 100, 700, 1001};
    const int levels[] = {-1, 0, 50, 100, 200, 400, 700, 1000, 1001, 5000};
    int checked = 0, passed = 0;
    trace_cfg &c = ctx_.trace_cfg;
    for (int bits = 0; bits < 256; ++bits) {
        const auto on = [bits](int k) { return (bits >> k) & 1; };
        for (int trace_level : trace_levels) {
            for (int level : levels) {
                ctx_.suspended = on(0);
                ctx_.info_as_debug = on(1);
                c.menu_item = on(2);
                c.net_cli_menu_output_console.value = on(3);
                c.net_cli_result_output_console.value = on(4);
                c.net_cli_trace_output_console.value = on(5);
                c.net_cli_trace_output_file.value = on(6);
                c.net_cli_trace_output_setlevelonly.value = on(7);
                c.net_cli_trace_level.value = trace_level;
                ctx_.capture_enabled = 1;
                ctx_.capture_buf = buf_.data();
                ctx_.capture_size = buf_.size();
                ctx_.capture_pos = 0;

                const int f = zbtrace_filter(&ctx_, level);
                EXPECT_EQ(f, model(on(0), on(1), on(2), on(3), on(4), on(5), on(6), on(7), trace_level, level))
                    << "switches " << bits << ", trace level " << trace_level << ", level " << level;
                const long before = file_size();
                EXPECT_EQ(zbtrace_LogMessage(&ctx_, 1, "t", "f", level, "m\n"), 0);
                const bool to_console = ctx_.capture_pos != 0;
                const bool to_file = file_size() != before;
                const std::string where = "switches " + std::to_string(bits) + ", trace level " +
                                          std::to_string(trace_level) + ", level " + std::to_string(level);
                EXPECT_EQ(to_console, (f & ZBTRACE_TO_CONSOLE) != 0) << where;
                EXPECT_EQ(to_file, f != 0 && on(6)) << where;
                EXPECT_EQ(f != 0, to_console || to_file) << where;
                passed += f != 0;
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 256 * 5 * 10);
    EXPECT_GT(passed, 0);
    EXPECT_LT(passed, checked);
}

int g_evaluated = 0;
int counted(int v) {
    ++g_evaluated;
    return v;
}

// A dropped message costs no call and evaluates none of its arguments; a
// passing one evaluates each once. The value is the call's, 0 either way.
TEST_F(Filter, MacrosEvaluateArgumentsOnlyForPassingMessages) {
    ctx_.capture_enabled = 1;
    ctx_.capture_buf = buf_.data();
    ctx_.capture_size = buf_.size();
    g_evaluated = 0;
    EXPECT_EQ(ZBTRACE_LOG(&ctx_, ZBTRACE_DEBUG_200, "dropped %d %d\n", counted(1), counted(2)), 0);
    EXPECT_EQ(ZBTRACE_LOG0(&ctx_, ZBTRACE_DEBUG_200, "dropped %d\n", counted(3)), 0);
    EXPECT_EQ(g_evaluated, 0);
    EXPECT_EQ(ZBTRACE_LOG(&ctx_, ZBTRACE_ERROR, "kept %d\n", counted(4)), 0);
    EXPECT_EQ(ZBTRACE_LOG0(&ctx_, ZBTRACE_INFO, "raw %d\n", counted(5)), 0);
    EXPECT_EQ(g_evaluated, 2);
    EXPECT_EQ(std::string(buf_.data(), static_cast<std::size_t>(ctx_.capture_pos)), "Error: kept 4\nraw 5\n");
    trace_context *none = nullptr;
    EXPECT_EQ(ZBTRACE_LOG(none, ZBTRACE_ERROR, "%d\n", counted(6)), 0);
    EXPECT_EQ(g_evaluated, 2);
}

} // namespace
