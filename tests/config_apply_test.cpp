// Applying the configuration: the key table, the value checks and their
// warnings, and the composition of the trace file path; the sample
// configuration file shipped with the library.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "appConfig.h"
#include "appTrace.h"
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

// The source tree, taken before any test changes the working directory
// (under Wine a drive-less path means the drive of the working directory).
const fs::path kSourceRoot = fs::absolute(fs::path(__FILE__).parent_path().parent_path());

// How a value becomes the field's content: Switch gives 0 or 1, Number the parsed integer, HmxMax
// the same with 0 replaced by ARCHIVE_SIZE_UNLIMITED, and Text a copy of the characters.
enum class Kind { Switch, Number, HmxMax, Text };

// A field of trace_cfg that a key sets. The key is not listed: it is the
// field's name with every '_' turned into '.'.
struct Field {
    const char *name;
    // Taken from the member itself, so the coverage test can add the sizes up and compare the
    // total with the whole block.
    std::size_t offset, size;
    Kind kind;
};
// The member's name is written once and yields the text, offset and size together, so the three
// cannot drift apart.
#define FIELD(f, k) {#f, offsetof(trace_cfg, f), sizeof(trace_cfg::f), Kind::k}

// One row for each key that stores something. A new key needs a row here, or the coverage test and
// the sample file test fail.
const Field kFields[] = {
    FIELD(net_cli_clear_screen, Switch),
    FIELD(net_cli_trace_level, Number),
    FIELD(net_cli_trace_output_setlevelonly, Switch),
    FIELD(net_cli_trace_output_buffered, Switch),
    FIELD(net_cli_trace_output_console, Switch),
    FIELD(net_cli_menu_output_console, Switch),
    FIELD(net_cli_result_output_console, Switch),
    FIELD(net_cli_trace_output_console_datetimeprefix, Switch),
    FIELD(net_cli_trace_output_file, Switch),
    FIELD(net_cli_trace_output_file_datetimeprefix, Switch),
    FIELD(net_cli_trace_output_file_filename, Text),
    FIELD(net_cli_trace_output_file_archive_filename_extension, Text),
    FIELD(net_cli_trace_output_file_maxsize, Number),
    FIELD(net_cli_trace_output_file_dir, Text),
    FIELD(net_hmx_trace_level, Number),
    FIELD(net_hmx_trace_output_file, Switch),
    FIELD(net_hmx_trace_output_file_filename, Text),
    FIELD(net_hmx_trace_output_file_filename_extension, Text),
    FIELD(net_hmx_trace_output_file_archive_filename_extension, Text),
    FIELD(net_hmx_trace_output_file_maxsize, HmxMax),
    FIELD(net_hmx_trace_output_file_dir, Text),
    FIELD(net_hmx_trace_output_setlevelonly, Switch),
    FIELD(net_hmx_trace_output_buffered, Switch),
    FIELD(net_hmx_trace_output_console, Switch),
    FIELD(net_cli_trace_output_src_line_and_file, Switch),
    FIELD(net_cli_trace_output_dump_mem_fw, Switch),
    FIELD(net_cli_trace_output_dump_mem_ddb, Switch),
    FIELD(net_cli_trace_output_dump_mem_fw_cmp_inst, Number),
    FIELD(net_cli_trace_output_dump_mem_portal, Switch),
    FIELD(net_cli_trace_output_dump_mem_node, Switch),
    FIELD(net_cli_trace_output_dump_mem_chip, Switch),
    FIELD(net_cli_trace_output_dump_mem_params, Switch),
    FIELD(net_cli_trace_output_dump_mem_portentry, Switch),
    FIELD(net_cli_trace_generic_params_00, Switch),
    FIELD(net_cli_trace_generic_params_01, Switch),
    FIELD(net_cli_trace_generic_params_02, Switch),
    FIELD(net_cli_trace_generic_params_03, Switch),
    FIELD(net_cli_trace_generic_params_04, Switch),
    FIELD(net_cli_trace_generic_params_05, Switch),
    FIELD(net_cli_trace_generic_params_06, Switch),
    FIELD(net_cli_trace_generic_params_07, Switch),
    FIELD(net_cli_trace_generic_params_08, Switch),
    FIELD(net_cli_trace_generic_params_09, Switch),
    FIELD(net_cli_trace_generic_params_10, Switch),
    FIELD(net_cli_trace_generic_params_20, Text),
    FIELD(net_cli_trace_generic_params_21, Text),
    FIELD(net_cli_trace_generic_params_22, Text),
    FIELD(net_cli_trace_generic_params_23, Text),
    FIELD(net_cli_trace_generic_params_24, Text),
    FIELD(net_cli_trace_generic_params_25, Text),
    FIELD(net_cli_trace_generic_params_26, Text),
    FIELD(net_cli_trace_generic_params_27, Text),
    FIELD(net_cli_trace_generic_params_28, Text),
    FIELD(net_cli_trace_generic_params_29, Text),
};
#undef FIELD

// A key that is recognised and checked but has no field, so it cannot be a row of kFields and is
// added by hand where keys are counted.
constexpr const char *kBootcode = "net.cli.trace.output.dump.mem.bootcode";

// Turns net_cli_trace_level into net.cli.trace.level. It relies on no key containing an underscore
// of its own.
std::string key_of(const Field &f) {
    std::string k = f.name;
    for (char &c : k)
        if (c == '_') c = '.';
    return k;
}

// The complete output with its line feed, so tests can compare the whole capture and notice any
// extra text.
std::string warning(const std::string &key) { return "Warning: Suspected value for tag: \"" + key + "\"\n"; }

