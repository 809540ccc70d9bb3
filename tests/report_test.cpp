// The settings report: its 56 lines against a fixture, the level that lets
// it through, the line forms, and the fields it covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "appConfig.h"
#include "cfgReport.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// Taken before any test changes the working directory.
const fs::path kFixture =
    fs::absolute(fs::path(__FILE__).parent_path() / "fixtures" / "report_expected.txt");

// The lines of the fixture that are no notes.
std::vector<std::string> fixture_lines() {
    std::istringstream in(zbt::read_file(kFixture.string()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // A fixture saved with CRLF line ends leaves a '\r' on the line after getline; dropping it
        // lets the same file match on every platform.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The test runs after the '\r' is gone, so a blank CRLF line counts as empty too.
        if (line.empty() || line[0] == '#') continue;
        lines.push_back(line);
    }
    return lines;
}

// Text after the last line feed becomes a line of its own with a marker, so an unfinished line
// cannot pass for a whole one: "a\nb" gives "a" and "b<no line feed>". Empty text gives no lines.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start != text.size()) lines.push_back(text.substr(start) + "<no line feed>");
    return lines;
}

// A list of entries whose texts live in the object.
class Entries {
public:
    // The entries point into the strings of kv_, so kv_ takes its final contents first and must
    // not change afterwards. Short strings may keep their characters inside the string object, so
    // even moving an element could leave a pointer stale.
    explicit Entries(std::vector<std::pair<std::string, std::string>> kv) : kv_(std::move(kv)) {
        for (const auto &p : kv_)
            items_.push_back({const_cast<char *>(p.first.c_str()), const_cast<char *>(p.second.c_str()), 0, 0});
        // Built after the loop, because items_ may reallocate while it grows and data() would then
        // point at the old block.
        list_ = {items_.size(), items_.size(), 100, sizeof(name_value_entry), items_.data()};
    }
    const name_value_list *get() const { return &list_; }

private:
    std::vector<std::pair<std::string, std::string>> kv_;
    std::vector<name_value_entry> items_;
    name_value_list list_{};
};

// A context with the defaults whose console goes to a capture buffer.
class Report : public testing::Test {
protected:
    // The 65536 bytes hold the whole report with room to spare: 56 lines of at most 512 bytes,
    // plus the labels. reset() runs in the body because it needs buf_ to exist.
    Report() : cwd_(tmp_.path()), buf_(1 << 16, '\0') { reset(); }
    // Brings back the defaults and rewinds the capture, so a test can load several configurations
    // in turn without one leaking into the next.
    void reset() {
        zbt::default_context(&ctx_);
        ctx_.capture_enabled = 1;
        ctx_.capture_buf = buf_.data();
        ctx_.capture_size = buf_.size();
        ctx_.capture_pos = 0;
    }
    // The length comes from capture_pos, so text left in the buffer from before a reset is not
    // returned.
    std::string captured() const { return std::string(buf_.data(), static_cast<std::size_t>(ctx_.capture_pos)); }
    trace_cfg &cfg() { return ctx_.trace_cfg; }

    // The order of these members matters: cwd_ needs the path of tmp_ when built, and is destroyed
    // before it, so the guard is gone by the time the directory goes.
    zbt::TempDir tmp_;
    zbt::CwdGuard cwd_;
    trace_context ctx_;
    std::vector<char> buf_;
};

// A known mix: keys of every kind, some left at their defaults, and three
// values the host wrote directly (one a switch out of range).
const std::vector<std::pair<std::string, std::string>> kMix = {
    {"net.cli.trace.level", "700"},
    {"net.cli.clear.screen", "false"},
    {"net.cli.trace.output.console.datetimeprefix", "true"},
    {"net.cli.trace.output.file.filename", "my trace.txt"},
    {"net.cli.trace.output.file.dir", "logs"},
    {"net.cli.trace.output.file.maxsize", "4096"},
    {"net.hmx.trace.level", "300"},
    {"net.hmx.trace.output.file.maxsize", "0"},
    {"net.hmx.trace.output.file.dir", "hmxlogs"},
    {"net.hmx.trace.output.console", "true"},
    {"net.cli.trace.output.dump.mem.fw.cmp.inst", "12"},
    {"net.cli.trace.output.dump.mem.chip", "FALSE"},
    {"net.cli.trace.generic.params.03", "true"},
    {"net.cli.trace.generic.params.10", "0"},
    {"net.cli.trace.generic.params.20", "abc"},
    {"net.cli.trace.generic.params.29", "z y"},
};

