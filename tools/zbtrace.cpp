// zbtrace - command-line host and checker of the zozazoru library.
//
// It links the library's static archive: `log` goes through the public entry
// points as any host does, while `check` runs the library's own configuration
// step with an observer, so that it sees every candidate of the search, every
// finding with its line and the line that set each field, whatever the file
// sets, and never opens the trace file.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "appConfig.h"
#include "cfgReport.h"
#include "sysLog.h"
#include "zbos_syslog.h"
#include "zbos.h"
#include "zbtrace.h"
#include "zbtrace_internal.h"

#ifndef ZBTRACE_TOOL_VERSION
#error "ZBTRACE_TOOL_VERSION is set by the build"
#endif

namespace {

const char kDefaultConfig[] = "vandrel.cfg";

// Exit statuses.
enum : int { EXIT_CLEAN = 0, EXIT_FINDINGS = 1, EXIT_USAGE = 2, EXIT_NO_FILE = 2, EXIT_WRITE = 3 };

// Call site the log command gives its messages; the line is the message's
// number (1 for the command line, the line of standard input otherwise).
const char kLogFile[] = "zbtrace";
const char kLogFn[] = "log";

struct level_name {
    const char *name;
    int level;
};
const level_name kLevels[] = {
    {"info", ZBTRACE_INFO},       {"error", ZBTRACE_ERROR},        {"err", ZBTRACE_ERROR},
    {"warning", ZBTRACE_WARNING}, {"warn", ZBTRACE_WARNING},       {"debug", ZBTRACE_DEBUG_200},
    {"debug+", ZBTRACE_DEBUG_PLUS},
};
const char kLevelsAccepted[] = "a number or one of info, error (err), warning (warn), debug, debug+";

// ---------------------------------------------------------------- options

enum : unsigned {
    OPT_CONFIG = 1,
    OPT_LEVEL = 2,
    OPT_RAW = 4,
    OPT_SETTINGS = 8,
    OPT_JSON = 16,
    OPT_VERBOSE = 32,
    OPT_HELP = 64,
    OPT_VERSION = 128,
    OPT_OPERANDS = 256,  // the command takes operands
    OPT_NAME_64 = 512,   // -c goes into the library's 64-byte cfg_file_name
};

struct option_def {
    const char *long_name;
    char short_name; // '\0': none
    bool takes_value;
    unsigned id;
};

// Every option of every command; a command names the ones it accepts.
const option_def kOptions[] = {
    {"config", 'c', true, OPT_CONFIG},  {"level", 'l', true, OPT_LEVEL}, {"raw", '\0', false, OPT_RAW},
    {"settings", '\0', false, OPT_SETTINGS}, {"json", '\0', false, OPT_JSON},
    {"verbose", 'v', false, OPT_VERBOSE}, {"help", 'h', false, OPT_HELP},
    {"version", '\0', false, OPT_VERSION},
};

struct options {
    std::string config = kDefaultConfig;
    bool config_given = false;
    int level = ZBTRACE_INFO;
    unsigned flags = 0; // the switches given
    std::vector<const char *> operands;
};

struct command {
    const char *name;
    unsigned accepts;
    const char *synopsis;
    const char *summary;
    const char *details;
    int (*run)(const options &);
};

int run_check(const options &o);
int run_log(const options &o);
int run_dirs(const options &o);
int run_version(const options &o);
int run_eventlog(const options &o);

const unsigned kEvery = OPT_HELP | OPT_VERSION;

const command kCommands[] = {
    {"check", kEvery | OPT_CONFIG | OPT_SETTINGS | OPT_JSON, "check [-c NAME|PATH] [--settings] [--json]",
     "judge a configuration file line by line, as the library reads it",
     "Finds the configuration file NAME (default vandrel.cfg) as the library does:\n"
     "in the working directory, the installation directory, then \".\"; a full path\n"
     "is used as it stands. Every line is judged whatever the lines before it set.\n"
     "Each finding is one line FILE:LINE: message on standard error, then a summary\n"
     "that names the file used and the places searched. Nothing is written to any\n"
     "trace file.\n"
     "\n"
     "  -c, --config NAME  configuration file name or path\n"
     "      --settings     print the 56 report lines of the effective settings\n"
     "      --json         one JSON object on standard output, nothing on standard\n"
     "                     error but a usage error\n"
     "\n"
     "Exit status: 0 no findings, 1 findings, 2 no file used or a usage error,\n"
     "3 the output could not be written.\n",
     run_check},
    {"log", kEvery | OPT_CONFIG | OPT_LEVEL | OPT_RAW | OPT_VERBOSE | OPT_OPERANDS | OPT_NAME_64,
     "log [-c NAME] [-l LEVEL] [--raw] [-v] [MESSAGE...]",
     "log a message, or each line of standard input, through the library",
     "Initialises the library from NAME (default vandrel.cfg) and logs the words of\n"
     "the command line as one message, joined by single spaces, or each line of\n"
     "standard input when there are none, at LEVEL, so that the configuration's\n"
     "filter, console routing, trace file and rotation apply. Only the messages and\n"
     "the library's error reports are written; per-cent signs are text.\n"
     "\n"
     "  -c, --config NAME  configuration file name (at most 63 characters); when\n"
     "                     given, it must be found\n"
     "  -l, --level LEVEL  a number, or info (0), error or err (50), warning or\n"
     "                     warn (100), debug (200), debug+ (1001); default info\n"
     "      --raw          no label, timestamp or source suffix\n"
     "  -v, --verbose      also write the configuration's notices, warnings and\n"
     "                     report, as the library does for any host\n"
     "      --             what follows is the message, even if it starts with '-'\n"
     "\n"
     "Exit status: 0 logged, 1 the trace file could not be opened (the console\n"
     "still got the messages), 2 a usage error or the -c file is not usable\n"
     "(nothing is logged), 3 the output could not be written.\n",
     run_log},
    {"eventlog", kEvery | OPT_OPERANDS, "eventlog register|unregister [SOURCE]",
     "add or remove an Event Log source (Windows, administrator)",
     "register writes the registry entries of the event source SOURCE (default\n"
     "zozazoru) in the Application log, with zozazoru_msg.dll beside this program\n"
     "as its message file, so that the Event Viewer shows the text of each record\n"
     "logged with the trace file name eventlog:SOURCE. unregister removes them.\n"
     "Both need administrator rights and say what they did.\n"
     "\n"
     "Exit status: 0 done, 1 the system refused (or, for unregister, the source\n"
     "was not registered), 2 a usage error or no Event Log on this system.\n",
     run_eventlog},
    {"dirs", kEvery, "dirs", "show the installation and working directories",
     "Prints the installation directory (the executable's) and the working\n"
     "directory as the library reads them.\n",
     run_dirs},
    {"version", kEvery, "version", "show the tool's and the library's versions",
     "Prints the tool's version (the package's) and the library's.\n", run_version},
};

void print_usage() {
    std::printf("usage: zbtrace COMMAND [OPTION...] [ARGUMENT...]\n"
                "       zbtrace --help | --version\n\nCommands:\n");
    for (const command &c : kCommands) std::printf("  %-8s %s\n", c.name, c.summary);
    std::printf("\nOptions:\n"
                "  -h, --help     show this help; 'zbtrace COMMAND --help' shows a command's\n"
                "      --version  show the tool's and the library's versions\n");
}

void print_help(const command &c) { std::printf("usage: zbtrace %s\n\n%s", c.synopsis, c.details); }

// A usage error: the fault and where to read more, on standard error.
int usage_error(const command *c, const std::string &what) {
    std::fprintf(stderr, "zbtrace: %s\n", what.c_str());
    if (c != nullptr)
        std::fprintf(stderr, "Try 'zbtrace %s --help' for more information.\n", c->name);
    else
        std::fprintf(stderr, "Try 'zbtrace --help' for more information.\n");
    return EXIT_USAGE;
}

bool same_ignoring_case(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
        if (x != *b) return false;
    }
    return *a == *b;
}

