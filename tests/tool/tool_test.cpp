// The zbtrace tool, run as a child process the way operators and scripts run
// it. Expectations are computed from the library in this process where the
// tool promises to do what the library does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "cfgReport.h"
#include "child.h"
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace {

namespace fs = std::filesystem;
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
int spawn(const std::vector<std::string> &argv, const std::string &in, const std::string &out,
          const std::string &err) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    auto open = [&](const std::string &p, DWORD access, DWORD how) {
        return CreateFileA(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, how, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    };
    HANDLE h[3] = {open(in, GENERIC_READ, OPEN_EXISTING), open(out, GENERIC_WRITE, CREATE_ALWAYS),
                   open(err, GENERIC_WRITE, CREATE_ALWAYS)};
    std::string line = zbt::command_line(argv);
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

    result run(const std::vector<std::string> &args, const std::string &input = "") { return run_as({}, args, input); }
    // The tool, started by the programs of prefix (such as one that drops
    // privileges) when there are any.
    result run_as(const std::vector<std::string> &prefix, const std::vector<std::string> &args,
                  const std::string &input = "") {
        write_file(io.file("in"), input);
        std::vector<std::string> argv = prefix;
        argv.push_back(tool_path());
        argv.insert(argv.end(), args.begin(), args.end());
        const int status = spawn(argv, io.file("in"), io.file("out"), io.file("err"));
        return {status, read_file(io.file("out")), read_file(io.file("err"))};
    }
    std::string here(const std::string &name) const { return dir.file(name); }
};

// The report the library itself logs for this configuration file, taken
// from the console: a copy of the file with last lines that let the report
// through, so only the lines of those two settings differ.
std::string library_report(const std::string &cfg_path) {
    zbt::TempDir d;
    zbt::CwdGuard cwd(d.path());
    write_file(d.file("report.cfg"), read_file(cfg_path) + "\nnet.cli.trace.level=700\nnet.cli.result.output.console=true\n");
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    std::snprintf(ctx.cfg_file_name, sizeof ctx.cfg_file_name, "report.cfg");
    ctx.host_ptr = &ctx;
    std::vector<char> buf(1 << 16, '\0');
    ctx.capture_enabled = 1;
    ctx.capture_buf = buf.data();
    ctx.capture_size = buf.size();
    testing::internal::CaptureStderr(); // a trace file it cannot open
    zbtrace_Initialize(&ctx);
    testing::internal::GetCapturedStderr();
    if (ctx.trace_file != nullptr) std::fclose(ctx.trace_file);
    std::string report;
    const std::string label = "Debug: ";
    for (const char *p = buf.data(); *p;) {
        const char *end = std::strchr(p, '\n');
        const std::string line(p, end + 1);
        if (line.rfind(label, 0) == 0) report += line.substr(label.size());
        p = end + 1;
    }
    return report;
}

// ---------------------------------------------------------------- JSON

// Just enough of a JSON reader to take the checker's output apart.
struct json {
    enum kind { null, number, string, array, object } k = null;
    double n = 0;
    std::string s;
    std::vector<json> items;
    std::vector<std::pair<std::string, json>> members;

    const json &operator[](const std::string &name) const {
        for (const auto &m : members)
            if (m.first == name) return m.second;
        ADD_FAILURE() << "no member " << name;
        static const json none;
        return none;
    }
    const json &operator[](std::size_t i) const { return items.at(i); }
};

class json_reader {
public:
    explicit json_reader(const std::string &text) : t_(text) {}
    // The whole text as one value; false on any fault or trailing text.
    bool read(json *out) {
        if (!value(out)) return false;
        space();
        return i_ == t_.size();
    }

private:
    void space() {
        while (i_ < t_.size() && std::strchr(" \t\r\n", t_[i_]) != nullptr) ++i_;
    }
    bool eat(char c) {
        space();
        if (i_ < t_.size() && t_[i_] == c) return ++i_, true;
        return false;
    }
    bool text(std::string *out) {
        if (!eat('"')) return false;
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_++];
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (i_ >= t_.size()) return false;
                c = t_[i_++];
                if (c == 'u') {
                    if (i_ + 4 > t_.size()) return false;
                    const unsigned v = static_cast<unsigned>(std::stoul(t_.substr(i_, 4), nullptr, 16));
                    i_ += 4;
                    if (v >= 0x800) return false; // more than the checker ever escapes
                    if (v >= 0x80) {
                        *out += static_cast<char>(0xC0 | (v >> 6));
                        c = static_cast<char>(0x80 | (v & 0x3F));
                    } else {
                        c = static_cast<char>(v);
                    }
                } else if (c == 'n') {
                    c = '\n';
                } else if (c != '"' && c != '\\' && c != '/') {
                    return false;
                }
            }
            *out += c;
        }
        return eat('"');
    }
    bool value(json *out) {
        space();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '"') {
            out->k = json::string;
            return text(&out->s);
        }
        if (c == '[') {
            ++i_;
            out->k = json::array;
            if (eat(']')) return true;
            do {
                out->items.emplace_back();
                if (!value(&out->items.back())) return false;
            } while (eat(','));
            return eat(']');
        }
        if (c == '{') {
            ++i_;
            out->k = json::object;
            if (eat('}')) return true;
            do {
                std::string name;
                if (!text(&name) || !eat(':')) return false;
                out->members.emplace_back(name, json{});
                if (!value(&out->members.back().second)) return false;
            } while (eat(','));
            return eat('}');
        }
        if (t_.compare(i_, 4, "null") == 0) return i_ += 4, true;
        std::size_t used = 0;
        try {
            out->n = std::stod(t_.substr(i_), &used);
        } catch (...) {
            return false;
        }
        out->k = json::number;
        i_ += used;
        return used != 0;
    }

    const std::string &t_;
    std::size_t i_ = 0;
};