// Owns the texts of a list built in the test.
class Entries {
public:
    Entries(std::initializer_list<std::pair<std::string, std::string>> kv) : kv_(kv) { build(); }
    explicit Entries(std::vector<std::pair<std::string, std::string>> kv) : kv_(std::move(kv)) { build(); }
    const name_value_list *get() const { return &list_; }

private:
    // The entries hold pointers into the strings of kv_, so this runs once kv_ is complete, and
    // kv_ must not change afterwards. The casts are there because the entry type takes non-const
    // pointers.
    void build() {
        for (const auto &p : kv_) items_.push_back({const_cast<char *>(p.first.c_str()),
                                                   const_cast<char *>(p.second.c_str()), 0, 0});
        // Count and capacity are equal, so the list has no spare room. For an empty list data()
        // may be null, which goes with a count of 0.
        list_ = {items_.size(), items_.size(), 100, sizeof(name_value_entry), items_.data()};
    }
    std::vector<std::pair<std::string, std::string>> kv_;
    std::vector<name_value_entry> items_;
    name_value_list list_{};
};

// A context with the defaults in a directory of its own, its console going
// to a capture buffer.
class Apply : public testing::Test {
protected:
    // The capture buffer holds 65536 bytes, set to zero. The context is given its defaults first,
    // and only then are its capture fields pointed at the buffer.
    Apply() : cwd_(tmp_.path()), buf_(1 << 16, '\0') {
        zbt::default_context(&ctx_);
        capture(&ctx_);
    }
    // Runs before the members are destroyed, so the context, the buffer and the directory still
    // exist while the trace file is closed.
    ~Apply() override {
        zbt::close_trace(&ctx_);
    }
    // Rewinds the position as well, so a test that loads the defaults again calls this next and
    // starts with an empty capture.
    void capture(trace_context *ctx) {
        ctx->capture_enabled = 1;
        ctx->capture_buf = buf_.data();
        ctx->capture_size = buf_.size();
        ctx->capture_pos = 0;
    }
    // Cut at the capture position, so bytes left in the buffer by an earlier round do not show.
    std::string captured() const { return std::string(buf_.data(), static_cast<std::size_t>(ctx_.capture_pos)); }

    // The temporary Entries a caller passes lives until this call returns, which covers the time
    // the list is read.
    void apply(const Entries &e) { EXPECT_EQ(cfgu_set_trace_cfg_values(&ctx_, e.get()), 0); }

    // What an application that sets nothing leaves: the defaults, marked as
    // applied, with the trace file path composed.
    static trace_cfg baseline() {
        // Uses a context of its own and leaves ctx_ alone. The composed path contains the working
        // directory, so the result fits only the directory in which it was taken.
        trace_context c;
        zbt::default_context(&c);
        c.trace_cfg.net_cli_cfg_active = 1;
        cfgu_compose_trace_path(&c);
        return c.trace_cfg;
    }
    // The first byte where two blocks differ, or -1.
    static long first_difference(const trace_cfg &a, const trace_cfg &b) {
        // Compares raw bytes, so leftovers behind a text's terminator count as a difference too.
        // The number returned is an offset into trace_cfg and leads to the field at fault.
        const auto *pa = reinterpret_cast<const unsigned char *>(&a);
        const auto *pb = reinterpret_cast<const unsigned char *>(&b);
        for (std::size_t i = 0; i < sizeof a; ++i)
            if (pa[i] != pb[i]) return static_cast<long>(i);
        return -1;
    }

    trace_cfg &cfg() { return ctx_.trace_cfg; }

    // The order of these members matters: the directory must exist before cwd_ is built from its
    // path, and destruction runs in reverse, so cwd_ goes before the directory does.
    zbt::TempDir tmp_;
    zbt::CwdGuard cwd_;
    trace_context ctx_;
    std::vector<char> buf_;
};

// ------------------------------------------------------------ key table

TEST(KeyTableFields, CoverTheWholeBlockButItsThreeKeylessMembers) {
    std::set<std::size_t> offsets;
    std::size_t bytes = 0;
    for (const Field &f : kFields) {
        // insert() reports false for an offset already seen, so a member listed twice fails under
        // its name.
        EXPECT_TRUE(offsets.insert(f.offset).second) << f.name;
        // Ties the kind to the member's type: a flag listed as Text, or a text listed as Switch,
        // has the wrong size.
        EXPECT_EQ(f.size, f.kind == Kind::Text ? sizeof(cfg_text) : sizeof(cfg_flag)) << f.name;
        // The sum plus the three keyless members must equal the size of the block, so a new member
        // without a row fails the test, and so would padding between members.
        bytes += f.size;
    }
    // 54 rows and the bootcode key make 55.
    EXPECT_EQ(std::size(kFields) + 1, 55u); // with the bootcode key
    // net_cli_cfg_active, reserved_dir and menu_item have no key.
    EXPECT_EQ(bytes + 2 * sizeof(std::int32_t) + sizeof(cfg_text), sizeof(trace_cfg));
}

