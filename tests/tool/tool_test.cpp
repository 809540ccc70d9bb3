// The zbtrace tool, run as a child process the way operators and scripts run
// it. Expectations are computed from the library in this process where the
// tool promises to do what the library does.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cfgReport.h"
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
extern char **environ;
#endif

namespace {

using zbt::nl;
using zbt::read_file;
using zbt::sep;
using zbt::text_mode;
using zbt::write_file;

// The tool and the fixtures live beside this test program.
std::string bin_dir() { return zbtrace_get_install_dir(); }
std::string tool_path() {
#ifdef _WIN32
    return bin_dir() + sep() + "zbtrace.exe";
#else
    return bin_dir() + sep() + "zbtrace";
#endif
}
std::string fixture(const std::string &name) { return read_file(bin_dir() + sep() + "tool-fixtures" + sep() + name); }

struct result {
    int status;
    std::string out;
    std::string err;
};

#ifdef _WIN32
// Quotes one argument so that the child's runtime splits it back unchanged.
std::string quote(const std::string &a) {
    if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
    std::string q = "\"";
    std::size_t slashes = 0;
    for (char c : a) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
        slashes = 0;
        q += c;
    }
    q.append(2 * slashes, '\\');
    return q + "\"";
}

int spawn(const std::vector<std::string> &argv, const std::string &in, const std::string &out,
          const std::string &err) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto open = [&](const std::string &p, DWORD access, DWORD how) {
        return CreateFileA(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, how, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    };
    HANDLE h[3] = {open(in, GENERIC_READ, OPEN_EXISTING), open(out, GENERIC_WRITE, CREATE_ALWAYS),
                   open(err, GENERIC_WRITE, CREATE_ALWAYS)};
    std::string line;
    for (const std::string &a : argv) line += (line.empty() ? "" : " ") + quote(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = h[0];
    si.hStdOutput = h[1];
    si.hStdError = h[2];
    PROCESS_INFORMATION pi{};
    DWORD status = 255;
    if (CreateProcessA(argv[0].c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &status);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    for (HANDLE x : h) CloseHandle(x);
    return static_cast<int>(status);
}
#else
int spawn(const std::vector<std::string> &argv, const std::string &in, const std::string &out,
          const std::string &err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int status = 255 << 8;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) == 0) waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif

// Each test works in a directory of its own, which is also the tool's
// working directory; the child's standard streams are files elsewhere.
class Tool : public testing::Test {
protected:
    zbt::TempDir dir;
    zbt::TempDir io;
    zbt::CwdGuard cwd{dir.path()};

    result run(const std::vector<std::string> &args, const std::string &input = "") {
        write_file(io.file("in"), input);
        std::vector<std::string> argv{tool_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        const int status = spawn(argv, io.file("in"), io.file("out"), io.file("err"));
        return {status, read_file(io.file("out")), read_file(io.file("err"))};
    }
    std::string here(const std::string &name) const { return dir.file(name); }
};

// The 56 report lines of the context the library loads from this directory
// with the configuration file name, rendered as the checker renders them.
std::string library_report(const std::string &cfg_name) {
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    std::snprintf(ctx.cfg_file_name, sizeof ctx.cfg_file_name, "%s", cfg_name.c_str());
    ctx.host_ptr = &ctx;
    char quiet[4096] = {};
    ctx.capture_enabled = 1;
    ctx.capture_buf = quiet;
    ctx.capture_size = sizeof quiet;
    testing::internal::CaptureStderr();
    zbtrace_Initialize(&ctx);
    testing::internal::GetCapturedStderr();
    if (ctx.trace_file != nullptr) std::fclose(ctx.trace_file);
    std::string report;
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        char line[512];
        cfgu_report_line(&ctx.trace_cfg, i, line, sizeof line);
        report += line;
    }
    return report;
}

// ---------------------------------------------------------------- check

struct check_case {
    const char *name;
    const char *fixture; // nullptr: no configuration file at all
    int status;
    std::vector<std::string> warnings;
    const char *report_line; // one line the report must hold
};

const check_case kCheckCases[] = {
    {"Clean", "clean.cfg", 0, {}, "net_cli_trace_level = 700 (active=1)\n"},
    {"Warnings",
     "warnings.cfg",
     1,
     {"Warning: Suspected value for tag: \"net.cli.clear.screen\"",
      "Warning: Suspected value for tag: \"NET.CLI.TRACE.LEVEL\"",
      "Warning: Suspected value for tag: \"net.cli.trace.output.file.maxsize\""},
     "net_cli_trace_output_file_maxsize = 5 (active=1)\n"},
    {"Unopenable", "unopenable.cfg", 2, {}, "net_cli_trace_output_file = true (active=1)\n"},
    {"NoFile", nullptr, 2, {}, "net_cli_cfg_active = 0\n"},
};

void PrintTo(const check_case &c, std::ostream *os) { *os << c.name; }

class ToolCheck : public Tool, public testing::WithParamInterface<check_case> {};

TEST_P(ToolCheck, StatusWarningsAndReport) {
    const check_case &c = GetParam();
    const std::string name = c.fixture ? c.fixture : "absent.cfg";
    if (c.fixture) write_file(here(name), fixture(name));
    const result r = run({"check", "-c", name});
    EXPECT_EQ(r.status, c.status) << r.err;

    std::string expected;
    if (c.fixture) expected = "Using config file: " + here(name) + "\n";
    for (const std::string &w : c.warnings) expected += w + "\n";
    const std::string report = library_report(name);
    expected += report;
    EXPECT_EQ(r.out, text_mode(expected));
    EXPECT_NE(report.find(c.report_line), std::string::npos) << report;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ToolCheck, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<check_case> &i) { return std::string(i.param.name); });

