// The installation and working directory queries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

namespace fs = std::filesystem;

// The library's narrow form of a native path: on a platform with wide paths
// each character up to 0xFF is the byte of that value and the first wider
// one ends the text; narrow paths are taken as they are.
template <typename Text> std::string narrow_text(const Text &t) {
    if constexpr (std::is_same_v<typename Text::value_type, char>) {
        return t;
    } else {
        std::string out;
        for (auto c : t) {
            if (static_cast<unsigned long>(c) > 0xFF) break;
            out += static_cast<char>(c);
        }
        return out;
    }
}
std::string narrowed(const fs::path &p) { return narrow_text(p.native()); }

// The running test program, as the system names it.
fs::path exe_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return p;
    // Where there is no /proc, the program's own argument names it; the
    // working directory is still the one it started in.
    return fs::absolute(testing::internal::GetArgvs().at(0));
}

TEST(InstallDir, IsTheExecutablesDirectory) {
    const char *dir = zbtrace_get_install_dir();
    ASSERT_NE(dir, nullptr);
    const fs::path expected = exe_path().parent_path();
    EXPECT_TRUE(fs::equivalent(fs::path(dir), expected)) << dir << " vs " << expected;
    // The whole directory, with no separator left at its end.
    const std::string text = dir;
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), zbt::sep()[0]);
    EXPECT_EQ(text.size(), narrowed(fs::absolute(expected)).size()) << text;
}

TEST(InstallDir, SamePointerAndTextEveryTime) {
    const char *first = zbtrace_get_install_dir();
    const std::string text = first;
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    const char *second = zbtrace_get_install_dir();
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(second), text);
}

TEST(WorkingDir, FollowsChangesOfDirectory) {
    zbt::TempDir tmp;
    fs::create_directory(tmp.path() / "a");
    fs::create_directory(tmp.path() / "b");
    zbt::CwdGuard cwd(tmp.path() / "a");
    const char *first = zbtrace_get_wip();
    EXPECT_EQ(std::string(first), narrowed(fs::current_path()));
    EXPECT_EQ(std::string(first), narrowed(tmp.path() / "a"));

    fs::current_path(tmp.path() / "b");
    const char *second = zbtrace_get_wip();
    EXPECT_EQ(std::string(second), narrowed(tmp.path() / "b"));
    // One buffer: the earlier result now reads the new directory.
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::string(first), narrowed(tmp.path() / "b"));
}

#ifdef _WIN32
bool ansi_is_1252() { return GetACP() == 1252; }
constexpr bool kWide = true;
#else
bool ansi_is_1252() { return true; }
constexpr bool kWide = false;
#endif

// Non-ASCII names: bytes as they are where paths are narrow; where they are
// wide, the ANSI code page's bytes, and "" for a name with any character
// the code page cannot represent exactly (a best-fit look-alike would name
// another directory: U+0100 would become 'A').
struct NameCase {
    const char *what;
    const char *utf8;
    const char *ansi; // the name in code page 1252, nullptr when it has none
};
void PrintTo(const NameCase &c, std::ostream *os) { *os << c.what; }

class NonAscii : public testing::TestWithParam<NameCase> {};

TEST_P(NonAscii, WorkingDirectoryIsConvertedOrUnknown) {
    const NameCase &c = GetParam();
    if (!ansi_is_1252()) GTEST_SKIP() << "the cases are written for code page 1252";
    zbt::TempDir tmp;
    const fs::path dir = tmp.path() / fs::u8path(c.utf8);
    std::error_code ec;
    if (!fs::create_directory(dir, ec)) GTEST_SKIP() << "cannot create " << dir << ": " << ec.message();
    zbt::CwdGuard cwd(dir);
    const std::string parent = narrowed(tmp.path());
    const std::string want = !kWide ? parent + "/" + c.utf8 : c.ansi ? parent + "\\" + c.ansi : "";
    EXPECT_EQ(std::string(zbtrace_get_wip()), want);
}

const NameCase kNames[] = {
    {"Latin1", u8"caf\u00e9", "caf\xe9"},
    {"BeyondLatin1", u8"caf\u00e9-\u0100-x", nullptr},
    {"Greek", u8"\u03a9mega", nullptr},
    {"EuroSign", u8"\u20ac-rate", "\x80-rate"},
};
INSTANTIATE_TEST_SUITE_P(Names, NonAscii, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<NameCase> &i) { return std::string(i.param.what); });

