// The message emitter: labels, console routing and decision, level filter,
// source suffix, capture buffer, raw output, formatting limits, timestamps.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "appTrace.h"
#include "test_util.h"

namespace {

using zbt::text_mode;

// A relative name, so it lands in whatever directory is current. The fixture's cwd_ must be in
// place before anything opens, removes or reads the file.
constexpr const char *kTrace = "trace.txt";

// A context with the defaults in a directory of its own; the trace file,
// when a test turns it on, is trace.txt there.
class Emitter : public testing::Test {
protected:
    // The body runs after tmp_ and cwd_ are built, so the context is filled in with the private
    // directory already in use.
    Emitter() : cwd_(tmp_.path()) { zbt::default_context(&ctx_); }
    // The body runs before the members are destroyed, so the trace file is closed while its
    // directory still exists. The clock is set without a context, so it outlives the fixture;
    // putting nullptr back keeps a test clock from leaking into the next test.
    ~Emitter() override {
        close_file();
        utrace_set_clock(nullptr);
    }

    // Console-bound text goes to a zero-filled buffer of the given size.
    void capture(std::size_t size = 1 << 16) {
        // A second call may move the vector's storage, which is why capture_buf is taken again
        // right after it. The context only borrows the pointer, so buf_ must not be resized
        // anywhere else while capture is on.
        buf_.assign(size, '\0');
        ctx_.capture_enabled = 1;
        ctx_.capture_buf = buf_.data();
        ctx_.capture_size = size;
        ctx_.capture_pos = 0;
    }
    // Takes capture_pos bytes instead of stopping at the first NUL, so a stray NUL inside the
    // captured text would make a comparison fail.
    std::string captured() const {
        return std::string(buf_.data(), static_cast<std::size_t>(ctx_.capture_pos));
    }

    // File output on, into a fresh trace.txt; timestamp off unless asked for.
    void file_on(bool stamp = false) {
        // Closing first lets a test call this twice and start over, as Suffix does. Removing the
        // old file keeps text from the earlier round out of file_text().
        close_file();
        std::remove(kTrace);
        cfg().net_cli_trace_output_file.value = 1;
        cfg().net_cli_trace_output_file_datetimeprefix.value = stamp ? 1 : 0;
        // ASSERT_EQ returns only from this helper, not from the test that called it, and it needs
        // a function returning void. After a failed open the test body still runs on.
        ASSERT_EQ(utrace_open_file(&ctx_, kTrace), 0);
    }
    // What the trace file holds so far.
    std::string file_text() {
        // The stream may still hold text in its stdio buffer; without the flush, reading the file
        // by name could miss the latest messages.
        if (ctx_.trace_file != nullptr) std::fflush(ctx_.trace_file);
        return zbt::read_file(kTrace);
    }
    // Also reached with no file open, from the first file_on() of a test and from the destructor,
    // so it has to work in that state too.
    void close_file() {
        zbt::close_trace(&ctx_);
    }

    trace_cfg &cfg() { return ctx_.trace_cfg; }

    // The message travels as the argument of "%s", so percent signs in it are not interpreted. Its
    // line feed is then part of the argument and not of the format, which matters for the LineEnd
    // rule; tests about formats call the emitter directly instead.
    int log(int level, const char *msg, int line = 7, const char *file = "src/x",
            const char *fn = "f") {
        return zbtrace_LogMessage(&ctx_, line, file, fn, level, "%s", msg);
    }

    // Declaration order matters: cwd_ is built from tmp_'s path, so tmp_ must come first.
    // Destruction runs the other way, and cwd_ goes while the directory is still there.
    zbt::TempDir tmp_;
    zbt::CwdGuard cwd_;
    trace_context ctx_;
    std::vector<char> buf_;
};

using zbt::on_console;
using zbt::Streams;

// ------------------------------------------------------------------ labels

struct LabelCase {
    int level;
    const char *console;
    const char *file;
};
// GoogleTest finds PrintTo by argument type, so it has to stay in the same namespace as the
// struct. Without it a failing case would be reported as raw bytes.
void PrintTo(const LabelCase &c, std::ostream *os) { *os << "level " << c.level; }

// Emitter is already a testing::Test, so only WithParamInterface is added; TestWithParam would
// bring in a second Test base.
class Labels : public Emitter, public testing::WithParamInterface<LabelCase> {};

TEST_P(Labels, OnConsoleAndInFile) {
    const LabelCase &c = GetParam();
    EXPECT_STREQ(utrace_level_label(c.level, 0), c.console);
    EXPECT_STREQ(utrace_level_label(c.level, 1), c.file);

    // Every level passes; the console is the capture buffer.
    cfg().net_cli_trace_level.value = INT_MAX;
    capture();
    file_on();
    log(c.level, "msg\n");
    // Level 0 has an empty console label and also loses the space after it: "msg\n", not " msg\n".
    // In the file the same message reads "Info: msg\n".
    const std::string console = c.level == 0 ? "msg\n" : std::string(c.console) + " msg\n";
    EXPECT_EQ(captured(), console);
    EXPECT_EQ(file_text(), text_mode(std::string(c.file) + " msg\n"));
}

// Labels belong to exact levels, not to ranges: 700 and 900 are "Debug:" but 800 between them is
// "Unknown:", and so is 150. Only level 0 has different labels for console and file.
const LabelCase kLabels[] = {
    {0, "", "Info:"},           {50, "Error:", "Error:"},   {100, "Warning:", "Warning:"},
    {200, "Debug:", "Debug:"},  {300, "Debug:", "Debug:"},  {400, "Debug:", "Debug:"},
    {500, "Debug:", "Debug:"},  {600, "Debug:", "Debug:"},  {700, "Debug:", "Debug:"},
    {900, "Debug:", "Debug:"},  {1000, "Debug:", "Debug:"}, {1001, "Debug+:", "Debug+:"},
    {800, "Unknown:", "Unknown:"}, {1002, "Unknown:", "Unknown:"}, {1, "Unknown:", "Unknown:"},
    {-1, "Unknown:", "Unknown:"}, {-50, "Unknown:", "Unknown:"}, {150, "Unknown:", "Unknown:"},
    {INT_MIN, "Unknown:", "Unknown:"},
};
INSTANTIATE_TEST_SUITE_P(Levels, Labels, testing::ValuesIn(kLabels));

// --------------------------------------------------------- console streams

struct StreamCase {
    int level;
    int buffered;
    bool to_stderr;
    const char *text; // what the stream receives for the message "ready\n"
};
void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << "level " << c.level << (c.buffered ? " buffered" : "");
}