json parse_json(const std::string &text) {
    json j;
    EXPECT_TRUE(json_reader(text).read(&j)) << text;
    return j;
}

// ---------------------------------------------------------------- check

std::string suspected(const std::string &key) { return "Warning: Suspected value for tag: \"" + key + "\""; }

struct check_case {
    const char *name;
    const char *fixture; // nullptr: no configuration file at all
    int status;
    std::vector<std::pair<int, std::string>> findings; // line, message
};

const check_case kCheckCases[] = {
    {"Clean", "clean.cfg", 0, {}},
    {"Warnings",
     "warnings.cfg",
     1,
     {{2, suspected("net.cli.clear.screen")},
      {4, suspected("NET.CLI.TRACE.LEVEL")},
      {5, suspected("net.cli.trace.output.file.maxsize")}}},
    // Each fault after lines that lower the level and turn the console off.
    {"EarlierLinesHideNothing",
     "hiding.cfg",
     1,
     {{2, suspected("net.cli.trace.level")},
      {3, suspected("no.such.key")},
      {5, suspected("net.cli.clear.screen")},
      {6, "no '=' in this line: ignored"},
      {7, suspected("net.cli.trace.output.file.filename")},
      {8, "line longer than 255 characters: the rest is ignored"},
      {9, suspected("net.cli.trace.output.file.maxsize")}}},
    {"TraceFileCannotBeWritten",
     "unopenable.cfg",
     1,
     // "@" stands for the working directory the tool runs in, which the
     // library joins to the relative trace directory.
     {{2, "trace file @missing" + sep() + "dir" + sep() + "vandrel.trace.txt cannot be written: No such file or "
          "directory"}}},
    {"NoFile", nullptr, 2, {}},
};

void PrintTo(const check_case &c, std::ostream *os) { *os << c.name; }

class ToolCheck : public Tool, public testing::WithParamInterface<check_case> {
protected:
    // The three places, as the summary lists them.
    std::string searched(const std::string &name) const {
        return here(name) + ", " + bin_dir() + sep() + name + ", ." + sep() + name;
    }
    // A finding's message with "@" replaced by the working directory.
    std::string message(const std::string &m) const {
        const std::size_t at = m.find('@');
        return at == std::string::npos ? m : m.substr(0, at) + here("") + m.substr(at + 1);
    }
};