// A level name or a decimal number within 32 bits.
bool parse_level(const char *s, int *level) {
    for (const level_name &l : kLevels)
        if (same_ignoring_case(s, l.name)) {
            *level = l.level;
            return true;
        }
    const char *digits = (*s == '-' || *s == '+') ? s + 1 : s;
    if (*digits == '\0') return false;
    for (const char *p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    errno = 0;
    const long long v = std::strtoll(s, nullptr, 10);
    if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *level = static_cast<int>(v);
    return true;
}

// The option an argument names (a long name with or without "=VALUE", or a
// short letter with or without its value attached), or nullptr.
const option_def *find_option(const std::string &a, std::string *attached, bool *has_attached) {
    *has_attached = false;
    for (const option_def &d : kOptions) {
        if (a[1] == '-') {
            const std::size_t n = std::strlen(d.long_name);
            if (a.compare(2, n, d.long_name) != 0) continue;
            if (a.size() == 2 + n) return &d;
            if (a[2 + n] == '=' && d.takes_value) {
                *attached = a.substr(3 + n);
                *has_attached = true;
                return &d;
            }
        } else if (d.short_name != '\0' && a[1] == d.short_name) {
            if (a.size() == 2) return &d;
            if (!d.takes_value) continue;
            *attached = a.substr(2);
            *has_attached = true;
            return &d;
        }
    }
    return nullptr;
}

// Stores the value of a value-taking option. Returns -1 to go on, or the
// exit status of a usage error.
int take_value(const command &c, const option_def &d, const std::string &value, options &o) {
    if (d.id == OPT_LEVEL) {
        if (!parse_level(value.c_str(), &o.level))
            return usage_error(&c, "bad level '" + value + "': expected " + kLevelsAccepted);
        return -1;
    }
    if (value.empty()) return usage_error(&c, "empty configuration file name");
    // The library holds the name in 64 bytes; check reads the file itself.
    if ((c.accepts & OPT_NAME_64) && value.size() >= sizeof(trace_context{}.cfg_file_name))
        return usage_error(&c, "configuration file name '" + value + "' is longer than 63 characters");
    o.config = value;
    o.config_given = true;
    return -1;
}

// Reads the arguments after the command name. Returns -1 to go on, or the
// exit status: 0 after --help or --version, 2 for a usage error.
int parse(const command &c, int argc, char **argv, options &o) {
    bool only_operands = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (only_operands || a.size() < 2 || a[0] != '-') {
            if (!(c.accepts & OPT_OPERANDS)) return usage_error(&c, "unexpected argument '" + a + "'");
            o.operands.push_back(argv[i]);
            continue;
        }
        if (a == "--") {
            only_operands = true;
            continue;
        }
        std::string value;
        bool attached = false;
        const option_def *d = find_option(a, &value, &attached);
        if (d == nullptr || !(c.accepts & d->id)) return usage_error(&c, "unknown option '" + a + "'");
        if (d->id == OPT_HELP) {
            print_help(c);
            return 0;
        }
        if (d->id == OPT_VERSION) return run_version(o);
        if (!d->takes_value) {
            o.flags |= d->id;
            continue;
        }
        if (!attached) {
            if (i + 1 >= argc)
                return usage_error(&c, "option '" + a + "' needs a value: " +
                                           (d->id == OPT_CONFIG ? "a configuration file name" : kLevelsAccepted));
            value = argv[++i];
        }
        const int status = take_value(c, *d, value, o);
        if (status >= 0) return status;
    }
    return -1;
}

