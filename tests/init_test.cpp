// Initialisation and the lifecycle entry points: results, the configuration
// step's messages, the runtime reset, the trace file, version and Free.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "appTrace.h"
#include "test_util.h"
#include "zbtrace_internal.h"

namespace {

// A name no other directory on the search path holds.
constexpr const char *kCfg = "zbt-init-test.cfg";

using zbt::on_console;
using zbt::Streams;

// Descriptors the process holds open, where the system lists them; -1
// elsewhere (under Wine /proc lists the emulator's own, which come and go).
int open_descriptors() {
#ifdef _WIN32
    return -1;
#endif
    std::error_code ec;
    int n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return ec ? -1 : n;
}

// A host context as the host fills it: zeroed, then the header.
class Init : public testing::Test {
protected:
    Init() : cwd_(tmp_.path()), buf_(1 << 16, '\0') {
        std::memset(&ctx_, 0, sizeof ctx_);
        std::snprintf(ctx_.cfg_file_name, sizeof ctx_.cfg_file_name, "%s", kCfg);
        ctx_.host_ptr = &host_;
    }
    ~Init() override { close(); }

    void config(const std::string &text) { zbt::write_file(tmp_.file(kCfg), text); }
    void capture() {
        ctx_.capture_enabled = 1;
        ctx_.capture_buf = buf_.data();
        ctx_.capture_size = buf_.size();
        ctx_.capture_pos = 0;
    }
    // What went into the capture buffer (its position is reset with the
    // runtime section, so the text is read up to its terminator).
    std::string captured() const { return buf_.data(); }
    int init(Streams *s = nullptr) {
        int rc = -1;
        const Streams got = on_console([&] { rc = zbtrace_Initialize(&ctx_); });
        if (s) *s = got;
        return rc;
    }
    void close() {
        zbt::close_trace(&ctx_);
    }
    std::string wd_file(const std::string &name) const { return tmp_.path().string() + zbt::sep() + name; }

    zbt::TempDir tmp_;
    zbt::CwdGuard cwd_;
    int host_ = 0;
    trace_context ctx_;
    std::vector<char> buf_;
};

// The defaults, as zbtrace_set_defaults writes them.
trace_cfg defaults() {
    trace_context c;
    zbt::default_context(&c);
    return c.trace_cfg;
}

TEST(InitializeArguments, NullContext) { EXPECT_EQ(zbtrace_Initialize(nullptr), 1); }

TEST_F(Init, NullHostPointerHoldsTheDefaultsAndDoesNothingElse) {
    config("net.cli.trace.level=700\n");
    std::memset(&ctx_.trace_cfg, 0x5A, sizeof ctx_.trace_cfg);
    ctx_.host_ptr = nullptr;
    ctx_.suspended = 1;
    ctx_.config_notice_off = 7;
    Streams s;
    EXPECT_EQ(init(&s), 1);
    const trace_cfg want = defaults();
    EXPECT_EQ(std::memcmp(&ctx_.trace_cfg, &want, sizeof want), 0);
    EXPECT_EQ(ctx_.suspended, 1) << "the runtime section is not reset";
    EXPECT_EQ(ctx_.config_notice_off, 7);
    EXPECT_EQ(s.out + s.err, "");
    EXPECT_EQ(zbtrace_set_config_info(nullptr, &ctx_), 1);
    EXPECT_EQ(zbtrace_set_config_info(&host_, nullptr), 1);
}

TEST_F(Init, NoConfigurationAnywhere) {
    std::memset(&ctx_.trace_cfg, 0x5A, sizeof ctx_.trace_cfg);
    Streams s;
    EXPECT_EQ(init(&s), 0);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, "");
    const trace_cfg want = defaults();
    EXPECT_EQ(std::memcmp(&ctx_.trace_cfg, &want, sizeof want), 0);
    EXPECT_EQ(ctx_.trace_cfg.net_cli_cfg_active, 0);
    EXPECT_EQ(ctx_.trace_file, nullptr);
}

