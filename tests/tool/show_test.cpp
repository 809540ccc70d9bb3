// zbtrace show: the parser called directly, then the tool run as a child on
// trace files written by the test (with LF or CR LF line ends) or by writer
// processes that rotate the file while a follower reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "appTrace.h"
#include "child.h"
#include "kit.h"
#include "show.h"
#include "show_parts.h"
#include "show_os.h"
#include "show_regex.h"
#include "zbos.h"
#include "test_util.h"

namespace {

using zbt::read_file;
using zbt::sep;
using zbt::text_mode;
using zbt::write_file;
using zbshow::record;

// ---------------------------------------------------------------- parsing

struct parse_case {
    const char *name;
    const char *line;
    int suffix; // a zbshow::suffix_mode
    // A null pointer demands that the record has no time, which differs from leaving the time
    // unchecked.
    const char *time; // "MM/DD/YYYY HH:MM:SS" or nullptr
    int rank;
    const char *message;
    const char *file; // nullptr: no call site
    // Compared only when file is set, so the zeros in rows without a call site carry no
    // expectation.
    long long site_line;
    const char *fn; // nullptr: none
};

const parse_case kParseCases[] = {
    {"Info", "07/29/2016-18:45:16> Info: ready", false, "07/29/2016 18:45:16", zbshow::R_INFO, "ready", nullptr, 0, nullptr},
    {"Error", "07/29/2016-18:45:16> Error: no adapter", false, "07/29/2016 18:45:16", zbshow::R_ERROR, "no adapter", nullptr, 0, nullptr},
    {"Warning", "Warning: low", false, nullptr, zbshow::R_WARNING, "low", nullptr, 0, nullptr},
    {"Debug", "Debug: x", false, nullptr, zbshow::R_DEBUG, "x", nullptr, 0, nullptr},
    {"DebugPlus", "Debug+: x", false, nullptr, zbshow::R_DEBUG_PLUS, "x", nullptr, 0, nullptr},
    {"Unknown", "Unknown: x", false, nullptr, zbshow::R_UNKNOWN, "x", nullptr, 0, nullptr},
    {"EmptyMessage", "Info: ", false, nullptr, zbshow::R_INFO, "", nullptr, 0, nullptr},
    {"Raw", "plain text", true, nullptr, zbshow::R_NONE, "plain text", nullptr, 0, nullptr},
    // A label must be followed by a space: otherwise the line is raw.
    {"LabelGlued", "Info:ready", false, nullptr, zbshow::R_NONE, "Info:ready", nullptr, 0, nullptr},
    // A raw record never has a call site, even one that looks like it.
    {"RawLooksLikeSite", "text (12 a.c)", true, nullptr, zbshow::R_NONE, "text (12 a.c)", nullptr, 0, nullptr},
    {"BadStampIsRaw", "07/29/2016 18:45:16> Info: x", false, nullptr, zbshow::R_NONE, "07/29/2016 18:45:16> Info: x", nullptr, 0, nullptr},
    {"Site", "Error: bad value (42 parser fn:parse)", true, nullptr, zbshow::R_ERROR, "bad value", "parser", 42, "parse"},
    {"SiteWithoutFn", "Error: bad value (42 parser)", true, nullptr, zbshow::R_ERROR, "bad value", "parser", 42, nullptr},
    {"NegativeLine", "Info: x (-7 a.c)", true, nullptr, zbshow::R_INFO, "x", "a.c", -7, nullptr},
    {"ParenthesesInMessage", "Info: a (b) (c d) e (3 m.c fn:f)", true, nullptr, zbshow::R_INFO, "a (b) (c d) e", "m.c", 3, "f"},
    {"MessageLooksLikeSite", "Info: seen (9 x.c) here (3 m.c)", true, nullptr, zbshow::R_INFO, "seen (9 x.c) here", "m.c", 3, nullptr},
    {"FnWithSpacesAndParentheses", "Warning: w (5 m.cpp fn:operator() (int) const)", true, nullptr, zbshow::R_WARNING, "w", "m.cpp", 5, "operator() (int) const"},
    {"CutFn", "Debug: d (5 m.c fn:very_long_na~)", true, nullptr, zbshow::R_DEBUG, "d", "m.c", 5, "very_long_na~"},
    {"EmptyBaseName", "Info: x (5 )", true, nullptr, zbshow::R_INFO, "x", "", 5, nullptr},
    {"SuffixOff", "Info: x (5 m.c)", false, nullptr, zbshow::R_INFO, "x (5 m.c)", nullptr, 0, nullptr},
    // Not a site: text after the closing parenthesis, no number, a space in
    // the base name.
    {"NotAtEnd", "Info: x (5 m.c) y", true, nullptr, zbshow::R_INFO, "x (5 m.c) y", nullptr, 0, nullptr},
    {"NoNumber", "Info: x (m.c)", true, nullptr, zbshow::R_INFO, "x (m.c)", nullptr, 0, nullptr},
    {"SpaceInBase", "Info: x (5 m c)", true, nullptr, zbshow::R_INFO, "x (5 m c)", nullptr, 0, nullptr},
    {"StampWithoutLabel", "07/29/2016-18:45:16> text", true, "07/29/2016 18:45:16", zbshow::R_NONE, "text", nullptr, 0, nullptr},
    {"InvalidUtf8", "Info: \xff\xfe (1 \xc3\xa9.c)", true, nullptr, zbshow::R_INFO, "\xff\xfe", "\xc3\xa9.c", 1, nullptr},
    // Found without a configuration: digits, then names without blanks or
    // path separators, at the very end.
    {"DetectSite", "Error: bad (42 parser.c fn:parse)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_ERROR, "bad", "parser.c", 42, "parse"},
    {"DetectSiteWithoutFn", "Info: up (7 main.c)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_INFO, "up", "main.c", 7, nullptr},
    {"DetectFnWithParentheses", "Info: x (7 m.cpp fn:operator())", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_INFO, "x", "m.cpp", 7, "operator()"},
    {"DetectAfterParentheses", "Info: a (b c) (3 m.c)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_INFO, "a (b c)", "m.c", 3, nullptr},
    {"DetectNotFnWithBlank", "Info: x (5 m.cpp fn:f (int))", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_INFO, "x (5 m.cpp fn:f (int))", nullptr, 0, nullptr},
    {"DetectNotPath", "Info: read (12 src/a.c)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_INFO, "read (12 src/a.c)", nullptr, 0, nullptr},
    {"DetectNotBackslash", "Info: read (12 a\\b)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_INFO, "read (12 a\\b)", nullptr, 0, nullptr},
    {"DetectWordsLikeASite", "Warning: took (3 seconds)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_WARNING, "took", "seconds", 3, nullptr},
    {"DetectNotTwoWords", "Warning: took (3 long seconds)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_WARNING, "took (3 long seconds)", nullptr, 0, nullptr},
    {"DetectNotSigned", "Info: x (-7 a.c)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_INFO, "x (-7 a.c)", nullptr, 0, nullptr},
    {"DetectNotEmptyName", "Info: x (5 )", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_INFO, "x (5 )", nullptr, 0, nullptr},
    {"DetectNotEmptyFn", "Info: x (5 a.c fn:)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_INFO, "x (5 a.c fn:)", nullptr, 0, nullptr},
    {"DetectNotRaw", "text (12 a.c)", zbshow::SUFFIX_DETECT, nullptr, zbshow::R_NONE, "text (12 a.c)", nullptr, 0, nullptr},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name for a
// failing parameter. Without it the struct would be dumped as bytes.
void PrintTo(const parse_case &c, std::ostream *os) { *os << c.name; }

class ShowParse : public testing::TestWithParam<parse_case> {};

TEST_P(ShowParse, TakesTheLineApart) {
    const parse_case &c = GetParam();
    record r;
    zbshow::parse_record(c.line, c.suffix, &r);
    EXPECT_EQ(r.has_time, c.time != nullptr);
    // The time is compared as text built from the broken-down fields, which use the offsets of
    // struct tm: a month of 6 and a year of 116 print as 07 and 2016. The zone plays no part here.
    if (c.time) {
        char t[96];
        std::snprintf(t, sizeof t, "%02d/%02d/%04d %02d:%02d:%02d", r.time.tm_mon + 1, r.time.tm_mday,
                      r.time.tm_year + 1900, r.time.tm_hour, r.time.tm_min, r.time.tm_sec);
        EXPECT_EQ(std::string(t), c.time);
    }
    EXPECT_EQ(r.rank, c.rank);
    EXPECT_EQ(r.message, c.message);
    // A record is raw only when both stamp and label are missing. The row StampWithoutLabel has
    // rank R_NONE but a time, so raw() must be false for it.
    EXPECT_EQ(r.raw(), c.time == nullptr && c.rank == zbshow::R_NONE);
    // Fatal, unlike the checks before it: if the presence of a site is wrong, comparing the site's
    // fields would add nothing but follow-on failures.
    ASSERT_EQ(r.has_site, c.file != nullptr);
    if (c.file) {
        EXPECT_EQ(r.file, c.file);
        EXPECT_EQ(r.site_line, c.site_line);
        EXPECT_EQ(r.has_fn, c.fn != nullptr);
        if (c.fn) {
            EXPECT_EQ(r.fn, c.fn);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, ShowParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<parse_case> &i) { return std::string(i.param.name); });

TEST(ShowLevels, NumbersStandForTheirLabels) {
    // Numbers off the known list, such as 800, 250 or -1, still parse and mean R_UNKNOWN. Text
    // that is neither a number nor a label is the error case below. Names are taken in either
    // letter case and in short forms such as "err".
    const std::pair<const char *, int> cases[] = {
        {"0", zbshow::R_INFO},      {"50", zbshow::R_ERROR},     {"100", zbshow::R_WARNING},
        {"200", zbshow::R_DEBUG},   {"400", zbshow::R_DEBUG},    {"700", zbshow::R_DEBUG},
        {"1000", zbshow::R_DEBUG},  {"1001", zbshow::R_DEBUG_PLUS}, {"800", zbshow::R_UNKNOWN},
        {"250", zbshow::R_UNKNOWN}, {"-1", zbshow::R_UNKNOWN},   {"WARN", zbshow::R_WARNING},
        {"err", zbshow::R_ERROR},   {"Debug+", zbshow::R_DEBUG_PLUS}, {"unknown", zbshow::R_UNKNOWN}};
    for (const auto &c : cases) {
        int r = -1;
        EXPECT_EQ(zbshow::parse_rank(c.first, &r), 0) << c.first;
        EXPECT_EQ(r, c.second) << c.first;
    }
    int r;
    // "1e3" and "--5" begin like numbers or options but are not plain integers, so they must be
    // refused and not read as 1 or -5.
    for (const char *bad : {"", "loud", "1e3", "--5"}) EXPECT_EQ(zbshow::parse_rank(bad, &r), -1) << bad;
}

// The reader ranks, names and parses levels by the library's labels.
TEST(ToolKit, LabelsAreTheLibrarys) {
    std::vector<long long> levels = {INT32_MIN, -1, 1, 49, 51, 99, 101, 800, 901, 999, 1002, INT32_MAX};
    for (int l = 0; l <= 1001; l += 50) levels.push_back(l);
    for (int l = 200; l <= 1001; l += 100) levels.push_back(l);
    levels.push_back(1001);
    for (const long long l : levels) {
        const char *label = utrace_level_label(static_cast<int>(l), 1);
        EXPECT_STREQ(zbkit::label_text(zbkit::rank_of_level(l)), label) << l;
        std::string name;
        for (const char *p = label; *p != ':'; ++p) name += static_cast<char>(std::tolower(*p));
        EXPECT_EQ(zbkit::level_name(zbkit::rank_of_level(l)), name) << l;
        int parsed = 0;
        ASSERT_EQ(zbkit::parse_level(std::to_string(l).c_str(), false, &parsed), 1) << l;
        EXPECT_EQ(parsed, l);
    }
    int level = 0;
    for (const char *out_of_range : {"2147483648", "-2147483649", "99999999999", "unknown"})
        EXPECT_EQ(zbkit::parse_level(out_of_range, false, &level), 0) << out_of_range;
    EXPECT_EQ(zbkit::parse_level("Unknown", true, &level), 1);
    EXPECT_STREQ(utrace_level_label(level, 1), "Unknown:");
    EXPECT_EQ(zbkit::levels_accepted(false), "a number or one of info, error (err), warning (warn), debug, debug+");
}

// -p selects by the priority the system-log destinations give a level, so
// that a trace file and the journal answer alike.
TEST(ToolKit, PriorityIsTheDestinations) {
    std::vector<int> levels = {INT32_MIN, -1, 1, 49, 51, 99, 101, 250, 800, 901, 999, 1002, INT32_MAX};
    for (int l = 0; l <= 1001; l += 50) levels.push_back(l);
    levels.push_back(1001);
    for (const int l : levels) EXPECT_EQ(zbkit::priority_of_rank(zbkit::rank_of_level(l)), zbsys_priority(l)) << l;
    EXPECT_EQ(zbkit::priority_of_rank(zbkit::R_NONE), -1);

    struct pcase {
        const char *arg;
        int lo, hi;
        bool range;
    };
    const pcase good[] = {
        {"emerg", 0, 0, false},  {"alert", 0, 1, false},   {"crit", 0, 2, false},   {"err", 0, 3, false},
        {"error", 0, 3, false},  {"Warning", 0, 4, false}, {"notice", 0, 5, false}, {"unknown", 0, 5, false},
        {"info", 0, 6, false},   {"debug", 0, 7, false},   {"debug+", 0, 7, false}, {"0", 0, 0, false},
        {"7", 0, 7, false},      {"2..5", 2, 5, true},     {"5..2", 2, 5, true},    {"err..info", 3, 6, true},
        {"3..3", 3, 3, true},
    };
    for (const pcase &c : good) {
        int lo = -1, hi = -1;
        bool range = !c.range;
        ASSERT_EQ(zbkit::parse_priority(c.arg, &lo, &hi, &range), 1) << c.arg;
        EXPECT_EQ(lo, c.lo) << c.arg;
        EXPECT_EQ(hi, c.hi) << c.arg;
        EXPECT_EQ(range, c.range) << c.arg;
    }
    int lo, hi;
    bool range;
    for (const char *bad : {"", "8", "-1", "07", "50", "warn", "panic", "3..", "..3", "1...3", "1..2..3", "e rr"})
        EXPECT_EQ(zbkit::parse_priority(bad, &lo, &hi, &range), 0) << bad;
}

TEST(ShowText, ControlCharactersAndBadBytesAreVisible) {
    // Being valid UTF-8 is not enough to pass: c2 85 is a well-formed encoding of the control
    // character U+0085 and is still written as hexadecimal escapes. ASCII controls use caret
    // notation instead, so byte 01 becomes ^A and 7f becomes ^?.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {std::string("a\tb\x01\x1b[0m", 8), "a^Ib^A^[[0m"},
        {"del\x7f", "del^?"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"}, // valid UTF-8 passes
        {"c1\xc2\x85", "c1\\xc2\\x85"},
        {"bad\xff\xc3", "bad\\xff\\xc3"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"}, // a surrogate is no UTF-8
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"}, // nor an overlong form
    };
    for (const auto &c : cases) {
        std::string out;
        zbshow::append_visible(c.first, &out);
        EXPECT_EQ(out, c.second);
    }
}

TEST(ShowText, RequiredLiteralNeverClaimsTooMuch) {
    // The result must be contained in every text the expression matches. "ab*c" gives "a" and not
    // "ab", because the b may be absent, and alternatives or groups give the empty string. With
    // equal lengths the first piece wins: "port " and " down" have five characters each. In
    // "[]x]yz" the first ] belongs to the bracket set, so the literal starts after the second one.
    const std::pair<const char *, const char *> cases[] = {
        {"timeout", "timeout"}, {"port [0-9]+ down", "port "}, {"ab*c", "a"},   {"abc?", "ab"},
        {"x+yz", "yz"},         {"a|b", ""},                  {"(ab)c", ""},    {"^Port\\.", "Port."},
        {"a.b", "a"},           {"[]x]yz", "yz"},             {"x{2}yy", "yy"}, {"\\1", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(zbshow::required_literal(c.first), c.second) << c.first;
}

// ---------------------------------------------------------------- expressions

// Whether the expression matches somewhere in the subject, as POSIX extended
// expressions do in the C locale (the fuzz target holds the matcher to the
// C library's; these pin what it must agree on, and what it cannot compare:
// an anchor in a part repeated by '+' or a count, which the C library
// matches out of place).
TEST(ShowRegex, MatchesAsExtendedExpressions) {
    struct rx_case {
        const char *pattern;
        std::string subject;
        bool match;
    };
    const rx_case cases[] = {
        {"", "", true},                      {"", "x", true},
        {"port 1234[0-9]+ ", "a port 12345 b", true}, {"port 1234[0-9]+ ", "a port 1234 b", false},
        {"^ab", "ab", true},                 {"^ab", "cab", false},
        {"ab$", "cab", true},                {"ab$", "abc", false},
        {"^$", "", true},                    {"^$", "\n", false},
        {"a^b", "a^b", false},               {"a$b", "a$b", false},
        {"x|^y", "yx", true},                {"(^a|b)c", "xbc", true},
        {"(^a|b)c", "xac", false},           {"(a|)$", "b", true},
        {"a|b|c", "zzc", true},              {"(ab|cd)+e", "abcdcde", true},
        {"a{2,3}b", "aab", true},            {"^a{2,3}b", "ab", false},
        {"^a{2}$", "aaa", false},            {"a{,2}b", "b", true},
        {"^a{1,}$", "aaaa", true},           {"^(ab){0}c", "c", true},
        {"^a?b+$", "bbb", true},             {"^a*$", "aab", false},
        {"((a*)*)*b", "aaac", false},        {"(()|a)+b", "aab", true},
        {"[]a]", "]", true},                 {"[^]a]", "]a", false},
        {"[a-]", "-", true},                 {"[-a]", "-", true},
        {"[^a-z]", "abc", false},            {"[^a-z]", "abcD", true},
        {"[[:digit:]]{3}", "ab123", true},   {"[[:alpha:][:space:]]", "1 2", true},
        {"[[:upper:]]", "abc", false},       {"[[:xdigit:]]+g", "fFg", true},
        {"[[:punct:]]", "a_b", true},        {"[[:cntrl:]]", "a\tb", true},
        {"[[.-.]]", "-", true},              {"[[=e=]]", "e", true},
        {"[\\n]", "\\", true},               {"\\.\\*\\[\\{", ".*[{", true},
        {"a.c", "abc", true},                {"a.c", std::string("a\0c", 3), false},
        {"a[^b]c", std::string("a\0c", 3), true}, {"a.c", "a\nc", true},
        {"\xe9+", "caf\xe9", true},          {"[\x80-\xff]", "plain", false},
        {"a)", "a)", true},                  {"a}", "a}", true},
        {"x(|^q)+ab", "xqab", false},        {"x(|^q)+ab", "xab", true},
        {"x(|^q){2}ab", "xqab", false},      {"(^q|)+ab", "qab", true},
        {"($.|x){2}", "axa", false},         {"($.|x){2}", "axx", true},
        {"(^a|b){2}", "abx", true},          {"(^a|b){2}", "bab", false},
        {"(b|a$){2}", "xba", true},          {"(b|a$){2}", "bax", false},
        {"x((^.a*)*)+b", "xqb", false},      {"(p|$|q){8})", "(p|$|q){8})", false},
    };
    for (const rx_case &c : cases) {
        zbshow::ere re;
        std::string why;
        ASSERT_TRUE(re.compile(c.pattern, &why)) << c.pattern << ": " << why;
        EXPECT_EQ(re.search(c.subject.data(), c.subject.size()), c.match ? zbshow::ere::MATCH : zbshow::ere::NO_MATCH)
            << c.pattern << " on " << c.subject;
    }
}

TEST(ShowRegex, RefusesWhatIsNoExtendedExpression) {
    const char *const bad[] = {"a(",     "(a",     "a)(",    "*a",     "a|*b",    "(+a)",   "^*",     "a$?",
                               "[a",     "[]",     "[z-a]",  "[a-c-e]", "[[:foo:]]", "[[.ab.]]", "[[:alpha:]-z]",
                               "a{",     "a{x}",   "a{3,2}", "a{256}", "a{1",     "\\",     "\\1",    "\\w",
                               "\\<",    "{1}"};
    for (const char *p : bad) {
        zbshow::ere re;
        std::string why;
        EXPECT_FALSE(re.compile(p, &why)) << p;
        EXPECT_NE(why, "") << p;
    }
}

// Long subjects are judged as short ones are, in time linear in their
// length: records of the library's longest and far beyond.
TEST(ShowRegex, LongSubjectsAreJudged) {
    const std::size_t sizes[] = {16384, 1 << 22};
    for (const std::size_t n : sizes) {
        std::string s(n, 'a');
        for (std::size_t i = 0; i < n; i += 7) s[i] = 'b';
        struct {
            const char *pattern;
            bool match;
        } cases[] = {{"^(a|b)*$", true}, {"^((a|b)*)*c", false}, {"(a+|b)+c", false}, {"b(a{6}b)+$", false}};
        for (const auto &c : cases) {
            zbshow::ere re;
            std::string why;
            ASSERT_TRUE(re.compile(c.pattern, &why)) << why;
            EXPECT_EQ(re.search(s.data(), s.size()), c.match ? zbshow::ere::MATCH : zbshow::ere::NO_MATCH)
                << c.pattern << " on " << n << " bytes";
        }
        s.back() = 'c';
        zbshow::ere re;
        std::string why;
        ASSERT_TRUE(re.compile("(a+|b)+c$", &why)) << why;
        EXPECT_EQ(re.search(s.data(), s.size()), zbshow::ere::MATCH) << n;
    }
}

// Relative times count back from now; today and yesterday are local
// midnights; absolute forms are local wall-clock times.
TEST(ShowTimes, WindowBounds) {
    // A fixed instant handed to parse_when as the present, so the relative forms have exact
    // answers: "-10m" must give 1469817316.
    const std::time_t now = 1469817916; // 07/29/2016-18:45:16 UTC
    std::int64_t t = 0;
    const std::pair<const char *, std::int64_t> relative[] = {
        {"now", now}, {"-30s", now - 30}, {"-10m", now - 600}, {"-2h", now - 7200}, {"-1d", now - 86400}};
    for (const auto &c : relative) {
        ASSERT_EQ(zbshow::parse_when(c.first, now, &t), 0) << c.first;
        EXPECT_EQ(t, c.second) << c.first;
    }
    std::tm local{};
    ASSERT_EQ(zbos_local_time(now, &local), 0);
    std::tm midnight = local;
    midnight.tm_hour = midnight.tm_min = midnight.tm_sec = 0;
    // A negative tm_isdst makes mktime work out itself whether summer time applies at midnight,
    // which need not agree with the flag that local carries for the time of day of now.
    midnight.tm_isdst = -1;
    ASSERT_EQ(zbshow::parse_when("today", now, &t), 0);
    EXPECT_EQ(t, static_cast<std::int64_t>(std::mktime(&midnight)));
    std::tm before = local;
    before.tm_hour = before.tm_min = before.tm_sec = 0;
    // Steps back by calendar day and lets mktime convert. Subtracting 86400 seconds would miss
    // midnight whenever the day between has 23 or 25 hours.
    before.tm_mday -= 1;
    before.tm_isdst = -1;
    ASSERT_EQ(zbshow::parse_when("yesterday", now, &t), 0);
    EXPECT_EQ(t, static_cast<std::int64_t>(std::mktime(&before)));
    // The same local time in each absolute form.
    std::tm wall{};
    // struct tm counts years from 1900 and months from 0, so 116 and 6 stand for July 2016. The
    // first form tested has no seconds, and they must default to 0.
    wall.tm_year = 116, wall.tm_mon = 6, wall.tm_mday = 29, wall.tm_hour = 18, wall.tm_min = 45, wall.tm_sec = 0;
    wall.tm_isdst = -1;
    const std::int64_t at = static_cast<std::int64_t>(std::mktime(&wall));
    for (const char *form : {"2016-07-29 18:45", "2016-07-29T18:45:00", "07/29/2016-18:45:00"}) {
        ASSERT_EQ(zbshow::parse_when(form, now, &t), 0) << form;
        EXPECT_EQ(t, at) << form;
    }
    // Each of these is near an accepted form: an unknown unit, a unit without a number, a month of
    // one digit, an hour out of range, and the slashed date joined to its time by a space where a
    // hyphen is needed.
    for (const char *bad : {"", "-5x", "-m", "2016-7-29", "2016-07-29 25:00", "07/29/2016 18:45:00", "soon"})
        EXPECT_EQ(zbshow::parse_when(bad, now, &t), -1) << bad;
}

// ---------------------------------------------------------------- JSON

// A strict JSON reader: the grammar of RFC 8259, strings of valid UTF-8,
// every escape checked, surrogates paired.
struct jvalue {
    // Tells which of the other fields is meaningful; the rest keep their defaults. A freshly made
    // value is null.
    enum kind { null, boolean, number, string, array, object } k = null;
    bool b = false;
    double n = 0;
    std::string s;
    std::vector<jvalue> items;
    std::vector<std::pair<std::string, jvalue>> members;
    // Returns the first member of that name, which is also the sole one, since the reader refuses
    // objects with repeated names. The null pointer for an absent member lets a test tell "absent"
    // from a member whose value is null.
    const jvalue *get(const std::string &name) const {
        for (const auto &m : members)
            if (m.first == name) return &m.second;
        return nullptr;
    }
};

// Recursive descent over one text with a single read position, i_. Each method returns false at
// the first violation and leaves i_ wherever it stopped, so after a failure the reader and the
// partly filled value are of no further use.
class strict_json {
public:
    // Keeps a reference, not a copy, so the text must outlive the reader. Calls such as
    // strict_json(out.substr(...)).read(&v) meet this, because temporaries live to the end of the
    // full expression.
    explicit strict_json(const std::string &t) : t_(t) {}
    bool read(jvalue *v) {
        if (!value(v, 0)) return false;
        ws();
        // The whole text must be used up. "{} x" holds a valid value first, but i_ stops at the x
        // and the text is refused.
        return i_ == t_.size();
    }

private:
    void ws() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    bool lit(const char *w) {
        const std::size_t n = std::strlen(w);
        // compare clips the range to the text's end, so a remainder shorter than the word simply
        // compares unequal. i_ moves only on a match, which lets value() try one word after
        // another at the same place.
        if (t_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    static void put(unsigned cp, std::string *o) {
        // Encodes a code point as UTF-8 so that an escaped character and the same character
        // written directly compare equal. For U+00E9, the top bits 3 give byte c3 and the low six
        // bits 29 (hexadecimal) give a9.
        if (cp < 0x80) {
            *o += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *o += static_cast<char>(0xC0 | (cp >> 6));
            *o += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *o += static_cast<char>(0xE0 | (cp >> 12));
            *o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *o += static_cast<char>(0xF0 | (cp >> 18));
            *o += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *o += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *o += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned *v) {
        // The length is checked once up front, so the loop can read without testing for the end.
        // "00e9" builds up as 0, 0, 14, then 14 * 16 + 9 = 233.
        if (i_ + 4 > t_.size()) return false;
        *v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = t_[i_++];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            *v = *v * 16 + static_cast<unsigned>(d);
        }
        return true;
    }
    // Reads a quoted string from the opening quote and appends its decoded form to o. Reaching the
    // end of the text before the closing quote is a failure, as is a control character below 0x20
    // that was not escaped.
    bool str(std::string *o) {
        if (i_ >= t_.size() || t_[i_] != '"') return false;
        ++i_;
        while (i_ < t_.size()) {
            const unsigned char c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') return ++i_, true;
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i_ >= t_.size()) return false;
                const char e = t_[i_++];
                const char *simple = std::strchr("\"\\/bfnrt", e);
                if (e != 'u' && simple == nullptr) return false;
                if (e != 'u') {
                    static const char kTo[] = "\"\\/\b\f\n\r\t";
                    *o += kTo[simple - "\"\\/bfnrt"];
                    continue;
                }
                unsigned cp;
                if (!hex4(&cp)) return false;
                // The second half of a surrogate pair may not come first. One that follows a first
                // half is consumed by the branch below and so never arrives here.
                if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned lo;
                    if (!lit("\\u") || !hex4(&lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                }
                put(cp, o);
                continue;
            }
            // UTF-8, strictly.
            std::size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
            // A length of 0 marks a byte that cannot start a character: a stray continuation byte,
            // c0 or c1, or anything above f4. The second test rejects a character cut off by the
            // end of the text, and makes the reads at i_ + 1 and beyond stay inside it.
            if (len == 0 || i_ + len > t_.size()) return false;
            const unsigned char c1 = len > 1 ? static_cast<unsigned char>(t_[i_ + 1]) : 0x80;
            // Some lead bytes narrow the range of the second byte. After e0 and f0 the low values
            // would be overlong forms, after ed the values above 9f would be surrogates, and after
            // f4 those above 8f would exceed U+10FFFF. So ed a0 80 fails here, although its bytes
            // have the right general shape.
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F))
                return false;
            for (std::size_t k = 1; k < len; ++k)
                if ((static_cast<unsigned char>(t_[i_ + k]) & 0xC0) != 0x80) return false;
            o->append(t_, i_, len);
            i_ += len;
        }
        return false;
    }
    bool num(double *n) {
        const std::size_t s = i_;
        if (i_ < t_.size() && t_[i_] == '-') ++i_;
        if (i_ >= t_.size()) return false;
        // A leading zero stands alone. For "01" the number ends after the 0 and the 1 is left
        // over, which the caller then rejects because it is neither a separator nor the end.
        if (t_[i_] == '0') {
            ++i_;
        } else if (t_[i_] >= '1' && t_[i_] <= '9') {
            while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        } else {
            return false;
        }
        if (i_ < t_.size() && t_[i_] == '.') {
            ++i_;
            // At least one digit is required after the point, so "1." fails. The same rule holds
            // for the exponent further down.
            if (i_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
            while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        }
        if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
            ++i_;
            if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
            if (i_ >= t_.size() || !std::isdigit(static_cast<unsigned char>(t_[i_]))) return false;
            while (i_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
        }
        *n = std::stod(t_.substr(s, i_ - s));
        return true;
    }
    // Dispatches on the first character after white space; whatever starts no other kind is tried
    // as a number, whose grammar then rejects garbage. Containers recurse with depth + 1, so a
    // value more than 64 levels below the outermost is refused and the call stack stays bounded.
    bool value(jvalue *v, int depth) {
        if (depth > 64) return false;
        ws();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '"') return v->k = jvalue::string, str(&v->s);
        if (lit("null")) return v->k = jvalue::null, true;
        if (lit("true")) return v->k = jvalue::boolean, v->b = true, true;
        if (lit("false")) return v->k = jvalue::boolean, v->b = false, true;
        if (c == '[') {
            ++i_;
            v->k = jvalue::array;
            ws();
            if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
            for (;;) {
                v->items.emplace_back();
                // The element is filled in place. The recursion adds to the child's own vectors
                // and not to this one, so the pointer stays valid until the next emplace_back.
                if (!value(&v->items.back(), depth + 1)) return false;
                ws();
                // After a comma the loop demands another value, so a trailing comma as in "[1,]"
                // fails when value() meets the bracket.
                if (i_ < t_.size() && t_[i_] == ',') { ++i_; continue; }
                if (i_ < t_.size() && t_[i_] == ']') return ++i_, true;
                return false;
            }
        }
        if (c == '{') {
            ++i_;
            v->k = jvalue::object;
            ws();
            if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
            for (;;) {
                ws();
                std::string name;
                if (!str(&name)) return false;
                ws();
                if (i_ >= t_.size() || t_[i_] != ':') return false;
                ++i_;
                for (const auto &m : v->members)
                    if (m.first == name) return false; // a member named twice
                v->members.emplace_back(name, jvalue{});
                if (!value(&v->members.back().second, depth + 1)) return false;
                ws();
                if (i_ < t_.size() && t_[i_] == ',') { ++i_; continue; }
                if (i_ < t_.size() && t_[i_] == '}') return ++i_, true;
                return false;
            }
        }
        return v->k = jvalue::number, num(&v->n);
    }

    const std::string &t_;
    std::size_t i_ = 0;
};

TEST(ShowText, JsonStringsAreValidUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"q\"b\\", "q\"b\\"},
        {std::string("nl\n\x01", 4), std::string("nl\n\x01", 4)},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"\xff", "\xc3\xbf"},                   // Latin-1
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"}, // a surrogate's bytes, each as Latin-1
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto &c : cases) {
        std::string out;
        zbshow::append_json(c.first, &out);
        jvalue v;
        ASSERT_TRUE(strict_json(out).read(&v)) << out;
        EXPECT_EQ(v.s, c.second) << out;
    }
}

// ---------------------------------------------------------------- the tool

std::string tool_path() { return zbt::program("zbtrace"); }

// What one run left behind. out is what zbt::run hands back, while err is read from a file in
// binary and keeps the platform's line ends, which is why expected messages go through text_mode.
struct result {
    int status;
    std::string out, err;
};

// Records of a small trace: an archive of two and a live file of five, in
// file order but not time order (the third live record is older than the
// second), with call sites.
const char *const kArchive[] = {
    "07/29/2016-18:00:00> Info: started (10 main.c fn:main)",
    "07/29/2016-18:10:00> Error: port 3 not found (120 ports.c fn:list_ports)",
};
// The tests refer to these by index, so a new line belongs at the end. In a run over archive and
// live file together, kLive[i] is record i + 2, counting from 0: the raw line kLive[3] is object 5
// in the JSON test.
const char *const kLive[] = {
    "07/29/2016-18:20:00> Warning: slow (7 net.c)",
    "07/29/2016-18:40:00> Debug: detail (99 net.c fn:poll (fast))",
    "07/29/2016-18:30:00> Error: port 4 not found (120 ports.c fn:list_ports)",
    "raw text",
    "07/29/2016-18:50:00> Unknown: odd (1 x.c)",
};

// The parameter is the line end of the trace files, so every test of the derived suites runs once
// per form and must give the same output for both.
class Show : public testing::TestWithParam<const char *> {
protected:
    zbt::TempDir dir;
    // Must stay declared after dir. It is built from dir's path, and members are destroyed in
    // reverse order, so the old working directory is restored before the temporary one is removed.
    zbt::CwdGuard cwd{dir.path()};

    // The line end the files are written with: LF or CR LF.
    std::string eol() const { return GetParam(); }
    std::string lines(const std::vector<std::string> &l) const {
        std::string s;
        for (const std::string &x : l) s += x + eol();
        return s;
    }
    // write_file works in binary, so the line ends chosen by the parameter reach the disk
    // unchanged on each platform.
    void write_trace() {
        write_file("t.txt.archive", lines({kArchive[0], kArchive[1]}));
        write_file("t.txt", lines({kLive[0], kLive[1], kLive[2], kLive[3], kLive[4]}));
    }
    // Runs the tool to its end. Standard error goes to a file in the test's directory and is read
    // back only after the run; each call uses the same file, so err belongs to the latest run.
    result show(std::vector<std::string> args) {
        std::vector<std::string> argv = {tool_path(), "show"};
        argv.insert(argv.end(), args.begin(), args.end());
        result r;
        r.status = zbt::run(argv, dir.file("err.txt"), &r.out);
        r.err = read_file(dir.file("err.txt"));
        return r;
    }
};

// What the tool prints, as zbt::run hands it back: lines, each ended by a
// line feed alone.
std::string printed(const std::vector<std::string> &l) {
    std::string s;
    for (const std::string &x : l) s += x + "\n";
    return s;
}

struct filter_case {
    const char *name;
    std::vector<std::string> args;
    // 0 when records were shown, 1 when the run was in order but nothing matched, and 2 for usage
    // or file errors.
    int status;
    std::vector<std::string> out; // the lines shown
};

std::vector<filter_case> filter_cases() {
    const std::string a0 = kArchive[0], a1 = kArchive[1];
    const std::string l0 = kLive[0], l1 = kLive[1], l2 = kLive[2], l3 = kLive[3], l4 = kLive[4];
    return {
        {"Everything", {"t.txt"}, 0, {a0, a1, l0, l1, l2, l3, l4}},
        // -p ranks by the system log's priority: err 3, warning 4, notice 5
        // (Unknown:), info 6, debug 7.
        {"PriorityError", {"-p", "error", "t.txt"}, 0, {a1, l2}},
        {"PriorityNumber", {"-p", "3", "t.txt"}, 0, {a1, l2}},
        {"PriorityWarning", {"-p", "warning", "t.txt"}, 0, {a1, l0, l2}},
        {"PriorityUnknownIsNotice", {"-p", "unknown", "t.txt"}, 0, {a1, l0, l2, l4}},
        {"PriorityDebugIsEveryLabel", {"-p", "DEBUG", "t.txt"}, 0, {a0, a1, l0, l1, l2, l4}},
        {"PriorityRange", {"-p", "4..6", "t.txt"}, 0, {a0, l0, l4}},
        {"PriorityRangeOfNames", {"-p", "info..warning", "t.txt"}, 0, {a0, l0, l4}},
        {"PriorityGraverThanAny", {"-p", "crit", "t.txt"}, 1, {}},
        {"Exact", {"-p", "err", "--exact", "t.txt"}, 0, {a1, l2}},
        {"ExactWarning", {"-p", "4", "--exact", "t.txt"}, 0, {l0}},
        // --level-max: what a trace level of N passes, by the least level of
        // each label; Unknown: never.
        {"LevelMaxError", {"--level-max", "error", "t.txt"}, 0, {a0, a1, l2}},
        {"LevelMaxNumber", {"--level-max", "700", "t.txt"}, 0, {a0, a1, l0, l1, l2}},
        {"LevelMaxBelowError", {"--level-max", "49", "t.txt"}, 0, {a0}},
        {"LevelMaxAndPriority", {"--level-max", "100", "-p", "err", "t.txt"}, 0, {a1, l2}},
        {"All", {"-p", "info", "--all", "t.txt"}, 0, {a0, a1, l0, l1, l2, l3, l4}},
        {"GrepLiteral", {"-g", "not found", "t.txt"}, 0, {a1, l2}},
        {"GrepExpression", {"-g", "^port [0-9]+ not", "t.txt"}, 0, {a1, l2}},
        // The call site is no part of the message.
        {"GrepMessageOnly", {"-g", "ports", "t.txt"}, 1, {}},
        {"GrepWithoutSuffixSeesTheSite", {"--no-suffix", "-g", "ports", "t.txt"}, 0, {a1, l2}},
        {"Fn", {"--fn", "list_ports", "t.txt"}, 0, {a1, l2}},
        {"FnWithParentheses", {"--fn", "poll (fast)", "t.txt"}, 0, {l1}},
        {"Source", {"--source", "net.c", "t.txt"}, 0, {l0, l1}},
        {"Last", {"-n", "3", "t.txt"}, 0, {l2, l3, l4}},
        {"LastReachesIntoArchive", {"-n", "6", "--level-max", "warning", "t.txt"}, 0, {a0, a1, l0, l2}},
        {"Reverse", {"-r", "--level-max", "error", "t.txt"}, 0, {l2, a1, a0}},
        {"LastReversed", {"-r", "-n", "2", "t.txt"}, 0, {l4, l3}},
        {"Cat", {"-o", "cat", "--level-max", "error", "t.txt"}, 0, {"started", "port 3 not found", "port 4 not found"}},
        // Every record is tested: the one at 18:30 comes after one at 18:40.
        {"Since", {"--since", "2016-07-29 18:25", "t.txt"}, 0, {l1, l2, l4}},
        {"Until", {"--until", "07/29/2016-18:20:00", "t.txt"}, 0, {a0, a1, l0}},
        {"Window", {"--since", "2016-07-29 18:10", "--until", "2016-07-29 18:30:00", "t.txt"}, 0, {a1, l0, l2}},
        {"Archive", {"--archive", "none", "-p", "error", "t.txt"}, 0, {l2}},
        {"NoneMatch", {"-g", "absent", "t.txt"}, 1, {}},
        {"BadLevel", {"-p", "loud", "t.txt"}, 2, {}},
        {"BadPriorityNumber", {"-p", "8", "t.txt"}, 2, {}},
        {"LevelNumberIsNoPriority", {"-p", "700", "t.txt"}, 2, {}},
        {"HalfRange", {"-p", "3..", "t.txt"}, 2, {}},
        {"ExactRange", {"-p", "3..5", "--exact", "t.txt"}, 2, {}},
        {"BadLevelMax", {"--level-max", "loud", "t.txt"}, 2, {}},
        {"BadOption", {"--loud", "t.txt"}, 2, {}},
        {"BadExpression", {"-g", "a(", "t.txt"}, 2, {}},
        {"BadTime", {"--since", "yesteryear", "t.txt"}, 2, {}},
        {"MissingFile", {"none.txt"}, 2, {}},
    };
}

class ShowFilter : public Show {};

TEST_P(ShowFilter, EachCase) {
    write_trace();
    for (const filter_case &c : filter_cases()) {
        std::vector<std::string> args = c.args;
        // Put in front of the case's own options, so a later --no-suffix can override --suffix.
        // The fixed zone keeps the result independent of the machine's own zone.
        args.insert(args.begin(), {"--tz", "UTC0", "--suffix"});
        const result r = show(args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, printed(c.out)) << c.name;
        // Only errors may write to standard error. A search that finds nothing reports that by
        // status 1 alone, so scripts can test for it without stray output.
        if (c.status == 2) {
            EXPECT_NE(r.err, "") << c.name;
        } else {
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
}

// The generator names an instance by the parameter's second character: "\r\n" has a line feed
// there and is called CrLf, while "\n" has its terminating zero there and is called Lf.
INSTANTIATE_TEST_SUITE_P(LineEnds, ShowFilter, testing::Values("\n", "\r\n"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param[1] ? "CrLf" : "Lf"); });

class ShowFiles : public Show {};

// Where no configuration says whether records carry their call site, it is
// found record by record; --suffix, --no-suffix and a configuration decide
// for every record.
TEST_P(ShowFiles, CallSiteFoundWithoutConfiguration) {
    write_trace();
    result r = show({"--fn", "list_ports", "t.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, printed({kArchive[1], kLive[2]}));
    r = show({"-o", "cat", "--source", "net.c", "t.txt"});
    EXPECT_EQ(r.out, printed({"slow"})); // "poll (fast)" holds a blank: not found
    r = show({"--suffix", "-o", "cat", "--source", "net.c", "t.txt"});
    EXPECT_EQ(r.out, printed({"slow", "detail"}));
    r = show({"--no-suffix", "--fn", "list_ports", "t.txt"});
    EXPECT_EQ(r.status, 1);
    write_file("vandrel.cfg", "net.cli.trace.output.src.line.and.file=0\n");
    r = show({"--fn", "list_ports", "t.txt"});
    EXPECT_EQ(r.status, 1);
    r = show({"--suffix", "--fn", "list_ports", "t.txt"});
    EXPECT_EQ(r.out, printed({kArchive[1], kLive[2]}));
}

// The messages the tool gives for usage and file errors.
TEST_P(ShowFiles, MessagesOfErrors) {
    write_trace();
    result r = show({"none.txt"});
    EXPECT_EQ(r.err, text_mode("zbtrace: none.txt: No such file or directory\n"));
    r = show({"--loud"});
    EXPECT_EQ(r.err, text_mode("zbtrace: unknown option '--loud'\nTry 'zbtrace show --help' for more information.\n"));
    r = show({"-c", "absent.cfg"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, text_mode("zbtrace: absent.cfg: No such file or directory\n"));
}

// Without FILE the configuration names the trace, its archive extension and
// whether call sites are split off.
TEST_P(ShowFiles, TheConfigurationNamesTheFiles) {
    // No option asks for call sites to be split off here; the last setting does. If it were
    // ignored, the cat output would still end in "(120 ports.c fn:list_ports)". The extension
    // "old" likewise has to lead to mine.txt.old.
    write_file("my.cfg", "net.cli.trace.output.file.filename=mine.txt\n"
                         "net.cli.trace.output.file.archive.filename.extension=old\n"
                         "net.cli.trace.output.src.line.and.file=true\n");
    write_file("mine.txt.old", lines({kArchive[1]}));
    write_file("mine.txt", lines({kLive[2]}));
    const result r = show({"-c", "my.cfg", "-o", "cat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, printed({"port 3 not found", "port 4 not found"}));
}

// A last line without its line feed is a record of its own; a missing
// archive is no error.
TEST_P(ShowFiles, LastLineWithoutLineFeed) {
    write_file("t.txt", lines({kLive[0]}) + "tail");
    const result r = show({"t.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, printed({kLive[0], "tail"}));
    EXPECT_EQ(r.err, "");
    const result last = show({"-n", "1", "t.txt"});
    EXPECT_EQ(last.out, printed({"tail"}));
}

// Every record as one JSON object, read back by a strict parser.
TEST_P(ShowFiles, JsonReadsBack) {
    write_trace();
    // Adds an eighth record whose message mixes a byte that is not UTF-8, a control character and
    // a valid two-byte character, to show that one bad byte does not spoil its neighbours.
    write_file("t.txt", read_file("t.txt") + "Info: bytes \xff\x01 caf\xc3\xa9" + eol());
    const result r = show({"--tz", "UTC0", "--suffix", "-o", "json", "t.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<jvalue> objs;
    std::size_t at = 0;
    for (std::size_t lf; (lf = r.out.find('\n', at)) != std::string::npos; at = lf + 1) {
        std::string line = r.out.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        jvalue v;
        ASSERT_TRUE(strict_json(line).read(&v)) << line;
        objs.push_back(v);
    }
    // Two records of the archive, five of the live file and the one added above. Fatal, because
    // the checks below index into the list.
    ASSERT_EQ(objs.size(), 8u);
    const jvalue &a1 = objs[1];
    EXPECT_EQ(a1.get("time")->s, "2016-07-29T18:10:00+00:00");
    EXPECT_FALSE(a1.get("time_ambiguous")->b);
    EXPECT_EQ(a1.get("label")->s, "Error:");
    EXPECT_EQ(a1.get("level_name")->s, "error");
    EXPECT_EQ(a1.get("message")->s, "port 3 not found");
    EXPECT_EQ(a1.get("line")->n, 120);
    EXPECT_EQ(a1.get("file")->s, "ports.c");
    EXPECT_EQ(a1.get("fn")->s, "list_ports");
    EXPECT_FALSE(a1.get("raw")->b);
    EXPECT_EQ(a1.get("origin")->s, "archive");
    // Offsets count bytes as stored, line ends included. The first archive line is 54 bytes long,
    // so the second record starts at 55 with LF and at 56 with CR LF.
    EXPECT_EQ(a1.get("offset")->n, std::strlen(kArchive[0]) + eol().size());
    EXPECT_EQ(a1.get("level"), nullptr); // the file keeps no number
    const jvalue &raw = objs[5];
    EXPECT_EQ(raw.get("origin")->s, "live");
    EXPECT_TRUE(raw.get("raw")->b);
    // Missing values are present as JSON null and not left out, unlike "level" above, which is
    // absent altogether.
    EXPECT_EQ(raw.get("label")->k, jvalue::null);
    EXPECT_EQ(raw.get("time")->k, jvalue::null);
    EXPECT_EQ(raw.get("message")->s, "raw text");
    EXPECT_EQ(objs[3].get("fn")->s, "poll (fast)");
    EXPECT_EQ(objs[2].get("fn")->k, jvalue::null);
    EXPECT_EQ(objs[7].get("message")->s, "bytes \xc3\xbf\x01 caf\xc3\xa9");
}

// A record of the library's longest message is judged by the expression
// like any other: shown when it matches, left out when it does not.
TEST_P(ShowFiles, GrepJudgesTheLongestRecords) {
    std::string body;
    while (body.size() < 16370) body += " xxxxxxxxx";
    body += " port 12345xxx";
    ASSERT_EQ(body.size(), 16384u);
    const std::string line = "07/29/2016-18:00:00> Info: " + body;
    write_file("t.txt", lines({kLive[0], line, kLive[2]}));
    const struct {
        const char *pattern;
        int status;
        std::string out;
    } cases[] = {{"( x+)+ port 1234[0-9]+", 0, printed({line})},
                 {"^( x{9})+ port 1234[0-9]+x+$", 0, printed({line})},
                 {"( x+)+ port 1234[0-9]+ ", 1, ""}};
    for (const auto &c : cases) {
        const result r = show({"--tz", "UTC0", "-g", c.pattern, "t.txt"});
        EXPECT_EQ(r.status, c.status) << c.pattern << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.pattern;
        EXPECT_EQ(r.err, "") << c.pattern;
    }
}

// The lines of the tool's output, each parsed as one JSON object (compact
// form) or as the objects of the indented form, whose members stand one a
// line and which end with a line "}".
std::vector<jvalue> json_objects(const std::string &out, bool pretty) {
    std::vector<jvalue> objs;
    std::string text;
    std::size_t at = 0;
    for (std::size_t lf; (lf = out.find('\n', at)) != std::string::npos; at = lf + 1) {
        std::string line = out.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text += line + "\n";
        if (pretty && line != "}") continue;
        jvalue v;
        EXPECT_TRUE(strict_json(text).read(&v)) << text;
        objs.push_back(v);
        text.clear();
    }
    EXPECT_EQ(text, "");
    return objs;
}

// "TAG[PID]: " and "TAG: " at the start of a labelled record's message, as
// `zbtrace log -t TAG [-i]` writes them, give the tag and pid members; the
// message stays whole.
TEST_P(ShowFiles, JsonTagAndPid) {
    const struct {
        const char *line;
        const char *tag; // nullptr: null
        double pid;      // -1: null
    } cases[] = {
        {"Info: backup[4242]: disk almost full", "backup", 4242},
        {"Warning: cron: started", "cron", -1},
        {"Error: host_c++11.x-y[1]: z", "host_c++11.x-y", 1},
        {"Info: no tag here", nullptr, -1},
        {"Info: a b: c", nullptr, -1},
        {"Info: x[12]:y", nullptr, -1},
        {"Info: x[]: y", nullptr, -1},
        {"Info: x[1a]: y", nullptr, -1},
        {"Info: :lead", nullptr, -1},
        {"Info: tail:", nullptr, -1},
        {"raw: not a record of log", nullptr, -1},
    };
    std::vector<std::string> l;
    for (const auto &c : cases) l.push_back(c.line);
    write_file("t.txt", lines(l));
    const result r = show({"--archive", "none", "-o", "json", "t.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<jvalue> objs = json_objects(r.out, false);
    ASSERT_EQ(objs.size(), std::size(cases));
    for (std::size_t i = 0; i < objs.size(); ++i) {
        const auto &c = cases[i];
        const jvalue *tag = objs[i].get("tag"), *pid = objs[i].get("pid");
        ASSERT_TRUE(tag && pid) << c.line;
        if (c.tag) {
            EXPECT_EQ(tag->k, jvalue::string) << c.line;
            EXPECT_EQ(tag->s, c.tag) << c.line;
        } else {
            EXPECT_EQ(tag->k, jvalue::null) << c.line;
        }
        if (c.pid >= 0) {
            EXPECT_EQ(pid->k, jvalue::number) << c.line;
            EXPECT_EQ(pid->n, c.pid) << c.line;
        } else {
            EXPECT_EQ(pid->k, jvalue::null) << c.line;
        }
        const std::string line = c.line;
        const std::size_t colon = line.find(": ");
        EXPECT_EQ(objs[i].get("message")->s, objs[i].get("raw")->b ? line : line.substr(colon + 2)) << c.line;
    }
}

// Strings are copied in blocks where they need no escape: a byte that does
// is found at every place of a block and of its last, short part, in the
// message, the file and the function, and in a raw line, which fills its
// line from the first byte to the last.
TEST_P(ShowFiles, JsonStringsOfEveryLengthAndEscapePlace) {
    std::vector<std::string> l, want;
    for (std::size_t n = 1; n <= 40; ++n)
        for (const char special : {'"', '\\', '\x01', '\xe9'})
            for (std::size_t at = 0; at <= n; ++at) { // at == n: none
                std::string m(n, 'a'), decoded = m;
                if (at < n) {
                    m[at] = special;
                    decoded = m.substr(0, at) + (special == '\xe9' ? "\xc3\xa9" : std::string(1, special)) +
                              m.substr(at + 1);
                }
                l.push_back("Info: " + m + " (7 " + m + " fn:" + m + ")");
                l.push_back(m);
                want.push_back(decoded);
            }
    write_file("t.txt", lines(l));
    const result r = show({"--archive", "none", "--suffix", "-o", "json", "t.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<jvalue> objs = json_objects(r.out, false);
    ASSERT_EQ(objs.size(), l.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const jvalue &rec = objs[2 * i], &raw = objs[2 * i + 1];
        EXPECT_EQ(rec.get("message")->s, want[i]) << l[2 * i];
        EXPECT_EQ(rec.get("file")->s, want[i]) << l[2 * i];
        EXPECT_EQ(rec.get("fn")->s, want[i]) << l[2 * i];
        EXPECT_EQ(raw.get("message")->s, want[i]) << l[2 * i + 1];
    }
}

// -o json of a file through one route, the general one (each line taken
// apart into a record, then written) or the single pass over blocks of
// whole lines, read with first reads of `block` bytes.
std::string json_route(const std::string &path, int suffix, int from, std::size_t block, bool blocks) {
    zbshow::opts o;
    o.out = zbshow::out_mode::json;
    zbshow::engine e(o, suffix, false);
    if (!blocks) e.one_line_at_a_time();
    EXPECT_EQ(e.takes_blocks(), blocks);
    const std::string out_path = path + (blocks ? ".pass" : ".general");
    std::FILE *out = std::fopen(out_path.c_str(), "wb");
    std::FILE *in = nullptr;
    if (out == nullptr || zbshow::os_open_shared(path.c_str(), &in) != 0) {
        ADD_FAILURE() << "cannot open " << path << " or " << out_path;
        if (out) std::fclose(out);
        return "";
    }
    e.write_to(out);
    {
        zbshow::line_reader rd(in, 0, block);
        zbshow::feed(rd, e, from, true, UINT64_MAX);
        e.flush();
    }
    std::fclose(in);
    std::fclose(out);
    return read_file(out_path);
}

// The first line where two outputs differ, both ways, or "".
std::string first_difference(const std::string &a, const std::string &b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    if (at == a.size() && at == b.size()) return "";
    std::size_t line = at;
    while (line > 0 && a[line - 1] != '\n') --line;
    const auto rest = [&](const std::string &s) { return s.substr(line, std::min<std::size_t>(s.find('\n', line) - line, 600)); };
    return "general:     " + rest(a) + "\nsingle pass: " + rest(b);
}

// Compact JSON of every line goes through a single pass of its own, which
// must write what the general route writes: the lines where the two could
// part (the stamp kept from the line before, labels and near-labels, tags,
// call sites found from the end, strings copied in blocks of sixteen, line
// ends, the offset's digits moved on, reads that cut lines), under each
// call-site switch, first reads of several sizes and each origin.
TEST_P(ShowFiles, SinglePassJsonIsTheGeneralRoutes) {
    const std::string x40(40, 'x');
    std::vector<std::string> l = {
        // Stamps: new, repeated, back to an earlier one, invalid, cut short,
        // without the blank after them, alone, at a leap second.
        "12/24/2026-10:15:07> Info: a (1 a.c)", "12/24/2026-10:15:07> Info: same stamp",
        "12/24/2026-10:15:08> Error: next second", "12/24/2026-10:15:07> Info: back again",
        "13/24/2026-10:15:07> Info: month 13", "12/24/2026-10:15:07>Info: no blank", "12/24/2026-10:15:07>",
        "12/24/2026-10:15:07> ", "12/24/2026-10:15:07", "12/24/2026-10:15:07> \r", "12/24/2026-10:15:07>\r",
        "02/30/2026-23:59:60> Info: leap second", "12/24/2026-10:15:07> Info:",
        // Labels: each one, at the line's end, glued to the text, near ones.
        "Info: x", "Error: x", "Warning: x", "Debug: x", "Debug+: x", "Unknown: x", "Info:", "Info: ", "Debug+:",
        "Warning:\r", "Info:x", "Info", "Infos: x", "Debug+x: y", "Debu", "D", "Debug+", "info: lower", "Unknown:\tx",
        // Tags, in labelled and raw lines; too long, odd, escaped.
        "Info: sshd[42]: x", "Info: sshd: x", "Info: sshd[]: x", "Info: sshd[12345678901]: x", "Info: sshd[42] x",
        "Info: sshd[4x]: x", "Info: abcdefghijklmnopqr: long tag", "Info: abcdefghijklmnop", "Info: abcdefghijklmnop:",
        "Info: a:b", "Info: :x", "Info: t\"g: quote", "Info: t\\g[7]: back", "Info: t\xc3\xa9g: x", "sshd[42]: raw",
        "Info: " + std::string(300, 't') + ": tag past 256 bytes", "Info: tag:",
        "Info: (5 a.c)", "Info:  (5 a.c)", "Info: ab (5 a.c)", "raw (5 a.c)", "12/24/2026-10:15:07> no label (5 a.c)",
        // Escapes in each string, and raw lines of them.
        "Info: q\"b\\c\x01\x1f\x7f (5 f\"\\.c fn:g\x01h)", "Info: caf\xc3\xa9 \xff\xfe (5 \xc3\xa9.c fn:\xe9)",
        "\x01raw\"", "Info: a\rb (5 a.c)", "\r", "",
        // Lines longer than the first reads.
        std::string(20000, 'x'), "Info: " + std::string(20000, 'y') + " (5 a.c)",
    };
    // Call sites, after a short message, after one long enough for the site
    // to be looked for from the end in blocks, and after a site that is
    // taken should the last " (" be taken for none: common ones, names with
    // blanks and parentheses, signs and leading zeros, numbers of 15 to 20
    // digits, short, long and empty names, and not quite sites.
    for (const char *site :
         {" (120 ports.c fn:list_ports)", " (7 net.c)", " (310 session.cpp fn:Session::open (int))",
          " (5 a.c fn:operator() (int) const)", " (9 x.c) here (3 m.c)", " (-5 a.c)", " (-0 a.c)", " (007 a.c)",
          " (0 a.c)", " (123456789012345 a.c)", " (1234567890123456 a.c)", " (12345678901234567 a.c)",
          " (1234567890123456789 a.c)", " (9999999999999999999 a.c)", " (12345678901234567890 a.c)",
          " (5 abcdefghijklmno)", " (5 abcdefghijklmnop)", " (5 abcdefghijklmnopq)", " (5 abcdefghijklmnop fn:f)",
          " (5 abcdefghijklmnopqrstuvwxyz fn:f)", " (5 )", " (5  fn:f)", " (5 a.c fn:)", " (5 a.c fn)", " (5 a.c f)",
          " (5 a.c fn:f)x)", " (5 a b)", " (x.c)", " (12 src/a.c)", " (12 a\\b.c)", " (3 seconds)", " (5 a.c) tail",
          ")", " ()", " (5)", " (5 )", " (5 a.c fn:f (int)) (6 b.c)", " (5 a.c fn:f\tg)", " (5 a.c fn:f(x)) (y)",
          " (5 a.c fn:g) (", " (5 a.c (6 b.c)", " (5\t a.c)", " (5 abcdefghijklmnop q)", " (5 abcdefghijklmnop )"})
        for (const std::string &before : {std::string("m"), x40, x40 + " (1 p.c fn:q)"})
            for (const char *label : {"Info: ", "Warning: "}) l.push_back(label + before + site);
    l.push_back("Info: " + x40 + " (5 a.c fn:" + x40 + ")");
    // A message that starts with what would be a site after the label's blank.
    for (const std::size_t n : {16, 17, 32, 33})
        l.push_back("Info: (5 a.c fn:" + std::string(n - 11, 'f') + ")");
    for (std::size_t at = 0; at < 40; ++at) {
        std::string m = x40;
        m[at] = at % 2 ? '"' : '\xe9';
        l.push_back("Info: " + m + " (5 " + m.substr(0, at % 20 + 1) + ")");
    }
    // Then on to just short of a million bytes and past it in short steps:
    // the offset's digits carry into new ones.
    std::string text = lines(l);
    text += std::string(999950 - text.size() - eol().size(), 'z') + eol();
    const std::size_t count = 2 * l.size() + 2;
    text += lines(l) + "Info: last, without a line end (5 a.c)";
    write_file("t.txt", text);

    const int from[] = {zbshow::FROM_ARCHIVE, zbshow::FROM_LIVE, zbshow::from_generation(2)};
    int k = 0;
    for (const int suffix : {zbshow::SUFFIX_OFF, zbshow::SUFFIX_ON, zbshow::SUFFIX_DETECT})
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{100}, zbshow::line_reader::kBlock}) {
            const int f = from[k++ % 3];
            const std::string general = json_route("t.txt", suffix, f, block, false);
            const std::string pass = json_route("t.txt", suffix, f, block, true);
            EXPECT_EQ(static_cast<std::size_t>(std::count(general.begin(), general.end(), '\n')), count);
            EXPECT_EQ(first_difference(general, pass), "") << "suffix " << suffix << ", first reads of " << block;
        }
}

// -o json-pretty: the objects of -o json, each member on a line of its own.
TEST_P(ShowFiles, PrettyJsonHoldsTheSameObjects) {
    write_trace();
    write_file("t.txt", read_file("t.txt") + "Info: quote \" back \\ comma, colon: {x} \x01" + eol());
    const result compact = show({"--tz", "UTC0", "--suffix", "-o", "json", "t.txt"});
    const result pretty = show({"--tz", "UTC0", "--suffix", "-o", "json-pretty", "t.txt"});
    ASSERT_EQ(pretty.status, 0) << pretty.err;
    const std::vector<jvalue> a = json_objects(compact.out, false), b = json_objects(pretty.out, true);
    ASSERT_EQ(a.size(), 8u);
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(b[i].members.size(), a[i].members.size()) << i;
        for (std::size_t m = 0; m < a[i].members.size(); ++m) {
            EXPECT_EQ(b[i].members[m].first, a[i].members[m].first) << i;
            EXPECT_EQ(b[i].members[m].second.s, a[i].members[m].second.s) << i;
            EXPECT_EQ(b[i].members[m].second.n, a[i].members[m].second.n) << i;
            EXPECT_EQ(b[i].members[m].second.k, a[i].members[m].second.k) << i;
        }
    }
    const std::string head = "{\n  \"time\": \"2016-07-29T18:00:00+00:00\",\n  \"time_ambiguous\": false,\n";
    EXPECT_EQ(pretty.out.compare(0, head.size(), head), 0) << pretty.out;
    EXPECT_EQ(std::count(pretty.out.begin(), pretty.out.end(), '\n'), 8 * (a[0].members.size() + 2));
}

// -o short-iso: the line with its stamp in ISO 8601, with the zone's
// offset; lines without a stamp as they are.
TEST_P(ShowFiles, ShortIsoStamps) {
    write_file("t.txt", lines({"07/29/2016-18:00:00> Info: summer", "01/15/2016-08:30:05> Error: winter (3 m.c)",
                               "raw text"}));
    const struct {
        const char *tz;
        std::vector<std::string> out;
    } cases[] = {
        {"UTC0", {"2016-07-29T18:00:00+00:00 Info: summer", "2016-01-15T08:30:05+00:00 Error: winter (3 m.c)", "raw text"}},
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         {"2016-07-29T18:00:00+02:00 Info: summer", "2016-01-15T08:30:05+01:00 Error: winter (3 m.c)", "raw text"}},
        {"-03:30", {"2016-07-29T18:00:00-03:30 Info: summer", "2016-01-15T08:30:05-03:30 Error: winter (3 m.c)", "raw text"}},
    };
    for (const auto &c : cases) {
        const result r = show({"--archive", "none", "--tz", c.tz, "-o", "short-iso", "t.txt"});
        EXPECT_EQ(r.status, 0) << c.tz << ": " << r.err;
        EXPECT_EQ(r.out, printed(c.out)) << c.tz;
    }
    const result bad = show({"-o", "iso", "t.txt"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, text_mode("zbtrace: bad output mode 'iso': expected short, short-iso, json, json-pretty or cat\n"
                                 "Try 'zbtrace show --help' for more information.\n"));
}

// --stats: counts per label, first and last time, the call sites with the
// most errors and warnings.
TEST_P(ShowFiles, Stats) {
    write_trace();
    // Brings the Error at ports.c:120 to three, so the table of call sites has a clear order.
    // Sites whose records are only Info, Debug or Unknown are not listed, although those records
    // are counted above.
    write_file("t.txt", read_file("t.txt") + lines({"07/29/2016-18:55:00> Error: port 5 not found (120 ports.c fn:list_ports)"}));
    const result r = show({"--suffix", "--stats", "t.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, printed({"records: 8", "  Info:     1", "  Error:    3", "  Warning:  1", "  Debug:    1",
                              "  Debug+:   0", "  Unknown:  1", "  raw:      1", "first: 07/29/2016-18:00:00",
                              "last: 07/29/2016-18:55:00", "call sites with the most errors and warnings:",
                              "         3  ports.c:120 fn:list_ports (errors 3, warnings 0)",
                              "         1  net.c:7 (errors 0, warnings 1)"}));
}

// The cursor: each run starts after the last whole line the one before
// read, also after the file has rotated once; after two rotations it starts
// at the archive's first record and says so.
TEST_P(ShowFiles, CursorAcrossRotations) {
    auto rotate = [] {
        std::remove("t.txt.archive");
        ASSERT_EQ(std::rename("t.txt", "t.txt.archive"), 0);
    };
    write_file("t.txt", lines({"Info: one", "Info: two"}));
    result r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    EXPECT_EQ(r.out, printed({"one", "two"}));
    EXPECT_TRUE(zbt::file_exists("c.cur"));
    r = show({"--cursor", "c.cur", "t.txt"});
    EXPECT_EQ(r.status, 0); // nothing new, which a job with a cursor does not take for a failure
    EXPECT_EQ(r.out, "");

    write_file("t.txt", read_file("t.txt") + lines({"Info: three"}));
    rotate();
    write_file("t.txt", lines({"Info: four"}));
    r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    EXPECT_EQ(r.out, printed({"three", "four"}));
    EXPECT_EQ(r.err, "");

    // Filters choose what is shown, not where the next run starts.
    write_file("t.txt", read_file("t.txt") + lines({"Info: five", "Error: six"}));
    r = show({"--cursor", "c.cur", "-g", "six", "-o", "cat", "t.txt"});
    EXPECT_EQ(r.out, printed({"six"}));
    write_file("t.txt", read_file("t.txt") + lines({"Info: seven"}));
    r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    EXPECT_EQ(r.out, printed({"seven"}));

    // A last line without its line feed is shown, and shown again once whole.
    write_file("t.txt", read_file("t.txt") + "Info: par");
    r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    EXPECT_EQ(r.out, printed({"par"}));
    write_file("t.txt", read_file("t.txt") + "tial" + eol());
    r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    EXPECT_EQ(r.out, printed({"partial"}));

    rotate();
    write_file("t.txt", lines({"Info: eight"}));
    rotate();
    write_file("t.txt", lines({"Info: nine"}));
    r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    EXPECT_EQ(r.out, printed({"eight", "nine"}));
    EXPECT_EQ(r.err, text_mode("zbtrace: the file of cursor c.cur is gone: records may be missing\n"));
    EXPECT_FALSE(zbt::file_exists("c.cur.tmp"));
    // Each save went through a file of its own name, none of them left.
    for (const auto &e : zbt::fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().rfind("c.cur.", 0), std::string::npos) << e.path();
}

// A cursor that marks the live file and an archive other than the one now
// there: a run opened the archive just before a rotation and the live
// file just after, and the generation between the two is the archive now.
// The next run reads it whole before going on in the live file.
TEST_P(ShowFiles, CursorWithAnotherArchiveReadsItWhole) {
    write_file("t.txt.archive", lines({"Info: zero"}));
    write_file("t.txt", lines({"Info: one"}));
    result r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    ASSERT_EQ(r.out, printed({"zero", "one"}));
    write_file("new.txt", lines({"Info: between"}));
    int at_to = 0;
    ASSERT_EQ(zbos_replace("new.txt", "t.txt.archive", &at_to), 0);
    write_file("t.txt", read_file("t.txt") + lines({"Info: two"}));
    r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    EXPECT_EQ(r.out, printed({"between", "two"}));
    EXPECT_EQ(r.err, "");
}

// A cursor whose offset does not start a line of its file was not left by
// a run of the tool: it is taken as one whose file is gone.
TEST_P(ShowFiles, CursorOffsetInsideALine) {
    write_file("t.txt", lines({"Info: one", "Info: two"}));
    result r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    ASSERT_EQ(r.out, printed({"one", "two"}));
    // Volume and index as the run left them, the offset 3; no hash of the
    // bytes before it, as a cursor of an older run holds none.
    std::istringstream mark(read_file("c.cur"));
    std::string tag, volume, index;
    ASSERT_TRUE(mark >> tag >> volume >> index);
    write_file("c.cur", tag + " " + volume + " " + index + " 3\n");
    write_file("t.txt", read_file("t.txt") + lines({"Info: three"}));
    r = show({"--cursor", "c.cur", "-o", "cat", "t.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, printed({"one", "two", "three"}));
    EXPECT_EQ(r.err, text_mode("zbtrace: the file of cursor c.cur is gone: records may be missing\n"));
}

// Runs of a cron job with --cursor, one after the other: a run that shows
// nothing exits 0, filter or not; -n counts only while no cursor holds a
// position; a cursor that cannot be written is found before anything is
// printed.
TEST_P(ShowFiles, CursorRunsOfACronJob) {
    write_trace();
    write_file("held.cur", "zbtrace-cursor\n"); // put there by a run that read nothing
    struct step {
        const char *name;
        std::vector<std::string> added; // lines appended to the live file first
        std::vector<std::string> args;
        int status;
        std::vector<std::string> out;
        std::string err;
    };
    const std::string l3 = kLive[3], l4 = kLive[4];
    const step steps[] = {
        {"UnwritableBeforeOutput", {}, {"--cursor", "no/such/c.cur"}, 2, {}, "zbtrace: no/such/c.cur: No such file or directory\n"},
        {"FirstRunStartsWithTheLastN", {}, {"--cursor", "c.cur", "-n", "2"}, 0, {l3, l4}, ""},
        {"NothingNew", {}, {"--cursor", "c.cur"}, 0, {}, ""},
        {"TheCursorOutweighsN", {"Info: new1", "Error: new2"}, {"--cursor", "c.cur", "-n", "1"}, 0, {"Info: new1", "Error: new2"}, ""},
        {"FilterMatchesNothing", {"Info: new3"}, {"--cursor", "c.cur", "-g", "absent"}, 0, {}, ""},
        {"FilteredRunMovedOn", {}, {"--cursor", "c.cur"}, 0, {}, ""},
        {"WithoutCursorNothingIsOne", {}, {"-g", "absent"}, 1, {}, ""},
        {"NoPositionYetCountsAsNone", {}, {"--cursor", "held.cur", "-n", "1"}, 0, {"Info: new3"}, ""},
    };
    for (const step &c : steps) {
        if (!c.added.empty()) write_file("t.txt", read_file("t.txt") + lines(c.added));
        std::vector<std::string> args = c.args;
        args.push_back("t.txt");
        const result r = show(args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, printed(c.out)) << c.name;
        EXPECT_EQ(r.err, text_mode(c.err)) << c.name;
    }
    EXPECT_FALSE(zbt::file_exists("no"));
}

// A configuration whose trace file is a system-log destination: show says
// where its records went and reads nothing, not even a file of that name.
TEST_P(ShowFiles, DestinationsAreNotFiles) {
    struct dest_case {
        const char *name, *where;
    };
    const dest_case cases[] = {
        {"journal:", "the journal: read them with journalctl -t IDENT"},
        {"syslog:", "syslog facility user: see the daemon's files"},
        {"syslog:local3", "syslog facility local3: see the daemon's files"},
        {"eventlog:", "the Event Log, source zozazoru: see the Event Viewer"},
        {"eventlog: Backup ", "the Event Log, source Backup: see the Event Viewer"},
    };
#ifndef _WIN32
    write_file("journal:", lines({"Info: in a file named journal:"}));
    write_file("journal:.archive", lines({"Info: in its archive"}));
#endif
    const std::string cfg = dir.file("d.cfg");
    for (const dest_case &c : cases) {
        write_file(cfg, std::string("net.cli.trace.output.file.filename=") + c.name + "\n");
        const result r = show({"-c", cfg});
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, text_mode("zbtrace: records of " + cfg + " go to " + c.where + "\n")) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ShowFiles, testing::Values("\n", "\r\n"),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param[1] ? "CrLf" : "Lf"); });

// Offsets of the zone for each local time, and the repeated hour after the
// clock goes back: 02:00-03:00 on 10/30/2016 comes twice in central Europe.
TEST(ShowZones, OffsetsAndTheRepeatedHour) {
#ifdef _WIN32
    GTEST_SKIP() << "the C runtime of Windows knows only the US rules of a zone";
#else
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    write_file("z.txt", "07/29/2016-18:45:16> Info: summer\n"
                        "10/30/2016-02:30:00> Info: twice\n"
                        "10/30/2016-03:30:00> Info: after\n"
                        "01/15/2016-12:00:00> Info: winter\n");
    std::string out;
    // A POSIX zone rule, which needs no zone database: one hour ahead of UTC, with summer time
    // from the last Sunday of March to the last Sunday of October at 03:00.
    const int st = zbt::run({tool_path(), "show", "--tz", "CET-1CEST,M3.5.0,M10.5.0/3", "-o", "json", "z.txt"},
                            dir.file("err.txt"), &out);
    ASSERT_EQ(st, 0) << read_file(dir.file("err.txt"));
    // The repeated 02:30 could be +02:00 or +01:00. The tool reports the earlier one and sets the
    // flag; 03:30 on the same day occurs once and is not flagged.
    const std::pair<const char *, bool> want[] = {{"2016-07-29T18:45:16+02:00", false},
                                                  {"2016-10-30T02:30:00+02:00", true},
                                                  {"2016-10-30T03:30:00+01:00", false},
                                                  {"2016-01-15T12:00:00+01:00", false}};
    std::size_t at = 0, k = 0;
    for (std::size_t lf; (lf = out.find('\n', at)) != std::string::npos; at = lf + 1, ++k) {
        jvalue v;
        ASSERT_TRUE(strict_json(out.substr(at, lf - at)).read(&v));
        // Guards the index into want before it is used, in case the tool prints more lines than
        // expected.
        ASSERT_LT(k, 4u);
        EXPECT_EQ(v.get("time")->s, want[k].first);
        EXPECT_EQ(v.get("time_ambiguous")->b, want[k].second) << want[k].first;
    }
    EXPECT_EQ(k, 4u);
    // The window is read in the same zone: 02:45 (the first one, summer
    // time) is before 02:30 of the second.
    const int w = zbt::run({tool_path(), "show", "--tz", "CET-1CEST,M3.5.0,M10.5.0/3", "-o", "cat", "--since",
                            "2016-10-30 02:00", "--until", "2016-10-30 03:00", "z.txt"},
                           dir.file("err.txt"), &out);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(out, "twice\n");
#endif
}

// --tz: ISO 8601 offsets east of UTC positive, POSIX rules with their own
// sign, zone names; what cannot be read whole is a usage error, never UTC.
TEST(ShowZones, IsoOffsetsRulesAndNames) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    write_file("z.txt", "07/29/2016-18:45:16> Info: summer\n");
    struct zcase {
        const char *tz;
        const char *time; // nullptr: refused
        bool posix;       // a zone name or quoted abbreviation: not on Windows
    };
    const zcase cases[] = {
        {"+05:30", "2016-07-29T18:45:16+05:30", false},
        {"+0530", "2016-07-29T18:45:16+05:30", false},
        {"-08:00", "2016-07-29T18:45:16-08:00", false},
        {"+05", "2016-07-29T18:45:16+05:00", false},
        {"-00:00", "2016-07-29T18:45:16+00:00", false},
        {"UTC-5:30", "2016-07-29T18:45:16+05:30", false},
        {"UTC+5", "2016-07-29T18:45:16-05:00", false},
        {"UTC0", "2016-07-29T18:45:16+00:00", false},
        {"<+0530>-5:30", "2016-07-29T18:45:16+05:30", true},
        {"Europe/Paris", "2016-07-29T18:45:16+02:00", true},
        {"Etc/GMT+5", "2016-07-29T18:45:16-05:00", true},
        {"+5:30", nullptr, false},
        {"+25:00", nullptr, false},
        {"+05:60", nullptr, false},
        {"+05:3", nullptr, false},
        {"+05:30x", nullptr, false},
        {"UTC+99", nullptr, false},
        {"CET-1CEST,M13.5.0,M10.5.0", nullptr, false},
        {"Foo/Bar5", nullptr, false},
        {"abc", nullptr, false},
    };
    for (const zcase &c : cases) {
#ifdef _WIN32
        if (c.posix) continue;
#endif
        std::string out;
        const int st = zbt::run({tool_path(), "show", "--tz", c.tz, "-o", "json", "z.txt"}, dir.file("err.txt"), &out);
        if (c.time == nullptr) {
            EXPECT_EQ(st, 2) << c.tz;
            EXPECT_EQ(read_file(dir.file("err.txt")),
                      text_mode(std::string("zbtrace: unknown time zone '") + c.tz +
                                "'\nTry 'zbtrace show --help' for more information.\n"))
                << c.tz;
            continue;
        }
        ASSERT_EQ(st, 0) << c.tz << ": " << read_file(dir.file("err.txt"));
        jvalue v;
        ASSERT_TRUE(strict_json(out.substr(0, out.find('\n'))).read(&v)) << out;
        EXPECT_EQ(v.get("time")->s, c.time) << c.tz;
    }
}

// On a terminal control characters and bytes that are not UTF-8 are made
// visible, unless --raw-bytes; script(1) gives the tool a terminal.
TEST(ShowTerminal, ControlCharactersAreVisible) {
#ifdef _WIN32
    GTEST_SKIP() << "no terminal to give the tool under Wine";
#else
    if (!zbt::file_exists("/usr/bin/script")) GTEST_SKIP() << "script(1) is missing";
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    // The literal is split after \x01 because a hexadecimal escape takes as many digits as follow,
    // and the b would become part of it.
    write_file("e.txt", "Info: a\x01" "b\tc\xff \xc3\xa9\n");
    auto on_terminal = [&](const std::string &opts) {
        std::string out;
        // -q keeps script's own messages out of the output, -e passes on the exit status of the
        // command given by -c, and the transcript file is thrown away.
        EXPECT_EQ(zbt::run({"/usr/bin/script", "-qec", tool_path() + " show " + opts + " e.txt", "/dev/null"},
                           dir.file("err.txt"), &out),
                  0);
        // The terminal turns each line feed into CR LF on output. That is its doing and not the
        // tool's, so the carriage returns are taken out before comparing.
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
        return out;
    };
    EXPECT_EQ(on_terminal(""), "Info: a^Ab^Ic\\xff \xc3\xa9\n");
    EXPECT_EQ(on_terminal("--raw-bytes"), "Info: a\x01" "b\tc\xff \xc3\xa9\n");
    // Not on a terminal: the bytes as written.
    std::string out;
    EXPECT_EQ(zbt::run({tool_path(), "show", "e.txt"}, dir.file("err.txt"), &out), 0);
    EXPECT_EQ(out, "Info: a\x01" "b\tc\xff \xc3\xa9\n");
#endif
}

// show | head: the tool ends without a word when its reader goes away.
TEST(ShowPipe, EndsQuietlyWhenTheReaderGoes) {
#ifdef _WIN32
    GTEST_SKIP() << "no POSIX shell under Wine";
#else
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    std::string big;
    // About 3.5 million bytes, far more than a pipe holds, so the tool is still writing when head
    // has its two lines and exits.
    for (int i = 0; i < 200000; ++i) big += "Info: line " + std::to_string(i) + "\n";
    write_file("big.txt", big);
    std::string out;
    // A shell pipeline returns the status of its last command, here head. How the tool itself
    // ended is seen in the next checks, through the empty error file.
    EXPECT_EQ(zbt::run({"/bin/sh", "-c", tool_path() + " show big.txt | head -n 2"}, dir.file("err.txt"), &out), 0);
    EXPECT_EQ(out, "Info: line 0\nInfo: line 1\n");
    EXPECT_EQ(read_file(dir.file("err.txt")), "");
#endif
}

// ---------------------------------------------------------------- follow

// The tool in the background with its standard output on a pipe,
// interrupted (on Windows: ended) when the test is done with it.
class Background : public zbt::Child {
public:
    Background(const std::vector<std::string> &argv, const std::string &err_path)
        : Child(argv, zbt::Stdio{zbt::kNullDevice, "", err_path, {}}) {}
    ~Background() { stop(); }
    Background(const Background &) = delete;
    Background &operator=(const Background &) = delete;
};

// Stops the follower and waits for its reader, also when a test ends early.
struct Joiner {
    Background &follower;
    std::thread &reader;
    // Being declared after the follower and the reader, it is destroyed before both. Stopping
    // comes first, because it ends the output and so lets the thread leave read_line; destroying a
    // thread that is still joinable would end the whole test program. After a normal finish both
    // steps do nothing.
    ~Joiner() {
        follower.stop();
        if (reader.joinable()) reader.join();
    }
};

// Appends to a file, waiting (boundedly) while a deleted file of the name is
// still held open by another process, as Windows keeps it.
bool append(const std::string &path, const std::string &data) {
    // At most 500 tries 20 ms apart, about ten seconds. Only a failed open is tried again;
    // repeating a short write could put the same bytes in the file twice.
    for (int tries = 0; tries < 500; ++tries) {
        if (std::FILE *f = std::fopen(path.c_str(), "ab")) {
            const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
            // fclose stands on the left of && so that the file is closed after a failed write too.
            // Its result counts because buffered bytes may not reach the disk until then.
            return std::fclose(f) == 0 && ok;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Writer w's line k: its numbers and a filler.
std::string text_of(int w, int k) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz";
    char t[64];
    std::snprintf(t, sizeof t, "w%02d k%06d %.*s", w, k, 12, &kAlphabet[(w * 3 + k) % 14]);
    return t;
}

// What the follower has shown, line by line, as a reader thread sees it,
// and the writers' gate.
//
// The file keeps one archive: a record that a rotation puts there (its
// writer measured the file just before another rotated it) is deleted by
// the next rotation, read or not. The gate lets a record be written only
// when no record still unshown could lose its file by it: the bytes written
// after a record was handed to its writer, its own and those of the records
// still being written then included, stay below the size limit, so at most
// one rotation follows it before it is shown. Only bytes are counted, never
// time, so every record must be shown, however slow the follower.
struct Shown {
    // Guards the fields below while the reader thread runs. Once that thread has been joined they
    // may be read without it.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<int>> seq; // per writer, the k in order
    std::vector<std::string> other;    // lines of no writer
    // Set by the reader thread when the follower's output ends, so that waiters give up at once
    // and do not sleep until the deadline.
    bool ended = false;

    Shown(int writers, long long limit) : seq(static_cast<std::size_t>(writers)), limit_(limit) {}
    void take(const std::string &line) {
        int w = -1, k = -1;
        std::lock_guard<std::mutex> g(m);
        if (std::sscanf(line.c_str(), "w%2d k%6d", &w, &k) == 2 && w >= 0 && w < static_cast<int>(seq.size()) &&
            line == text_of(w, k)) {
            seq[static_cast<std::size_t>(w)].push_back(k);
            for (unseen &u : unseen_)
                if (u.w == w && u.k == k) u.shown = true;
            forget_done();
        } else {
            other.push_back(line);
        }
        cv.notify_all();
    }
    // Waits until writer w's line k has been shown, or the deadline.
    bool wait_for(int w, int k, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_until(g, deadline, [&] {
            const auto &s = seq[static_cast<std::size_t>(w)];
            return ended || std::find(s.begin(), s.end(), k) != s.end();
        }) && !ended;
    }
    // Waits until writer w may hand over its line k of `bytes` bytes, and
    // counts it. Otherwise "" at the deadline, when the oldest record still
    // unshown is named.
    std::string admit(int w, int k, long long bytes, std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> g(m);
        const auto fits = [&] {
            if (bytes + being_written() >= limit_) return false;
            for (const unseen &u : unseen_)
                if (!u.shown && u.budget < bytes) return false;
            return true;
        };
        if (!cv.wait_until(g, deadline, [&] { return ended || fits(); }) || ended) {
            for (const unseen &u : unseen_)
                if (!u.shown) return "line " + std::to_string(u.k) + " of writer " + std::to_string(u.w) + " never shown";
            return ended ? "the follower ended" : "the file never had room";
        }
        for (unseen &u : unseen_) u.budget -= bytes;
        unseen_.push_back({w, k, bytes, limit_ - 1 - bytes - being_written(), false, false});
        return "";
    }
    // Writer w's records before line k are in the file (its process logs
    // them in order, and echoes each before writing it to the file).
    void written_before(int w, int k) {
        std::lock_guard<std::mutex> g(m);
        for (unseen &u : unseen_)
            if (u.w == w && u.k < k) u.written = true;
        forget_done();
        cv.notify_all();
    }

private:
    struct unseen {
        int w, k;
        long long bytes;
        long long budget; // bytes that may still be written before it is shown
        bool written; // all of its writes are done (a record written into a
                      // file that was gone is written again, in the same call)
        bool shown;
    };
    void forget_done() {
        unseen_.erase(std::remove_if(unseen_.begin(), unseen_.end(), [](const unseen &u) { return u.written && u.shown; }),
                      unseen_.end());
    }
    long long being_written() const {
        long long n = 0;
        for (const unseen &u : unseen_)
            if (!u.written) n += u.bytes;
        return n;
    }
    const long long limit_;
    std::vector<unseen> unseen_; // oldest first, until shown and written
};

struct follow_case {
    int writers, lines, limit;
};

// 8 writer processes (4 under Wine, where a process costs far more) rotate
// the file some 200 times while the follower runs. The gate above keeps any
// generation from coming and going unread, yet writers still race each
// other's rotations and put records into the archive. Every line must be
// shown once, in its writer's order, whichever file it landed in.
TEST(ShowFollow, EveryRecordOnceThroughRotations) {
#ifdef _WIN32
    const follow_case c = {4, 400, 256};
#else
    const follow_case c = {8, 1000, 1200};
#endif
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    write_file("f.cfg", "net.cli.trace.output.file=true\n"
                        "net.cli.trace.output.file.filename=f.txt\n"
                        "net.cli.trace.output.file.datetimeprefix=false\n"
                        "net.cli.trace.output.file.maxsize=" + std::to_string(c.limit) + "\n");
    std::string out;
    ASSERT_EQ(zbt::run({tool_path(), "log", "-c", "f.cfg", "first"}, dir.file("log-err.txt"), &out), 0);
    // What a record adds to its message in the file: label and line end.
    const long long decoration = static_cast<long long>(read_file("f.txt").size()) - 5;
    ASSERT_GT(decoration, 0);

    Background follower({tool_path(), "show", "-f", "-c", "f.cfg", "-o", "cat"}, dir.file("show-err.txt"));
    ASSERT_TRUE(follower.started());
    Shown shown(c.writers, c.limit);
    std::thread reader([&] {
        std::string line;
        while (follower.read_line(&line)) shown.take(line);
        std::lock_guard<std::mutex> g(shown.m);
        shown.ended = true;
        shown.cv.notify_all();
    });
    const Joiner joiner{follower, reader};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    {
        std::unique_lock<std::mutex> g(shown.m);
        ASSERT_TRUE(shown.cv.wait_until(g, deadline, [&] { return !shown.other.empty() || shown.ended; }));
        ASSERT_EQ(shown.other[0], "first");
    }

    std::vector<std::string> failures(static_cast<std::size_t>(c.writers));
    std::vector<std::thread> drivers;
    for (int w = 0; w < c.writers; ++w)
        drivers.emplace_back([&, w] {
            std::string &fail = failures[static_cast<std::size_t>(w)];
            zbt::Child child({tool_path(), "log", "-c", "f.cfg"}, dir.file("err" + std::to_string(w) + ".txt"));
            if (!child.started()) {
                fail = "not started";
                return;
            }
            for (int k = 0; k < c.lines && fail.empty(); ++k) {
                const std::string text = text_of(w, k);
                fail = shown.admit(w, k, decoration + static_cast<long long>(text.size()), deadline);
                if (!fail.empty()) break;
                std::string echo;
                if (!child.write_line(text) || !child.read_line(&echo) || echo != text)
                    fail = "line " + std::to_string(k) + " echoed as " + echo;
                shown.written_before(w, k);
            }
            if (child.finish() != 0 && fail.empty()) fail = "writer failed";
            shown.written_before(w, c.lines);
        });
    for (std::thread &t : drivers) t.join();
    for (int w = 0; w < c.writers; ++w) EXPECT_EQ(failures[static_cast<std::size_t>(w)], "") << "writer " << w;
    for (int w = 0; w < c.writers; ++w) shown.wait_for(w, c.lines - 1, deadline);

    const int status = follower.stop();
    reader.join();
#ifndef _WIN32
    EXPECT_EQ(status, 0); // interrupted
#else
    (void)status;
#endif
    EXPECT_EQ(read_file(dir.file("show-err.txt")), "");
    for (int w = 0; w < c.writers; ++w) {
        std::vector<int> s = shown.seq[static_cast<std::size_t>(w)];
#ifdef _WIN32
        // A writer that held its file through two rotations finds it moved
        // aside, still linked, and writes its record again into the live
        // file, which the follower then shows a second time, right after the
        // first: a record is never lost that way, and never shown out of order.
        s.erase(std::unique(s.begin(), s.end()), s.end());
#endif
        std::vector<int> want(static_cast<std::size_t>(c.lines));
        for (int k = 0; k < c.lines; ++k) want[static_cast<std::size_t>(k)] = k;
        EXPECT_EQ(s.size(), want.size()) << "writer " << w;
        EXPECT_TRUE(s == want) << "writer " << w << ": shown out of order or twice";
    }
    EXPECT_EQ(shown.other, std::vector<std::string>{"first"});
    // Some 200 rotations: the bytes written over the limit.
    const long long bytes = static_cast<long long>(c.writers) * c.lines *
                            static_cast<long long>(6 + text_of(0, 0).size() + zbt::nl().size());
    EXPECT_GE(bytes / c.limit, 180);
    EXPECT_TRUE(zbt::file_exists("f.txt.archive"));
}

// A follower whose lines a thread collects, so that a test can wait for a
// number of them without blocking on a line that never comes.
class Collected {
public:
    // each, when given, hears every line as it comes.
    Collected(const std::vector<std::string> &argv, const std::string &err_path,
              std::function<void(const std::string &)> each = nullptr)
        : child_(argv, err_path) {
        reader_ = std::thread([this, each] {
            std::string line;
            while (child_.read_line(&line)) {
                if (each) each(line);
                std::lock_guard<std::mutex> g(m_);
                lines_.push_back(line);
                cv_.notify_all();
            }
            std::lock_guard<std::mutex> g(m_);
            ended_ = true;
            cv_.notify_all();
        });
    }
    ~Collected() {
        child_.kill();
        reader_.join();
    }
    Collected(const Collected &) = delete;
    Collected &operator=(const Collected &) = delete;

    bool started() const { return child_.started(); }
    std::size_t count() {
        std::lock_guard<std::mutex> g(m_);
        return lines_.size();
    }
    // The lines shown, once there are n of them or the follower ended (a
    // bound of minutes is only for a follower that stalls).
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock<std::mutex> g(m_);
        cv_.wait_for(g, std::chrono::minutes(4), [&] { return ended_ || lines_.size() >= n; });
        return lines_;
    }
    // Ends the follower (stop: interrupted; else killed) and its reader;
    // its exit status.
    int end(bool stop) {
        const int status = stop ? child_.stop() : child_.kill();
        reader_.join();
        reader_ = std::thread([] {});
        return status;
    }
#ifndef _WIN32
    int end_by(int sig) {
        const int status = child_.stop(sig);
        reader_.join();
        reader_ = std::thread([] {});
        return status;
    }
#endif
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> g(m_);
        return lines_;
    }

private:
    Background child_;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

std::vector<std::string> numbered(int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back("r" + std::to_string(i));
    return v;
}

std::string numbered_file(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "Info: r" + std::to_string(i) + zbt::nl();
    return s;
}

// Where following starts: the last 10 records, -n N of them, -n all; with a
// cursor at the cursor (-n then ignored), on a first run at the first
// record unless -n says otherwise. A line appended once the start has been
// shown comes right after it, so nothing else was shown before it.
TEST(ShowFollow, WhereReadingStarts) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    struct start_case {
        const char *name;
        const char *file; // fresh with records r1..r30 unless already there
        std::vector<std::string> args;
        std::vector<std::string> start;
    };
    const start_case cases[] = {
        {"LastTen", "a.txt", {"-f"}, numbered(21, 30)},
        {"LastN", "b.txt", {"-f", "-n", "3"}, numbered(28, 30)},
        {"All", "d.txt", {"-f", "-n", "all"}, numbered(1, 30)},
        {"FirstRunOfACursor", "e.txt", {"-f", "--cursor", "e.cur"}, numbered(1, 30)},
        {"FirstRunOfACursorWithN", "f.txt", {"-f", "--cursor", "f.cur", "-n", "2"}, numbered(29, 30)},
        // g.cur is left by a run without -f, which saves it as it ends.
        {"AtTheCursorNIgnored", "g.txt", {"-f", "--cursor", "g.cur", "-n", "5"}, {}},
    };
    std::string out;
    write_file("g.txt", numbered_file(30));
    ASSERT_EQ(zbt::run({tool_path(), "show", "--cursor", "g.cur", "g.txt"}, dir.file("err.txt"), &out), 0);
    for (const start_case &c : cases) {
        if (!zbt::file_exists(c.file)) write_file(c.file, numbered_file(30));
        std::vector<std::string> argv = {tool_path(), "show", "-o", "cat"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back(c.file);
        Collected follower(argv, dir.file("err.txt"));
        ASSERT_TRUE(follower.started()) << c.name;
        EXPECT_EQ(follower.wait_for(c.start.size()), c.start) << c.name;
        const std::string mark = std::string("after ") + c.name;
        ASSERT_TRUE(append(c.file, "Info: " + mark + zbt::nl())) << c.name;
        std::vector<std::string> want = c.start;
        want.push_back(mark);
        EXPECT_EQ(follower.wait_for(want.size()), want) << c.name;
        const int status = follower.end(true);
#ifndef _WIN32
        EXPECT_EQ(status, 0) << c.name;
#else
        (void)status;
#endif
        EXPECT_EQ(read_file(dir.file("err.txt")), "") << c.name;
    }
}

#ifndef _WIN32
// The cursor is saved on each way out a signal gives: after an interrupt,
// a termination or a hang-up the next run shows nothing again.
TEST(ShowCursor, SavedWhenASignalEndsTheRun) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    const int sigs[] = {SIGINT, SIGTERM, SIGHUP};
    for (const int sig : sigs) {
        const std::string file = "s" + std::to_string(sig) + ".txt", cur = file + ".cur";
        write_file(file, numbered_file(5));
        Collected follower({tool_path(), "show", "-f", "--cursor", cur, "-o", "cat", file}, dir.file("err.txt"));
        ASSERT_EQ(follower.wait_for(5), numbered(1, 5)) << sig;
        ASSERT_TRUE(append(file, "Info: r6" + zbt::nl()));
        ASSERT_EQ(follower.wait_for(6), numbered(1, 6)) << sig;
        EXPECT_EQ(follower.end_by(sig), 0) << sig;
        std::string out;
        EXPECT_EQ(zbt::run({tool_path(), "show", "--cursor", cur, file}, dir.file("err.txt"), &out), 0) << sig;
        EXPECT_EQ(out, "") << sig;
    }
}

// A reader that goes away: the follower meets it at its next write and
// ends with status 0, its cursor after the last batch written whole, so
// that the next run starts within the records that did not reach it.
TEST(ShowCursor, SavedWhenTheReaderGoes) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    write_file("p.txt", numbered_file(100));
    zbt::Child pipeline({"/bin/sh", "-c", "(" + tool_path() + " show -f --cursor p.cur -o cat p.txt 2>show-err.txt; echo $? >status.txt) | head -n 2"},
                        dir.file("err.txt"));
    std::string line;
    ASSERT_TRUE(pipeline.read_line(&line));
    EXPECT_EQ(line, "r1");
    // Lines arrive until the follower has met the closed pipe; each is
    // one more write it must attempt.
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        for (int i = 101; !done.load() && i < 100000; ++i) {
            if (!append("p.txt", "Info: r" + std::to_string(i) + zbt::nl())) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::string rest;
    EXPECT_EQ(pipeline.finish(&rest), 0);
    done.store(true);
    feeder.join();
    EXPECT_EQ(read_file("status.txt"), "0\n");
    EXPECT_EQ(read_file("show-err.txt"), "");
    // The first 100 went out in one batch before head ended; the run after
    // starts at one of the appended records and goes on to the end.
    std::string out;
    ASSERT_EQ(zbt::run({tool_path(), "show", "--cursor", "p.cur", "-o", "cat", "p.txt"}, dir.file("err.txt"), &out), 0);
    const std::vector<std::string> all = zbt::lines_of(read_file("p.txt"));
    const std::vector<std::string> shown = zbt::lines_of(out);
    ASSERT_FALSE(shown.empty());
    int first = 0;
    ASSERT_EQ(std::sscanf(shown[0].c_str(), "r%d", &first), 1) << shown[0];
    EXPECT_GT(first, 100);
    std::vector<std::string> want;
    for (std::size_t i = static_cast<std::size_t>(first) - 1; i < all.size(); ++i) want.push_back(all[i].substr(6));
    EXPECT_EQ(shown, want);
}

#ifdef __linux__
// Output that cannot be written leaves the cursor where it was: with
// /dev/full as standard output the run ends with status 3 and the reason,
// and the next run shows what that one could not.
TEST(ShowCursor, StaysWhenTheOutputFails) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    write_file("q.txt", numbered_file(3));
    const auto to_full = [&](std::vector<std::string> args) {
        std::vector<std::string> argv = {tool_path(), "show", "--cursor", "q.cur", "-o", "cat"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("q.txt");
        return zbt::run(argv, zbt::Stdio{zbt::kNullDevice, "/dev/full", dir.file("err.txt"), {}});
    };
    const std::string said = "zbtrace: write error on standard output: No space left on device\n";
    std::string out;
    ASSERT_EQ(to_full({}), 3);
    EXPECT_EQ(read_file(dir.file("err.txt")), said);
    ASSERT_EQ(zbt::run({tool_path(), "show", "--cursor", "q.cur", "-o", "cat", "q.txt"}, dir.file("err.txt"), &out), 0);
    ASSERT_EQ(out, printed(numbered(1, 3)));
    // Following, the first batch fails as well and ends the run.
    ASSERT_TRUE(append("q.txt", "Info: r4" + zbt::nl()));
    EXPECT_EQ(to_full({"-f"}), 3);
    EXPECT_EQ(read_file(dir.file("err.txt")), said);
    ASSERT_EQ(zbt::run({tool_path(), "show", "--cursor", "q.cur", "-o", "cat", "q.txt"}, dir.file("err.txt"), &out), 0);
    EXPECT_EQ(out, "r4\n");
}
#endif
#endif // !_WIN32

using record_key = std::pair<int, int>; // writer, line

// What a cursor file says about the files now at the live name and the
// archive's: the records before its marks, which a run started at that
// cursor must not show again, and the records those files hold twice (a
// writer that wrote one again). The cursor marks the newest file read and,
// while it was read on, the archive; the archive's mark counts only while
// the newest file is still the live one. A file known by its identity may
// be a new one that was given the number of a deleted one: the records are
// taken only when the run started at the cursor did not find it gone.
struct cursor_cover {
    bool has_position = false;
    std::set<record_key> before, twice;
};

cursor_cover covered_by(const std::string &cursor, const std::string &live, const std::string &archive) {
    cursor_cover c;
    std::istringstream in(read_file(cursor));
    std::string tag;
    in >> tag;
    std::vector<std::uint64_t> v;
    for (std::uint64_t x; in >> x;) v.push_back(x);
    struct mark {
        std::uint64_t volume, index, offset;
    };
    std::vector<mark> marks; // the newest file's, then the archive's
    if (v.size() >= 3) marks.push_back({v[0], v[1], v[2]});
    if (v.size() == 8) marks.push_back({v[4], v[5], v[6]});
    c.has_position = tag == "zbtrace-cursor" && !marks.empty();
    std::map<record_key, int> seen;
    bool newest_is_live = false;
    for (const std::string &name : {live, archive}) {
        std::FILE *f = nullptr;
        if (zbshow::os_open_shared(name.c_str(), &f) != 0) continue;
        zbos_file_id id{};
        std::string data;
        char buf[65536];
        std::size_t got = 0;
        const bool ok = zbos_id_of(f, &id) == 0;
        while (ok && zbshow::os_read(f, buf, sizeof buf, &got) == 0 && got > 0) data.append(buf, got);
        std::fclose(f);
        if (!ok) continue;
        std::uint64_t limit = 0;
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const bool same = marks[i].volume == id.volume && marks[i].index == id.index;
            if (same && i == 0) limit = marks[i].offset;
            if (same && i == 0 && name == live) newest_is_live = true;
            if (same && i == 1 && name == archive && newest_is_live) limit = marks[i].offset;
        }
        for (std::size_t at = 0, lf; (lf = data.find('\n', at)) != std::string::npos; at = lf + 1) {
            std::string line = data.substr(at, lf - at);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            zbshow::record r;
            zbshow::parse_record(line, false, &r);
            const std::string message(r.message);
            int w = -1, k = -1;
            if (std::sscanf(message.c_str(), "w%2d k%6d", &w, &k) != 2 || message != text_of(w, k)) continue;
            ++seen[{w, k}];
            if (lf + 1 <= limit) c.before.insert({w, k});
        }
    }
    for (const auto &e : seen)
        if (e.second > 1) c.twice.insert(e.first);
    return c;
}

// A follower with a cursor killed outright at random moments and started
// again, 20 times, while writers rotate the file (about once a second).
// Before each start the test reads the cursor the killed run left: the
// records before it must not be shown again; every record is shown at
// least once; a run stopped by an interrupt leaves nothing to show again.
// The kills fall after a random count of lines shown; the writers' gate
// (see Shown) keeps any record from losing its file before it is shown,
// whatever the speed of the follower, so counts alone decide.
TEST(ShowFollow, KilledAndRestartedShowsEveryRecordAtLeastOnce) {
#ifdef _WIN32
    const int writers = 2, most = 200, pause_ms = 4;
    const long long limit = 8192;
#else
    const int writers = 4, most = 2000, pause_ms = 2;
    const long long limit = 32768;
#endif
    const int kills = 20;
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    write_file("f.cfg", "net.cli.trace.output.file=true\n"
                        "net.cli.trace.output.file.filename=f.txt\n"
                        "net.cli.trace.output.file.datetimeprefix=false\n"
                        "net.cli.trace.output.file.maxsize=" + std::to_string(limit) + "\n");
    std::string out;
    ASSERT_EQ(zbt::run({tool_path(), "log", "-c", "f.cfg", "first"}, dir.file("log-err.txt"), &out), 0);
    const long long decoration = static_cast<long long>(read_file("f.txt").size()) - 5;
    ASSERT_GT(decoration, 0);
    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 pick(seed);

    Shown shown(writers, limit);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::atomic<bool> enough{false};
    std::atomic<long long> written{0}; // bytes
    std::vector<int> count(static_cast<std::size_t>(writers), 0);
    std::vector<std::string> failures(static_cast<std::size_t>(writers));
    std::vector<std::thread> drivers;
    const auto drive = [&](int w) {
        std::string &fail = failures[static_cast<std::size_t>(w)];
        zbt::Child child({tool_path(), "log", "-c", "f.cfg"}, dir.file("err" + std::to_string(w) + ".txt"));
        int k = 0;
        for (; child.started() && !enough.load() && fail.empty(); ++k) {
            const std::string text = text_of(w, k);
            fail = shown.admit(w, k, decoration + static_cast<long long>(text.size()), deadline);
            if (!fail.empty()) break;
            std::string echo;
            if (!child.write_line(text) || !child.read_line(&echo) || echo != text)
                fail = "line " + std::to_string(k) + " echoed as " + echo;
            shown.written_before(w, k);
            written += decoration + static_cast<long long>(text.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms)); // pacing only
        }
        if (!child.started()) fail = "not started";
        if (child.finish() != 0 && fail.empty()) fail = "writer failed";
        count[static_cast<std::size_t>(w)] = fail.empty() ? k : 0;
        shown.written_before(w, k);
    };

    std::vector<std::vector<record_key>> by_run;
    std::vector<cursor_cover> covers; // covers[r]: the cursor run r started at
    covers.push_back({});
    int gone = 0, kept = 0;
    for (int run = 0; run <= kills; ++run) {
        const std::string err = dir.file("show-err" + std::to_string(run) + ".txt");
        Collected follower({tool_path(), "show", "-f", "-c", "f.cfg", "-o", "cat", "--cursor", "c.cur"}, err,
                           [&](const std::string &line) { shown.take(line); });
        ASSERT_TRUE(follower.started());
        if (run == 0)
            for (int w = 0; w < writers; ++w) drivers.emplace_back(drive, w);
        if (run < kills) {
            const std::size_t target = std::uniform_int_distribution<std::size_t>(1, most)(pick);
            ASSERT_GE(follower.wait_for(target).size(), target) << "run " << run << " stalled";
            follower.end(false);
            covers.push_back(covered_by("c.cur", "f.txt", "f.txt.archive"));
            // A run that started at a position leaves one, whenever it
            // is killed; a first run killed before its first save leaves
            // none.
            const bool had = covers[static_cast<std::size_t>(run)].has_position;
            EXPECT_TRUE(!had || covers.back().has_position) << "run " << run << " lost the cursor it started at";
            kept += covers.back().has_position;
        } else {
            // The writers go on until they have rotated the file once for
            // each kill at least.
            for (std::size_t n = follower.count(); written.load() < (kills + 1) * limit;) {
                const std::size_t now = follower.wait_for(n + 1).size();
                if (now <= n) break; // ended or stalled: the checks below say which
                n = now;
            }
            enough.store(true);
            for (std::thread &t : drivers) t.join();
            for (int w = 0; w < writers; ++w) EXPECT_EQ(failures[static_cast<std::size_t>(w)], "") << "writer " << w;
            for (int w = 0; w < writers; ++w)
                if (count[static_cast<std::size_t>(w)] > 0) shown.wait_for(w, count[static_cast<std::size_t>(w)] - 1, deadline);
            const int status = follower.end(true);
#ifndef _WIN32
            EXPECT_EQ(status, 0);
#else
            (void)status;
#endif
        }
        const std::string said = read_file(err);
        if (said.find("is gone: records may be missing") != std::string::npos) {
            ++gone;
            covers[static_cast<std::size_t>(run)].before.clear();
        }
        by_run.emplace_back();
        for (const std::string &line : follower.lines()) {
            int w = -1, k = -1;
            if (std::sscanf(line.c_str(), "w%2d k%6d", &w, &k) == 2 && line == text_of(w, k)) by_run.back().push_back({w, k});
        }
    }

    // Shown at least once; shown again only after the cursor.
    std::set<record_key> ever;
    long long repeats = 0, wrong = 0;
    for (std::size_t run = 0; run < by_run.size(); ++run) {
        std::set<record_key> before_run = ever;
        for (const record_key &key : by_run[run]) {
            if (before_run.count(key) != 0) {
                ++repeats;
                if (covers[run].before.count(key) != 0 && covers[run].twice.count(key) == 0 && ++wrong <= 5)
                    ADD_FAILURE() << "run " << run << " showed again writer " << key.first << "'s line " << key.second
                                  << ", which lay before its cursor";
            }
            ever.insert(key);
        }
    }
    long long records = 0;
    for (int w = 0; w < writers; ++w) {
        const int n = count[static_cast<std::size_t>(w)];
        records += n;
        int missing = 0;
        for (int k = 0; k < n; ++k) missing += ever.count({w, k}) == 0;
        EXPECT_EQ(missing, 0) << "writer " << w << " wrote " << n;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(kept, 0) << "no killed run left a cursor";
    RecordProperty("records", std::to_string(records));
    RecordProperty("repeats", std::to_string(repeats));
    RecordProperty("cursors_gone", std::to_string(gone));
    EXPECT_GE(written.load() / limit, kills);
#ifdef _WIN32
    // The last follower was ended as the others were (a child has no
    // interrupt here): a run that ends on its own shows the rest first.
    ASSERT_EQ(zbt::run({tool_path(), "show", "-c", "f.cfg", "-o", "cat", "--cursor", "c.cur"}, dir.file("err.txt"), &out), 0);
#endif
    // Stopped cleanly: the next run has nothing to show again.
    ASSERT_EQ(zbt::run({tool_path(), "show", "-c", "f.cfg", "-o", "cat", "--cursor", "c.cur"}, dir.file("err.txt"), &out), 0);
    EXPECT_EQ(out, "");
}

// A follower that starts before the file exists, sees it deleted and come
// back, holds back a line until its line feed arrives, and exits 0 when
// interrupted.
// The follower's stream driven round by round. A file read to its end that
// left the stream is not read again should it come back to a name; known
// by its identity alone, a new file given that identity would be passed
// over unread, and the system hands the identity of a deleted file to the
// next new one (on Windows a file deleted while held open does not even
// look deleted). Here one file, emptied and written again, stands for it.
TEST(ShowStream, NewFileWithTheIdentityOfOneThatLeftIsRead) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    write_file("f.txt.archive", "Info: z0" + zbt::nl());
    write_file("f.txt", "Info: a1" + zbt::nl());
    zbshow::opts o;
    o.out = zbshow::out_mode::cat;
    zbshow::engine e(o, zbshow::SUFFIX_OFF, false);
    std::FILE *out = std::fopen("out.txt", "wb");
    ASSERT_NE(out, nullptr);
    e.write_to(out);
    int at_to = 0;
    {
        zbshow::stream s(e, "f.txt", "f.txt.archive");
        std::uint64_t arch_size = 0, live_size = 0;
        ASSERT_EQ(s.open(&arch_size, &live_size), 0);
        s.start_at(0, 0);
        s.read_all(false);
        // The live file moved elsewhere and a new one in its place: the
        // moved one is read to its end and left.
        ASSERT_EQ(zbos_replace("f.txt", "moved.txt", &at_to), 0);
        write_file("f.txt", "Info: b1" + zbt::nl());
        s.poll();
        // The moved file, emptied and written again as long as it was,
        // comes in as the archive between two rounds.
        write_file("moved.txt", "Info: c1" + zbt::nl());
        ASSERT_EQ(zbos_replace("moved.txt", "f.txt.archive", &at_to), 0);
        s.poll();
        // Moved away for another archive, then back with the same bytes:
        // the file that came back is passed over.
        ASSERT_EQ(zbos_replace("f.txt.archive", "moved.txt", &at_to), 0);
        write_file("x.txt", "Info: d1" + zbt::nl());
        ASSERT_EQ(zbos_replace("x.txt", "f.txt.archive", &at_to), 0);
        s.poll();
        ASSERT_EQ(zbos_replace("moved.txt", "f.txt.archive", &at_to), 0);
        s.poll();
        e.flush();
    }
    std::fclose(out);
    EXPECT_EQ(read_file("out.txt"), printed({"z0", "a1", "b1", "c1", "d1"}));
}

// A follower's warnings are in its error file as soon as they are given,
// not only once it exits: one killed after it showed a record still leaves
// the warning it gave before that record.
TEST(ShowFollow, KilledFollowerLeavesItsWarnings) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    write_file("t.txt", "Info: one" + zbt::nl());
    write_file("c.cur", "zbtrace-cursor 1 2 3 4\n"); // a file that is not there
    const std::string err = dir.file("err.txt");
    Collected follower({tool_path(), "show", "-f", "-o", "cat", "--cursor", "c.cur", "t.txt"}, err);
    ASSERT_TRUE(follower.started());
    ASSERT_EQ(follower.wait_for(1), std::vector<std::string>{"one"});
    follower.end(false);
    EXPECT_EQ(read_file(err), text_mode("zbtrace: the file of cursor c.cur is gone: records may be missing\n"));
}

// A follower that starts before the file exists, sees it deleted and come
// back, holds back a line until its line feed arrives, and exits 0 when
// interrupted.
TEST(ShowFollow, FileVanishesAndComesBack) {
    zbt::TempDir dir;
    zbt::CwdGuard cwd(dir.path());
    Background follower({tool_path(), "show", "-f", "-o", "cat", "v.txt"}, dir.file("err.txt"));
    ASSERT_TRUE(follower.started());
    std::string line;
    // The second record is left unfinished on purpose. If the follower showed it early, the next
    // line read would be "par" and not "partial".
    ASSERT_TRUE(append("v.txt", "Info: one" + zbt::nl() + "Info: par"));
    ASSERT_TRUE(follower.read_line(&line));
    EXPECT_EQ(line, "one");
    ASSERT_TRUE(append("v.txt", "tial" + zbt::nl()));
    ASSERT_TRUE(follower.read_line(&line));
    EXPECT_EQ(line, "partial");
    ASSERT_EQ(std::remove("v.txt"), 0);
    // The new file is shorter than the one deleted, so a follower that kept its old position would
    // miss this record; it has to start at the beginning.
    ASSERT_TRUE(append("v.txt", "Info: again" + zbt::nl()));
    ASSERT_TRUE(follower.read_line(&line));
    EXPECT_EQ(line, "again");
    const int status = follower.stop();
#ifndef _WIN32
    EXPECT_EQ(status, 0);
#else
    (void)status;
#endif
    // The stop above ends the output, so this drains it without blocking. Anything left would be a
    // record shown twice.
    EXPECT_EQ(follower.rest(), "");
    EXPECT_EQ(read_file(dir.file("err.txt")), "");
}

} // namespace