// Findings in file order on standard error, the summary last, nothing on
// standard output, and no trace file, whatever the configuration says.
TEST_P(ToolCheck, FindingsSummaryAndStatus) {
    const check_case &c = GetParam();
    const std::string name = c.fixture ? c.fixture : "absent.cfg";
    if (c.fixture) write_file(here(name), fixture(name));
    const result r = run({"check", "-c", name});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "");

    std::string expected;
    for (const auto &f : c.findings)
        expected += here(name) + ":" + std::to_string(f.first) + ": " + message(f.second) + "\n";
    const std::size_t n = c.findings.size();
    if (!c.fixture)
        expected += "zbtrace: no usable configuration file absent.cfg (searched: " + searched(name) + ")\n";
    else if (n == 0)
        expected += "zbtrace: no findings in " + here(name) + " (searched: " + here(name) + ")\n";
    else
        expected += "zbtrace: " + std::to_string(n) + " finding" + (n == 1 ? "" : "s") + " in " + here(name) +
                    " (searched: " + here(name) + ")\n";
    EXPECT_EQ(r.err, text_mode(expected));
    EXPECT_FALSE(zbt::file_exists(here("vandrel.trace.txt")));
    EXPECT_FALSE(zbt::file_exists(here("missing")));
}

// The same findings as JSON, and nothing on standard error.
TEST_P(ToolCheck, JsonCarriesTheSameFindings) {
    const check_case &c = GetParam();
    const std::string name = c.fixture ? c.fixture : "absent.cfg";
    if (c.fixture) write_file(here(name), fixture(name));
    const result r = run({"check", "--json", "-c", name});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    const json j = parse_json(r.out);
    if (c.fixture) {
        EXPECT_EQ(j["file"].s, here(name));
        ASSERT_EQ(j["searched"].items.size(), 1u);
        EXPECT_EQ(j["searched"][0]["result"].s, "used");
        EXPECT_EQ(j["searched"][0]["reason"].k, json::null);
    } else {
        EXPECT_EQ(j["file"].k, json::null);
        ASSERT_EQ(j["searched"].items.size(), 3u);
        for (const json &p : j["searched"].items) EXPECT_EQ(p["result"].s, "absent");
        EXPECT_EQ(j["searched"][2]["path"].s, "." + sep() + name);
    }
    ASSERT_EQ(j["findings"].items.size(), c.findings.size());
    for (std::size_t i = 0; i < c.findings.size(); ++i) {
        EXPECT_EQ(j["findings"][i]["line"].n, c.findings[i].first);
        EXPECT_EQ(j["findings"][i]["message"].s, message(c.findings[i].second));
    }
    EXPECT_EQ(j["settings"].items.size(), static_cast<std::size_t>(CFGU_REPORT_LINES));
}

// --settings: the 56 lines the library's own report shows, whatever the
// trace level, on standard output.
TEST_P(ToolCheck, SettingsAreTheLibrarysReport) {
    const check_case &c = GetParam();
    if (!c.fixture) GTEST_SKIP() << "the library logs no report without a file";
    write_file(here(c.fixture), fixture(c.fixture));
    const result r = run({"check", "--settings", "-c", c.fixture});
    EXPECT_EQ(r.status, c.status);
    // Line by line, but for the two lines the library's copy changed.
    auto lines = [](const std::string &text) {
        std::vector<std::string> out;
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at + 1);
            if (line.rfind("net_cli_trace_level ", 0) != 0 && line.rfind("net_cli_result_output_console ", 0) != 0)
                out.push_back(line);
        }
        return out;
    };
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), CFGU_REPORT_LINES);
    const std::vector<std::string> expected = lines(library_report(here(c.fixture)));
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(CFGU_REPORT_LINES - 2));
    EXPECT_EQ(lines(r.out), lines(text_mode(library_report(here(c.fixture)))));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ToolCheck, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<check_case> &i) { return std::string(i.param.name); });