// The two level-700 messages of a missing file are filtered under the
// defaults; the configuration step alone, under a trace level of 700,
// shows them after the two directory notices.
TEST_F(Init, MissingFileMessagesAreLevel700) {
    capture();
    EXPECT_EQ(init(), 0);
    EXPECT_EQ(captured(), "");

    zbt::default_context(&ctx_);
    std::snprintf(ctx_.cfg_file_name, sizeof ctx_.cfg_file_name, "%s", kCfg);
    ctx_.trace_cfg.net_cli_trace_level.value = 700;
    capture();
    EXPECT_EQ(zbtrace_set_config_info(&host_, &ctx_), 0);
    const std::string install = zbtrace_get_install_dir();
    const std::string wip = zbtrace_get_wip();
    EXPECT_EQ(captured(), "Debug: Installation dir : " + install + "\nDebug: Working dir      : " + wip +
                              "\nDebug: Unable to open \nDebug: Unable to open \n");
    EXPECT_EQ(ctx_.trace_cfg.net_cli_cfg_active, 0);
}

TEST_F(Init, ConfigInTheWorkingDirectoryCreatesTheTraceFileThere) {
    config("net.cli.trace.output.file=true\n");
    Streams s;
    EXPECT_EQ(init(&s), 0);
    EXPECT_EQ(s.out, "Using config file: " + wd_file(kCfg) + "\n");
    EXPECT_EQ(s.err, "");
    EXPECT_EQ(ctx_.trace_cfg.net_cli_cfg_active, 1);
    EXPECT_EQ(std::string(ctx_.trace_cfg.net_cli_trace_output_file_filename.value), wd_file("vandrel.trace.txt"));
    ASSERT_NE(ctx_.trace_file, nullptr);
    EXPECT_TRUE(zbt::file_exists(wd_file("vandrel.trace.txt")));
}

// A file as Notepad saves it with a mark (UTF-8 with BOM, Unicode, and
// UTF-16 big endian), CR LF line ends, applies its settings: the trace file
// gets the name in another script as written. The record keeps the working
// directory's narrow text and then the name's bytes as read (UTF-8).
TEST_F(Init, FileWithAMarkNamesTheTraceFileInAnyScript) {
    const std::string name = "\xCE\xA9mega-\xE6\x97\xA5\xE6\x9C\xAC.txt"; // Ωmega-日本.txt
    const std::string text = "net.cli.trace.output.file=true\r\nnet.cli.trace.output.file.filename=" + name + "\r\n";
    const auto utf16 = [&](bool le) {
        std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
        // The text's characters all lie in the 16-bit plane.
        for (std::size_t i = 0; i < text.size();) {
            const unsigned char b = static_cast<unsigned char>(text[i]);
            const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : 3;
            unsigned c = n == 1 ? b : n == 2 ? b & 0x1F : b & 0x0F;
            for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            i += n;
            const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            out += le ? std::string{lo, hi} : std::string{hi, lo};
        }
        return out;
    };
    const std::pair<const char *, std::string> forms[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + text}, {"UTF-16 LE", utf16(true)}, {"UTF-16 BE", utf16(false)}};
    for (const auto &f : forms) {
        SCOPED_TRACE(f.first);
        close();
        const std::filesystem::path trace = tmp_.path() / std::filesystem::u8path(name);
        std::filesystem::remove(trace);
        config(f.second);
        ctx_.config_notice_off = 1;
        Streams s;
        EXPECT_EQ(init(&s), 0);
        EXPECT_EQ(s.out, "");
        EXPECT_EQ(std::string(ctx_.trace_cfg.net_cli_trace_output_file_filename.value), wd_file(name));
        ASSERT_NE(ctx_.trace_file, nullptr);
#ifndef _WIN32
        // Wine spells such a name on disk only in a locale of its script:
        // the wide_names tests look for it there.
        EXPECT_TRUE(std::filesystem::exists(trace));
#endif
    }
}