// In a working directory whose name the narrow text cannot hold, the search
// and the trace file use relative names, which the system resolves: the
// directory's own configuration is used and its trace file made in it,
// never in the parent.
TEST(UnrepresentableDir, ConfigurationAndTraceFileStayInIt) {
    zbt::TempDir tmp;
    const fs::path dir = tmp.path() / fs::u8path(u8"\u03a9mega");
    std::error_code ec;
    if (!fs::create_directory(dir, ec)) GTEST_SKIP() << "cannot create " << dir << ": " << ec.message();
    const char *name = "zbt-dirs-test.cfg";
    zbt::write_file((tmp.path() / name).string(), "net.cli.trace.level=300\n");
    std::ofstream((dir / name)) << "net.cli.trace.output.file=1\nnet.cli.trace.output.file.filename=t.txt\n";
    zbt::CwdGuard cwd(dir);
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    zbt::host_header(&ctx, name);
    EXPECT_EQ(zbtrace_Initialize(&ctx), 0);
    EXPECT_EQ(ctx.trace_cfg.net_cli_trace_level.value, 100) << "the parent's configuration was used";
    EXPECT_EQ(ctx.trace_cfg.net_cli_trace_output_file.value, 1);
    const std::string wd = zbtrace_get_wip();
    const std::string expected = (wd.empty() ? std::string(".") : wd) + zbt::sep() + "t.txt";
    EXPECT_EQ(std::string(ctx.trace_cfg.net_cli_trace_output_file_filename.value), expected);
    zbt::close_trace(&ctx);
    EXPECT_TRUE(fs::exists(dir / "t.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "t.txt"));
    if (kWide && ansi_is_1252()) {
        EXPECT_EQ(wd, "") << "the name has no code page 1252 form";
    }
}

// Descends from the working directory, of `now` characters, creating
// directories until it is `length` characters long; false when the platform
// refuses. The names entered are kept in `made` for leave().
bool descend_to_length(std::size_t now, std::size_t length, std::vector<std::string> *made) {
    std::error_code ec;
    while (now < length) {
        // A component of at most 60 characters after its separator.
        const std::size_t step = length - now - 1 < 60 ? length - now - 1 : 60;
        if (step == 0) return false;
        const std::string name(step, 'd');
        if (!fs::create_directory(name, ec)) return false;
        fs::current_path(name, ec);
        if (ec) {
            fs::remove(name, ec);
            return false;
        }
        made->push_back(name);
        now += 1 + step;
    }
    return now == length;
}

// Climbs out of what descend_to_length made and removes it, by relative
// names only, which every platform handles at any depth.
void leave(std::vector<std::string> *made) {
    std::error_code ec;
    while (!made->empty()) {
        fs::current_path("..", ec);
        fs::remove(made->back(), ec);
        made->pop_back();
    }
}

struct LengthCase {
    std::size_t length;
    bool whole; // the text comes back whole, else ""
};
void PrintTo(const LengthCase &c, std::ostream *os) { *os << c.length << " characters"; }

class DeepDir : public testing::TestWithParam<LengthCase> {};

// 260 characters do not fit with their terminator: "" instead of a cut text.
TEST_P(DeepDir, LimitOf260Characters) {
    const LengthCase &c = GetParam();
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    const std::size_t base = narrowed(tmp.path()).size();
    if (base + 2 > c.length) GTEST_SKIP() << "temporary directory too long: " << base;
    const char *earlier = zbtrace_get_wip();
    ASSERT_NE(earlier[0], '\0');
    std::vector<std::string> made;
    const bool entered = descend_to_length(base, c.length, &made);
    const std::string now = zbtrace_get_wip();
    const std::string after = earlier;
    std::string expected;
    if (c.whole) {
        expected = narrowed(tmp.path());
        for (const std::string &name : made) expected += zbt::sep() + name;
    }
    leave(&made);
    if (!entered) GTEST_SKIP() << "cannot work in a directory of " << c.length << " characters here";
    EXPECT_EQ(now, expected);
    EXPECT_EQ(after, expected);
}

const LengthCase kLengths[] = {
    {200, true}, {258, true}, {259, true}, {260, false}, {261, false}, {400, false},
};
INSTANTIATE_TEST_SUITE_P(Lengths, DeepDir, testing::ValuesIn(kLengths));

} // namespace