// Values, active marks and the line that set each field; texts escaped and
// read back; the trace file name as the composed path.
TEST_F(Tool, CheckJsonSettings) {
    write_file(here("vandrel.cfg"), "net.cli.trace.level=700\n"
                                    "net.cli.trace.generic.params.20=a\"b\\c\n"
                                    "net.cli.trace.generic.params.00=true\n");
    const result r = run({"check", "--json"});
    EXPECT_EQ(r.status, 0) << r.out;
    const json j = parse_json(r.out);
    std::map<std::string, const json *> by_name;
    for (const json &item : j["settings"].items) by_name[item["name"].s] = &item;
    ASSERT_EQ(by_name.size(), static_cast<std::size_t>(CFGU_REPORT_LINES));
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) EXPECT_EQ(by_name.count(cfgu_report_name(i)), 1u);

    struct expect {
        const char *name;
        json::kind k;
        double n;
        const char *s;
        int active;
        int line; // 0: null
    };
    const std::string trace = here("vandrel.trace.txt");
    const expect kExpected[] = {
        {"net_cli_cfg_active", json::number, 1, "", 0, 0},
        {"net_cli_trace_level", json::number, 700, "", 1, 1},
        {"net_cli_trace_output_console", json::number, 1, "", 0, 0},
        {"net_cli_trace_output_file_filename", json::string, 0, trace.c_str(), 0, 0},
        {"net_cli_trace_generic_params_00", json::number, 1, "", 1, 3},
        {"net_cli_trace_generic_params_20", json::string, 0, "a\"b\\c", 1, 2},
        {"net_cli_trace_generic_params_21", json::string, 0, "", 0, 0},
        {"menu_item", json::number, 0, "", 0, 0},
    };
    for (const expect &e : kExpected) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(by_name.count(e.name), 1u);
        const json &item = *by_name[e.name];
        ASSERT_EQ(item["value"].k, e.k);
        if (e.k == json::number) {
            EXPECT_EQ(item["value"].n, e.n);
        } else {
            EXPECT_EQ(item["value"].s, e.s);
        }
        EXPECT_EQ(item["active"].n, e.active);
        if (e.line == 0) {
            EXPECT_EQ(item["line"].k, json::null);
        } else {
            EXPECT_EQ(item["line"].n, e.line);
        }
    }
}

// JSON is UTF-8: valid UTF-8 passes, any other byte is read as Latin-1, as
// the library narrows wide text; control characters are escaped.
TEST_F(Tool, CheckJsonTextsAreUtf8) {
    write_file(here("vandrel.cfg"), "net.cli.trace.generic.params.20=caf\xC3\xA9\n"
                                    "net.cli.trace.generic.params.21=caf\xE9\n"
                                    "net.cli.trace.generic.params.22=tab\there\n");
    const result r = run({"check", "--json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("\xE9\""), std::string::npos) << "a lone byte never reaches the output";
    const json j = parse_json(r.out);
    std::map<std::string, std::string> texts;
    for (const json &item : j["settings"].items) texts[item["name"].s] = item["value"].s;
    EXPECT_EQ(texts["net_cli_trace_generic_params_20"], "caf\xC3\xA9");
    EXPECT_EQ(texts["net_cli_trace_generic_params_21"], "caf\xC3\xA9");
    EXPECT_EQ(texts["net_cli_trace_generic_params_22"], "tab\there");
}

// A file the configuration turns on and that could be written is left
// uncreated.
TEST_F(Tool, CheckCreatesNoTraceFile) {
    write_file(here("vandrel.cfg"), "net.cli.trace.output.file=true\n");
    const result r = run({"check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(zbt::file_exists(here("vandrel.trace.txt")));
}

// A directory where the file should be: skipped with the system's reason,
// and the search goes on; nothing usable is status 2.
TEST_F(Tool, CheckSkipsADirectory) {
    fs::create_directory(here("dir.cfg"));
    const result r = run({"check", "-c", "dir.cfg"});
    EXPECT_EQ(r.status, 2);
    const std::string skipped = "zbtrace: " + here("dir.cfg") + ": Is a directory (skipped)\n";
    EXPECT_EQ(r.err.find(text_mode(skipped)), 0u) << r.err;
    EXPECT_NE(r.err.find("zbtrace: no usable configuration file dir.cfg"), std::string::npos) << r.err;

    const result j = run({"check", "--json", "-c", "dir.cfg"});
    EXPECT_EQ(j.status, 2);
    EXPECT_EQ(j.err, "");
    const json doc = parse_json(j.out);
    EXPECT_EQ(doc["searched"][0]["result"].s, "skipped");
    EXPECT_EQ(doc["searched"][0]["reason"].s, "Is a directory");
}

// A full path is used as it stands from any working directory, in the
// platform's forms; one that names no usable file is status 2.
TEST_F(Tool, CheckTakesAFullPath) {
    zbt::TempDir other;
    const std::string path = other.file("faulty.cfg");
    write_file(path, "no.such.key=1\n");
    std::vector<std::string> forms = {path};
    std::string forward = path;
    for (char &ch : forward)
        if (ch == '\\') ch = '/';
    if (forward != path) forms.push_back(forward); // X:/... on Windows
    for (const std::string &p : forms) {
        SCOPED_TRACE(p);
        const result r = run({"check", "-c", p});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, text_mode(p + ":1: " + suspected("no.such.key") + "\nzbtrace: 1 finding in " + p +
                                   " (searched: " + p + ")\n"));
    }
    const result dir = run({"check", "-c", other.path().string()});
    EXPECT_EQ(dir.status, 2);
    const result gone = run({"check", "-c", other.file("absent.cfg")});
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.err, text_mode("zbtrace: no usable configuration file " + other.file("absent.cfg") +
                                  " (searched: " + other.file("absent.cfg") + ")\n"));
}