TEST_F(Init, NoticeOffSilencesTheNoticeOnly) {
    config("net.cli.trace.output.file=true\nnet.cli.trace.level=x\n");
    ctx_.config_notice_off = 1;
    Streams s;
    EXPECT_EQ(init(&s), 0);
    EXPECT_EQ(s.out, "Warning: Suspected value for tag: \"net.cli.trace.level\"\n");
    EXPECT_EQ(ctx_.config_notice_off, 1);
    EXPECT_NE(ctx_.trace_file, nullptr);
}

// Settings in the file are applied; the directory goes in front of the name.
TEST_F(Init, TraceFileInAConfiguredDirectory) {
    std::filesystem::create_directory(tmp_.path() / "logs");
    config("net.cli.trace.output.file=1\nnet.cli.trace.output.file.dir=logs\n"
           "net.cli.trace.output.file.filename=run.txt\n");
    ctx_.config_notice_off = 1;
    EXPECT_EQ(init(), 0);
    // Joined to the working directory once, at initialisation.
    EXPECT_EQ(std::string(ctx_.trace_cfg.net_cli_trace_output_file_filename.value),
              std::string(zbtrace_get_wip()) + zbt::sep() + "logs" + zbt::sep() + "run.txt");
    ASSERT_NE(ctx_.trace_file, nullptr);
    EXPECT_TRUE(zbt::file_exists(tmp_.file("logs/run.txt")));
}

// A relative directory is resolved once: a host that changes directory
// afterwards still writes, measures and rotates the same file.
TEST_F(Init, RelativeTraceDirectoryOutlivesAChangeOfDirectory) {
    std::filesystem::create_directory(tmp_.path() / "logs");
    std::filesystem::create_directory(tmp_.path() / "elsewhere");
    config("net.cli.trace.output.file=1\nnet.cli.trace.output.file.dir=logs\n"
           "net.cli.trace.output.file.filename=run.txt\nnet.cli.trace.output.file.maxsize=20\n"
           "net.cli.trace.output.file.datetimeprefix=0\nnet.cli.result.output.console=0\n");
    ctx_.config_notice_off = 1;
    ASSERT_EQ(init(), 0);
    Streams s;
    {
        zbt::CwdGuard moved(tmp_.path() / "elsewhere");
        s = on_console([&] {
            for (const char *m : {"0123456789\n", "abcdefghij\n", "ABCDEFGHIJ\n"})
                zbtrace_LogMessage(&ctx_, 1, "host", "main", 0, "%s", m);
        });
    }
    close();
    EXPECT_EQ(s.out + s.err, "");
    EXPECT_EQ(zbt::read_file(tmp_.file("logs/run.txt.archive")), zbt::text_mode("Info: 0123456789\nInfo: abcdefghij\n"));
    EXPECT_EQ(zbt::read_file(tmp_.file("logs/run.txt")), zbt::text_mode("Info: ABCDEFGHIJ\n"));
    EXPECT_FALSE(zbt::file_exists(tmp_.file("elsewhere/logs")));
}

// A trace path over 260 characters even in the form given is refused, not
// cut to another name: file output stays off and initialisation fails.
TEST_F(Init, TracePathThatDoesNotFitIsRefused) {
    const std::string dir(200, 'd'), name(100, 'n');
    std::filesystem::create_directory(tmp_.path() / dir);
    config("net.cli.trace.output.file=1\nnet.cli.trace.output.file.dir=" + dir +
           "\nnet.cli.trace.output.file.filename=" + name + "\n");
    ctx_.config_notice_off = 1;
    Streams s;
    EXPECT_EQ(init(&s), 1);
    EXPECT_EQ(s.err, "Error: Suspected file name: " + dir + zbt::sep() + name + "\n");
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(ctx_.trace_file, nullptr);
    EXPECT_EQ(ctx_.trace_cfg.net_cli_trace_output_file.value, 0);
    EXPECT_EQ(ctx_.trace_cfg.net_cli_trace_output_file_filename.value[0], '\0');
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path() / dir));
    s = on_console([&] { zbtrace_LogMessage(&ctx_, 1, "host", "main", 0, "console only\n"); });
    EXPECT_EQ(s.out, "console only\n");
}

