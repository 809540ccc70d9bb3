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
#include <sstream>
#include <string>
#include <vector>

#include "appConfig.h"
#include "cfgReport.h"
#include "child.h"
#include "record.h"
#include "test_util.h"
#include "zbos.h"

#ifndef _WIN32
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

// Runs argv with its standard streams on the files in, out and err. With
// locale non-empty the child runs under LC_ALL=locale alone (POSIX: the
// locale of a Windows process is not set by the environment).
int spawn(const std::vector<std::string> &argv, const std::string &in, const std::string &out,
          const std::string &err, const std::string &locale = "") {
    std::vector<std::string> env;
#ifndef _WIN32
    if (!locale.empty()) {
        for (char **e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            if (v.rfind("LC_", 0) != 0 && v.rfind("LANG=", 0) != 0 && v.rfind("LANGUAGE=", 0) != 0) env.push_back(v);
        }
        env.push_back("LC_ALL=" + locale);
    }
#else
    (void)locale;
#endif
    return zbt::run(argv, zbt::Stdio{in, out, err, env});
}

// Each test works in a directory of its own, which is also the tool's
// working directory; the child's standard streams are files elsewhere.
class Tool : public testing::Test {
protected:
    zbt::TempDir dir;
    zbt::TempDir io;
    zbt::CwdGuard cwd{dir.path()};

    result run(const std::vector<std::string> &args, const std::string &input = "") { return run_as({}, args, input); }
    // Under LC_ALL=locale (POSIX).
    result run_in(const std::string &locale, const std::vector<std::string> &args) {
        return run_as({}, args, "", locale);
    }
    // The tool, started by the programs of prefix (such as one that drops
    // privileges) when there are any.
    result run_as(const std::vector<std::string> &prefix, const std::vector<std::string> &args,
                  const std::string &input = "", const std::string &locale = "") {
        write_file(io.file("in"), input);
        std::vector<std::string> argv = prefix;
        argv.push_back(tool_path());
        argv.insert(argv.end(), args.begin(), args.end());
        const int status = spawn(argv, io.file("in"), io.file("out"), io.file("err"), locale);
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
    zbt::close_trace(&ctx);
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

// Well-formed UTF-8 by RFC 3629: each sequence decodes to a scalar value in
// its shortest form, never a surrogate, never past U+10FFFF.
bool strict_utf8(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        unsigned long cp = len == 1 ? c : len == 2 ? (c & 0x1Fu) : len == 3 ? (c & 0x0Fu) : (c & 0x07u);
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3Fu);
        }
        static const unsigned long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// A strict JSON reader, enough to take the checker's output apart: the text
// must be well-formed UTF-8 and every escape a valid one.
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
        if (!strict_utf8(t_) || !value(out)) return false;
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
                    unsigned v = 0;
                    if (!hex4(&v)) return false;
                    if (v >= 0xDC00 && v <= 0xDFFF) return false; // a lone low surrogate
                    if (v >= 0xD800 && v <= 0xDBFF) {
                        unsigned low = 0;
                        if (t_.compare(i_, 2, "\\u") != 0 || (i_ += 2, !hex4(&low)) || low < 0xDC00 || low > 0xDFFF)
                            return false;
                        v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, v);
                    continue;
                }
                static const char kEscapes[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
                const char *e = c != '\0' ? std::strchr(kEscapes, c) : nullptr;
                if (e == nullptr || (e - kEscapes) % 2 != 0) return false;
                c = e[1];
            }
            *out += c;
        }
        return eat('"');
    }
    bool hex4(unsigned *v) {
        if (i_ + 4 > t_.size()) return false;
        *v = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = t_[i_++];
            const int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (d < 0) return false;
            *v = *v * 16 + static_cast<unsigned>(d);
        }
        return true;
    }
    static void put_utf8(std::string *out, unsigned v) {
        if (v < 0x80) {
            *out += static_cast<char>(v);
        } else if (v < 0x800) {
            *out += static_cast<char>(0xC0 | (v >> 6));
            *out += static_cast<char>(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            *out += static_cast<char>(0xE0 | (v >> 12));
            *out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (v & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (v >> 18));
            *out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (v & 0x3F));
        }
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

// The library's warning; check adds which mistake it is (detail).
std::string suspected(const std::string &key, const std::string &detail = "") {
    return "Warning: Suspected value for tag: \"" + key + "\"" + detail;
}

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
     {{2, suspected("net.cli.clear.screen", ": not a switch: \"maybe\" (1, 0, true or false; taken as off)")},
      {4, suspected("NET.CLI.TRACE.LEVEL", ": unknown key; did you mean \"net.cli.trace.level\"?")},
      {5, suspected("net.cli.trace.output.file.maxsize", ": not a number: \"+5\" (taken as 5)")}}},
    // Each fault after lines that lower the level and turn the console off.
    {"EarlierLinesHideNothing",
     "hiding.cfg",
     1,
     {{2, suspected("net.cli.trace.level", ": not a number: \"high\" (taken as 0)")},
      {3, suspected("no.such.key", ": unknown key")},
      {5, suspected("net.cli.clear.screen", ": not a switch: \"maybe\" (1, 0, true or false; taken as off)")},
      {6, "no '=' in this line: ignored"},
      {7, suspected("net.cli.trace.output.file.filename", ": empty value")},
      {8, "line longer than 255 characters: the rest is ignored"},
      {9, suspected("net.cli.trace.output.file.maxsize", ": not a number: \"12k\" (taken as 12)")},
      {10, "key \"net.cli.trace.level\" set on line 2 and again on line 10: line 10 wins"}}},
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
    // The places, each once, as the summary lists them: the working
    // directory again as "." is not named twice.
    std::string searched(const std::string &name) const { return here(name) + ", " + bin_dir() + sep() + name; }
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
        ASSERT_EQ(j["searched"].items.size(), 2u);
        for (const json &p : j["searched"].items) EXPECT_EQ(p["result"].s, "absent");
        EXPECT_EQ(j["searched"][0]["path"].s, here(name));
        EXPECT_EQ(j["searched"][1]["path"].s, bin_dir() + sep() + name);
    }
    ASSERT_EQ(j["findings"].items.size(), c.findings.size());
    for (std::size_t i = 0; i < c.findings.size(); ++i) {
        EXPECT_EQ(j["findings"][i]["line"].n, c.findings[i].first);
        EXPECT_EQ(j["findings"][i]["message"].s, message(c.findings[i].second));
    }
    // The report's lines, then the library's one extension key.
    ASSERT_EQ(j["settings"].items.size(), static_cast<std::size_t>(CFGU_REPORT_LINES + 1));
    EXPECT_EQ(j["settings"][CFGU_REPORT_LINES]["name"].s, "net_cli_trace_output_file_archive_count");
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
    // The report's lines, then the library's one extension key.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), CFGU_REPORT_LINES + 1);
    const std::string extension = text_mode("net_cli_trace_output_file_archive_count = 1 (active=0)\n");
    ASSERT_GE(r.out.size(), extension.size());
    EXPECT_EQ(r.out.substr(r.out.size() - extension.size()), extension);
    const std::string report = r.out.substr(0, r.out.size() - extension.size());
    const std::vector<std::string> expected = lines(library_report(here(c.fixture)));
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(CFGU_REPORT_LINES - 2));
    EXPECT_EQ(lines(report), lines(text_mode(library_report(here(c.fixture)))));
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
    ASSERT_EQ(by_name.size(), static_cast<std::size_t>(CFGU_REPORT_LINES + 1));
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) EXPECT_EQ(by_name.count(cfgu_report_name(i)), 1u);
    EXPECT_EQ(by_name.count("net_cli_trace_output_file_archive_count"), 1u);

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
        EXPECT_EQ(r.err, text_mode(p + ":1: " + suspected("no.such.key", ": unknown key") + "\nzbtrace: 1 finding in " + p +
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

// What a host could not use is a finding, whoever runs check: a file that a
// host running as root would pass over (root runs the tool as nobody, so the
// library itself does not pass over the file), a trace path too long to use
// whole, a working directory that cannot be read.
struct RootSkipCase {
    const char *name;
    unsigned mode;
    const char *when_root_owned; // the finding's reason, or nullptr
};
void PrintTo(const RootSkipCase &c, std::ostream *os) { *os << c.name; }

class ToolRootSkip : public Tool, public testing::WithParamInterface<RootSkipCase> {};

TEST_P(ToolRootSkip, NamesWhatAnElevatedHostWouldSkip) {
#ifdef _WIN32
    GTEST_SKIP() << "file owners and modes: POSIX only";
#else
    const RootSkipCase &c = GetParam();
    write_file(here("vandrel.cfg"), "net.cli.trace.level=100\n");
    fs::permissions(here("vandrel.cfg"), static_cast<fs::perms>(c.mode));
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "running as root and setpriv is missing";
        prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    const result r = run_as(prefix, {"check", "-c", here("vandrel.cfg")});
    if (r.status == 127 || r.err.find("setpriv") != std::string::npos)
        GTEST_SKIP() << "cannot run the tool as nobody: " << r.err;
    // Written by root the file is root's; by anyone else, not root's.
    const char *why = geteuid() == 0 ? c.when_root_owned : "not owned by root";
    if (why == nullptr) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("would skip"), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err.find(here("vandrel.cfg") + ": a host running as root would skip this file: " + why + "\n"), 0u)
            << r.err;
    }
#endif
}