// ---------------------------------------------------------------- check

struct place {
    std::string path;
    int reason; // 0 used, else a zbos reason code
};

struct finding {
    std::uint64_t line;
    bool has_key;
    std::string key;
    std::string message;
};

// What the configuration step told the checker.
struct check_state {
    std::vector<place> places;
    std::vector<finding> findings;
    std::map<std::size_t, std::uint64_t> set_by; // field offset -> line
    trace_cfg reported;                          // as the report shows it
    bool have_report = false;
};

void on_place(void *user, const char *path, int reason) {
    static_cast<check_state *>(user)->places.push_back({path, reason});
}

void on_finding(void *user, const cfgu_finding *f) {
    static_cast<check_state *>(user)->findings.push_back(
        {f->line, f->key != nullptr, f->key ? f->key : "", f->message});
}

void on_setting(void *user, std::size_t offset, std::uint64_t line) {
    static_cast<check_state *>(user)->set_by[offset] = line;
}

void on_report(void *user, const trace_cfg *cfg) {
    check_state *s = static_cast<check_state *>(user);
    s->reported = *cfg;
    s->have_report = true;
}

// JSON text: quotes, backslashes and control characters escaped; valid
// UTF-8 passes, any other byte is taken as Latin-1, as the library narrows.
std::string json_text(const std::string &s) {
    std::string out = "\"";
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = len != 0 && i + len <= n && !(len == 2 && c < 0xC2);
        for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(s[i + k]) >> 6) == 0x2;
        char esc[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || (c >= 0x80 && !valid)) {
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.append(s, i, len);
            i += len - 1;
        }
    }
    return out + "\"";
}