// Working directories whose full trace path would not fit in 260
// characters, from the lengths where it used to be cut to another name up
// to those the process-wide text no longer holds: the configuration file
// is still found there, and the trace file is made there by a relative
// name, never at the root.
class DeepWorkingDir : public Init, public testing::WithParamInterface<std::size_t> {};

TEST_P(DeepWorkingDir, TraceFileStaysInIt) {
    const std::size_t length = GetParam();
    const std::string trace = "zbt-deep-trace.txt";
    std::vector<std::string> made;
    std::size_t now = tmp_.path().string().size();
    std::error_code ec;
    while (now < length) {
        const std::size_t step = length - now - 1 < 50 ? length - now - 1 : 50;
        const std::string name(step, 'd');
        if (step == 0 || !std::filesystem::create_directory(name, ec) ||
            (std::filesystem::current_path(name, ec), ec))
            break;
        made.push_back(name);
        now += 1 + step;
    }
    Streams s;
    int rc = -1;
    bool made_here = false;
    if (now == length) {
        zbt::write_file(kCfg, "net.cli.trace.output.file=1\nnet.cli.trace.output.file.filename=" + trace + "\n");
        ctx_.config_notice_off = 1;
        rc = init(&s);
        close();
        made_here = zbt::file_exists(trace);
        std::remove(trace.c_str());
        std::remove(kCfg);
    }
    for (; !made.empty(); made.pop_back()) {
        std::filesystem::current_path("..", ec);
        std::filesystem::remove(made.back(), ec);
    }
    if (now != length) GTEST_SKIP() << "cannot work in a directory of " << length << " characters here";
    EXPECT_EQ(rc, 0) << s.err;
    EXPECT_EQ(std::string(ctx_.trace_cfg.net_cli_trace_output_file_filename.value), "." + zbt::sep() + trace);
    EXPECT_EQ(ctx_.trace_cfg.net_cli_cfg_active, 1);
    EXPECT_TRUE(made_here);
    EXPECT_FALSE(zbt::file_exists(zbt::sep() + trace));
}

INSTANTIATE_TEST_SUITE_P(Lengths, DeepWorkingDir, testing::Values(245, 258, 259, 260, 300));

TEST_F(Init, TraceFileThatCannotBeOpened) {
    const std::string dir = tmp_.path().string() + zbt::sep() + "missing";
    config("net.cli.trace.output.file=true\nnet.cli.trace.output.file.dir=" + dir + "\n");
    ctx_.config_notice_off = 1;
    Streams s;
    EXPECT_EQ(init(&s), 1);
    EXPECT_EQ(s.err, "Error: Unable to open file: " + dir + zbt::sep() + "vandrel.trace.txt\n");
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(ctx_.trace_file, nullptr);
    // The context still serves the console.
    s = on_console([&] { zbtrace_LogMessage(&ctx_, 1, "host", "main", 0, "still here\n"); });
    EXPECT_EQ(s.out, "still here\n");
}

// The runtime section is the host's while the configuration loads, and all
// of it is zero afterwards.
TEST_F(Init, RuntimeSectionIsResetAfterTheConfigurationStep) {
    config("net.cli.trace.level=x\n");
    capture();
    ctx_.raw_output = 1;
    ctx_.archive_busy = 1;
    std::snprintf(ctx_.archive_path, sizeof ctx_.archive_path, "old.archive");
    Streams s;
    EXPECT_EQ(init(&s), 0);
    EXPECT_EQ(s.out + s.err, "");
    // Raw output during loading: no labels.
    EXPECT_EQ(captured(), "Using config file: " + wd_file(kCfg) + "\nSuspected value for tag: \"net.cli.trace.level\"\n");

    const auto *p = reinterpret_cast<const unsigned char *>(&ctx_.trace_file);
    const std::size_t n = offsetof(trace_context, trace_cfg) - offsetof(trace_context, trace_file);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << "runtime byte " << i;
}