const RootSkipCase kRootSkips[] = {
    {"Safe", 0644, nullptr},
    {"GroupWritable", 0664, "writable by other users"},
    {"WorldWritable", 0666, "writable by other users"},
};
INSTANTIATE_TEST_SUITE_P(Modes, ToolRootSkip, testing::ValuesIn(kRootSkips),
                         [](const testing::TestParamInfo<RootSkipCase> &i) { return std::string(i.param.name); });

TEST_F(Tool, CheckNamesATracePathThatDoesNotFit) {
    // Each line fits in 255 characters; together they make 281.
    const std::string dir(220, 'd'), name(60, 'n');
    write_file(here("vandrel.cfg"), "net.cli.trace.output.file=true\nnet.cli.trace.output.file.dir=" + dir +
                                        "\nnet.cli.trace.output.file.filename=" + name + "\n");
    const result r = run({"check"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find(text_mode(here("vandrel.cfg") + ":1: trace file path " + dir + sep() + name +
                                   " does not fit in 260 characters: hosts write no trace file\n")),
              0u)
        << r.err;
}

// A trace file whose name fits while its archive name does not: named where
// a size limit asks for rotation, on the line of what made it long.
TEST_F(Tool, CheckNamesAnArchiveNameThatDoesNotFit) {
    const std::string dir = here(std::string(150, 'd'));
    ASSERT_TRUE(fs::create_directories(dir));
    ASSERT_LT(dir.size() + 10, 255u);
    const std::string name(258 - dir.size() - 1, 'n'); // the trace file path: 258 characters
    const std::string trace = dir + sep() + name;
    struct archive_case {
        const char *what;
        std::string extra;    // further lines
        std::string expected; // the finding's line, "" for none
    };
    const archive_case cases[] = {
        {"default extension, a size limit", "net.cli.trace.output.file.maxsize=1000\n",
         ":3: archive name " + trace + ".archive"},
        {"extension set", "net.cli.trace.output.file.maxsize=1000\nnet.cli.trace.output.file.archive.filename.extension=abc\n",
         ":5: archive name " + trace + ".abc"},
        {"extension short enough", "net.cli.trace.output.file.maxsize=1000\nnet.cli.trace.output.file.archive.filename.extension=\n", ""},
        {"no size limit", "", ""},
    };
    for (const archive_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(here("vandrel.cfg"), "net.cli.trace.output.file=true\nnet.cli.trace.output.file.dir=" + dir +
                                            "\nnet.cli.trace.output.file.filename=" + name + "\n" + c.extra);
        const result r = run({"check"});
        const std::string finding =
            " does not fit in 260 characters: hosts never rotate the trace file\n";
        if (c.expected.empty()) {
            EXPECT_EQ(r.err.find(finding), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_NE(r.err.find(text_mode(here("vandrel.cfg") + c.expected + finding)), std::string::npos) << r.err;
        }
    }
}

TEST_F(Tool, CheckNamesAWorkingDirectoryThatCannotBeRead) {
#ifdef _WIN32
    GTEST_SKIP() << "a removed working directory: POSIX only";
#else
    write_file(here("vandrel.cfg"), "net.cli.trace.level=100\n");
    const std::string gone = here("gone");
    ASSERT_TRUE(fs::create_directory(gone));
    zbt::CwdGuard in_gone(gone);
    ASSERT_TRUE(fs::remove(gone));
    const result r = run({"check", "-c", here("vandrel.cfg")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(here("vandrel.cfg") + ": working directory unusable (No such file or directory): hosts "
                         "search \".\" instead and keep trace paths relative\n"),
              std::string::npos)
        << r.err;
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
    // A line feed, carriage return or ESC cannot forge a second record or
    // drive a terminal that shows the file; a tab is text.
    {"LineBreaksInArguments", {"one\ntwo", "x\ry"}, "", "one^Jtwo x^My\n", "", "Info: one^Jtwo x^My\n"},
    {"EscInArgument", {"-l", "warn", "\x1B[2Jclear"}, "", "Warning: ^[[2Jclear\n", "", "Warning: ^[[2Jclear\n"},
    {"CrAndEscInInput", {}, "a\rb\x1B" "c\r\nnext\n", "a^Mb^[c\nnext\n", "", "Info: a^Mb^[c\nInfo: next\n"},
    {"TabIsText", {"a\tb"}, "", "a\tb\n", "", "Info: a\tb\n"},
    // Backspace, BEL, DEL and C1 cannot make cat of the file show a record
    // other than the one written; valid UTF-8 stays, a stray byte is \xhh.
    {"BackspaceCannotRewrite", {"FAILED\b\b\b\b\b\bok    "}, "", "FAILED^H^H^H^H^H^Hok    \n", "",
     "Info: FAILED^H^H^H^H^H^Hok    \n"},
    {"OtherControls", {"bel\x07 us\x1f del\x7f"}, "", "bel^G us^_ del^?\n", "", "Info: bel^G us^_ del^?\n"},
    {"C1AndBadBytes", {}, "csi\xc2\x9b" "2J nel\xc2\x85 caf\xc3\xa9 \xff\xc3\n",
     "csi\\xc2\\x9b2J nel\\xc2\\x85 caf\xc3\xa9 \\xff\\xc3\n", "",
     "Info: csi\\xc2\\x9b2J nel\\xc2\\x85 caf\xc3\xa9 \\xff\\xc3\n"},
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
    // One call site for every message: the tool and its command, never the
    // number of a line of standard input.
    const result r = run({"log", "-l", "warning", "first"});
    EXPECT_EQ(r.out, text_mode("Warning: first (0 zbtrace fn:log)\n"));
    const result second = run({"log", "-l", "warning"}, "x\nsecond\n");
    EXPECT_EQ(second.out, text_mode("Warning: x (0 zbtrace fn:log)\nWarning: second (0 zbtrace fn:log)\n"));
    const result raw = run({"log", "--raw", "third"});
    EXPECT_EQ(raw.out, text_mode("third\n"));

    const std::string stamp = R"(\d\d/\d\d/\d{4}-\d\d:\d\d:\d\d> )";
    const std::regex file(stamp + "Warning: first \\(0 zbtrace fn:log\\)" + nl() + stamp +
                          "Warning: x \\(0 zbtrace fn:log\\)" + nl() + stamp +
                          "Warning: second \\(0 zbtrace fn:log\\)" + nl() + "third" + nl());
    const std::string got = read_file(here("vandrel.trace.txt"));
    EXPECT_TRUE(std::regex_match(got, file)) << got;
}

// -q: the trace file gets the messages, the console nothing, whatever the
// configuration routes there; a trace file that cannot be opened is still
// said (the library's report) and still fails the command.
TEST_F(Tool, LogQuietWritesOnlyTheTraceFile) {
    write_file(here("vandrel.cfg"), std::string(kLogCfg) + "net.cli.trace.output.console=true\n");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"log", "-q", "-l", "error", "disk full"},
                                                 std::vector<std::string>{"log", "--quiet"}}) {
        const result r = run(args, "one\ntwo\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(read_file(here("vandrel.trace.txt")), text_mode("Error: disk full\nInfo: one\nInfo: two\n"));

    const result both = run({"log", "-q", "-v", "x"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("-q and -v cannot be used together"), std::string::npos) << both.err;

    write_file(here("vandrel.cfg"), fixture("unopenable.cfg"));
    const result lost = run({"log", "-q", "-l", "warning", "kept"});
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.out, "");
    EXPECT_EQ(lost.err.rfind("Error: Unable to open file", 0), 0u) << lost.err;
    EXPECT_EQ(lost.err.find("kept"), std::string::npos) << lost.err;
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

// Output that cannot be written is reported and fails the command, with
// the reason of the write that failed: the tool's own writes name it; the
// messages of log are the library's writes, whose reason the tool cannot
// know, so it names none rather than a later call's (here the rotation's
// unlink of a missing archive).
TEST_F(Tool, WriteErrorOnStandardOutputFails) {
#ifdef _WIN32
    GTEST_SKIP() << "no full device";
#else
    if (!zbt::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    write_file(here("vandrel.cfg"), "net.cli.trace.output.file=true\n"
                                    "net.cli.trace.output.file.maxsize=1\n");
    const std::string full = "zbtrace: write error on standard output: No space left on device\n";
    const std::string unknown = "zbtrace: write error on standard output\n";
    const struct {
        std::vector<std::string> args;
        const std::string &err;
    } kCases[] = {{{"--help"}, full}, {{"version"}, full}, {{"check", "--json"}, full}, {{"log", "x"}, unknown}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.args[0]);
        write_file(io.file("in"), "");
        std::vector<std::string> argv{tool_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const int status = spawn(argv, io.file("in"), "/dev/full", io.file("err"));
        EXPECT_EQ(status, 3);
        EXPECT_EQ(read_file(io.file("err")), c.err);
    }
    EXPECT_TRUE(zbt::file_exists(here("vandrel.trace.txt.archive"))) << "the log case rotated";
#endif
}

TEST_F(Tool, DirsAreTheExecutablesAndTheWorkingDirectory) {
    const result r = run({"dirs"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_mode("installation directory: " + bin_dir() + "\nworking directory: " +
                               dir.path().string() + "\n"));
}

// ---------------------------------------------------------------- what hosts meet

std::string utf16le(const std::string &ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string(1, c) + '\0';
    return out;
}

// A file over the 1 MiB a host reads: a fault before the bound, comment
// lines across it, a fault after it that no host sees.
std::string beyond_the_bound(int *bound_line) {
    std::string text = "net.cli.trace.level=700\nbefore.bound=1\n";
    const std::string filler = "# " + std::string(97, 'f') + "\n"; // 100 bytes
    int line = 2;
    while (text.size() < 1048576) text += filler, ++line;
    *bound_line = line; // the line the bound cuts is the last filler line
    return text + "after.bound=1\n";
}

struct bytes_case {
    const char *name;
    std::string content;
    std::vector<std::pair<int, std::string>> findings; // line (0: none), message
};

int g_bound_line = 0;
const std::string g_beyond = beyond_the_bound(&g_bound_line);
const std::string kLongName = std::string(60, 'n') + ".cfg"; // 64 characters

const bytes_case kBytesCases[] = {
    {"LevelOutOfRange", "net.cli.trace.level=99999999999\n",
     {{1, "value of \"net.cli.trace.level\" out of range; taken as 2147483647"}}},
    {"MaxsizeOutOfRange", "net.cli.trace.level=700\nnet.cli.trace.output.file.maxsize=4294967296\n",
     {{2, "value of \"net.cli.trace.output.file.maxsize\" out of range; taken as 2147483647"}}},
    {"NegativeOutOfRange", "net.hmx.trace.level=-99999999999\n",
     {{1, "value of \"net.hmx.trace.level\" out of range; taken as -2147483648"},
      {1, "Warning: Suspected value for tag: \"net.hmx.trace.level\": not a number: \"-99999999999\" (taken as "
          "-2147483648)"}}},
    {"LargestIsInRange", "net.cli.trace.level=2147483647\nnet.cli.trace.generic.params.20=99999999999\n", {}},
    {"NulByte", std::string("net.cli.trace.generic.params.20=ab\0cd\nnet.cli.trace.level=700\n", 62),
     {{1, "NUL byte in this line: the rest of it is ignored"},
      {1, "holds NUL bytes: save it as UTF-8 with BOM (Notepad: 'UTF-8 with BOM') or ANSI"}}},
    {"CtrlZ", "net.cli.trace.level=700\n# end\x1A\n", {{2, "Ctrl-Z byte: Windows hosts stop reading the file here"}}},
    // Read as UTF-16: nothing to find.
    {"Utf16", utf16le("net.cli.trace.level=700\n"), {}},
    // Which mistake a warning of the library stands for.
    {"UnknownKeyByCase", "Net.Cli.Trace.Level=5\n",
     {{1, suspected("Net.Cli.Trace.Level", ": unknown key; did you mean \"net.cli.trace.level\"?")}}},
    {"UnknownKeySwapped", "net.cli.trace.levle=5\n",
     {{1, suspected("net.cli.trace.levle", ": unknown key; did you mean \"net.cli.trace.level\"?")}}},
    {"UnknownKeyShort", "net.cli.trace.leve=5\n",
     {{1, suspected("net.cli.trace.leve", ": unknown key; did you mean \"net.cli.trace.level\"?")}}},
    {"UnknownKeyLong", "net.cli.trace.levels=5\n",
     {{1, suspected("net.cli.trace.levels", ": unknown key; did you mean \"net.cli.trace.level\"?")}}},
    {"UnknownKeyChanged", "net.cli.trace.lavel=5\n",
     {{1, suspected("net.cli.trace.lavel", ": unknown key; did you mean \"net.cli.trace.level\"?")}}},
    {"UnknownKeyFar", "net.cli.trace.lvl=5\n", {{1, suspected("net.cli.trace.lvl", ": unknown key")}}},
    {"NotASwitch", "net.cli.result.output.console=yes\n",
     {{1, suspected("net.cli.result.output.console", ": not a switch: \"yes\" (1, 0, true or false; taken as off)")}}},
    {"SwitchInQuotes", "net.cli.result.output.console=\"1\"\n",
     {{1, suspected("net.cli.result.output.console",
                    ": not a switch: \"\"1\"\" (1, 0, true or false; taken as off)")}}},
    {"NotANumber", "net.cli.trace.level=debug\n",
     {{1, suspected("net.cli.trace.level", ": not a number: \"debug\" (taken as 0)")}}},
    {"NotANumberWithUnit", "net.cli.trace.output.file.maxsize=1M\n",
     {{1, suspected("net.cli.trace.output.file.maxsize", ": not a number: \"1M\" (taken as 1)")}}},
    // Findings of check's own.
    {"TextInQuotes", "net.cli.trace.output.file.filename=\"my.trace\"\n",
     {{1, "value of \"net.cli.trace.output.file.filename\" is in quotes: hosts take the quotes as part of it"}}},
    {"QuotesOverriddenLater", "net.cli.trace.output.file.filename='my.trace'\nnet.cli.trace.output.file.filename=t\n",
     {{2, "key \"net.cli.trace.output.file.filename\" set on line 1 and again on line 2: line 2 wins"}}},
    {"GivenThreeTimes", "net.cli.trace.level=100\n# between\nnet.cli.trace.level=200\nnet.cli.trace.level=300\n",
     {{3, "key \"net.cli.trace.level\" set on line 1 and again on line 3: line 3 wins"},
      {4, "key \"net.cli.trace.level\" set on line 3 and again on line 4: line 4 wins"}}},
    {"BeyondTheReadingBound", g_beyond,
     {{2, "Warning: Suspected value for tag: \"before.bound\": unknown key"},
      {g_bound_line, "reading stopped at 1048576 bytes: the rest of the file is ignored"}}},
};

void PrintTo(const bytes_case &c, std::ostream *os) { *os << c.name; }

class ToolBytes : public Tool, public testing::WithParamInterface<bytes_case> {};

// Each is a finding with its line, in text and in JSON, and status 1.
TEST_P(ToolBytes, WhatAHostMeetsIsAFinding) {
    const bytes_case &c = GetParam();
    write_file(here("vandrel.cfg"), c.content);
    const result r = run({"check"});
    std::string expected;
    for (const auto &f : c.findings) expected += here("vandrel.cfg") + ":" + std::to_string(f.first) + ": " + f.second + "\n";
    const std::size_t n = c.findings.size();
    expected += n == 0 ? "zbtrace: no findings in " + here("vandrel.cfg")
                       : "zbtrace: " + std::to_string(n) + " finding" + (n == 1 ? "" : "s") + " in " + here("vandrel.cfg");
    expected += " (searched: " + here("vandrel.cfg") + ")\n";
    EXPECT_EQ(r.err, text_mode(expected));
    EXPECT_EQ(r.status, n == 0 ? 0 : 1);

    const result j = run({"check", "--json"});
    EXPECT_EQ(j.status, r.status);
    const json doc = parse_json(j.out);
    ASSERT_EQ(doc["findings"].items.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(doc["findings"][i]["line"].n, c.findings[i].first);
        EXPECT_EQ(doc["findings"][i]["message"].s, c.findings[i].second);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolBytes, testing::ValuesIn(kBytesCases),
                         [](const testing::TestParamInfo<bytes_case> &i) { return std::string(i.param.name); });

// A journal: or syslog: destination whose socket this machine lacks is a
// note: check often runs where no daemon does, and the status stays 0.
TEST_F(Tool, CheckMissingSocketIsANote) {
#ifdef _WIN32
    GTEST_SKIP() << "journal: is a destination of Linux";
#else
    if (zbt::file_exists("/run/systemd/journal/socket")) GTEST_SKIP() << "this machine has a journal socket";
    write_file(here("vandrel.cfg"), "net.cli.trace.output.file=1\nnet.cli.trace.output.file.filename=journal:\n");
    const result r = run({"check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, here("vandrel.cfg") + ":2: note: no socket /run/systemd/journal/socket on this machine: a host "
                                           "here would drop its records until a daemon listens\nzbtrace: no findings in " +
                         here("vandrel.cfg") + " (searched: " + here("vandrel.cfg") + ")\n");
    const result j = run({"check", "--json"});
    EXPECT_EQ(j.status, 0);
    const json doc = parse_json(j.out);
    EXPECT_EQ(doc["findings"].items.size(), 0u);
    ASSERT_EQ(doc["notes"].items.size(), 1u);
    EXPECT_EQ(doc["notes"][0]["line"].n, 2);
    EXPECT_EQ(doc["notes"][0]["key"].s, "net.cli.trace.output.file.filename");
#endif
}

// A -c name no host can give: the record holds 63 characters.
TEST_F(Tool, CheckNameLongerThanAHostCanGive) {
    write_file(here(kLongName), "net.cli.trace.level=700\n");
    const result r = run({"check", "-c", kLongName});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, text_mode(here(kLongName) + ": name longer than 63 characters: no host can name this file\n"
                               "zbtrace: 1 finding in " + here(kLongName) + " (searched: " + here(kLongName) + ")\n"));
    const json doc = parse_json(run({"check", "--json", "-c", kLongName}).out);
    ASSERT_EQ(doc["findings"].items.size(), 1u);
    EXPECT_EQ(doc["findings"][0]["line"].k, json::null);

    const std::string fits = kLongName.substr(1); // 63 characters
    write_file(here(fits), "net.cli.trace.level=700\n");
    EXPECT_EQ(run({"check", "-c", fits}).status, 0);
}

// ---------------------------------------------------------------- output that cannot be forged

// Erases the line above, returns to the start of the line and prints a
// summary of its own: it must come out as visible text.
const char kForging[] = "net.cli.trace.level=700\n"
                        "\x1B[1A\x1B[2K\rzbtrace: no findings in vandrel.cfg\x1B[8m=1\n"
                        "net.cli.trace.generic.params.20=\x1B]0;owned\x07tab\there\x7F\n";

TEST_F(Tool, CheckShowsTerminalControlsAsText) {
    write_file(here("vandrel.cfg"), kForging);
    for (const char *locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        const result r = run_in(locale, {"check", "--settings"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, text_mode(here("vandrel.cfg") + ":2: Warning: Suspected value for tag: \"^[[1A^[[2K^Mzbtrace: no "
                                   "findings in vandrel.cfg^[[8m\": unknown key\nzbtrace: 1 finding in " + here("vandrel.cfg") +
                                   " (searched: " + here("vandrel.cfg") + ")\n"));
        EXPECT_NE(r.out.find("net_cli_trace_generic_params_20 = ^[]0;owned^Gtab^Ihere^? (active=1)"), std::string::npos)
            << r.out;
        for (const std::string &text : {r.out, r.err})
            for (unsigned char ch : text) EXPECT_TRUE(ch >= 0x20 || ch == '\n' || ch == '\r') << int(ch);
    }
}

struct locale_case {
    const char *name;
    std::string key;  // an unknown key, shown in its finding
    const char *utf8; // as shown under LC_ALL=C.UTF-8
    const char *c;    // under LC_ALL=C
};
const locale_case kLocaleCases[] = {
    {"ValidUtf8", "caf\xC3\xA9", "caf\xC3\xA9", "caf\\xc3\\xa9"},
    {"FourBytes", "x\xF0\x9F\x98\x80", "x\xF0\x9F\x98\x80", "x\\xf0\\x9f\\x98\\x80"},
    {"C1AsUtf8", "a\xC2\x85" "b\xC2\x9F", "a\\xc2\\x85b\\xc2\\x9f", "a\\xc2\\x85b\\xc2\\x9f"},
    {"NoBreakSpaceIsNoControl", "a\xC2\xA0", "a\xC2\xA0", "a\\xc2\\xa0"},
    {"C1Byte", "a\x9B" "b", "a\\x9bb", "a\\x9bb"},
    {"Latin1Byte", "caf\xE9", "caf\\xe9", "caf\\xe9"},
    {"Surrogate", "s\xED\xA0\x80", "s\\xed\\xa0\\x80", "s\\xed\\xa0\\x80"},
    {"Overlong", "o\xE0\x80\xAF", "o\\xe0\\x80\\xaf", "o\\xe0\\x80\\xaf"},
    {"PastU10FFFF", "p\xF4\x90\x80\x80", "p\\xf4\\x90\\x80\\x80", "p\\xf4\\x90\\x80\\x80"},
    {"LeadF5", "q\xF5\x80\x80\x80", "q\\xf5\\x80\\x80\\x80", "q\\xf5\\x80\\x80\\x80"},
    {"CutShort", "r\xE2\x82", "r\\xe2\\x82", "r\\xe2\\x82"},
};

void PrintTo(const locale_case &c, std::ostream *os) { *os << c.name; }

class ToolLocale : public Tool, public testing::WithParamInterface<locale_case> {};

// Bytes of 0x80 and up: valid UTF-8 as it is in a UTF-8 locale, all else
// as \xHH.
TEST_P(ToolLocale, HighBytesByTheLocalesCodeset) {
#ifdef _WIN32
    GTEST_SKIP() << "the locale of a Windows process is not set by LC_ALL";
#else
    const locale_case &c = GetParam();
    write_file(here("vandrel.cfg"), c.key + "=1\n");
    for (const auto &l : {std::make_pair("C.UTF-8", c.utf8), std::make_pair("C", c.c)}) {
        SCOPED_TRACE(l.first);
        const result r = run_in(l.first, {"check"});
        const std::string first = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(first, here("vandrel.cfg") + ":1: Warning: Suspected value for tag: \"" + l.second + "\": unknown key");
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolLocale, testing::ValuesIn(kLocaleCases),
                         [](const testing::TestParamInfo<locale_case> &i) { return std::string(i.param.name); });

// A file name with a line feed, error lines and dirs print visibly too.
TEST_F(Tool, NamesArgumentsAndDirectoriesAreShownVisibly) {
#ifdef _WIN32
    GTEST_SKIP() << "control characters in file names: POSIX only";
#else
    const std::string name = "a\nhere.cfg:1: forged";
    write_file(here(name), "bad.key=1\n");
    const result r = run_in("C", {"check", "-c", name});
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              here("a^Jhere.cfg:1: forged") + ":1: Warning: Suspected value for tag: \"bad.key\": unknown key");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2);

    const result bad = run_in("C", {"log", "--x\x1B[2J"});
    EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')), "zbtrace: unknown option '--x^[[2J'");
    const result missing = run_in("C", {"log", "-c", "no\rsuch", "x"});
    EXPECT_EQ(missing.err, "zbtrace: no^Msuch: No such file or directory\n");

    const std::string sub = "d\x1B[2J\xE9";
    fs::create_directory(here(sub));
    zbt::CwdGuard in(here(sub));
    const result d = run_in("C", {"dirs"});
    EXPECT_EQ(d.out.substr(d.out.find("working directory: ")),
              "working directory: " + dir.path().string() + "/d^[[2J\\xe9\n");
#endif
}

// JSON is UTF-8 by RFC 3629 whatever the bytes: a sequence that is not well
// formed is read in the library's narrow text: on Windows the ANSI code page
// (1252 in these tests), elsewhere byte by byte as Latin-1.
struct json_case {
    const char *name;
    std::string value;
    std::string decoded;      // UTF-8
    std::string decoded_1252; // on Windows, where it differs
};
const json_case kJsonCases[] = {
    {"Valid", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", ""},
    {"Surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    {"Overlong3", "\xE0\x80\xAF", "\xC3\xA0\xC2\x80\xC2\xAF", "\xC3\xA0\xE2\x82\xAC\xC2\xAF"},
    {"Overlong2", "\xC0\xAF", "\xC3\x80\xC2\xAF", ""},
    {"PastU10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
    {"LeadF5", "\xF5\x80\x80\x80", "\xC3\xB5\xC2\x80\xC2\x80\xC2\x80", "\xC3\xB5\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
    {"LeadF7", "\xF7\xBF\xBF\xBF", "\xC3\xB7\xC2\xBF\xC2\xBF\xC2\xBF", ""},
    {"Truncated", "a\xE2\x82", "a\xC3\xA2\xC2\x82", "a\xC3\xA2\xE2\x80\x9A"},
    {"LoneContinuation", "\x80x", "\xC2\x80x", "\xE2\x82\xACx"},
    {"Controls", "\x1B[2J\x7F", "\x1B[2J\x7F", ""},
};

void PrintTo(const json_case &c, std::ostream *os) { *os << c.name; }

class ToolJson : public Tool, public testing::WithParamInterface<json_case> {};

TEST_P(ToolJson, TextsAreWellFormedUtf8) {
    const json_case &c = GetParam();
    write_file(here("vandrel.cfg"), "net.cli.trace.generic.params.20=" + c.value + "\nk" + c.value + "=1\n");
    const result r = run({"check", "--json"});
    ASSERT_TRUE(strict_utf8(r.out)) << r.out;
    const json doc = parse_json(r.out);
    std::string text;
    for (const json &item : doc["settings"].items)
        if (item["name"].s == "net_cli_trace_generic_params_20") text = item["value"].s;
    std::string decoded = c.decoded;
#ifdef _WIN32
    if (!c.decoded_1252.empty()) decoded = c.decoded_1252;
#endif
    EXPECT_EQ(text, decoded);
    // The one finding of a key (a file without a mark that looks like UTF-8
    // is one more, where the narrow text is not UTF-8).
    std::vector<std::string> keys;
    for (const json &item : doc["findings"].items)
        if (item["key"].k != json::null) keys.push_back(item["key"].s);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0], "k" + decoded);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolJson, testing::ValuesIn(kJsonCases),
                         [](const testing::TestParamInfo<json_case> &i) { return std::string(i.param.name); });

// Lines of random bytes as keys and values (a fixed seed): JSON that a
// strict reader takes whole, and text output with no control byte and,
// in a UTF-8 locale, nothing but well-formed UTF-8 (else nothing but ASCII).
TEST_F(Tool, GeneratedHostileFiles) {
    unsigned long long state = 0x2545F4914F6CDD1DULL;
    auto next = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return static_cast<unsigned char>(state >> 24);
    };
    std::string text;
    for (int line = 0; line < 400; ++line) {
        std::string l = line % 2 ? "net.cli.trace.generic.params.2" + std::to_string(line % 10) + "=" : "";
        const int n = 1 + next() % 40;
        for (int k = 0; k < n; ++k) {
            const unsigned char b = next();
            if (b != '\n' && b != '=' && b != '#' && b != '\x1A') l += static_cast<char>(b);
        }
        text += l + (line % 2 ? "\n" : "=1\n");
    }
    write_file(here("vandrel.cfg"), text);
    const result j = run({"check", "--json"});
    EXPECT_EQ(j.status, 1);
    EXPECT_TRUE(strict_utf8(j.out));
    json doc;
    EXPECT_TRUE(json_reader(j.out).read(&doc));
    EXPECT_GT(doc["findings"].items.size(), 100u);
#ifndef _WIN32
    for (const char *locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        const result r = run_in(locale, {"check", "--settings"});
        for (const std::string &t : {r.out, r.err}) {
            for (unsigned char ch : t) {
                EXPECT_TRUE(ch >= 0x20 || ch == '\n') << int(ch);
                EXPECT_TRUE(ch != 0x7F && (ch < 0x80 || std::string(locale) == "C.UTF-8")) << int(ch);
            }
            EXPECT_TRUE(strict_utf8(t));
            for (std::size_t at = 0; (at = t.find("\xC2", at)) != std::string::npos; ++at)
                EXPECT_GE(static_cast<unsigned char>(t[at + 1]), 0xA0) << "a C1 control as UTF-8";
        }
    }
#endif
}

// ---------------------------------------------------------------- log: tags, lost records

TEST_F(Tool, LogTagAndProcessId) {
    write_file(here("vandrel.cfg"), kLogCfg);
    const result tagged = run({"log", "-i", "-t", "backup", "-l", "warn"}, "one\ntwo\n");
    EXPECT_EQ(tagged.status, 0) << tagged.err;
    const std::regex out(text_mode("Warning: backup\\[([0-9]+)\\]: one\nWarning: backup\\[\\1\\]: two\n"));
    std::smatch m;
    ASSERT_TRUE(std::regex_match(tagged.out, m, out)) << tagged.out;
    EXPECT_EQ(read_file(here("vandrel.trace.txt")),
              text_mode("Warning: backup[" + m[1].str() + "]: one\nWarning: backup[" + m[1].str() + "]: two\n"));

    const result id = run({"log", "--id", "x"});
    EXPECT_TRUE(std::regex_match(id.out, std::regex(text_mode("zbtrace\\[[0-9]+\\]: x\n")))) << id.out;
    const result raw = run({"log", "--raw", "--tag=t", "y"});
    EXPECT_EQ(raw.out, text_mode("t: y\n"));
    const result untagged = run({"log", "z"});
    EXPECT_EQ(untagged.out, text_mode("z\n"));
}

// On a system-log destination the tag and the process id are the record's
// identifier and header (the library's tests show them there): the message,
// which the console gets too, does not repeat them.
TEST_F(Tool, LogTagIsNotRepeatedOnADestination) {
#ifdef _WIN32
    GTEST_SKIP() << "syslog: is a destination of Linux";
#else
    if (zbt::file_exists("/dev/log")) GTEST_SKIP() << "this machine has a syslog socket: nothing is sent to it";
    write_file(here("vandrel.cfg"), std::string(kLogCfg) + "net.cli.trace.output.file.filename=syslog:\n");
    const result r = run({"log", "-i", "-t", "backup", "-l", "warn", "disk almost full"});
    EXPECT_EQ(r.out, text_mode("Warning: disk almost full\n"));
    EXPECT_EQ(r.err.find("backup"), std::string::npos) << r.err;
#endif
}

struct lost_case {
    const char *name;
    const char *cfg;
    std::vector<std::string> args;
    int status;
};
const lost_case kLostCases[] = {
    {"FileOnFull", "net.cli.trace.output.file=true\nnet.cli.trace.output.file.filename=/dev/full\n", {"x"}, 1},
    {"BufferedFull", "net.cli.trace.output.file=true\nnet.cli.trace.output.buffered=true\n"
                     "net.cli.trace.output.file.filename=/dev/full\n", {"x"}, 1},
    {"FilteredOutIsNotLost", "net.cli.trace.output.file=true\nnet.cli.trace.output.file.filename=/dev/full\n",
     {"-l", "1001", "x"}, 0},
    {"FileOff", "net.cli.trace.output.file=false\nnet.cli.trace.output.file.filename=/dev/full\n", {"x"}, 0},
    {"FileWritten", "net.cli.trace.output.file=true\n", {"x"}, 0},
};

void PrintTo(const lost_case &c, std::ostream *os) { *os << c.name; }

class ToolLogLost : public Tool, public testing::WithParamInterface<lost_case> {};

// Status 1 when file output is on and a message did not reach the file.
TEST_P(ToolLogLost, StatusTellsWhetherTheFileGotEveryMessage) {
    if (!zbt::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    write_file(here("vandrel.cfg"), GetParam().cfg);
    std::vector<std::string> args{"log"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const result r = run(args);
    EXPECT_EQ(r.status, GetParam().status) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolLogLost, testing::ValuesIn(kLostCases),
                         [](const testing::TestParamInfo<lost_case> &i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- manual page

// The manual page's source as plain words: requests and font escapes
// dropped, special characters as the characters they stand for.
std::string roff_words(const std::string &roff) {
    std::string text;
    std::size_t at = 0;
    while (at < roff.size()) {
        std::size_t end = roff.find('\n', at);
        if (end == std::string::npos) end = roff.size();
        std::string line = roff.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line[0] == '.') {
            const std::size_t sp = line.find(' ');
            const std::string macro = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
            std::string args = sp == std::string::npos ? "" : line.substr(sp + 1);
            const bool alternating = macro.size() == 2 && std::strchr("BIR", macro[0]) && std::strchr("BIR", macro[1]);
            if (macro != "B" && macro != "I" && macro != "SS" && macro != "SH" && !alternating) {
                text += ' ';
                continue;
            }
            // Arguments: quoted or blank-separated; alternating fonts join them.
            std::string joined;
            bool quoted = false;
            for (char ch : args) {
                if (ch == '"') quoted = !quoted;
                else if (ch == ' ' && !quoted) joined += alternating ? "" : " ";
                else joined += ch;
            }
            line = joined;
        }
        text += line + ' ';
    }
    const std::pair<const char *, const char *> kEscapes[] = {
        {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\(em", "-"}, {"\\fB", ""}, {"\\fI", ""}, {"\\fR", ""},
        {"\\fP", ""}, {"\\&", ""}, {"\\e", "\\"}, {"\\(bu", "*"},
    };
    for (const auto &e : kEscapes)
        for (std::size_t p; (p = text.find(e.first)) != std::string::npos;) text.replace(p, std::strlen(e.first), e.second);
    std::string words;
    for (char ch : text)
        if (ch != ' ' && ch != '\t') words += ch;
        else if (!words.empty() && words.back() != ' ') words += ' ';
    return words;
}

// Every command's options, each with its one-line text as --help shows it,
// appear in the command's section of the manual page.
TEST_F(Tool, HelpOptionsAreInTheManualPage) {
    const std::string page = fixture("zbtrace.1");
    ASSERT_FALSE(page.empty());
    auto plain = [](std::string text) { // without a text-mode stream's carriage returns
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    const std::string top = plain(run({"--help"}).out);
    EXPECT_NE(top.find("'zbtrace COMMAND --help' shows a command's options\n"), std::string::npos) << top;
    const std::regex command_row("^  ([a-z]+) +[a-z].*$");
    const std::regex option_row("^ +(-[a-z], )?(--[a-z]*)( [A-Z]+)?  +(.+)$");
    std::istringstream commands(top.substr(top.find("Commands:")));
    int seen = 0;
    for (std::string row; std::getline(commands, row) && !row.empty();) {
        std::smatch m;
        if (!std::regex_match(row, m, command_row)) continue;
        const std::string name = m[1];
        SCOPED_TRACE(name);
        ++seen;
        const std::size_t begin = page.find("\n.SS " + name + "\n");
        ASSERT_NE(begin, std::string::npos) << "no section .SS " << name;
        const std::size_t end = std::min(page.find("\n.SS ", begin + 1), page.find("\n.SH ", begin + 1));
        const std::string section = roff_words(page.substr(begin, end - begin));
        const std::string help = plain(run({name, "--help"}).out);
        EXPECT_EQ(help.back(), '\n');
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) {
            std::smatch o;
            if (!std::regex_match(line, o, option_row)) continue;
            EXPECT_NE(section.find(o[2].str()), std::string::npos) << o[2] << " in " << section;
            EXPECT_NE(section.find(o[4].str()), std::string::npos) << "'" << o[4] << "' in " << section;
        }
    }
    EXPECT_GE(seen, 4);
}

// zozazoru.cfg(5) is written from the key table: every key is in it, with
// its kind and meaning.
TEST_F(Tool, ConfigurationPageHasEveryKey) {
    const std::string page = read_file(bin_dir() + sep() + ".." + sep() + "doc" + sep() + "zozazoru.cfg.5");
    if (page.empty()) GTEST_SKIP() << "the page is written by Linux builds only";
    const std::string words = roff_words(page);
    cfgu_key_info k;
    std::size_t n = 0;
    for (; cfgu_key_at(n, &k); ++n) {
        SCOPED_TRACE(k.key);
        const std::size_t at = page.find("\n.B " + std::string(k.key) + "\n");
        ASSERT_NE(at, std::string::npos);
        const std::string entry = roff_words(page.substr(at, page.find("\n.TP", at + 1) - at));
        EXPECT_NE(entry.find(std::string("(") + k.kind + "; default "), std::string::npos) << entry;
        EXPECT_NE(entry.find(k.meaning), std::string::npos) << entry;
    }
    EXPECT_EQ(n, 55u);
}

// zozazoru.cfg(5) also says what an operator needs beside the keys: each
// level's label and priority (the library's table), the destinations, the
// line and archive name, the second component's keys, the line length.
TEST_F(Tool, ConfigurationPageSaysLevelsDestinationsAndFormat) {
    const std::string page = read_file(bin_dir() + sep() + ".." + sep() + "doc" + sep() + "zozazoru.cfg.5");
    if (page.empty()) GTEST_SKIP() << "the page is written by Linux builds only";
    const std::string words = roff_words(page);
    for (int c = 0; c < utrace_level_class_count; ++c) {
        const utrace_level_class &k = utrace_level_classes[c];
        EXPECT_NE(words.find(std::string(" ") + k.label + " " + std::to_string(k.priority) + " "), std::string::npos)
            << k.label;
    }
    EXPECT_NE(words.find(" 200, 300, 400, 500, 600, 700, 900, 1000 Debug: 7 debug "), std::string::npos) << words;
    for (const char *said : {".SH LEVELS", ".SH TRACE FILE", ".SH DESTINATIONS"})
        EXPECT_NE(page.find(said), std::string::npos) << said;
    for (const char *said : {"journal:", "syslog:FACILITY", "eventlog:SOURCE", "net.hmx.*", "read up to 255 characters",
                             "a text value holds up to 260", "[MM/DD/YYYY-HH:MM:SS> ]LABEL TEXT[ (LINE BASE[ fn:FUNCTION])]",
                             "its archive name, the trace file's path, a dot and"})
        EXPECT_NE(words.find(said), std::string::npos) << said;
}

// ---------------------------------------------------------------- out of memory

// The tool under a malloc that fails every request from a size up
// (tests/tool/fail_malloc.c, preloaded): from 4096 bytes the library's
// loader meets it first, from 20000 bytes the tool's own reading of a large
// file does.
TEST_F(Tool, OutOfMemoryIsOneLineAndTheLibrarysStatus) {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a preloaded malloc: Linux without sanitizers";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a preloaded malloc: Linux without sanitizers";
#endif
#endif
    const std::string shim = bin_dir() + "/libzbt_fail_malloc.so";
    ASSERT_TRUE(zbt::file_exists(shim));
    write_file(here("vandrel.cfg"), "net.cli.trace.level=700\n" + std::string(100000, '#') + "\n");
    for (const char *from : {"4096", "20000"}) {
        for (const std::vector<std::string> &args : {std::vector<std::string>{"check"}, {"check", "--json"}}) {
            SCOPED_TRACE(std::string(from) + " " + args.back());
            const result r =
                run_as({"/usr/bin/env", "LD_PRELOAD=" + shim, std::string("ZBT_FAIL_MALLOC_FROM=") + from}, args);
            EXPECT_EQ(r.status, zbos_exit_nomem);
            EXPECT_EQ(r.err, "zbtrace: out of memory\n");
            EXPECT_EQ(r.out, "");
        }
    }
    // The shim itself lets a run that needs no large block through.
    write_file(here("vandrel.cfg"), "net.cli.trace.level=700\n");
    const result fine = run_as({"/usr/bin/env", "LD_PRELOAD=" + shim, "ZBT_FAIL_MALLOC_FROM=20000"}, {"check"});
    EXPECT_EQ(fine.status, 0) << fine.err;
#endif
}

} // namespace