// The host's values are written before the load because loading the entries is also what logs the
// report; values written later would miss it. The mix sets the level to 700, without which nothing
// would be captured.
TEST_F(Report, MatchesTheFixtureLineByLine) {
    const std::vector<std::string> want = fixture_lines();
    ASSERT_EQ(want.size(), 56u) << kFixture;

    cfg().menu_item = 3;
    cfg().net_cli_trace_generic_params_05.value = 2;
    cfg().net_cli_trace_output_dump_mem_node.value = -1;
    const Entries e(kMix);
    cfgu_set_trace_cfg_values(&ctx_, e.get());

    const std::vector<std::string> got = split_lines(captured());
    // The counts must agree before the loop, which indexes both lists by the same i.
    ASSERT_EQ(got.size(), want.size()) << captured();
    // The fixture holds the bare report text; the label the emitter puts in front is added here.
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], "Debug: " + want[i]) << "report line " << i + 1;
}

// The report is logged at level 700, so the filter decides whether any of
// it shows.
struct LevelCase {
    int level;
    int exact;
    bool shown;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one Report already derives from.
class ReportLevel : public Report, public testing::WithParamInterface<LevelCase> {};

// Calls the report directly instead of loading entries, so the level and the exact switch under
// test stay as set.
TEST_P(ReportLevel, AllOrNothing) {
    const LevelCase &c = GetParam();
    cfg().net_cli_trace_level.value = c.level;
    cfg().net_cli_trace_output_setlevelonly.value = c.exact;
    cfgu_show_trace_struct(&ctx_);
    const std::string text = captured();
    if (!c.shown) {
        EXPECT_EQ(text, "");
        return;
    }
    const std::vector<std::string> lines = split_lines(text);
    ASSERT_EQ(lines.size(), 56u);
    // The expected text is rendered from the same configuration, so it includes the level being
    // tested. cfgu_report_line ends its text with a line feed, which split_lines removed from the
    // captured side.
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        char line[512];
        cfgu_report_line(&cfg(), i, line, sizeof line);
        EXPECT_EQ(lines[static_cast<std::size_t>(i)] + "\n", std::string("Debug: ") + line);
    }
}

// With exact 0 the report shows from level 700 up: 699 hides it, 700 and 1001 show it. With exact
// 1 the level has to equal 700, so 1000 hides it although it is higher.
const LevelCase kLevels[] = {
    {100, 0, false}, {699, 0, false}, {700, 0, true}, {1001, 0, true},
    {700, 1, true},  {100, 1, false}, {1000, 1, false},
};
INSTANTIATE_TEST_SUITE_P(Levels, ReportLevel, testing::ValuesIn(kLevels));

// Under the default level 100 an application logs no report at all.
TEST_F(Report, NothingUnderTheDefaultLevel) {
    // Leaves out the first entry of kMix, the one that sets level 700, so the default level stays
    // in force.
    std::vector<std::pair<std::string, std::string>> mix(kMix.begin() + 1, kMix.end());
    const Entries e(mix);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // With the capture buffer off, any output would go to the real streams, which are being
    // captured here. The check therefore also shows that the rest of the mix loads without a
    // warning.
    ctx_.capture_enabled = 0;
    cfgu_set_trace_cfg_values(&ctx_, e.get());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Report line i of cfg, without its line feed.
std::string line_of(const trace_cfg &cfg, const std::string &name) {
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        char line[512];
        cfgu_report_line(&cfg, i, line, sizeof line);
        std::string s = line;
        // The " = " is part of the match, so a name that begins a longer one does not find the
        // wrong line: net_cli_trace_output_file must not match net_cli_trace_output_file_filename.
        if (s.rfind(name + " = ", 0) == 0) return s.substr(0, s.size() - 1);
    }
    // Returned in place of a line so that the caller's comparison fails and names the field.
    return "<no line for " + name + ">";
}

struct GenericCase {
    int value, active;
    const char *line;
};

class GenericSwitchLine : public testing::TestWithParam<GenericCase> {};

TEST_P(GenericSwitchLine, ShowsTextAndNumber) {
    const GenericCase &c = GetParam();
    trace_context ctx;
    zbt::default_context(&ctx);
    // Written straight into the field, past the parsing of keys, so that values such as -1 and any
    // pairing of value and active can be tried.
    ctx.trace_cfg.net_cli_trace_generic_params_03 = {c.value, c.active};
    EXPECT_EQ(line_of(ctx.trace_cfg, "net_cli_trace_generic_params_03"), c.line);
}

const GenericCase kGeneric[] = {
    {1, 1, "net_cli_trace_generic_params_03 = true (int-val=1) (active=1)"},
    {0, 0, "net_cli_trace_generic_params_03 = false (int-val=0) (active=0)"},
    {0, 1, "net_cli_trace_generic_params_03 = false (int-val=0) (active=1)"},
    {-1, 0, "net_cli_trace_generic_params_03 = out of range (int-val=-1) (active=0)"},
    {2147483647, 1, "net_cli_trace_generic_params_03 = out of range (int-val=2147483647) (active=1)"},
};
INSTANTIATE_TEST_SUITE_P(Values, GenericSwitchLine, testing::ValuesIn(kGeneric));