struct HostCase {
    const char *what;
    int info_as_debug, suspended;
    bool notice, warning; // what reaches the capture buffer while loading
};

class HostControls : public Init, public testing::WithParamInterface<HostCase> {};

TEST_P(HostControls, ApplyWhileLoadingAndAreResetAfter) {
    const HostCase &c = GetParam();
    SCOPED_TRACE(c.what);
    config("bogus=1\n");
    capture();
    ctx_.info_as_debug = c.info_as_debug;
    ctx_.suspended = c.suspended;
    EXPECT_EQ(init(), 0);
    std::string want;
    if (c.notice) want += "Using config file: " + wd_file(kCfg) + "\n";
    if (c.warning) want += "Warning: Suspected value for tag: \"bogus\"\n";
    EXPECT_EQ(captured(), want);
    EXPECT_EQ(ctx_.info_as_debug, 0);
    EXPECT_EQ(ctx_.suspended, 0);
    EXPECT_EQ(ctx_.capture_enabled, 0);
    EXPECT_EQ(ctx_.capture_buf, nullptr);
    EXPECT_EQ(ctx_.trace_cfg.net_cli_cfg_active, 1);
}

const HostCase kHost[] = {
    {"plain", 0, 0, true, true},
    // The level-0 notice is handled as level 400 and filtered.
    {"info as debug", 1, 0, false, true},
    {"suspended", 0, 1, false, false},
};
INSTANTIATE_TEST_SUITE_P(Host, HostControls, testing::ValuesIn(kHost));

// Initialising again: the configuration step still writes to the open
// stream, which is then flushed and closed, and the file opened anew.
TEST_F(Init, AgainWithTheTraceFileOpen) {
    config("net.cli.trace.output.file=true\nnet.cli.trace.output.file.datetimeprefix=false\nbogus=1\n");
    ctx_.config_notice_off = 1;
    Streams s;
    EXPECT_EQ(init(&s), 0);
    ASSERT_NE(ctx_.trace_file, nullptr);
    EXPECT_EQ(zbt::read_file(wd_file("vandrel.trace.txt")), "") << "the stream was not open yet";
    const int descriptors = open_descriptors();

    // Buffered, so that only the close at the reset puts the text on disk.
    config("net.cli.trace.output.file=true\nnet.cli.trace.output.file.datetimeprefix=false\n"
           "net.cli.trace.output.buffered=1\nbogus=2\n");
    EXPECT_EQ(init(&s), 0);
    ASSERT_NE(ctx_.trace_file, nullptr);
    EXPECT_EQ(zbt::read_file(wd_file("vandrel.trace.txt")), zbt::text_mode("Warning: Suspected value for tag: \"bogus\"\n"));
    EXPECT_EQ(s.out, "Warning: Suspected value for tag: \"bogus\"\n");
    if (descriptors >= 0) {
        EXPECT_EQ(open_descriptors(), descriptors) << "the earlier stream is closed";
    }

    ctx_.trace_cfg.net_cli_result_output_console.value = 0; // the file only
    zbtrace_LogMessage(&ctx_, 1, "host", "main", 0, "after\n");
    close();
    EXPECT_EQ(zbt::read_file(wd_file("vandrel.trace.txt")),
              zbt::text_mode("Warning: Suspected value for tag: \"bogus\"\nInfo: after\n"));
    // Where an open file cannot be deleted, this fails if a stream was left open.
    EXPECT_EQ(std::remove(wd_file("vandrel.trace.txt").c_str()), 0);
}

// A clock a test moves on by hand.
std::time_t g_now = 1000000;
std::time_t test_clock() { return g_now; }