class ConsoleStream : public Emitter, public testing::WithParamInterface<StreamCase> {};

// Each case checks both streams, so text that went to the right one and was also repeated on the
// other still fails.
TEST_P(ConsoleStream, ErrorsGoToStderrUnlessBuffered) {
    const StreamCase &c = GetParam();
    // Set as high as the largest level in the table, so that the filter drops no case and only the
    // choice of stream is tested.
    cfg().net_cli_trace_level.value = 1001;
    cfg().net_cli_trace_output_buffered.value = c.buffered;
    const Streams s = on_console([&] { log(c.level, "ready\n"); });
    EXPECT_EQ(c.to_stderr ? s.err : s.out, c.text);
    EXPECT_EQ(c.to_stderr ? s.out : s.err, "");
}

// Level 50 is the one that goes to stderr, and only with buffering off. A warning stays on stdout
// either way, and {50, 1} shows the error moving to stdout with its label unchanged.
const StreamCase kStreams[] = {
    {0, 0, false, "ready\n"},          {50, 0, true, "Error: ready\n"},
    {100, 0, false, "Warning: ready\n"}, {400, 0, false, "Debug: ready\n"},
    {1001, 0, false, "Debug+: ready\n"}, {0, 1, false, "ready\n"},
    {50, 1, false, "Error: ready\n"},  {100, 1, false, "Warning: ready\n"},
};
INSTANTIATE_TEST_SUITE_P(Routing, ConsoleStream, testing::ValuesIn(kStreams));

TEST_F(Emitter, DefaultsShowInfoAndErrorAndDropDebug) {
    const Streams s = on_console([&] {
        EXPECT_EQ(log(0, "ready\n"), 0);
        EXPECT_EQ(log(50, "no adapter\n"), 0);
        // A dropped message returns 0 just like a written one, so the result does not tell a
        // caller whether anything came out. That 50 passes and 200 does not puts the default limit
        // somewhere from 50 up to 199.
        EXPECT_EQ(log(200, "hidden\n"), 0);
    });
    EXPECT_EQ(s.out, "ready\n");
    EXPECT_EQ(s.err, "Error: no adapter\n");
}

// With capture on, the split between stdout and stderr disappears: info and error text land in the
// one buffer in the order of the calls.
TEST_F(Emitter, CaptureTakesTheTextInsteadOfTheStream) {
    capture();
    const Streams s = on_console([&] {
        log(0, "ready\n");
        log(50, "no adapter\n");
    });
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(captured(), "ready\nError: no adapter\n");
}

// ------------------------------------------------------ console decision

struct DecisionCase {
    const char *name;
    // The first three are on/off switches; menu_item counts as chosen when it is not zero,
    // negative values included.
    int result, trace, menu, menu_item;
    int level;
    bool console; // reaches the console
};
void PrintTo(const DecisionCase &c, std::ostream *os) { *os << c.name; }

class ConsoleDecision : public Emitter, public testing::WithParamInterface<DecisionCase> {};

// With file output on, every passing message reaches the file whatever the
// console decision; with it off, only console-bound ones are written at all.
TEST_P(ConsoleDecision, ConsoleAndFile) {
    const DecisionCase &c = GetParam();
    for (int file : {1, 0}) {
        SCOPED_TRACE(file ? "file on" : "file off");
        // Starts the second round from defaults, so the capture position and the file switch set
        // in the first round do not carry over.
        zbt::default_context(&ctx_);
        cfg().net_cli_result_output_console.value = c.result;
        cfg().net_cli_trace_output_console.value = c.trace;
        cfg().net_cli_menu_output_console.value = c.menu;
        cfg().menu_item = c.menu_item;
        // Lets every level in the table through the filter, -1 included, so that a missing message
        // can only come from the console decision.
        cfg().net_cli_trace_level.value = 1001;
        capture();
        if (file) file_on();
        log(c.level, "m\n");
        const std::string label = utrace_level_label(c.level, 0);
        EXPECT_EQ(captured(), c.console ? (c.level == 0 ? "m\n" : label + " m\n") : "");
        if (file) {
            EXPECT_EQ(file_text(), text_mode(std::string(utrace_level_label(c.level, 1)) + " m\n"));
        }
        // The stream has to be closed before the next round fills the context again, since
        // trace_file is the handle by which the context reaches it.
        close_file();
    }
}

// The rows follow one rule. A menu switch that is on together with a nonzero menu_item lets every
// level through, even with the other two off. Otherwise result must be on, and then trace must be
// on too unless the level is 0, 50 or 100. So {1, 0, 0, 0} shows 100 but not 200, and {0, 1, 1, 0}
// shows nothing.
const DecisionCase kDecisions[] = {
    {"AllOnDebug", 1, 1, 1, 0, 400, true},
    {"ResultOffNoMenu", 0, 1, 1, 0, 0, false},
    {"ResultOffNoMenuError", 0, 1, 1, 0, 50, false},
    {"TraceOffInfo", 1, 0, 0, 0, 0, true},
    {"TraceOffError", 1, 0, 0, 0, 50, true},
    {"TraceOffWarning", 1, 0, 0, 0, 100, true},
    {"TraceOffDebug", 1, 0, 0, 0, 200, false},
    {"TraceOffDebugPlus", 1, 0, 0, 0, 1001, false},
    {"TraceOffUnknown", 1, 0, 0, 0, -1, false},
    {"MenuItemDebug", 0, 0, 1, 3, 1001, true},
    {"MenuItemNegative", 0, 0, 1, -1, 300, true},
    {"MenuItemMenuOff", 0, 1, 0, 3, 0, false},
    {"MenuOnNoItem", 0, 1, 1, 0, 300, false},
};
// GoogleTest builds the test names from these strings, so each must be unique within its table and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Switches, ConsoleDecision, testing::ValuesIn(kDecisions),
                         [](const testing::TestParamInfo<DecisionCase> &i) { return i.param.name; });

