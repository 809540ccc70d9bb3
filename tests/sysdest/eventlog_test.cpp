// The Event Log destination (Windows; run under Wine here): the message
// file formats the record as the Event Viewer shows it, zbtrace eventlog
// register and unregister write and remove the source's registry entries,
// and a destination of the other platform is refused as a file that cannot
// be opened. (The event types are shown by eventlog_types.sh: Wine writes
// them on its debug channel, outside the process's own standard error.)
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child.h"
#include "sysLog.h"
#include "test_util.h"
#include "zbos.h"
#include "zbos_syslog.h"

namespace {

std::string bin(const char *name) { return std::string(zbtrace_get_install_dir()) + "\\" + name; }

// Text without carriage returns: output through a pipe or a file, either way.
std::string lines(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
    return s;
}

TEST(EventLog, MessageFileFormatsTheRecord) {
    for (const char *text : {"Error: disk full", "caf\xC3\xA9 ouvert", "100% of %1 done (7 x.cpp fn:f)"}) {
        char out[512];
        ASSERT_EQ(zbos_eventlog_format(bin("zozazoru_msg.dll").c_str(), 1, text, out, sizeof out), 0) << text;
        EXPECT_STREQ(out, text);
    }
}

// The reasons of the Event Log functions are the seam's: a source that was
// never registered is ENOENT, which the tool tells apart, and a code of the
// system with no errno counterpart is one of the system's own, in its words.
TEST(EventLog, ReasonsAreTheSeams) {
    const char *source = "zozazoru never registered";
    char file[64];
    EXPECT_EQ(zbos_eventlog_message_file(source, file, sizeof file), ENOENT);
    EXPECT_EQ(zbos_eventlog_unregister(source), ENOENT);
    // A name longer than a registry key may be.
    const std::string overlong(500, 'x');
    const int invalid = zbos_eventlog_unregister(overlong.c_str());
    EXPECT_EQ(invalid, zbos_system_first + static_cast<int>(ERROR_INVALID_NAME));
    char why[256];
    zbos_eventlog_error_text(invalid, why, sizeof why);
    EXPECT_STRNE(why, "");
    EXPECT_EQ(std::string(why).find("system error"), std::string::npos) << why;
    zbos_eventlog_error_text(0, why, sizeof why);
    EXPECT_STREQ(why, "");
}

std::wstring key_of(const char *source) {
    std::wstring k = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
    for (const char *p = source; *p; ++p) k += static_cast<wchar_t>(*p);
    return k;
}

TEST(EventLog, RegisterAndUnregister) {
    zbt::TempDir tmp;
    const char *source = "zozazoru test source";
    std::string out;
    ASSERT_EQ(zbt::run({bin("zbtrace.exe"), "eventlog", "register", source}, tmp.file("err"), &out), 0)
        << zbt::read_file(tmp.file("err"));
    EXPECT_EQ(lines(out), std::string("zbtrace: registered event source ") + source +
                              " in the Application log, message file " + bin("zozazoru_msg.dll") + "\n");
    HKEY k;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_of(source).c_str(), 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
    wchar_t file[1024] = {};
    DWORD type = 0, size = sizeof file;
    EXPECT_EQ(RegQueryValueExW(k, L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE *>(file), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    std::string narrow;
    for (const wchar_t *p = file; *p; ++p) narrow += static_cast<char>(*p);
    EXPECT_EQ(narrow, bin("zozazoru_msg.dll"));
    DWORD types = 0;
    size = sizeof types;
    EXPECT_EQ(RegQueryValueExW(k, L"TypesSupported", nullptr, &type, reinterpret_cast<BYTE *>(&types), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(types, 7u);
    RegCloseKey(k);

    ASSERT_EQ(zbt::run({bin("zbtrace.exe"), "eventlog", "unregister", source}, tmp.file("err"), &out), 0);
    EXPECT_EQ(lines(out), std::string("zbtrace: removed event source ") + source + " from the Application log\n");
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_of(source).c_str(), 0, KEY_QUERY_VALUE, &k), ERROR_SUCCESS);
    EXPECT_EQ(zbt::run({bin("zbtrace.exe"), "eventlog", "unregister", source}, tmp.file("err"), &out), 1);
    EXPECT_EQ(lines(zbt::read_file(tmp.file("err"))),
              std::string("zbtrace: cannot unregister event source ") + source + ": it is not registered\n");
}

// Initialisation: the Event Log is opened under its name as given; a
// destination of Linux is a file that cannot be opened.
TEST(EventLog, InitialiseByName) {
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    for (const char *name : {"eventlog:", "eventlog:zozazoru tests", "journal:", "syslog:local1"}) {
        zbt::write_file(tmp.file("t.cfg"), std::string("net.cli.trace.output.file=1\nnet.cli.trace.output.file.dir=C:\\logs\n"
                                                       "net.cli.trace.output.file.filename=") + name + "\n");
        trace_context ctx;
        zbt::default_context(&ctx);
        ctx.host_ptr = &ctx;
        std::memcpy(ctx.cfg_file_name, "t.cfg", 6);
        ctx.config_notice_off = 1;
        const bool event = std::strncmp(name, "eventlog:", 9) == 0;
        zbt::Streams s = zbt::on_console([&] { EXPECT_EQ(zbtrace_Initialize(&ctx), event ? 0 : 1) << name; });
        EXPECT_STREQ(ctx.trace_cfg.net_cli_trace_output_file_filename.value, name);
        if (event) {
            EXPECT_NE(ctx.trace_file, nullptr);
            s = zbt::on_console([&] { zbtrace_LogMessage(&ctx, 1, "t", "f", 400, "to the Event Log\n"); });
            EXPECT_EQ(s.out + s.err, "");
            zbt::close_trace(&ctx);
        } else {
            EXPECT_EQ(ctx.trace_file, nullptr);
            EXPECT_NE((s.out + s.err).find(std::string("Unable to open file: ") + name), std::string::npos)
                << s.out << s.err;
        }
    }
}

// Nine sources, and a tenth context sharing the first: one handle per
// source, opened at its first record and kept for the next ones; a source's
// handle is closed once no initialised context uses it any more. (Wine's
// handles are stubs, so the seam's calls are counted.)
TEST(EventLog, OneHandlePerSourceClosedWhenUnused) {
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    constexpr int kContexts = 10;
    trace_context ctx[kContexts];
    auto init = [&](int i, const std::string &name) {
        const std::string cfg = "t" + std::to_string(i) + ".cfg";
        zbt::write_file(tmp.file(cfg), "net.cli.trace.output.file=1\nnet.cli.trace.level=1001\n"
                                       "net.cli.trace.output.console=0\nnet.cli.trace.output.file.filename=" +
                                           name + "\n");
        std::memset(ctx[i].cfg_file_name, 0, sizeof ctx[i].cfg_file_name);
        std::memcpy(ctx[i].cfg_file_name, cfg.c_str(), cfg.size());
        ctx[i].host_ptr = &ctx[i];
        ctx[i].config_notice_off = 1;
        ctx[i].suspended = 1;
        EXPECT_EQ(zbtrace_Initialize(&ctx[i]), 0) << name;
    };
    unsigned long opened0 = 0, closed0 = 0, opened = 0, closed = 0;
    zbos_eventlog_handle_calls(&opened0, &closed0);
    auto calls = [&] {
        zbos_eventlog_handle_calls(&opened, &closed);
        opened -= opened0;
        closed -= closed0;
    };
    for (int i = 0; i < kContexts; ++i) {
        zbt::default_context(&ctx[i]);
        init(i, "eventlog:zozazoru s" + std::to_string(i < 9 ? i + 1 : 1));
    }
    calls();
    EXPECT_EQ(opened, 0u); // opened at the first record
    for (int round = 0; round < 5; ++round)
        for (trace_context &c : ctx) zbtrace_LogMessage(&c, 1, "t", "f", 400, "record %d\n", round);
    calls();
    EXPECT_EQ(opened, 9u);
    EXPECT_EQ(closed, 0u);
    // s1 is still used by the tenth context; then by none.
    init(0, "t0.txt");
    calls();
    EXPECT_EQ(closed, 0u);
    init(9, "t9.txt");
    calls();
    EXPECT_EQ(closed, 1u);
    for (int i = 1; i < 9; ++i) zbt::close_trace(&ctx[i]);
    calls();
    EXPECT_EQ(closed, 9u);
    zbt::close_trace(&ctx[0]);
    zbt::close_trace(&ctx[9]);
    // A source used again is opened again.
    init(1, "eventlog:zozazoru s2");
    zbtrace_LogMessage(&ctx[1], 1, "t", "f", 400, "again\n");
    calls();
    EXPECT_EQ(opened, 10u);
    zbt::close_trace(&ctx[1]);
    calls();
    EXPECT_EQ(closed, 10u);
}

} // namespace