// What a directory holds, by name.
std::vector<std::string> listing(const std::filesystem::path &dir) {
    std::vector<std::string> v;
    for (const auto &e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

struct AgainCase {
    const char *label;
    const char *second; // the second configuration; each warns once
};
const AgainCase kAgain[] = {
    {"SameFileInItsDirectory", "net.cli.trace.output.file.filename=t.txt\nnet.cli.trace.output.file.dir=run\nbogus=1\n"},
    {"WithALimit", "net.cli.trace.output.file.maxsize=10\nnet.cli.trace.output.file.filename=t.txt\n"
                   "net.cli.trace.output.file.dir=run\nbogus=1\n"},
    {"ToAnotherFile", "net.cli.trace.output.file.filename=u.txt\nbogus=1\nnet.cli.trace.output.file.dir=run\n"},
    {"ToSyslog", "net.cli.trace.output.file.filename=syslog:\nnet.cli.trace.output.file.maxsize=abc\n"},
    {"ToJournal", "net.cli.trace.output.file.filename=journal:\nnet.cli.trace.output.file.maxsize=abc\n"},
    {"ToEventLog", "net.cli.trace.output.file.filename=eventlog:\nnet.cli.trace.output.file.maxsize=abc\n"},
};

class InitAgain : public Init, public testing::WithParamInterface<AgainCase> {
protected:
    InitAgain() { utrace_set_clock(test_clock); }
    ~InitAgain() override { utrace_set_clock(nullptr); }
};

// Initialising again a context whose trace file lies in a configured
// directory: while the second configuration is applied, its name is only
// half set (the raw name, then one joined to no directory, or a
// destination's name); the step's records go into the stream the first
// initialisation opened, and no file is made by following such a name, also
// after the second that the name is compared with the open file.
TEST_P(InitAgain, ConfigurationStepMakesNoFileOfAHalfSetName) {
    std::filesystem::create_directory(tmp_.path() / "run");
    const std::string head = "net.cli.trace.output.file=true\nnet.cli.trace.output.file.datetimeprefix=false\n"
                             "net.cli.result.output.console=false\n";
    config(head + "net.cli.trace.output.file.dir=run\nnet.cli.trace.output.file.filename=t.txt\n");
    ctx_.config_notice_off = 1;
    ASSERT_EQ(init(), 0);
    zbtrace_LogMessage(&ctx_, 1, "host", "main", 0, "first\n");
    const std::vector<std::string> before = listing(tmp_.path());
    g_now += 2;

    config(head + GetParam().second);
    init();
    EXPECT_EQ(listing(tmp_.path()), before) << "the working directory holds something new";
    const std::string t = zbt::read_file(tmp_.file("run/t.txt"));
    EXPECT_EQ(t.find(zbt::text_mode("Info: first\n")), 0u) << t;
    EXPECT_NE(t.find("Warning: Suspected value for tag: "), std::string::npos)
        << "the step's warning went into the stream the first initialisation opened: " << t;
    close();
}
INSTANTIATE_TEST_SUITE_P(Init, InitAgain, testing::ValuesIn(kAgain),
                         [](const testing::TestParamInfo<AgainCase> &i) { return std::string(i.param.label); });

TEST_F(Init, VersionAndFree) {
    EXPECT_STREQ(zbtrace_GetVersion(), "00.00.03");
    config("net.cli.trace.output.file=true\n");
    ctx_.config_notice_off = 1;
    EXPECT_EQ(init(), 0);
    EXPECT_STREQ(zbtrace_GetVersion(), "00.00.03");
    EXPECT_EQ(zbtrace_GetVersion(), zbtrace_GetVersion());

    EXPECT_EQ(zbtrace_Free(nullptr), 0);
    std::FILE *open = ctx_.trace_file;
    EXPECT_EQ(zbtrace_Free(&ctx_), 0);
    EXPECT_EQ(ctx_.trace_file, open) << "the trace file stays open";
}

} // namespace