// ------------------------------------------------------------ level filter

struct FilterCase {
    const char *name;
    // The first two are configuration values, while info_as_debug is a field of the context
    // itself.
    int trace_level, setlevelonly, info_as_debug;
    int level;
    const char *console; // "" when dropped
};
void PrintTo(const FilterCase &c, std::ostream *os) { *os << c.name; }

class LevelFilter : public Emitter, public testing::WithParamInterface<FilterCase> {};

// A message the filter drops reaches neither the console nor the file.
TEST_P(LevelFilter, DropsFromConsoleAndFile) {
    const FilterCase &c = GetParam();
    cfg().net_cli_trace_level.value = c.trace_level;
    cfg().net_cli_trace_output_setlevelonly.value = c.setlevelonly;
    ctx_.info_as_debug = c.info_as_debug;
    capture();
    file_on();
    log(c.level, "m\n");
    EXPECT_EQ(captured(), c.console);
    // The console text can serve as the file text because the labels agree for every level but 0;
    // there the missing "Info: " is put in.
    const std::string console = c.console;
    // The file line carries the file label of the same effective level.
    const std::string expected_file =
        console.empty() ? "" : console == "m\n" ? "Info: m\n" : console;
    EXPECT_EQ(file_text(), text_mode(expected_file));
}

// A level passes when it is not above the limit, so -5 passes at 100 and 0 is dropped at -1. With
// setlevelonly just level 0 and the exact limit pass. info_as_debug turns 0 into 400 before either
// check: at limit 100 the message is dropped, and under setlevelonly it loses the exemption of
// level 0 and needs a limit of exactly 400.
const FilterCase kFilters[] = {
    {"AtLimit", 100, 0, 0, 100, "Warning: m\n"},
    {"AboveLimit", 100, 0, 0, 200, ""},
    {"Negative", 100, 0, 0, -5, "Unknown: m\n"},
    {"LimitBelowInfo", -1, 0, 0, 0, ""},
    {"LimitBelowInfoNegative", -1, 0, 0, -1, "Unknown: m\n"},
    {"DebugPlus", 1001, 0, 0, 1001, "Debug+: m\n"},
    {"DebugPlusAtDebugLimit", 1000, 0, 0, 1001, ""},
    {"OnlyInfo", 400, 1, 0, 0, "m\n"},
    {"OnlyExact", 400, 1, 0, 400, "Debug: m\n"},
    {"OnlyError", 400, 1, 0, 50, ""},
    {"OnlyWarning", 400, 1, 0, 100, ""},
    {"OnlyBelow", 400, 1, 0, 300, ""},
    {"OnlyAbove", 400, 1, 0, 1001, ""},
    {"InfoAsDebugDropped", 100, 0, 1, 0, ""},
    {"InfoAsDebugShown", 400, 0, 1, 0, "Debug: m\n"},
    {"InfoAsDebugOnlyExact", 400, 1, 1, 0, "Debug: m\n"},
    {"InfoAsDebugOnlyOther", 100, 1, 1, 0, ""},
    {"InfoAsDebugLeavesError", 100, 0, 1, 50, "Error: m\n"},
};
INSTANTIATE_TEST_SUITE_P(Levels, LevelFilter, testing::ValuesIn(kFilters),
                         [](const testing::TestParamInfo<FilterCase> &i) { return i.param.name; });

// Level 0 handled as 400 is a debug message for the console decision too.
TEST_F(Emitter, InfoAsDebugIsNotResultOutput) {
    // A plain level 0 message would still reach the console with this off, as TraceOffInfo shows.
    // The empty capture therefore proves that the decision sees 400 and not the level passed in.
    cfg().net_cli_trace_output_console.value = 0;
    cfg().net_cli_trace_level.value = 400;
    ctx_.info_as_debug = 1;
    capture();
    file_on();
    log(0, "m\n");
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(file_text(), text_mode("Debug: m\n"));
}

TEST_F(Emitter, SuspendedDropsEverything) {
    ctx_.suspended = 1;
    capture();
    file_on();
    // A known starting value for the check at the end: zbtrace_LogMessage0 must leave raw_output
    // as it found it even when nothing is written.
    ctx_.raw_output = 0;
    const Streams s = on_console([&] {
        EXPECT_EQ(log(50, "m\n"), 0);
        EXPECT_EQ(zbtrace_LogMessage0(&ctx_, 1, "f", "fn", 0, "raw\n"), 0);
    });
    EXPECT_EQ(s.out + s.err, "");
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(file_text(), "");
    EXPECT_EQ(ctx_.raw_output, 0);
}

// ----------------------------------------------------------- source suffix

struct SuffixCase {
    const char *name;
    int level, line;
    const char *file, *fn, *msg;
    // The stream and the file put a space before the bracket and the capture buffer does not,
    // hence three expected texts for one message.
    const char *console, *captured, *in_file;
};
void PrintTo(const SuffixCase &c, std::ostream *os) { *os << c.name; }

class Suffix : public Emitter, public testing::WithParamInterface<SuffixCase> {};

// Emits the same message twice, first to the real streams and then into the capture buffer, and
// expects the same file text both times.
TEST_P(Suffix, OnStreamCaptureAndFile) {
    const SuffixCase &c = GetParam();
    cfg().net_cli_trace_output_src_line_and_file.value = 1;
    auto emit = [&] { zbtrace_LogMessage(&ctx_, c.line, c.file, c.fn, c.level, "%s", c.msg); };

    file_on();
    const Streams s = on_console(emit);
    // The two streams are joined because level 50 goes to stderr and the other levels to stdout;
    // this test is about the text, not the route.
    EXPECT_EQ(s.out + s.err, c.console);
    EXPECT_EQ(file_text(), text_mode(c.in_file));

    // A fresh file for the second round, so in_file has to describe one message only. Capture is
    // switched on just now because it would have kept the first round's text off the streams.
    file_on();
    capture();
    emit();
    EXPECT_EQ(captured(), c.captured);
    EXPECT_EQ(file_text(), text_mode(c.in_file));
}