std::string json_line(const std::map<std::size_t, std::uint64_t> &set_by, std::size_t offset) {
    const auto it = set_by.find(offset);
    return it == set_by.end() ? "null" : std::to_string(it->second);
}

// The settings array: one object per report line.
std::string json_settings(const trace_cfg &cfg, const check_state &s) {
    std::string out = "[";
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        const std::size_t offset = cfgu_report_offset(i);
        const char *at = reinterpret_cast<const char *>(&cfg) + offset;
        std::string value;
        int active = 0;
        switch (cfgu_report_form(i)) {
        case cfgu_form::plain:
            value = std::to_string(*reinterpret_cast<const std::int32_t *>(at));
            break;
        case cfgu_form::text: {
            const cfg_text *t = reinterpret_cast<const cfg_text *>(at);
            value = json_text(std::string(t->value, strnlen(t->value, sizeof t->value)));
            active = t->active;
            break;
        }
        default: {
            const cfg_flag *f = reinterpret_cast<const cfg_flag *>(at);
            value = std::to_string(f->value);
            active = f->active;
            break;
        }
        }
        out += std::string(i ? ",\n    " : "\n    ") + "{\"name\": " + json_text(cfgu_report_name(i)) +
               ", \"value\": " + value + ", \"active\": " + std::to_string(active ? 1 : 0) +
               ", \"line\": " + json_line(s.set_by, offset) + "}";
    }
    return out + "\n  ]";
}

std::string json_check(const char *used, const trace_cfg &cfg, const check_state &s) {
    std::string out = "{\n  \"file\": " + (used ? json_text(used) : std::string("null")) + ",\n  \"searched\": [";
    for (std::size_t i = 0; i < s.places.size(); ++i) {
        const place &p = s.places[i];
        const char *result = p.reason == 0 ? "used" : p.reason == ENOENT ? "absent" : "skipped";
        out += std::string(i ? ",\n    " : "\n    ") + "{\"path\": " + json_text(p.path) + ", \"result\": \"" +
               result + "\", \"reason\": " +
               (p.reason == 0 ? std::string("null") : json_text(zbos_reason_text(p.reason))) + "}";
    }
    out += s.places.empty() ? "],\n  \"findings\": [" : "\n  ],\n  \"findings\": [";
    for (std::size_t i = 0; i < s.findings.size(); ++i) {
        const finding &f = s.findings[i];
        out += std::string(i ? ",\n    " : "\n    ") + "{\"line\": " + std::to_string(f.line) +
               ", \"key\": " + (f.has_key ? json_text(f.key) : std::string("null")) +
               ", \"message\": " + json_text(f.message) + "}";
    }
    out += s.findings.empty() ? "],\n" : "\n  ],\n";
    return out + "  \"settings\": " + json_settings(cfg, s) + "\n}\n";
}