// Joins the fixture with a row of kFields as parameter, so a failure is reported for one key
// alone.
class KeyTable : public Apply, public testing::WithParamInterface<Field> {
protected:
    // What the field must hold after the key was applied with value, and
    // whether that draws a warning.
    static bool expect(const Field &f, const char *value, trace_cfg *want) {
        // Edits the wanted block through the offset, the same way for a flag and for a text.
        char *at = reinterpret_cast<char *>(want) + f.offset;
        if (f.kind == Kind::Text) {
            auto *t = reinterpret_cast<cfg_text *>(at);
            // The whole array is cleared first because the blocks are compared byte by byte; the
            // tail of a longer default would otherwise count as a difference.
            std::memset(t->value, 0, sizeof t->value);
            std::snprintf(t->value, sizeof t->value, "%s", value);
            t->active = 1;
            // A text is suspect only when empty, yet the empty text is still stored and marked
            // active.
            return value[0] == '\0';
        }
        auto *flag = reinterpret_cast<cfg_flag *>(at);
        flag->active = 1;
        const std::string v = value;
        if (f.kind == Kind::Switch) {
            // Covers just the four values the test feeds in. "7" is no switch value, so it gives 0
            // and a warning.
            flag->value = v == "true" ? 1 : 0;
            return v != "true" && v != "0";
        }
        // "true" and "" have no leading digits, so as numbers they become 0.
        flag->value = v == "7" ? 7 : 0;
        // Comes after the parsing, so a bad value ends up unlimited too: "true" gives 0, then
        // ARCHIVE_SIZE_UNLIMITED, and still warns.
        if (f.kind == Kind::HmxMax && flag->value == 0) flag->value = ARCHIVE_SIZE_UNLIMITED;
        return v != "7" && v != "0";
    }
};

// Each key writes its own field, as its kind says, marks it active and
// changes nothing else.
TEST_P(KeyTable, StoresIntoItsFieldByKind) {
    const Field &f = GetParam();
    const std::string key = key_of(f);
    // The four values separate the kinds: "7" suits numbers but not switches, "true" the reverse,
    // "0" suits both, and "" draws a warning from every kind.
    for (const char *value : {"7", "true", "0", ""}) {
        SCOPED_TRACE(key + "=" + value);
        // Starts over for each value, since a field left active by the previous round would hide a
        // missing write.
        zbt::default_context(&ctx_);
        capture(&ctx_);
        trace_context want;
        zbt::default_context(&want);
        // The expected value goes in before the path is composed, because the directory and file
        // name keys feed that path. With the directory set to "7", the file name field changes as
        // well.
        const bool warns = expect(f, value, &want.trace_cfg);
        want.trace_cfg.net_cli_cfg_active = 1;
        cfgu_compose_trace_path(&want);

        apply(Entries{{key, value}});
        // Covers the whole block, so a key that also wrote into a neighbouring field fails here.
        EXPECT_EQ(first_difference(cfg(), want.trace_cfg), -1);
        EXPECT_EQ(captured(), warns ? warning(key) : "");
    }
}

// Runs the test once for each of the 54 rows.
INSTANTIATE_TEST_SUITE_P(EveryKey, KeyTable, testing::ValuesIn(kFields));