// One line feed is taken off the message and put back after the suffix; a message without one gets
// one, so "x" ends in "(1 p fn:f)\n". In TwoLineFeeds the console takes one and the file then
// takes the other, giving "done\n (42 parser)\n" but "Info: done (42 parser)\n". A null or empty
// function leaves out " fn:", while a null file leaves an empty name and so two spaces in "(3
// fn:f)".
const SuffixCase kSuffixes[] = {
    {"WithFunction", 50, 42, "src/cfg/parser", "parse", "bad value\n",
     "Error: bad value (42 parser fn:parse)\n", "Error: bad value(42 parser fn:parse)\n",
     "Error: bad value (42 parser fn:parse)\n"},
    {"EmptyFunction", 50, 42, "src/cfg/parser", "", "bad value\n", "Error: bad value (42 parser)\n",
     "Error: bad value(42 parser)\n", "Error: bad value (42 parser)\n"},
    {"NullFunction", 50, 42, "src/cfg/parser", nullptr, "bad value\n",
     "Error: bad value (42 parser)\n", "Error: bad value(42 parser)\n",
     "Error: bad value (42 parser)\n"},
    {"NullFile", 100, 3, nullptr, "f", "w\n", "Warning: w (3  fn:f)\n", "Warning: w(3  fn:f)\n",
     "Warning: w (3  fn:f)\n"},
    {"BackslashPath", 0, 9, "..\\..\\common\\trace\\appTrace", "g", "ready\n",
     "ready (9 appTrace fn:g)\n", "ready(9 appTrace fn:g)\n", "Info: ready (9 appTrace fn:g)\n"},
    {"TwoLineFeeds", 0, 42, "parser", "", "done\n\n", "done\n (42 parser)\n", "done\n(42 parser)\n",
     "Info: done (42 parser)\n"},
    {"NoLineFeed", 50, 1, "p", "f", "x", "Error: x (1 p fn:f)\n", "Error: x(1 p fn:f)\n",
     "Error: x (1 p fn:f)\n"},
    {"NegativeLine", 100, -7, "p", "", "w\n", "Warning: w (-7 p)\n", "Warning: w(-7 p)\n",
     "Warning: w (-7 p)\n"},
    {"LargestLine", 100, INT_MAX, "p", "", "w\n", "Warning: w (2147483647 p)\n",
     "Warning: w(2147483647 p)\n", "Warning: w (2147483647 p)\n"},
    {"SmallestLine", 100, INT_MIN, "p", "", "w\n", "Warning: w (-2147483648 p)\n",
     "Warning: w(-2147483648 p)\n", "Warning: w (-2147483648 p)\n"},
    {"EmptyMessage", 50, 5, "p", "", "", "Error:  (5 p)\n", "Error: (5 p)\n", "Error:  (5 p)\n"},
};
INSTANTIATE_TEST_SUITE_P(Forms, Suffix, testing::ValuesIn(kSuffixes),
                         [](const testing::TestParamInfo<SuffixCase> &i) { return i.param.name; });

// Only the console takes a line feed off before the file does: a message for
// the file alone loses one.
TEST_F(Emitter, SuffixFileOnlyTakesOneLineFeed) {
    cfg().net_cli_trace_output_src_line_and_file.value = 1;
    // Keeps the level 0 message off the console, so no console step has shortened the text before
    // the file gets it.
    cfg().net_cli_result_output_console.value = 0;
    capture();
    file_on();
    zbtrace_LogMessage(&ctx_, 42, "parser", "", 0, "done\n\n");
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(file_text(), text_mode("Info: done\n (42 parser)\n"));
}

// The emitter puts nothing between records: after "a" the next label follows at once, giving
// "aError: b". Line breaks are up to the caller.
TEST_F(Emitter, WithoutSuffixMessagesRunOn) {
    capture();
    file_on();
    log(0, "a");
    log(50, "b\n");
    EXPECT_EQ(captured(), "aError: b\n");
    EXPECT_EQ(file_text(), text_mode("Info: aError: b\n"));
}

// The base name and the function name are each cut to 255 bytes, a cut one
// ending in '~', so that the longest message with any names is one record.
TEST_F(Emitter, SuffixWithVeryLongNames) {
    cfg().net_cli_trace_output_src_line_and_file.value = 1;
    // One short of the limit, so that with the line feed from "%s\n" the text is exactly
    // UTRACE_MSG_MAX characters long and must come out whole.
    const std::string msg(UTRACE_MSG_MAX - 1, 'm');
    capture(1 << 17);
    file_on();
    // Besides the very long pair, both names are tried on either side of the boundary: 255 bytes
    // stay whole and 256 are cut.
    struct {
        std::size_t base, fn;
    } const kLengths[] = {{20000, 17000}, {255, 256}, {256, 255}};
    std::string want_console, want_file;
    for (const auto &k : kLengths) {
        const std::string base(k.base, 'b'), fn(k.fn, 'f');
        zbtrace_LogMessage(&ctx_, 4, ("dir/" + base).c_str(), fn.c_str(), 50, "%s\n", msg.c_str());
        // A cut name keeps 254 bytes and gets '~' as the 255th, so a name of 256 bytes comes out
        // one byte shorter than it went in.
        const auto cut = [](const std::string &s) { return s.size() <= 255 ? s : s.substr(0, 254) + "~"; };
        const std::string tail = "4 " + cut(base) + " fn:" + cut(fn) + ")\n";
        want_console += "Error: " + msg + "(" + tail;
        want_file += "Error: " + msg + " (" + tail;
    }
    EXPECT_EQ(captured(), want_console);
    EXPECT_EQ(file_text(), text_mode(want_file));
}

// --------------------------------------------------------- capture buffer

struct CaptureCase {
    const char *name;
    std::size_t size;  // bytes in the buffer
    std::uint64_t pos; // where appending starts
    bool null_buf;
    int enabled;
    std::vector<const char *> texts;
    // A C string cannot show a NUL in the middle, so a '0' here stands for a NUL byte in the
    // buffer.
    const char *expect; // buffer bytes from 0 to size, '.' for untouched
    std::uint64_t end_pos;
};
void PrintTo(const CaptureCase &c, std::ostream *os) { *os << c.name; }