TEST(ReportLine, UnsetTextHasTwoSpaces) {
    trace_context ctx;
    zbt::default_context(&ctx);
    // One space follows the equals sign and one precedes the bracket; the empty value between them
    // leaves both.
    EXPECT_EQ(line_of(ctx.trace_cfg, "net_cli_trace_generic_params_21"), "net_cli_trace_generic_params_21 =  (active=0)");
}

TEST(ReportLine, FullTextIsShownWhole) {
    trace_context ctx;
    zbt::default_context(&ctx);
    const std::string text(260, 'x');
    // Copies 261 bytes: the 260 characters and their terminating zero. The line is then 31 + 3 +
    // 260 + 11 = 305 characters and a line feed, well inside the 512 bytes line_of gives it.
    std::memcpy(ctx.trace_cfg.net_cli_trace_generic_params_25.value, text.c_str(), 261);
    EXPECT_EQ(line_of(ctx.trace_cfg, "net_cli_trace_generic_params_25"),
              "net_cli_trace_generic_params_25 = " + text + " (active=0)");
}

TEST(ReportLine, DefaultsShowNothingActive) {
    trace_context ctx;
    zbt::default_context(&ctx);
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        char line[512];
        cfgu_report_line(&ctx.trace_cfg, i, line, sizeof line);
        EXPECT_EQ(std::strstr(line, "(active=1)"), nullptr) << line;
    }
    EXPECT_EQ(line_of(ctx.trace_cfg, "net_cli_cfg_active"), "net_cli_cfg_active = 0");
    EXPECT_EQ(line_of(ctx.trace_cfg, "net_cli_trace_level"), "net_cli_trace_level = 100 (active=0)");
    EXPECT_EQ(line_of(ctx.trace_cfg, "net_cli_trace_output_file_filename"),
              "net_cli_trace_output_file_filename = vandrel.trace.txt (active=0)");
}

// A line of the text form: its value is no switch text and no number.
bool is_text_line(const std::string &line) {
    // The form is judged from the printed line alone, so this relies on the line showing a
    // default: a text field holding "12" would be taken for a number.
    if (line.find("(int-val=") != std::string::npos) return false;
    const std::size_t from = line.find(" = ") + 3;
    // Searches for the active mark from the end, so that a value containing the same words is not
    // cut short.
    const std::string v = line.substr(from, line.rfind(" (active=") - from);
    if (v == "true" || v == "false" || v == "out of range") return false;
    // Skips a leading minus, so "-1" counts as a number, while "vandrel.trace.txt" has a character
    // that is no digit and counts as text. On an empty value v[0] is the terminating zero, which
    // is allowed.
    const std::size_t digits = v.find_first_not_of("0123456789", v[0] == '-' ? 1 : 0);
    return v.empty() || digits != std::string::npos;
}