// The value is judged as a switch: "FALSE" passes in capitals, while "maybe" and the empty value
// warn. In each case the block must equal the baseline byte for byte.
TEST_F(Apply, BootcodeIsCheckedButStoredNowhere) {
    const trace_cfg want = baseline();
    const struct {
        const char *value;
        bool warns;
    } cases[] = {{"true", false}, {"1", false}, {"0", false}, {"FALSE", false}, {"maybe", true}, {"", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        zbt::default_context(&ctx_);
        capture(&ctx_);
        apply(Entries{{kBootcode, c.value}});
        EXPECT_EQ(first_difference(cfg(), want), -1);
        EXPECT_EQ(captured(), c.warns ? warning(kBootcode) : "");
    }
}

// Keys must match exactly. The list tries other capitals, a trailing space, underscores, a key cut
// short or extended, the names of the three keyless members, numbers outside 00 to 10 and 20 to
// 29, and an empty key.
TEST_F(Apply, UnrecognisedKeysWarnAndStoreNothing) {
    const trace_cfg want = baseline();
    for (const char *key : {"NET.CLI.TRACE.LEVEL", "Net.cli.trace.level", "net.cli.trace.level ", "net_cli_trace_level",
                            "net.cli.trace", "net.cli.trace.level.x", "net.cli.cfg.active", "reserved.dir",
                            "menu.item", "net.cli.trace.generic.params.11", "net.cli.trace.generic.params.19",
                            "net.cli.trace.generic.params.30", ""}) {
        SCOPED_TRACE(key);
        zbt::default_context(&ctx_);
        capture(&ctx_);
        // 700 is a good trace level, so the warning can only be about the key.
        apply(Entries{{key, "700"}});
        EXPECT_EQ(first_difference(cfg(), want), -1);
        EXPECT_EQ(captured(), warning(key));
    }
}

TEST_F(Apply, EmptyListMarksTheBlockAppliedAndComposesThePath) {
    apply(Entries{});
    EXPECT_EQ(first_difference(cfg(), baseline()), -1);
    EXPECT_EQ(cfg().net_cli_cfg_active, 1);
    EXPECT_EQ(std::string(cfg().net_cli_trace_output_file_filename.value),
              std::string(zbtrace_get_wip()) + zbt::sep() + "vandrel.trace.txt");
    // Composing rewrites the name but leaves this mark at 0, because the mark records that a key
    // set the field.
    EXPECT_EQ(cfg().net_cli_trace_output_file_filename.active, 0);
    EXPECT_EQ(captured(), "");
}

// The bad "700x" takes its turn like the others and is then replaced by 400. The two keys
// alternate, so the rule holds even when the repeated lines are not adjacent.
TEST_F(Apply, LaterLineWins) {
    apply(Entries{{"net.cli.trace.level", "300"},
                  {"net.cli.trace.output.file.archive.filename.extension", "old"},
                  {"net.cli.trace.level", "700x"},
                  {"net.cli.trace.output.file.archive.filename.extension", "new"},
                  {"net.cli.trace.level", "400"}});
    EXPECT_EQ(cfg().net_cli_trace_level.value, 400);
    EXPECT_STREQ(cfg().net_cli_trace_output_file_archive_filename_extension.value, "new");
    // The middle line still warned, under trace level 300.
    EXPECT_EQ(captured(), warning("net.cli.trace.level"));
}

// ------------------------------------------------------------ value checks

struct ValueCase {
    const char *value;
    // What the field holds afterwards, also when the value draws a warning.
    int stored;
    bool warns;
};

class SwitchValues : public Apply, public testing::WithParamInterface<ValueCase> {};

// The field starts at 1, so a stored 0 after a bad value proves that it was overwritten and not
// left at its default.
TEST_P(SwitchValues, StoreAndWarn) {
    const ValueCase &c = GetParam();
    apply(Entries{{"net.cli.clear.screen", c.value}}); // default 1
    EXPECT_EQ(cfg().net_cli_clear_screen.value, c.stored);
    EXPECT_EQ(cfg().net_cli_clear_screen.active, 1);
    EXPECT_EQ(captured(), c.warns ? warning("net.cli.clear.screen") : "");
}

// Only "1", "0" and the words true and false in any capitals pass. Nothing is trimmed or read as a
// number, so " 1", "01" and "2" store 0 and warn.
const ValueCase kSwitches[] = {
    {"1", 1, false},      {"true", 1, false},   {"TRUE", 1, false},  {"True", 1, false},
    {"tRuE", 1, false},   {"0", 0, false},      {"false", 0, false}, {"FALSE", 0, false},
    {"False", 0, false},  {"yes", 0, true},     {"01", 0, true},     {"on", 0, true},
    {"", 0, true},        {"2", 0, true},       {"-1", 0, true},     {"tru", 0, true},
    {"truee", 0, true},   {"true ", 0, true},   {"00", 0, true},     {"fals", 0, true},
    {"falsee", 0, true},  {" 1", 0, true},
};
INSTANTIATE_TEST_SUITE_P(Switches, SwitchValues, testing::ValuesIn(kSwitches));

class NumberValues : public Apply, public testing::WithParamInterface<ValueCase> {};

// Checks the stored number and the warning separately, because a value may be suspect and still
// leave a usable number behind.
TEST_P(NumberValues, StoreWithStrtolSemanticsAndWarn) {
    const ValueCase &c = GetParam();
    apply(Entries{{"net.cli.trace.output.dump.mem.fw.cmp.inst", c.value}});
    EXPECT_EQ(cfg().net_cli_trace_output_dump_mem_fw_cmp_inst.value, c.stored);
    EXPECT_EQ(cfg().net_cli_trace_output_dump_mem_fw_cmp_inst.active, 1);
    EXPECT_EQ(captured(), c.warns ? warning("net.cli.trace.output.dump.mem.fw.cmp.inst") : "");
}

// Only plain digits pass without a warning, while the stored number is whatever strtol reads, held
// within 32 bits. " 42" stores 42 but warns, "0x10" stores 0 since the base is ten, and 2147483648
// silently becomes 2147483647.
const ValueCase kNumbers[] = {
    {"700", 700, false},
    {"0", 0, false},
    {"007", 7, false},
    {"-5", -5, true},
    {"+5", 5, true},
    {"high", 0, true},
    {"", 0, true},
    {"12abc", 12, true},
    {" 42", 42, true},
    {"4 2", 4, true},
    {"0x10", 0, true},
    {"1e3", 1, true},
    {"2147483647", INT32_MAX, false},
    {"2147483648", INT32_MAX, false},
    {"99999999999999999999999", INT32_MAX, false},
    {"-2147483648", INT32_MIN, true},
    {"-2147483649", INT32_MIN, true},
    {"-99999999999999999999999", INT32_MIN, true},
};
INSTANTIATE_TEST_SUITE_P(Numbers, NumberValues, testing::ValuesIn(kNumbers));

// Null is accepted and answered like the empty text. A single space already counts as set, so that
// check does not trim.
TEST(ValueChecks, NullAndEmptyTexts) {
    EXPECT_EQ(cfgu_is_number(nullptr), 0);
    EXPECT_EQ(cfgu_is_true(nullptr), 0);
    EXPECT_EQ(cfgu_is_false(nullptr), 0);
    EXPECT_EQ(cfgu_is_set(nullptr), 0);
    EXPECT_EQ(cfgu_is_number(""), 0);
    EXPECT_EQ(cfgu_is_true(""), 0);
    EXPECT_EQ(cfgu_is_false(""), 0);
    EXPECT_EQ(cfgu_is_set(""), 0);
    EXPECT_EQ(cfgu_is_set(" "), 1);
}

TEST_F(Apply, MaxsizeZeroIsUnlimitedForHmxOnly) {
    apply(Entries{{"net.hmx.trace.output.file.maxsize", "0"}, {"net.cli.trace.output.file.maxsize", "0"}});
    // Written as a number and not as ARCHIVE_SIZE_UNLIMITED, so a change of the constant is
    // noticed here.
    EXPECT_EQ(cfg().net_hmx_trace_output_file_maxsize.value, 2147000000);
    EXPECT_EQ(cfg().net_cli_trace_output_file_maxsize.value, 0);
    EXPECT_EQ(cfg().net_cli_trace_output_file_maxsize.active, 1);

    // "-0" draws a warning for its sign, and the 5 after it takes over. The capture was not
    // rewound since the first call, so the single warning expected below also shows that a plain
    // "0" was silent for both keys.
    apply(Entries{{"net.hmx.trace.output.file.maxsize", "-0"}, {"net.hmx.trace.output.file.maxsize", "5"}});
    EXPECT_EQ(cfg().net_hmx_trace_output_file_maxsize.value, 5);
    EXPECT_EQ(captured(), warning("net.hmx.trace.output.file.maxsize"));
}

// The field has 261 bytes, so of 300 characters 260 are kept and the last byte is the terminator.
TEST_F(Apply, TextIsCutTo260Characters) {
    const std::string long_text(300, 't');
    apply(Entries{{"net.cli.trace.generic.params.25", long_text}});
    EXPECT_EQ(std::string(cfg().net_cli_trace_generic_params_25.value), long_text.substr(0, 260));
}

// ------------------------------------------------------- warning routing

// The warning goes out before the field is written: the settings in force
// before each entry decide where it goes.
struct RoutingCase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> entries;
    // The whole expected capture, so a warning that should have been silenced fails the case as
    // much as a missing one.
    std::string console;
};