// Stands apart from Emitter because the tests need a buffer of exact size with a fill of their
// own, and call the append function directly, without filter or label.
class CaptureCut : public testing::TestWithParam<CaptureCase> {};

// The buffer is allocated to its exact size, so a write past it is caught
// by the address sanitizer; untouched bytes keep the '.' they were given.
TEST_P(CaptureCut, AppendsWithinRoom) {
    const CaptureCase &c = GetParam();
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    trace_context ctx;
    zbt::default_context(&ctx);
    // For size 0 one byte is still allocated, so the context gets a real pointer and the case
    // tests the size check, not the null check.
    std::unique_ptr<char[]> buf(new char[c.size == 0 ? 1 : c.size]);
    std::memset(buf.get(), '.', c.size == 0 ? 1 : c.size);
    ctx.capture_enabled = c.enabled;
    ctx.capture_buf = c.null_buf ? nullptr : buf.get();
    ctx.capture_size = c.size;
    ctx.capture_pos = c.pos;
    for (const char *t : c.texts) utrace_capture_append(&ctx, t);
    EXPECT_EQ(ctx.capture_pos, c.end_pos);
    // Built with an explicit length, so that NUL bytes and whatever follows them are part of the
    // comparison.
    std::string got(buf.get(), c.size);
    for (char &ch : got)
        if (ch == '\0') ch = '0';
    EXPECT_EQ(got, c.expect);
}

// Text may fill all but the last byte, so the room is size - 1 - pos. In TenBytes "Error:" and " "
// take 7 bytes, "message" is cut to "me" and "x" finds no room, ending at 9. A NUL is written
// after the text only while room is left and is not counted in pos: 8 characters get one, 9 do not
// and the last byte stays as it was. A pos of 1000 must not wrap around to a huge room in unsigned
// arithmetic.
const CaptureCase kCaptures[] = {
    {"TenBytes", 10, 0, false, 1, {"Error:", " ", "message", "x"}, "Error: me.", 9},
    {"Terminated", 10, 0, false, 1, {"abc"}, "abc0......", 3},
    {"FillsRoomExactly", 10, 0, false, 1, {"123456789"}, "123456789.", 9},
    {"OneShortOfRoom", 10, 0, false, 1, {"12345678"}, "123456780.", 8},
    {"FromMiddle", 10, 4, false, 1, {"abcdef"}, "....abcde.", 9},
    {"EmptyText", 10, 2, false, 1, {""}, "..0.......", 2},
    {"SizeZero", 0, 0, false, 1, {"abc"}, "", 0},
    {"SizeOne", 1, 0, false, 1, {"abc"}, ".", 0},
    {"PosAtLastByte", 10, 9, false, 1, {"abc"}, "..........", 9},
    {"PosAtEnd", 10, 10, false, 1, {"abc"}, "..........", 10},
    {"PosAfterEnd", 10, 1000, false, 1, {"abc"}, "..........", 1000},
    {"NullBuffer", 10, 0, true, 1, {"abc"}, "..........", 0},
    {"Disabled", 10, 0, false, 0, {"abc"}, "..........", 0},
};
INSTANTIATE_TEST_SUITE_P(Cuts, CaptureCut, testing::ValuesIn(kCaptures),
                         [](const testing::TestParamInfo<CaptureCase> &i) { return i.param.name; });

TEST_F(Emitter, TenByteCaptureOfAnError) {
    capture(10);
    log(50, "message");
    // The label counts towards the room: "Error: " takes 7 of the 9 usable bytes, which leaves
    // "me" of the message.
    EXPECT_EQ(ctx_.capture_pos, 9u);
    EXPECT_EQ(std::string(buf_.data()), "Error: me");
    log(50, "more");
    EXPECT_EQ(ctx_.capture_pos, 9u);
    // The last byte is still the zero that capture() put there. The append does not write it when
    // the text fills the room, so a host that reads the buffer as a C string depends on having
    // zeroed it.
    EXPECT_EQ(buf_[9], '\0');
}

// The host rewinds the buffer to reuse it.
TEST_F(Emitter, CaptureRestartsWhereTheHostPutsIt) {
    capture(64);
    log(0, "first\n");
    // Only the position is reset; the old bytes stay. "2\n" overwrites "fi" and its NUL lands on
    // the 'r', so the rest of "first\n" is cut off for a reader of the C string.
    ctx_.capture_pos = 0;
    log(0, "2\n");
    EXPECT_EQ(std::string(buf_.data()), "2\n");
}

// ------------------------------------------------------------- raw output

class RawOutput : public Emitter, public testing::WithParamInterface<int> {};

// No label, timestamp or suffix anywhere; the host's raw_output comes back.
TEST_P(RawOutput, LogMessage0WritesTheTextAlone) {
    // The value 7 shows that the very number is restored, and not just an on/off state turned into
    // 0 or 1.
    const int before = GetParam();
    cfg().net_cli_trace_output_src_line_and_file.value = 1;
    cfg().net_cli_trace_output_console_datetimeprefix.value = 1;
    utrace_set_clock(zbt::fixed_clock);
    capture();
    // With the suffix and both timestamp switches on, each kind of decoration would show up if raw
    // output let it through.
    file_on(true);
    ctx_.raw_output = before;
    EXPECT_EQ(zbtrace_LogMessage0(&ctx_, 42, "a/parser", "parse", 0, "ready %d\n", 1), 0);
    EXPECT_EQ(ctx_.raw_output, before);
    EXPECT_EQ(zbtrace_LogMessage0(&ctx_, 42, "a/parser", "parse", 50, "bad\n"), 0);
    EXPECT_EQ(ctx_.raw_output, before);
    // Dropped by the filter: raw_output comes back all the same.
    EXPECT_EQ(zbtrace_LogMessage0(&ctx_, 42, "a/parser", "parse", 200, "hidden\n"), 0);
    EXPECT_EQ(ctx_.raw_output, before);
    EXPECT_EQ(captured(), "ready 1\nbad\n");
    EXPECT_EQ(file_text(), text_mode("ready 1\nbad\n"));
}
INSTANTIATE_TEST_SUITE_P(Saved, RawOutput, testing::Values(0, 1, 7));