// Each report line's key (its name with '.' for '_') writes into the field
// the line shows and nowhere else; the two plain lines have no key. With the
// key table's own check of all 55 keys this means every key's field but the
// bootcode key's (which has none) is reported.
TEST_F(Report, EveryKeyedFieldIsTheOneItsLineShows) {
    std::vector<std::size_t> offsets;
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) offsets.push_back(cfgu_report_offset(i));
    // Sorting a copy brings equal offsets side by side for adjacent_find; offsets itself keeps the
    // report order, since it is indexed by line number below.
    std::vector<std::size_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a field reported twice";
    EXPECT_EQ(std::find(offsets.begin(), offsets.end(), offsetof(trace_cfg, reserved_dir)), offsets.end());

    // The untouched block an empty application leaves.
    const Entries none({});
    // The base is taken after loading an empty list, not straight from the defaults, so whatever
    // loading changes by itself is in both blocks and does not count as a difference.
    cfgu_set_trace_cfg_values(&ctx_, none.get());
    const trace_cfg base = ctx_.trace_cfg;

    int keyed = 0;
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        char line[512];
        cfgu_report_line(&base, i, line, sizeof line);
        std::string key = std::string(line).substr(0, std::string(line).find(" = "));
        const bool plain = std::string(line).find("(active=") == std::string::npos;
        std::replace(key.begin(), key.end(), '_', '.');
        SCOPED_TRACE(key);

        reset();
        // The value "abc" differs from the default of a text field and is no number or switch
        // text, yet the key must still mark its field active.
        const Entries e({{key, "abc"}});
        cfgu_set_trace_cfg_values(&ctx_, e.get());
        const std::string warned = "Warning: Suspected value for tag: \"" + key + "\"\n";
        const auto *now = reinterpret_cast<const unsigned char *>(&ctx_.trace_cfg);
        const auto *was = reinterpret_cast<const unsigned char *>(&base);
        if (plain) {
            // A plain line's name is unknown as a key: loading it must give exactly this warning
            // and leave the block unchanged, byte for byte.
            EXPECT_EQ(captured(), warned) << "no key for this line";
            EXPECT_EQ(std::memcmp(now, was, sizeof base), 0);
            continue;
        }
        ++keyed;
        const std::size_t off = offsets[static_cast<std::size_t>(i)];
        const bool text = is_text_line(line);
        // The field's extent depends on its type, so a wrong guess by is_text_line would allow too
        // many bytes or too few.
        const std::size_t end = off + (text ? sizeof(cfg_text) : sizeof(cfg_flag));
        // The trace file directory also lands in front of the file name.
        const std::size_t name_at = offsetof(trace_cfg, net_cli_trace_output_file_filename);
        const bool dir_key = key == "net.cli.trace.output.file.dir";
        for (std::size_t b = 0; b < sizeof base; ++b) {
            if (dir_key && b >= name_at && b < name_at + sizeof(cfg_text)) continue;
            if (now[b] != was[b]) {
                ASSERT_TRUE(b >= off && b < end) << "byte " << b << " outside the field at " << off;
            }
        }
        const std::size_t active = text ? off + offsetof(cfg_text, active) : off + offsetof(cfg_flag, active);
        std::int32_t mark;
        // Copied out because now is a byte pointer; memcpy reads the number without assuming
        // alignment or breaking the aliasing rules.
        std::memcpy(&mark, now + active, sizeof mark);
        EXPECT_EQ(mark, 1);
    }
    // 56 lines less the two plain ones. This fails if a keyed line loses its active mark and slips
    // into the plain branch.
    EXPECT_EQ(keyed, 54);
}


// Each line of a keyed field takes its form from that key's kind, as the
// key table states it (the kind the manual page shows): "7x" applied to the
// key reads "false" for a switch, 7 for a number and "7x" for a text, as the
// report of that application shows it. A generic switch also shows its
// number; the lines of the two fields no key sets are plain.
TEST_F(Report, EachKeyedLineHasTheFormOfItsKeysKind) {
    std::map<std::string, std::string> kinds;
    cfgu_key_info k;
    for (std::size_t n = 0; cfgu_key_at(n, &k); ++n) kinds[k.key] = k.kind;

    int keyed = 0;
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        const std::string name = cfgu_report_name(i);
        std::string key = name;
        std::replace(key.begin(), key.end(), '_', '.');
        SCOPED_TRACE(name);
        const cfgu_key *row = cfgu_field_row(cfgu_report_offset(i));
        ASSERT_NE(row, nullptr) << "a reported field the key table does not hold";
        EXPECT_EQ(row->key != nullptr ? row : nullptr, cfgu_find_key(key.c_str()))
            << "the line's key sets another field";
        const auto kind = kinds.find(key);
        if (kind == kinds.end()) {
            EXPECT_EQ(cfgu_report_form(i), cfgu_form::plain);
            continue;
        }
        ++keyed;
        const bool generic = name.rfind("net_cli_trace_generic_params_", 0) == 0 && kind->second == "switch";
        struct want {
            const char *kind;
            cfgu_form form;
            std::string line;
        };
        const want forms[] = {
            {"switch", generic ? cfgu_form::generic : cfgu_form::sw,
             name + (generic ? " = false (int-val=0) (active=1)" : " = false (active=1)")},
            {"number", cfgu_form::number, name + " = 7 (active=1)"},
            {"text", cfgu_form::text, name + " = 7x (active=1)"},
        };
        const want *w = std::find_if(std::begin(forms), std::end(forms),
                                     [&](const want &f) { return kind->second == f.kind; });
        ASSERT_NE(w, std::end(forms)) << kind->second;
        EXPECT_EQ(cfgu_report_form(i), w->form);

        reset();
        trace_cfg shown{};
        cfgu_observer obs{};
        obs.user = &shown;
        obs.report = [](void *user, const trace_cfg *c) { *static_cast<trace_cfg *>(user) = *c; };
        const Entries e({{key, "7x"}});
        cfgu_set_trace_cfg_values(&ctx_, e.get(), &obs);
        char line[512];
        cfgu_report_line(&shown, i, line, sizeof line);
        EXPECT_EQ(line, w->line + "\n");
    }
    EXPECT_EQ(keyed, 54);
}

} // namespace