class WarningRouting : public Apply, public testing::WithParamInterface<RoutingCase> {};

// The entries go in as one list because their order is what is tested: each one meets the settings
// left by those before it.
TEST_P(WarningRouting, FollowsTheEarlierSettings) {
    const RoutingCase &c = GetParam();
    SCOPED_TRACE(c.what);
    apply(Entries(c.entries));
    EXPECT_EQ(captured(), c.console);
}

// In the second case "high" is reported under the default level, then stored as 0, which silences
// the warning for "bogus". In the fourth, level 50 is too low for a warning and 100 is enough, so
// only "late" appears. The last case passes because the default level is the level of the
// warnings.
const RoutingCase kRouting[] = {
    {"result console switched off by its own bad value",
     {{"net.cli.result.output.console", "maybe"}, {"bogus", "1"}},
     warning("net.cli.result.output.console")},
    {"trace level lowered by its own bad value",
     {{"net.cli.trace.level", "high"}, {"bogus", "1"}},
     warning("net.cli.trace.level")},
    {"trace level below the warnings", {{"net.cli.trace.level", "50"}, {"bogus", "1"}}, ""},
    {"trace level raised again", {{"net.cli.trace.level", "50"}, {"bogus", "1"}, {"net.cli.trace.level", "100"}, {"late", "1"}},
     warning("late")},
    {"result console off, then on", {{"net.cli.result.output.console", "0"}, {"a", "1"},
      {"net.cli.result.output.console", "1"}, {"b", "1"}},
     warning("b")},
    {"exact-level filter on another level",
     {{"net.cli.trace.level", "400"}, {"net.cli.trace.output.setlevelonly", "1"}, {"bogus", "1"}}, ""},
    {"exact-level filter on the warning level",
     {{"net.cli.trace.output.setlevelonly", "1"}, {"bogus", "1"}}, warning("bogus")},
};
INSTANTIATE_TEST_SUITE_P(Sequences, WarningRouting, testing::ValuesIn(kRouting));

// The suffix names the call site of the warning.
// An observer hears every warning with its line and key, whatever earlier
// lines did to the filter and the console; the console sees only the first.
TEST_F(Apply, ObserverHearsEveryWarningWhateverEarlierLinesSet) {
    Entries e{{"net.cli.trace.level", "high"},            // 1: warns, the level drops to 0
              {"net.cli.result.output.console", "false"}, // 2
              {"no.such.key", "1"},                       // 3
              {"net.cli.clear.screen", "maybe"},          // 4
              {"net.cli.trace.output.setlevelonly", "FALSE"},
              {"net.cli.trace.output.file.filename", ""}}; // 6
    // Line numbers start at 1, as in a file. The list is const but its items are not, so they can
    // be numbered in place.
    for (std::uint64_t i = 0; i < e.get()->count; ++i) e.get()->items[i].line = i + 1;

    // Collects what the three callbacks receive, in the order they are called.
    struct heard {
        std::vector<std::string> findings;
        std::vector<std::pair<std::size_t, std::uint64_t>> set;
        // Starts as "unset" because the expected name is empty; without this, a report that never
        // came would look the same.
        std::string reported_name = "unset";
    } h;
    cfgu_observer obs{};
    obs.user = &h;
    // The callbacks are plain function pointers, so the lambdas capture nothing and reach the
    // record through the user pointer.
    obs.finding = [](void *u, const cfgu_finding *f) {
        static_cast<heard *>(u)->findings.push_back(std::to_string(f->line) + " " + f->key + " " + f->message);
    };
    // The offset says which field was set, so it can be compared with offsetof below.
    obs.setting = [](void *u, std::size_t offset, std::uint64_t line) {
        static_cast<heard *>(u)->set.emplace_back(offset, line);
    };
    obs.report = [](void *u, const trace_cfg *cfg) {
        static_cast<heard *>(u)->reported_name = cfg->net_cli_trace_output_file_filename.value;
    };
    // Called directly, as apply() passes no observer.
    EXPECT_EQ(cfgu_set_trace_cfg_values(&ctx_, e.get(), &obs), 0);

    const std::vector<std::string> findings = {
        "1 net.cli.trace.level Warning: Suspected value for tag: \"net.cli.trace.level\"",
        "3 no.such.key Warning: Suspected value for tag: \"no.such.key\"",
        "4 net.cli.clear.screen Warning: Suspected value for tag: \"net.cli.clear.screen\"",
        "6 net.cli.trace.output.file.filename Warning: Suspected value for tag: "
        "\"net.cli.trace.output.file.filename\"",
    };
    EXPECT_EQ(h.findings, findings);
    const std::vector<std::pair<std::size_t, std::uint64_t>> set = {
        {offsetof(trace_cfg, net_cli_trace_level), 1},
        {offsetof(trace_cfg, net_cli_result_output_console), 2},
        {offsetof(trace_cfg, net_cli_clear_screen), 4},
        {offsetof(trace_cfg, net_cli_trace_output_setlevelonly), 5},
        {offsetof(trace_cfg, net_cli_trace_output_file_filename), 6},
    };
    EXPECT_EQ(h.set, set);
    EXPECT_EQ(h.reported_name, "") << "the report shows the name before the directory is put in front";
    EXPECT_EQ(std::string(buf_.data()), warning("net.cli.trace.level"));
}