// Raw output removes the label but does not change the level, which still picks the stream: 50
// goes to stderr.
TEST_F(Emitter, RawErrorStillGoesToStderr) {
    const Streams s =
        on_console([&] { zbtrace_LogMessage0(&ctx_, 1, "f", "fn", 50, "no adapter\n"); });
    EXPECT_EQ(s.err, "no adapter\n");
    EXPECT_EQ(s.out, "");
}

// The host's own raw_output switch works through zbtrace_LogMessage too.
TEST_F(Emitter, HostRawOutput) {
    cfg().net_cli_trace_output_src_line_and_file.value = 1;
    capture();
    file_on(true);
    ctx_.raw_output = 1;
    // In normal output this line would have a label, a suffix and, in the file, a timestamp; the
    // switch must drop them all without zbtrace_LogMessage0 being involved.
    log(100, "w\n");
    EXPECT_EQ(captured(), "w\n");
    EXPECT_EQ(file_text(), text_mode("w\n"));
}

// ------------------------------------------------------- formatting limits

TEST_F(Emitter, PercentIsNotInterpretedTwice) {
    capture();
    file_on();
    zbtrace_LogMessage0(&ctx_, 1, "f", "fn", 0, "100%%\n");
    // The finished text must not be used as a format again. The conversions in the argument, "%n"
    // among them, come out as written, and the check for a writing conversion looks at the format
    // alone.
    zbtrace_LogMessage(&ctx_, 1, "f", "fn", 0, "%s\n", "50%d%s%n");
    zbtrace_LogMessage(&ctx_, 1, "f", "fn", 0, "%d%%\n", 7);
    EXPECT_EQ(captured(), "100%\n50%d%s%n\n7%\n");
    EXPECT_EQ(file_text(), text_mode("100%\nInfo: 50%d%s%n\nInfo: 7%\n"));
}

struct LengthCase {
    std::size_t length;
    std::size_t written;
};
void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.length << " characters"; }

class MessageLength : public Emitter, public testing::WithParamInterface<LengthCase> {};

TEST_P(MessageLength, CutAt16384) {
    const LengthCase &c = GetParam();
    std::string text(c.length, 'a');
    // A digit at every 100th place, running 0 to 9 and round again, makes a shifted or repeated
    // piece visible that a plain row of 'a' would hide.
    for (std::size_t i = 0; i < c.length; i += 100) text[i] = static_cast<char>('0' + i / 100 % 10);
    const std::string cut = text.substr(0, c.written);
    capture(1 << 16);
    file_on();
    zbtrace_LogMessage0(&ctx_, 1, "f", "fn", 0, "%s", text.c_str());
    EXPECT_EQ(captured(), cut);
    // Rewinds the capture so that the next check sees the second message alone. The file has no
    // such reset and holds both in the end.
    ctx_.capture_pos = 0;
    zbtrace_LogMessage(&ctx_, 1, "f", "fn", 50, "%s", text.c_str());
    // The limit applies to the formatted message and not to the label, so a cut record is 16384
    // characters plus "Error: ".
    EXPECT_EQ(captured(), "Error: " + cut);
    // Neither record ends in a line feed, so the second label follows straight on the first text
    // and text_mode is not needed.
    EXPECT_EQ(file_text(), cut + "Error: " + cut);
}

// One below, at and one above the limit, then far beyond it.
const LengthCase kLengths[] = {
    {16383, 16383}, {16384, 16384}, {16385, 16384}, {40000, 16384},
};
INSTANTIATE_TEST_SUITE_P(Lengths, MessageLength, testing::ValuesIn(kLengths));

// A format that ends in a line feed ends its record in one, also when the
// text was cut at 16384 characters or ended early at a NUL character, so the
// next record starts on a line of its own. A format without one still runs
// on into the next message.
struct LineEndCase {
    const char *name;
    std::string fmt;
    std::string arg;
    std::string text; // as written, line feed included
};
void PrintTo(const LineEndCase &c, std::ostream *os) { *os << c.name; }

class LineEnd : public Emitter, public testing::WithParamInterface<LineEndCase> {};

TEST_P(LineEnd, NextRecordStartsItsOwnLine) {
    const LineEndCase &c = GetParam();
    capture(1 << 16);
    file_on();
    // Each format in the table must take exactly one string, since the argument is passed whatever
    // the format says.
    zbtrace_LogMessage(&ctx_, 1, "f", "fn", 0, c.fmt.c_str(), c.arg.c_str());
    zbtrace_LogMessage(&ctx_, 1, "f", "fn", 0, "next\n");
    EXPECT_EQ(captured(), c.text + "next\n");
    EXPECT_EQ(file_text(), text_mode("Info: " + c.text + "Info: next\n"));
}

// The closing line feed may go beyond the limit: 20000 characters are cut to 16384 and the line
// feed makes 16385. With exactly 16384 it is the line feed itself that was cut off and is put
// back. With 16383 the whole text fits, and the line feed must not be doubled.
const LineEndCase kLineEnds[] = {
    {"CutText", "%s\n", std::string(20000, 'c'), std::string(16384, 'c') + "\n"},
    {"CutExactlyAtTheLineFeed", "%s\n", std::string(16384, 'c'), std::string(16384, 'c') + "\n"},
    {"WholeText", "%s\n", std::string(16383, 'c'), std::string(16383, 'c') + "\n"},
    {"NoLineFeedRunsOn", "%s", "abc", "abc"},
};
INSTANTIATE_TEST_SUITE_P(Formats, LineEnd, testing::ValuesIn(kLineEnds),
                         [](const testing::TestParamInfo<LineEndCase> &i) { return std::string(i.param.name); });