TEST_F(Tool, CheckWithoutFileListsTheThreePlaces) {
    const result r = run({"check", "-c", "absent.cfg"});
    EXPECT_EQ(r.status, 2);
    const std::string places = "  " + here("absent.cfg") + "\n  " + bin_dir() + sep() + "absent.cfg\n  ." +
                               sep() + "absent.cfg\n";
    EXPECT_NE(r.err.find(text_mode("searched:\n" + places)), std::string::npos) << r.err;
}

TEST_F(Tool, CheckReportsTheTraceFileItCouldNotOpen) {
    write_file(here("unopenable.cfg"), fixture("unopenable.cfg"));
    const result r = run({"check", "-c", "unopenable.cfg"});
    EXPECT_EQ(r.status, 2);
    const std::string path = "missing" + sep() + "dir" + sep() + "vandrel.trace.txt";
    // The library's own message, then the verdict.
    EXPECT_EQ(r.err.find(text_mode("Error: Unable to open file: " + path + "\n")), 0u) << r.err;
    EXPECT_NE(r.err.find("the trace file " + path + " could not be opened"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- log

// File output on without a timestamp, trace level 600: debug passes, the
// library's own report at 700 does not.
const char kLogCfg[] = "net.cli.trace.level=600\n"
                       "net.cli.trace.output.file=true\n"
                       "net.cli.trace.output.file.datetimeprefix=false\n";

struct log_case {
    const char *name;
    std::vector<std::string> args;
    const char *input;
    const char *out; // standard output, as the library writes it
    const char *err;
    const char *file; // the trace file
};

const log_case kLogCases[] = {
    {"LevelName", {"-l", "error", "disk full"}, "", "", "Error: disk full\n", "Error: disk full\n"},
    {"LevelNumber", {"-l", "100", "low space"}, "", "Warning: low space\n", "", "Warning: low space\n"},
    {"NegativeNumberIsUnknown", {"--level=-7", "odd"}, "", "Unknown: odd\n", "", "Unknown: odd\n"},
    {"DebugName", {"--level", "DEBUG", "probe"}, "", "Debug: probe\n", "", "Debug: probe\n"},
    {"StandardInput", {}, "one\ntwo\r\n\nlast", "one\ntwo\n\nlast\n", "", "Info: one\nInfo: two\nInfo: \nInfo: last\n"},
    {"Raw", {"--raw", "-l", "error", "raw %s text"}, "", "", "raw %s text\n", "raw %s text\n"},
    {"PerCentIsText", {"50% done", "%n%s%d%%"}, "", "50% done\n%n%s%d%%\n", "", "Info: 50% done\nInfo: %n%s%d%%\n"},
    {"PerCentFromInput", {"-l", "warning"}, "%s%n 100%\n", "Warning: %s%n 100%\n", "", "Warning: %s%n 100%\n"},
    {"FilteredOut", {"-l", "1001", "hidden"}, "", "", "", ""},
    {"DashMessage", {"--", "-5 degrees", "--raw"}, "", "-5 degrees\n--raw\n", "", "Info: -5 degrees\nInfo: --raw\n"},
};

void PrintTo(const log_case &c, std::ostream *os) { *os << c.name; }

class ToolLog : public Tool, public testing::WithParamInterface<log_case> {};

TEST_P(ToolLog, WritesWhatTheLibraryWould) {
    const log_case &c = GetParam();
    write_file(here("vandrel.cfg"), kLogCfg);
    std::vector<std::string> args{"log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const result r = run(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text_mode(c.out));
    EXPECT_EQ(r.err, text_mode(c.err));
    EXPECT_EQ(read_file(here("vandrel.trace.txt")), text_mode(c.file));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolLog, testing::ValuesIn(kLogCases),
                         [](const testing::TestParamInfo<log_case> &i) { return std::string(i.param.name); });

TEST_F(Tool, LogKeepsTimestampAndSourceSuffixOfTheLibrary) {
    write_file(here("vandrel.cfg"), "net.cli.trace.output.file=true\n"
                                    "net.cli.trace.output.src.line.and.file=true\n");
    const result r = run({"log", "-l", "warning", "first", "second"});
    EXPECT_EQ(r.out, text_mode("Warning: first (1 zbtrace fn:log)\nWarning: second (2 zbtrace fn:log)\n"));
    const result raw = run({"log", "--raw", "third"});
    EXPECT_EQ(raw.out, text_mode("third\n"));

    const std::string stamp = R"(\d\d/\d\d/\d{4}-\d\d:\d\d:\d\d> )";
    const std::regex file(stamp + "Warning: first \\(1 zbtrace fn:log\\)" + nl() + stamp +
                          "Warning: second \\(2 zbtrace fn:log\\)" + nl() + "third" + nl());
    const std::string got = read_file(here("vandrel.trace.txt"));
    EXPECT_TRUE(std::regex_match(got, file)) << got;
}

TEST_F(Tool, LogRotatesTheTraceFile) {
    // Each line is 17 bytes on disk with '\n', 18 with "\r\n": the second
    // line reaches the limit of 20 and the file moves to its archive.
    write_file(here("vandrel.cfg"), "net.cli.trace.output.file=true\n"
                                    "net.cli.trace.output.file.datetimeprefix=false\n"
                                    "net.cli.trace.output.file.maxsize=20\n");
    const result r = run({"log"}, "0123456789\nabcdefghij\nABCDEFGHIJ\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(here("vandrel.trace.txt.archive")), text_mode("Info: 0123456789\nInfo: abcdefghij\n"));
    EXPECT_EQ(read_file(here("vandrel.trace.txt")), text_mode("Info: ABCDEFGHIJ\n"));
}

TEST_F(Tool, LogWithUnopenableTraceFileStillReachesTheConsole) {
    write_file(here("vandrel.cfg"), fixture("unopenable.cfg"));
    const result r = run({"log", "-l", "warning", "kept"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, text_mode("Warning: kept\n"));
}

// ---------------------------------------------------------------- arguments

struct bad_case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> mentions; // what the one error line names
};

const bad_case kBadCases[] = {
    {"BadLevelName", {"log", "-l", "loud", "x"}, {"'loud'", "info, error, warning, debug, debug+"}},
    {"LevelTooLarge", {"log", "-l", "2147483648", "x"}, {"'2147483648'", "a number"}},
    {"LevelWithTrailingText", {"log", "--level=12abc", "x"}, {"'12abc'"}},
    {"LevelMissing", {"log", "x", "-l"}, {"-l", "needs a value"}},
    {"UnknownOption", {"log", "--loud", "x"}, {"'--loud'", "-c NAME, -l LEVEL, --raw, --help"}},
    {"RawIsLogOnly", {"check", "--raw"}, {"'--raw'", "-c NAME, --help"}},
    {"StrayOperand", {"check", "extra"}, {"'extra'"}},
    {"OptionOnDirs", {"dirs", "-c", "x.cfg"}, {"'-c'", "--help"}},
    {"NameTooLong", {"log", "-c", std::string(64, 'n'), "x"}, {"63 characters"}},
    {"EmptyName", {"log", "--config=", "x"}, {"empty configuration file name"}},
    {"UnknownCommand", {"frobnicate"}, {"'frobnicate'", "check, log, dirs, version"}},
    {"NoCommand", {}, {"missing command", "check, log, dirs, version"}},
};

void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

class ToolArgs : public Tool, public testing::WithParamInterface<bad_case> {};

TEST_P(ToolArgs, OneLineErrorStatusTwoNothingLogged) {
    const bad_case &c = GetParam();
    write_file(here("vandrel.cfg"), kLogCfg);
    const result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_GE(r.err.size(), nl().size());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err; // exactly one line
    for (const std::string &m : c.mentions) EXPECT_NE(r.err.find(m), std::string::npos) << m << " in " << r.err;
    EXPECT_FALSE(zbt::file_exists(here("vandrel.trace.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolArgs, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<bad_case> &i) { return std::string(i.param.name); });

const std::vector<std::string> kHelpCases[] = {
    {"--help"}, {"check", "--help"}, {"log", "-h"}, {"log", "-l", "error", "--help", "x"}, {"dirs", "--help"},
    {"version", "-h"},
};

class ToolHelp : public Tool, public testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ToolHelp, UsageOnStandardOutputNothingLogged) {
    write_file(here("vandrel.cfg"), kLogCfg);
    const result r = run(GetParam());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: zbtrace ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(zbt::file_exists(here("vandrel.trace.txt")));
}

// Named after the arguments: {"log", "-h"} is LogH.
INSTANTIATE_TEST_SUITE_P(Cases, ToolHelp, testing::ValuesIn(kHelpCases),
                         [](const testing::TestParamInfo<std::vector<std::string>> &i) {
                             std::string name;
                             for (const std::string &a : i.param) {
                                 bool start = true;
                                 for (unsigned char ch : a) {
                                     if (!std::isalnum(ch)) continue;
                                     name += static_cast<char>(start ? std::toupper(ch) : ch);
                                     start = false;
                                 }
                             }
                             return name;
                         });

// ---------------------------------------------------------------- info

TEST_F(Tool, VersionIsThePackageVersionAndTheLibrarys) {
    // The package version is the header's, without the leading zeros.
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(ZBTRACE_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    const std::string package = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    const result r = run({"version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_mode("zbtrace " + package + "\nzozazoru library " + zbtrace_GetVersion() + "\n"));
}

TEST_F(Tool, DirsAreTheExecutablesAndTheWorkingDirectory) {
    const result r = run({"dirs"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_mode("installation directory: " + bin_dir() + "\nworking directory: " +
                               dir.path().string() + "\n"));
}

} // namespace