TEST_F(Apply, WarningCallSite) {
    apply(Entries{{"net.cli.trace.output.src.line.and.file", "1"}, {"bogus", "1"}});
    const std::string text = captured();
    // The line number between this opening parenthesis and the file name is not compared, so edits
    // to the library's source do not break the test.
    EXPECT_EQ(text.rfind("Warning: Suspected value for tag: \"bogus\"(", 0), 0u) << text;
    EXPECT_NE(text.find(" appConfig fn:cfgu_set_trace_cfg_values)\n"), std::string::npos) << text;
}

// With the result console off and the trace file on, a warning reaches the
// file only.
TEST_F(Apply, WarningIntoTheOpenTraceFile) {
    // Applying the settings does not open the file, so it is opened by hand first.
    ASSERT_EQ(utrace_open_file(&ctx_, "warn.txt"), 0);
    // The order matters: the console goes off, the date prefix goes off so the text can be
    // compared exactly, and the file goes on. Then "x" is reported into the file and drops the
    // level to 0, which silences the warning for the last "no".
    apply(Entries{{"net.cli.result.output.console", "false"},
                  {"net.cli.trace.output.file.datetimeprefix", "0"},
                  {"net.cli.trace.output.file", "true"},
                  {"net.cli.trace.level", "x"},
                  {"net.cli.trace.output.file", "no"}});
    // Closed before reading, so that buffered text has reached the file.
    zbt::close_trace(&ctx_);
    EXPECT_EQ(captured(), "");
    EXPECT_EQ(zbt::read_file("warn.txt"), zbt::text_mode(warning("net.cli.trace.level")));
}

// The exact text, on standard output under the default console settings.
TEST(WarningText, OnStandardOutput) {
    // Built without the fixture, whose capture buffer would take the text away from standard
    // output.
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    trace_context ctx;
    zbt::default_context(&ctx);
    const Entries e{{"net.cli.trace.level", "high"}};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    cfgu_set_trace_cfg_values(&ctx, e.get());
    // Both captures end before the checks, because a failed check prints to standard output and
    // would be swallowed.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Warning: Suspected value for tag: \"net.cli.trace.level\"\n");
    EXPECT_EQ(err, "");
}

// ------------------------------------------------------------ trace path

enum class Abs { None, Posix, Windows, Both };

// A directory and a name as a user would set them. The expected path is worked out by
// expected_path(), since it depends on the platform and the working directory.
struct PathCase {
    const char *what;
    std::string dir, name;
    Abs absolute; // where the name counts as absolute
};

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// Turns the other platform's separator into this one's, so "sub\\t.txt" is expected as "sub/t.txt"
// on POSIX.
std::string normalised(std::string s) {
    const char foreign = zbt::sep() == "/" ? '\\' : '/';
    for (char &c : s)
        if (c == foreign) c = zbt::sep()[0];
    return s;
}

// The path the two settings give from this working directory: a relative
// directory is joined to it when the path and its archive name (".archive")
// both fit in 260 characters, else the relative form stays; a relative form
// over 260 characters is refused (""). On Windows a directory that starts
// with one '\\' is rooted on the working directory's drive.
std::string expected_path(const PathCase &c) {
    const bool absolute = c.absolute == Abs::Both || (c.absolute == Abs::Windows && kWindows) ||
                          (c.absolute == Abs::Posix && !kWindows);
    // An absolute name stands alone and the directory setting is ignored.
    if (absolute) return normalised(c.name);
    // These four spellings mean the working directory itself. "./" is not among them, so on POSIX
    // it gives the working directory followed by "/.//t.txt".
    const bool here = c.dir.empty() || c.dir == "." || c.dir == "\\." || c.dir == "/.";
    const std::string dir = normalised(here ? "." : c.dir);
    const std::string wd = zbtrace_get_wip();
    const std::string relative = dir + zbt::sep() + normalised(c.name);
    // Only backslashes need testing on Windows because dir is already normalised. dir is never
    // empty here, since an empty setting has become ".".
    const bool full = kWindows ? dir.size() > 2 && dir[1] == ':' && dir[2] == '\\' : dir[0] == '/';
    if (!full && !wd.empty()) {
        std::string base = here ? wd : wd + zbt::sep() + dir;
        // The first two characters of the working directory are its drive letter and colon.
        if (kWindows && !here && dir[0] == '\\') base = wd.substr(0, 2) + dir;
        const std::string joined = base + zbt::sep() + normalised(c.name);
        // ".archive" has 8 characters, so the joined path may have at most 252.
        if (joined.size() + std::strlen(".archive") <= 260) return joined;
    }
    // 200 characters of directory, a separator and 59 of name make exactly 260 and stay; with 100
    // of name it is 301 and the result is empty.
    return relative.size() <= 260 ? relative : "";
}

class TracePath : public Apply, public testing::WithParamInterface<PathCase> {};