// A file that cannot be read is skipped with "Permission denied". Root reads
// everything, so root runs the tool as nobody.
TEST_F(Tool, CheckSkipsAnUnreadableFile) {
#ifdef _WIN32
    GTEST_SKIP() << "file modes: POSIX only";
#else
    write_file(here("locked.cfg"), "net.cli.trace.level=700\n");
    fs::permissions(here("locked.cfg"), fs::perms::none);
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        const char *setpriv = access("/usr/bin/setpriv", X_OK) == 0 ? "/usr/bin/setpriv"
                              : access("/bin/setpriv", X_OK) == 0   ? "/bin/setpriv"
                                                                    : nullptr;
        if (setpriv == nullptr) GTEST_SKIP() << "running as root and setpriv is missing: cannot drop privileges";
        prefix = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const result r = run_as(prefix, {"check", "-c", "locked.cfg"});
    if (r.status == 127 || r.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "cannot run the tool as nobody: " << r.err;
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.find("zbtrace: " + here("locked.cfg") + ": Permission denied (skipped)\n"), 0u) << r.err;
    const result abs = run_as(prefix, {"check", "-c", here("locked.cfg")});
    EXPECT_EQ(abs.status, 2) << abs.err;
    EXPECT_EQ(abs.err, "zbtrace: " + here("locked.cfg") + ": Permission denied (skipped)\nzbtrace: no usable "
                       "configuration file " + here("locked.cfg") + " (searched: " + here("locked.cfg") + ")\n");
#endif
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
    std::string input;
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
    {"PerCentIsText", {"50% done", "%n%s%d%%"}, "", "50% done %n%s%d%%\n", "", "Info: 50% done %n%s%d%%\n"},
    {"WordsAreOneMessage", {"one", "two  three"}, "", "one two  three\n", "", "Info: one two  three\n"},
    {"ShortErrorName", {"-l", "err", "x"}, "", "", "Error: x\n", "Error: x\n"},
    {"ShortWarningName", {"-l", "warn", "y"}, "", "Warning: y\n", "", "Warning: y\n"},
    {"PerCentFromInput", {"-l", "warning"}, "%s%n 100%\n", "Warning: %s%n 100%\n", "", "Warning: %s%n 100%\n"},
    {"FilteredOut", {"-l", "1001", "hidden"}, "", "", "", ""},
    {"DashMessage", {"--", "-5 degrees", "--raw"}, "", "-5 degrees --raw\n", "", "Info: -5 degrees --raw\n"},
    // A NUL byte neither ends the line nor joins the next one to it.
    {"NulByteShownAsCaretAt", {}, std::string("ab\0cd\n\0\nnext\n", 13), "ab^@cd\n^@\nnext\n", "",
     "Info: ab^@cd\nInfo: ^@\nInfo: next\n"},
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
    const result r = run({"log", "-l", "warning", "first"});
    EXPECT_EQ(r.out, text_mode("Warning: first (1 zbtrace fn:log)\n"));
    const result second = run({"log", "-l", "warning"}, "x\nsecond\n");
    EXPECT_EQ(second.out, text_mode("Warning: x (1 zbtrace fn:log)\nWarning: second (2 zbtrace fn:log)\n"));
    const result raw = run({"log", "--raw", "third"});
    EXPECT_EQ(raw.out, text_mode("third\n"));

    const std::string stamp = R"(\d\d/\d\d/\d{4}-\d\d:\d\d:\d\d> )";
    const std::regex file(stamp + "Warning: first \\(1 zbtrace fn:log\\)" + nl() + stamp +
                          "Warning: x \\(1 zbtrace fn:log\\)" + nl() + stamp +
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
    // The library's own error report is the one other thing written.
    EXPECT_EQ(r.err.rfind("Error: Unable to open file", 0), 0u) << r.err;
}

// A debug configuration with a bad line: the message and nothing else, on
// the console and in the trace file; -v lets the library's own output back.
TEST_F(Tool, LogWithADebugConfigurationWritesExactlyTheMessage) {
    write_file(here("vandrel.cfg"), "net.cli.trace.level=1001\n"
                                    "no.such.key=1\n"
                                    "net.cli.trace.output.file=true\n"
                                    "net.cli.trace.output.file.datetimeprefix=false\n");
    const result r = run({"log", "hello", "world"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_mode("hello world\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(here("vandrel.trace.txt")), text_mode("Info: hello world\n"));

    const result v = run({"log", "-v", "again"});
    EXPECT_EQ(v.out.rfind(text_mode("Using config file: " + here("vandrel.cfg") + "\n"), 0), 0u) << v.out;
    EXPECT_NE(v.out.find(suspected("no.such.key")), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("Debug: net_cli_trace_level = 1001 (active=1)"), std::string::npos) << v.out;
    EXPECT_EQ(v.out.substr(v.out.size() - text_mode("again\n").size()), text_mode("again\n"));
}

struct unusable_case {
    const char *name;
    bool make_dir; // the name is a directory, else it is missing
    const char *reason;
};
const unusable_case kUnusable[] = {
    {"Missing", false, "No such file or directory"},
    {"Directory", true, "Is a directory"},
};

class ToolLogConfig : public Tool, public testing::WithParamInterface<unusable_case> {};

// A -c file the library would not use: its reason, status 2, nothing logged
// and no trace file, although the default file would turn one on.
TEST_P(ToolLogConfig, UnusableNameIsRefused) {
    write_file(here("vandrel.cfg"), kLogCfg);
    if (GetParam().make_dir) fs::create_directory(here("other.cfg"));
    const result r = run({"log", "-c", "other.cfg", "-l", "error", "lost"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, text_mode(std::string("zbtrace: other.cfg: ") + GetParam().reason + "\n"));
    EXPECT_FALSE(zbt::file_exists(here("vandrel.trace.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolLogConfig, testing::ValuesIn(kUnusable),
                         [](const testing::TestParamInfo<unusable_case> &i) { return std::string(i.param.name); });

// Without -c a missing default file is no error: the defaults apply.
TEST_F(Tool, LogWithoutConfigRunsOnDefaults) {
    const result r = run({"log", "plain"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_mode("plain\n"));
    EXPECT_EQ(r.err, "");
}

// A full path in -c is used as it stands.
TEST_F(Tool, LogTakesAFullPath) {
    zbt::TempDir other;
    const std::string path = other.file("l.cfg");
    if (path.size() > 63) GTEST_SKIP() << "temporary path longer than the library's 63 characters";
    write_file(path, kLogCfg);
    const result r = run({"log", "-c", path, "-l", "debug", "deep"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, text_mode("Debug: deep\n"));
    EXPECT_EQ(read_file(here("vandrel.trace.txt")), text_mode("Debug: deep\n"));
}

// ---------------------------------------------------------------- arguments

struct bad_case {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> mentions; // what the one error line names
};

const bad_case kBadCases[] = {
    {"BadLevelName", {"log", "-l", "loud", "x"}, {"'loud'", "info, error (err), warning (warn), debug, debug+"}},
    {"LevelTooLarge", {"log", "-l", "2147483648", "x"}, {"'2147483648'", "a number"}},
    {"LevelWithTrailingText", {"log", "--level=12abc", "x"}, {"'12abc'"}},
    {"LevelMissing", {"log", "x", "-l"}, {"'-l'", "needs a value"}},
    {"UnknownOption", {"log", "--loud", "x"}, {"zbtrace: unknown option '--loud'"}},
    {"RawIsLogOnly", {"check", "--raw"}, {"zbtrace: unknown option '--raw'"}},
    {"JsonIsCheckOnly", {"log", "--json", "x"}, {"zbtrace: unknown option '--json'"}},
    {"StrayOperand", {"check", "extra"}, {"'extra'"}},
    {"OptionOnDirs", {"dirs", "-c", "x.cfg"}, {"zbtrace: unknown option '-c'"}},
    {"NameTooLong", {"log", "-c", std::string(64, 'n'), "x"}, {"63 characters"}},
    {"EmptyName", {"log", "--config=", "x"}, {"empty configuration file name"}},
    {"UnknownCommand", {"frobnicate"}, {"zbtrace: unknown command 'frobnicate'"}},
    {"UnknownTopOption", {"--bogus"}, {"zbtrace: unknown option '--bogus'"}},
    {"NoCommand", {}, {"missing command"}},
};

void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

class ToolArgs : public Tool, public testing::WithParamInterface<bad_case> {};

// The fault on one line, where to read more on the next, status 2, nothing
// on standard output and nothing logged.
TEST_P(ToolArgs, TwoLinesStatusTwoNothingLogged) {
    const bad_case &c = GetParam();
    write_file(here("vandrel.cfg"), kLogCfg);
    const result r = run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::size_t first = r.err.find('\n');
    ASSERT_NE(first, std::string::npos) << r.err;
    const std::string second = r.err.substr(first + 1);
    const std::string command = c.args.empty() || c.args[0][0] == '-' || c.args[0] == "frobnicate" ? "" : c.args[0] + " ";
    EXPECT_EQ(second, text_mode("Try 'zbtrace " + command + "--help' for more information.\n")) << r.err;
    for (const std::string &m : c.mentions)
        EXPECT_NE(r.err.substr(0, first).find(m), std::string::npos) << m << " in " << r.err;
    EXPECT_FALSE(zbt::file_exists(here("vandrel.trace.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolArgs, testing::ValuesIn(kBadCases),
                         [](const testing::TestParamInfo<bad_case> &i) { return std::string(i.param.name); });

const std::vector<std::string> kHelpCases[] = {
    {"--help"}, {"-h"}, {"check", "--help"}, {"log", "-h"}, {"log", "-l", "error", "--help", "x"}, {"dirs", "--help"},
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

TEST_F(Tool, VersionOptionOfEveryCommand) {
    const std::string expected = run({"version"}).out;
    for (const char *cmd : {"check", "log", "dirs"}) {
        const result r = run({cmd, "--version"});
        EXPECT_EQ(r.status, 0) << cmd;
        EXPECT_EQ(r.out, expected) << cmd;
    }
    EXPECT_EQ(run({"--version"}).out, expected);
}

TEST_F(Tool, TopLevelHelpListsHelpAndVersion) {
    const result r = run({"--help"});
    for (const char *m : {"-h, --help", "--version", "  check ", "  log ", "  dirs ", "  version "})
        EXPECT_NE(r.out.find(m), std::string::npos) << m << " in " << r.out;
}

// Output that cannot be written is reported and fails the command.
TEST_F(Tool, WriteErrorOnStandardOutputFails) {
#ifdef _WIN32
    GTEST_SKIP() << "no full device";
#else
    if (!zbt::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"version"}, {"log", "x"}}) {
        SCOPED_TRACE(args[0]);
        write_file(io.file("in"), "");
        std::vector<std::string> argv{tool_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        const int status = spawn(argv, io.file("in"), "/dev/full", io.file("err"));
        EXPECT_EQ(status, 3);
        EXPECT_EQ(read_file(io.file("err")), "zbtrace: write error on standard output: No space left on device\n");
    }
#endif
}

TEST_F(Tool, DirsAreTheExecutablesAndTheWorkingDirectory) {
    const result r = run({"dirs"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_mode("installation directory: " + bin_dir() + "\nworking directory: " +
                               dir.path().string() + "\n"));
}

} // namespace