// %c with 0 ends the text where it stands; the format's line feed follows.
TEST_F(Emitter, NulCharacterKeepsTheLineFeed) {
    capture();
    file_on();
    // Formatting goes on past the NUL, but "ignored" is lost because the text counts only up to
    // it. The line feed comes from the end of the format.
    zbtrace_LogMessage(&ctx_, 1, "f", "fn", 0, "ab%cignored\n", 0);
    zbtrace_LogMessage0(&ctx_, 1, "f", "fn", 0, "raw%c\n", 0);
    zbtrace_LogMessage(&ctx_, 1, "f", "fn", 0, "next\n");
    EXPECT_EQ(captured(), "ab\nraw\nnext\n");
    EXPECT_EQ(file_text(), text_mode("Info: ab\nraw\nInfo: next\n"));
}

// All three entry points return 0 without a context, the same value as for a written message.
TEST_F(Emitter, NullContextWritesNothing) {
    const Streams s = on_console([] {
        EXPECT_EQ(zbtrace_LogMessage(nullptr, 1, "f", "fn", 50, "a %d\n", 1), 0);
        EXPECT_EQ(zbtrace_LogMessage0(nullptr, 1, "f", "fn", 50, "b\n"), 0);
        EXPECT_EQ(utrace_log_message(nullptr, 1, "f", "fn", 0, "c\n"), 0);
    });
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
}

// The message is dropped before its label is written; otherwise the capture and the file would
// hold a lone "Error: ".
TEST_F(Emitter, NullFormatWritesNothing) {
    capture();
    file_on();
    const char *fmt = nullptr;
    ctx_.raw_output = 0;
    const Streams s = on_console([&] {
        EXPECT_EQ(zbtrace_LogMessage(&ctx_, 1, "f", "fn", 50, fmt, 1), 0);
        EXPECT_EQ(zbtrace_LogMessage0(&ctx_, 1, "f", "fn", 0, fmt, 1), 0);
    });
    EXPECT_EQ(s.out + s.err, "");
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(file_text(), "");
    EXPECT_EQ(ctx_.raw_output, 0);
}

// A %n conversion would write through its argument: the message is dropped
// and the argument keeps its bytes. A "%%n" is plain text.
struct PercentNCase {
    const char *name;
    const char *fmt;
    const char *written; // "" when dropped
};
void PrintTo(const PercentNCase &c, std::ostream *os) { *os << c.name; }

class PercentN : public Emitter, public testing::WithParamInterface<PercentNCase> {};

TEST_P(PercentN, DroppedArgumentUntouched) {
    const PercentNCase &c = GetParam();
    capture();
    file_on();
    // 32 bytes, more than any length of %n stores. The fill is not zero, because "%n" on its own
    // would store a count of 0 and leave zeroed memory looking untouched.
    long long sink[4];
    std::memset(sink, 0x5a, sizeof sink);
    long long before[4];
    std::memcpy(before, sink, sizeof sink);
    const char *fmt = c.fmt; // not a literal: the compiler cannot check it
    // For a format that takes no argument, such as "%%n", the extra pointer is ignored.
    EXPECT_EQ(zbtrace_LogMessage(&ctx_, 1, "f", "fn", 0, fmt, static_cast<void *>(sink)), 0);
    EXPECT_EQ(zbtrace_LogMessage0(&ctx_, 1, "f", "fn", 0, fmt, static_cast<void *>(sink)), 0);
    EXPECT_EQ(std::memcmp(before, sink, sizeof sink), 0);
    const std::string w = c.written;
    EXPECT_EQ(captured(), w + w);
    // One "Info: " for two texts: the second comes from zbtrace_LogMessage0, which adds no label,
    // and no line feed separates them.
    EXPECT_EQ(file_text(), w.empty() ? "" : "Info: " + w + w);
}

// The whole message goes, not just the conversion: "abc%n" does not leave "abc" behind.
const PercentNCase kPercentN[] = {
    {"Alone", "%n", ""},           {"AfterText", "abc%n", ""},
    {"Short", "%hn", ""},          {"LongLong", "%lln", ""},
    {"Width", "%5n", ""},          {"Flag", "%-n", ""},
    {"AfterPercent", "100%% %n", ""}, {"EscapedPercentN", "%%n", "%n"},
    {"EscapedPercent", "100%%", "100%"},
    // Length letters of other platforms, and ones no platform knows, still
    // end in the conversion that writes.
    {"PlatformZ", "%Zn", ""},      {"WideW", "%wn", ""},
    {"Char", "%hhn", ""},          {"Int64", "%I64n", ""},
    {"PositionedZ", "%1$Zn", ""},  {"SpaceFlag", "% n", ""},
};
INSTANTIATE_TEST_SUITE_P(Formats, PercentN, testing::ValuesIn(kPercentN));