// Composed alone and at the end of an application, from the two keys.
TEST_P(TracePath, IsComposed) {
    const PathCase &c = GetParam();
    SCOPED_TRACE(c.what);
    const std::string want = expected_path(c);

    // 261 is the size of the field with its terminator, so a longer text would be cut here.
    std::snprintf(cfg().net_cli_trace_output_file_dir.value, 261, "%s", c.dir.c_str());
    std::snprintf(cfg().net_cli_trace_output_file_filename.value, 261, "%s", c.name.c_str());
    cfgu_compose_trace_path(&ctx_);
    EXPECT_EQ(std::string(cfg().net_cli_trace_output_file_filename.value), want);
    // The name was written by hand and not by a key, so it must not be marked as set.
    EXPECT_EQ(cfg().net_cli_trace_output_file_filename.active, 0);

    // The first composition has replaced the file name, so the second round needs fresh defaults.
    zbt::default_context(&ctx_);
    capture(&ctx_);
    apply(Entries{{"net.cli.trace.output.file.dir", c.dir}, {"net.cli.trace.output.file.filename", c.name}});
    EXPECT_EQ(std::string(cfg().net_cli_trace_output_file_filename.value), want);
    EXPECT_EQ(cfg().net_cli_trace_output_file_filename.active, 1);
    EXPECT_EQ(std::string(cfg().net_cli_trace_output_file_dir.value), c.dir) << "the directory stays as given";
}

// A leading slash or backslash makes a name absolute on both platforms, a drive letter only on
// Windows. "1:" is no drive because a digit comes first, and "ab:" because the colon is not the
// second character. The last case is exactly 260 characters long.
const PathCase kPaths[] = {
    {"dot", ".", "t.txt", Abs::None},
    {"empty dir", "", "t.txt", Abs::None},
    {"backslash dot", "\\.", "t.txt", Abs::None},
    {"slash dot", "/.", "t.txt", Abs::None},
    {"dot slash is an ordinary dir", "./", "t.txt", Abs::None},
    {"relative dir", "logs", "t.txt", Abs::None},
    {"relative dir and name", "logs/daily", "sub\\t.txt", Abs::None},
    {"mixed separators", "C:/logs\\a/b", "sub/t.txt", Abs::None},
    {"empty name", "logs", "", Abs::None},
    {"empty name in the working dir", ".", "", Abs::None},
    {"absolute dir", "/var/log", "t.txt", Abs::None},
    {"name with slash", "logs", "/var/t.txt", Abs::Both},
    {"name with backslash", "logs", "\\var\\t.txt", Abs::Both},
    {"name with double backslash", "logs", "\\\\server\\share\\t.txt", Abs::Both},
    {"name with drive letter", "logs", "C:\\logs\\t.txt", Abs::Windows},
    {"name with drive letter and slash", ".", "d:/t.txt", Abs::Windows},
    {"name with bare drive letter", "logs", "Z:t.txt", Abs::Windows},
    {"digit and colon", "logs", "1:t.txt", Abs::None},
    {"colon later", "logs", "ab:t.txt", Abs::None},
    {"over 260 even as given", std::string(200, 'd'), std::string(100, 'n'), Abs::None},
    {"exactly 260", std::string(200, 'd'), std::string(59, 'n'), Abs::None},
    {"parent dir", "../shared", "t.txt", Abs::None},
    {"joined would not fit", "logs", std::string(240, 'n'), Abs::None},
    {"joined archive would not fit", "l", std::string(200, 'n'), Abs::None},
    {"long absolute name", "logs", "/" + std::string(259, 'n'), Abs::Both},
};
INSTANTIATE_TEST_SUITE_P(Paths, TracePath, testing::ValuesIn(kPaths));

// On Windows, directories relative to a root or to a drive are resolved as
// the system resolves them (GetFullPathName): "\\logs" on the working
// directory's drive, "X:logs" in the current directory of drive X, for the
// working directory's own drive and for another.
TEST_F(Apply, RootAndDriveRelativeDirectoriesAsTheSystemResolvesThem) {
#ifndef _WIN32
    GTEST_SKIP() << "no drives here";
#else
    const std::string wd = zbtrace_get_wip();
    ASSERT_GE(wd.size(), 2u);
    ASSERT_EQ(wd[1], ':');
    const char own = wd[0];
    // Setting bit 0x20 makes the letter lower case, so "c" and "C" count as the same drive and the
    // other drive is sure to differ.
    const char other = (own | 0x20) == 'c' ? 'Z' : 'C';
    const std::string dirs[] = {"\\logs", std::string(1, own) + ":logs", std::string(1, other) + ":logs"};
    for (const std::string &dir : dirs) {
        char full[MAX_PATH];
        // Returns the length without the terminator, 0 on failure, or the size needed when the
        // buffer is too small. The two checks below rule out the last two.
        const DWORD n = GetFullPathNameA(dir.c_str(), MAX_PATH, full, nullptr);
        ASSERT_GT(n, 0u);
        ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
        zbt::default_context(&ctx_);
        std::snprintf(cfg().net_cli_trace_output_file_dir.value, 261, "%s", dir.c_str());
        std::snprintf(cfg().net_cli_trace_output_file_filename.value, 261, "t.txt");
        cfgu_compose_trace_path(&ctx_);
        EXPECT_EQ(std::string(cfg().net_cli_trace_output_file_filename.value), std::string(full) + "\\t.txt") << dir;
    }
#endif
}

// A working directory too long for the trace path leaves it relative to
// ".", never rooted. The deep directory is made and removed one short
// relative step at a time, which also works where full paths stop at 260
// characters.
TEST_F(Apply, UnreadableWorkingDirectory) {
    // Eight steps of 50 characters with their separators add 408, well past the 260 a trace path
    // may have.
    const std::string step(50, 'd');
    int levels = 0;
    std::error_code ec;
    // Stops as soon as the library gives an empty working directory, or after eight levels where
    // it never does.
    while (levels < 8 && std::string(zbtrace_get_wip()) != "") {
        // The comma makes the condition read ec after the attempt to enter the directory. levels
        // therefore counts only directories that were entered.
        if (!fs::create_directory(step, ec) || (fs::current_path(step, ec), ec)) break;
        ++levels;
    }
    // Asked while still in the deepest directory; after the climb the answer would be a different
    // one.
    const bool unreadable = std::string(zbtrace_get_wip()).empty();
    std::string composed;
    if (unreadable) {
        std::snprintf(cfg().net_cli_trace_output_file_filename.value, 261, "t.txt");
        cfgu_compose_trace_path(&ctx_);
        composed = cfg().net_cli_trace_output_file_filename.value;
    }
    // Climbs back and removes the steps before any verdict, since the skip below returns from the
    // test at once.
    for (; levels > 0; --levels) {
        fs::current_path("..", ec);
        fs::remove(step, ec);
    }
    if (!unreadable) GTEST_SKIP() << "this system reads every working directory it can enter";
    EXPECT_EQ(composed, "." + zbt::sep() + "t.txt");
}