int run_check(const options &o) {
    // Suspended: the library's notices, warnings and report are dropped, and
    // the trace file is never opened, since only the configuration step runs.
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.suspended = 1;
    zbtrace_set_defaults(&ctx);
    check_state s;
    const cfgu_observer obs = {&s, on_place, on_finding, on_setting, on_report};
    const bool applied = cfgu_configure(&ctx, o.config.c_str(), &obs) == 0;
    const char *used = nullptr;
    for (const place &p : s.places)
        if (p.reason == 0) used = p.path.c_str();

    const trace_cfg &cfg = ctx.trace_cfg;
    // The trace file name as the file gave it, before the directory was put
    // in front: a system-log destination, one of another platform, or a name
    // that looks like one and is not.
    const char *given = (s.have_report ? s.reported : cfg).net_cli_trace_output_file_filename.value;
    char problem[512];
    const bool destination = applied && zbsys_parse(given, nullptr);
    if (applied && zbsys_problem(given, problem, sizeof problem) != nullptr) {
        const std::size_t name_at = offsetof(trace_cfg, net_cli_trace_output_file_filename);
        s.findings.push_back({s.set_by[name_at], true, "net.cli.trace.output.file.filename", problem});
    }
    if (applied && cfg.net_cli_trace_output_file.value && !destination) {
        const char *trace = cfg.net_cli_trace_output_file_filename.value;
        const int reason = zbos_probe_append(trace);
        if (reason != 0) {
            const std::size_t switch_at = offsetof(trace_cfg, net_cli_trace_output_file);
            s.findings.push_back({s.set_by[switch_at], true, "net.cli.trace.output.file",
                                  std::string("trace file ") + trace + " cannot be written: " +
                                      zbos_reason_text(reason)});
        }
    }
    // The reader's findings come before the table's: put them in file order.
    std::stable_sort(s.findings.begin(), s.findings.end(),
                     [](const finding &a, const finding &b) { return a.line < b.line; });
    const int status = !applied ? EXIT_NO_FILE : s.findings.empty() ? EXIT_CLEAN : EXIT_FINDINGS;

    if (o.flags & OPT_JSON) {
        std::fputs(json_check(used, cfg, s).c_str(), stdout);
        return status;
    }
    if (o.flags & OPT_SETTINGS) {
        const trace_cfg &shown = s.have_report ? s.reported : cfg;
        for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
            char line[512];
            cfgu_report_line(&shown, i, line, sizeof line);
            std::fputs(line, stdout);
        }
    }
    std::fflush(stdout);
    for (const place &p : s.places)
        if (p.reason != 0 && p.reason != ENOENT)
            std::fprintf(stderr, "zbtrace: %s: %s (skipped)\n", p.path.c_str(), zbos_reason_text(p.reason));
    for (const finding &f : s.findings)
        std::fprintf(stderr, "%s:%llu: %s\n", used, static_cast<unsigned long long>(f.line), f.message.c_str());
    std::string searched;
    for (const place &p : s.places) searched += (searched.empty() ? "" : ", ") + p.path;
    if (!applied)
        std::fprintf(stderr, "zbtrace: no usable configuration file %s (searched: %s)\n", o.config.c_str(),
                     searched.c_str());
    else if (s.findings.empty())
        std::fprintf(stderr, "zbtrace: no findings in %s (searched: %s)\n", used, searched.c_str());
    else
        std::fprintf(stderr, "zbtrace: %zu finding%s in %s (searched: %s)\n", s.findings.size(),
                     s.findings.size() == 1 ? "" : "s", used, searched.c_str());
    return status;
}

// ---------------------------------------------------------------- log

// The reason a -c name that the library would not use is refused: the first
// candidate that exists but was skipped, else "not found".
int config_unusable(const std::string &name) {
    check_state s;
    const cfgu_observer obs = {&s, on_place, nullptr, nullptr, nullptr};
    char found[261] = {};
    if (cfgu_locate(name.c_str(), found, &obs) == 0) return 0;
    for (const place &p : s.places)
        if (p.reason != ENOENT) return p.reason;
    return ENOENT;
}