// The scan stops at the first character that is neither a flag, a width, a
// precision nor a letter other than a conversion; only an 'n' reached there
// counts.
TEST(FormatHasN, OnlyAConversionEndingInN) {
    struct Case {
        const char *fmt;
        int has_n;
    };
    // In "%dn" the 'd' ends the conversion and the 'n' is plain text; in "50%, now" the comma
    // stops the scan. "%.*Kn" runs through '.', '*' and 'K' to the 'n', and "%I64n" through letter
    // and digits. "x %d %Zn" shows that the search goes on after a harmless conversion, and "%"
    // that it ends cleanly at the end of the string.
    const Case cases[] = {
        {"%Zn", 1},        {"%wn", 1},       {"%hhn", 1},      {"%I64n", 1},   {"%qn", 1},
        {"x %d %Zn", 1},   {"50%, now", 0},  {"%s now", 0},    {"%dn", 0},     {"%%n", 0},
        {"%Zd and n", 0},  {"%m n", 0},      {"100%", 0},      {"%", 0},       {"%.*Kn", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(utrace_format_has_n(c.fmt), c.has_n) << c.fmt;
}

// -------------------------------------------------------------- base name

struct BaseNameCase {
    const char *name;
    const char *path;
    const char *base;
};
void PrintTo(const BaseNameCase &c, std::ostream *os) { *os << c.name; }

class BaseName : public testing::TestWithParam<BaseNameCase> {};

TEST_P(BaseName, AfterLastSeparatorButTheFirstCharacter) {
    EXPECT_STREQ(utrace_base_name(GetParam().path), GetParam().base);
}

// A separator in first place does not count, so "/abc" stays whole, while in "//x" the second
// slash does and leaves "x". A trailing separator gives an empty name. The colon is not a
// separator, so "C:name" is unchanged. Null gives "", which is where the empty name in the
// NullFile suffix comes from.
const BaseNameCase kBaseNames[] = {
    {"Backslashes", "..\\..\\common\\trace\\appTrace", "appTrace"},
    {"MixedSlashLast", "a/b\\name", "name"},
    {"MixedBackslashLast", "a\\b/name", "name"},
    {"LeadingSlash", "/abc", "/abc"},
    {"LeadingBackslash", "\\abc", "\\abc"},
    {"Slash", "/", "/"},
    {"Backslash", "\\", "\\"},
    {"TrailingSlash", "ab/", ""},
    {"TwoSlashes", "//", ""},
    {"TwoSlashesThenName", "//x", "x"},
    {"NoSeparator", "plain", "plain"},
    {"DriveOnly", "C:name", "C:name"},
    {"DrivePath", "C:\\dir\\name.cpp", "name.cpp"},
    {"Empty", "", ""},
    {"Null", nullptr, ""},
};
INSTANTIATE_TEST_SUITE_P(Paths, BaseName, testing::ValuesIn(kBaseNames));

// --------------------------------------------------------------- file line

TEST_F(Emitter, FileLineWithTimestamp) {
    utrace_set_clock(zbt::fixed_clock);
    capture();
    file_on(true);
    log(0, "ready\n");
    EXPECT_EQ(file_text(), text_mode("07/29/2016-18:45:16> Info: ready\n"));
    // Ties the shared constant to the text spelled out here, so that the two cannot drift apart
    // unnoticed.
    EXPECT_EQ(std::string(zbt::kFixedStamp), "07/29/2016-18:45:16> ");
    // The console carries no timestamp.
    EXPECT_EQ(captured(), "ready\n");
}

TEST_F(Emitter, TypicalErrorOnConsoleAndFile) {
    utrace_set_clock(zbt::fixed_clock);
    file_on(true);
    // The suffix is off by default, so the line number, path and function passed here must not
    // appear in either output.
    const Streams s = on_console(
        [&] { zbtrace_LogMessage(&ctx_, 120, "src/ports", "list_ports", 50, "Port %d not found\n", 3); });
    EXPECT_EQ(s.err, "Error: Port 3 not found\n");
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(file_text(), text_mode("07/29/2016-18:45:16> Error: Port 3 not found\n"));
}

struct StampCase {
    int console_stamp, file_stamp;
    const char *line; // the file line for "ready\n"
};
void PrintTo(const StampCase &c, std::ostream *os) {
    *os << "console " << c.console_stamp << " file " << c.file_stamp;
}

class FileStamp : public Emitter, public testing::WithParamInterface<StampCase> {};

// Only the file switch puts a timestamp in the file; the console never has one.
TEST_P(FileStamp, OnlyTheFileSwitchCounts) {
    const StampCase &c = GetParam();
    utrace_set_clock(zbt::fixed_clock);
    capture();
    file_on();
    cfg().net_cli_trace_output_console_datetimeprefix.value = c.console_stamp;
    // Has to come after file_on(), which sets this same switch to 0.
    cfg().net_cli_trace_output_file_datetimeprefix.value = c.file_stamp;
    log(0, "ready\n");
    EXPECT_EQ(file_text(), text_mode(c.line));
    EXPECT_EQ(captured(), "ready\n");
}

const StampCase kStamps[] = {
    {0, 0, "Info: ready\n"},
    {1, 0, "Info: ready\n"},
    {0, 1, "07/29/2016-18:45:16> Info: ready\n"},
    {1, 1, "07/29/2016-18:45:16> Info: ready\n"},
};
INSTANTIATE_TEST_SUITE_P(Switches, FileStamp, testing::ValuesIn(kStamps));

// A plain function carries no state of its own, so the time it returns is kept in a global that
// the test moves on between messages.
std::time_t g_now = 0;
std::time_t test_clock() { return g_now; }

// Each message takes the time anew.
TEST_F(Emitter, TimestampFollowsTheClock) {
    g_now = zbt::fixed_clock();
    utrace_set_clock(test_clock);
    capture();
    file_on(true);
    log(50, "a\n");
    // One second on gives 18:45:17; the 3600 added later give 19:45:17. A timestamp kept from an
    // earlier message would repeat instead.
    g_now += 1;
    log(50, "b\n");
    g_now += 3600;
    log(50, "c\n");
    EXPECT_EQ(file_text(), text_mode("07/29/2016-18:45:16> Error: a\n"
                                     "07/29/2016-18:45:17> Error: b\n"
                                     "07/29/2016-19:45:17> Error: c\n"));
}

TEST_F(Emitter, FileWithSuffixAndTimestamp) {
    utrace_set_clock(zbt::fixed_clock);
    cfg().net_cli_trace_output_src_line_and_file.value = 1;
    capture();
    file_on(true);
    zbtrace_LogMessage(&ctx_, 12, "x\\y.cpp", "run", 100, "slow\n");
    // The order is timestamp, label, text, suffix, line feed. The base name drops "x\\" but keeps
    // its extension.
    EXPECT_EQ(file_text(), text_mode("07/29/2016-18:45:16> Warning: slow (12 y.cpp fn:run)\n"));
}

// File output on with no open stream: the console still gets the message.
TEST_F(Emitter, FileOnWithoutStream) {
    // The switch is set by hand and not through file_on(), so no stream is ever opened for this
    // context.
    cfg().net_cli_trace_output_file.value = 1;
    // With a size limit set as well, any handling of the file size must cope with there being no
    // stream.
    cfg().net_cli_trace_output_file_maxsize.value = 1;
    capture();
    log(0, "m\n");
    EXPECT_EQ(captured(), "m\n");
    // Logging does not open or create the file by itself; in these tests that takes
    // utrace_open_file.
    EXPECT_FALSE(zbt::file_exists(kTrace));
}

} // namespace