// ------------------------------------------------------------ sample file

fs::path sample() { return kSourceRoot / "examples" / "vandrel.cfg"; }

// Every key, every one of them without a warning, and each at its default
// but for the trace file, which it switches on.
TEST_F(Apply, SampleConfigurationSetsEveryKeyWithoutWarning) {
    ASSERT_TRUE(fs::exists(sample())) << sample();
    // The count starts at 0 and the items are attached next, so the reader fills a list owned by
    // this test.
    name_value_list list = {0, CFGU_LIST_CAPACITY, CFGU_LIST_GROW_BY, sizeof(name_value_entry), nullptr};
    // Taken from the library's own allocator because cfgu_release() gives it back below.
    list.items = static_cast<name_value_entry *>(cfgu_alloc(8000));
    std::memset(list.items, 0, 8000);
    ASSERT_EQ(cfgu_read_config_file(&ctx_, sample().string().c_str(), &list), 0);

    std::set<std::string> keys;
    // insert() reports false for a repeated key, so the file may name each key only once.
    for (std::uint64_t i = 0; i < list.count; ++i) EXPECT_TRUE(keys.insert(list.items[i].name).second) << list.items[i].name;
    // Bootcode is added by hand because it has no row in kFields. With the 54 rows that makes 55
    // keys, and comparing the sets finds missing as well as surplus ones.
    std::set<std::string> want = {kBootcode};
    for (const Field &f : kFields) want.insert(key_of(f));
    EXPECT_EQ(keys, want);

    cfgu_set_trace_cfg_values(&ctx_, &list);
    cfgu_free_name_value_list(&list);
    // The array is released separately, after the call that frees what the list holds.
    cfgu_release(list.items);

    // Nothing rewound the capture since the fixture was set up, so this also covers messages from
    // reading the file.
    const std::string text = captured();
    EXPECT_EQ(text.find("Suspected"), std::string::npos) << text;
    EXPECT_EQ(text, "");
    for (const Field &f : kFields) {
        // The mark sits in a different type for texts and flags, so the kind decides how the bytes
        // at the offset are read.
        const char *at = reinterpret_cast<const char *>(&cfg()) + f.offset;
        const std::int32_t active = f.kind == Kind::Text ? reinterpret_cast<const cfg_text *>(at)->active
                                                         : reinterpret_cast<const cfg_flag *>(at)->active;
        EXPECT_EQ(active, 1) << f.name;
    }

    // The defaults, apart from the switches the file must set.
    trace_cfg want_cfg = baseline();
    // The two values in which the result differs from the defaults besides the marks and the
    // generic texts: the trace file is on, and the hmx size limit ends up as unlimited.
    want_cfg.net_cli_trace_output_file.value = 1;
    want_cfg.net_hmx_trace_output_file_maxsize.value = ARCHIVE_SIZE_UNLIMITED;
    for (const Field &f : kFields) {
        char *at = reinterpret_cast<char *>(&want_cfg) + f.offset;
        if (f.kind != Kind::Text) {
            // The baseline leaves fields unmarked, but the file names every key, so each mark is
            // expected to be 1.
            reinterpret_cast<cfg_flag *>(at)->active = 1;
            continue;
        }
        cfg_text *t = reinterpret_cast<cfg_text *>(at);
        t->active = 1;
        // The prefix ending in 2 matches the text parameters 20 to 29 and not the switches 00 to
        // 10. The sample gives these texts the word "none", since an empty text would draw a
        // warning.
        if (std::string(f.name).rfind("net_cli_trace_generic_params_2", 0) == 0) std::snprintf(t->value, sizeof t->value, "none");
    }
    EXPECT_EQ(first_difference(cfg(), want_cfg), -1);
}

// Initialised from the sample in the working directory, the library leaves
// its trace file there.
TEST(SampleConfiguration, LeavesATraceFile) {
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    // Copied so that the bare file name finds it in the working directory and the trace file lands
    // in the temporary directory, not in the source tree.
    fs::copy_file(sample(), tmp.path() / "vandrel.cfg");
    trace_context ctx;
    // Cleared as a whole before the host's part is filled in, so initialisation does not meet
    // leftover bytes from the stack.
    std::memset(&ctx, 0, sizeof ctx);
    zbt::host_header(&ctx, "vandrel.cfg");
    // Capturing starts before initialisation, because the sample must load without printing
    // anything.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int rc = zbtrace_Initialize(&ctx);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // Stops the test here when no file was opened, as the rest depends on it.
    ASSERT_NE(ctx.trace_file, nullptr);
    ctx.trace_cfg.net_cli_result_output_console.value = 0; // the file only
    // Level 50 is labelled "Error: " in the trace, which is what the search below looks for.
    zbtrace_LogMessage(&ctx, 1, "host", "main", 50, "sample\n");
    zbt::close_trace(&ctx);
    const std::string trace = zbt::read_file(tmp.file("vandrel.trace.txt"));
    EXPECT_NE(trace.find("Error: sample"), std::string::npos) << trace;
}

} // namespace