int run_log(const options &o) {
    if (o.config_given) {
        if (const int reason = config_unusable(o.config)) {
            std::fprintf(stderr, "zbtrace: %s: %s\n", o.config.c_str(), zbos_reason_text(reason));
            return EXIT_USAGE;
        }
    }
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    std::memcpy(ctx.cfg_file_name, o.config.data(), o.config.size());
    ctx.host_ptr = &ctx;
    // The configuration step runs under the runtime section as the host left
    // it: suspended, nothing it says is written. Initialisation then clears
    // the section, so the trace file's own errors and the messages pass.
    const bool verbose = (o.flags & OPT_VERBOSE) != 0;
    ctx.suspended = verbose ? 0 : 1;
    ctx.config_notice_off = verbose ? 0 : 1;
    const int init = zbtrace_Initialize(&ctx);
    auto emit = [&](int n, const char *text) {
        if (o.flags & OPT_RAW)
            zbtrace_LogMessage0(&ctx, n, kLogFile, kLogFn, o.level, "%s\n", text);
        else
            zbtrace_LogMessage(&ctx, n, kLogFile, kLogFn, o.level, "%s\n", text);
    };
    if (!o.operands.empty()) {
        std::string message;
        for (const char *w : o.operands) message += (message.empty() ? "" : " ") + std::string(w);
        emit(1, message.c_str());
    } else {
        // A NUL byte is shown as "^@", as cat -v does, so that it cannot end
        // the message early.
        std::string line;
        int n = 0;
        bool pending = false;
        for (int ch; (ch = std::getc(stdin)) != EOF;) {
            if (ch == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                emit(++n, line.c_str());
                line.clear();
                pending = false;
                continue;
            }
            pending = true;
            if (ch == '\0')
                line += "^@";
            else
                line += static_cast<char>(ch);
        }
        if (pending) emit(++n, line.c_str()); // a last line without its line feed
    }
    zbtrace_Free(&ctx);
    return init == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- eventlog

int run_eventlog(const options &o) {
    const command &c = *std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [](const command &k) { return std::strcmp(k.name, "eventlog") == 0; });
    if (o.operands.empty()) return usage_error(&c, "missing action: register or unregister");
    const std::string action = o.operands[0];
    if (action != "register" && action != "unregister")
        return usage_error(&c, "unknown action '" + action + "': expected register or unregister");
    if (o.operands.size() > 2) return usage_error(&c, "unexpected argument '" + std::string(o.operands[2]) + "'");
    const std::string source = o.operands.size() == 2 ? o.operands[1] : ZBSYS_DEFAULT_SOURCE;
    zbsys_dest d;
    if (o.operands.size() == 2 && (!zbsys_parse(("eventlog:" + source).c_str(), &d) || d.kind != zbsys_kind::eventlog))
        return usage_error(&c, "bad source '" + source + "': 1 to 64 characters, none of them '\\', '/' or a control character");
    if (!zbos_has_eventlog) {
        std::fprintf(stderr, "zbtrace: the Event Log exists only on Windows\n");
        return EXIT_USAGE;
    }
    char why[512];
    if (action == "register") {
        const std::string dll = std::string(zbtrace_get_install_dir()) + zbos_sep + "zozazoru_msg.dll";
        if (std::FILE *f = std::fopen(dll.c_str(), "rb")) {
            std::fclose(f);
        } else {
            std::fprintf(stderr, "zbtrace: cannot register event source %s: no message file %s\n", source.c_str(),
                         dll.c_str());
            return 1;
        }
        if (const unsigned long err = zbos_eventlog_register(source.c_str(), dll.c_str())) {
            zbos_eventlog_error_text(err, why, sizeof why);
            std::fprintf(stderr, "zbtrace: cannot register event source %s: %s%s\n", source.c_str(), why,
                         err == 5 ? " (run as administrator)" : "");
            return 1;
        }
        std::printf("zbtrace: registered event source %s in the Application log, message file %s\n",
                    source.c_str(), dll.c_str());
        return 0;
    }
    if (const unsigned long err = zbos_eventlog_unregister(source.c_str())) {
        zbos_eventlog_error_text(err, why, sizeof why);
        if (err == 2)
            std::fprintf(stderr, "zbtrace: cannot unregister event source %s: it is not registered\n", source.c_str());
        else
            std::fprintf(stderr, "zbtrace: cannot unregister event source %s: %s%s\n", source.c_str(), why,
                         err == 5 ? " (run as administrator)" : "");
        return 1;
    }
    std::printf("zbtrace: removed event source %s from the Application log\n", source.c_str());
    return 0;
}

// ---------------------------------------------------------------- info

int run_dirs(const options &) {
    std::printf("installation directory: %s\n", zbtrace_get_install_dir());
    std::printf("working directory: %s\n", zbtrace_get_wip());
    return 0;
}

int run_version(const options &) {
    std::printf("zbtrace %s\n", ZBTRACE_TOOL_VERSION);
    std::printf("zozazoru library %s\n", zbtrace_GetVersion());
    return 0;
}

int dispatch(int argc, char **argv) {
    if (argc < 2) return usage_error(nullptr, "missing command");
    const std::string name = argv[1];
    if (name == "-h" || name == "--help") {
        print_usage();
        return 0;
    }
    if (name == "--version") return run_version(options{});
    for (const command &c : kCommands) {
        if (name != c.name) continue;
        options o;
        const int status = parse(c, argc - 2, argv + 2, o);
        return status >= 0 ? status : c.run(o);
    }
    if (name.size() > 1 && name[0] == '-') return usage_error(nullptr, "unknown option '" + name + "'");
    return usage_error(nullptr, "unknown command '" + name + "'");
}

} // namespace

int main(int argc, char **argv) {
    int status = dispatch(argc, argv);
    // Output that never arrived is a failure, whatever was done before.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zbtrace: write error on standard output: %s\n", std::strerror(errno));
        status = EXIT_WRITE;
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) status = EXIT_WRITE;
    return status;
}
