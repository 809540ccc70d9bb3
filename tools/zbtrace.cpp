// zbtrace - command-line host of the zozazoru library.
//
// It uses only the public interface, as any host does: it fills the header of
// a trace_context, calls zbtrace_Initialize, logs and calls zbtrace_Free. The
// settings report comes from cfgReport, the module the library renders its own
// report with, so both always show the same 56 lines.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cfgReport.h"
#include "zbtrace.h"

#ifndef ZBTRACE_TOOL_VERSION
#error "ZBTRACE_TOOL_VERSION is set by the build"
#endif

namespace {

#ifdef _WIN32
const char kSep = '\\';
#else
const char kSep = '/';
#endif

const char kDefaultConfig[] = "vandrel.cfg";
const char kNotice[] = "Using config file: ";
const char kWarning[] = "Warning: ";

// Call site the log command gives its messages; the line is the message's
// number (its argument, or its line of standard input).
const char kLogFile[] = "zbtrace";
const char kLogFn[] = "log";

struct level_name {
    const char *name;
    int level;
};
const level_name kLevels[] = {
    {"info", ZBTRACE_INFO},         {"error", ZBTRACE_ERROR},       {"warning", ZBTRACE_WARNING},
    {"debug", ZBTRACE_DEBUG_200}, {"debug+", ZBTRACE_DEBUG_PLUS},
};
const char kLevelsAccepted[] = "a number or one of info, error, warning, debug, debug+";

// What a command accepts.
enum : unsigned { OPT_CONFIG = 1, OPT_LEVEL = 2, OPT_RAW = 4, OPT_OPERANDS = 8 };

struct options {
    std::string config = kDefaultConfig;
    int level = ZBTRACE_INFO;
    bool raw = false;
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

const command kCommands[] = {
    {"check", OPT_CONFIG, "check [-c NAME]", "load a configuration file as the library does and report on it",
     "Loads the configuration file NAME (default vandrel.cfg), searched for in the\n"
     "working directory, the installation directory and \".\", exactly as a host's\n"
     "zbtrace_Initialize does. Prints the \"Using config file\" notice, every warning\n"
     "loading raised, and all 56 settings in the report's own line forms, whatever\n"
     "the trace level; a verdict goes to standard error.\n"
     "\n"
     "  -c, --config NAME  configuration file name (at most 63 characters)\n"
     "\n"
     "Exit status: 0 loaded without warnings, 1 loaded with warnings, 2 no file\n"
     "found or the trace file could not be opened.\n",
     run_check},
    {"log", OPT_CONFIG | OPT_LEVEL | OPT_RAW | OPT_OPERANDS, "log [-c NAME] [-l LEVEL] [--raw] [MESSAGE ...]",
     "log each MESSAGE, or each line of standard input, through the library",
     "Initialises the library from NAME (default vandrel.cfg) and logs each MESSAGE,\n"
     "or each line of standard input when none is given, as one line at LEVEL, so\n"
     "that the configuration's filter, console routing, trace file and rotation\n"
     "apply. The \"Using config file\" notice is not shown. Per-cent signs are text.\n"
     "\n"
     "  -c, --config NAME  configuration file name (at most 63 characters)\n"
     "  -l, --level LEVEL  a number, or info (0), error (50), warning (100),\n"
     "                     debug (200), debug+ (1001); default info\n"
     "      --raw          no label, timestamp or source suffix\n"
     "      --             what follows is a message, even if it starts with '-'\n"
     "\n"
     "Exit status: 0 logged, 1 the trace file could not be opened (the console\n"
     "still got the messages), 2 bad arguments (nothing is logged).\n",
     run_log},
    {"dirs", 0, "dirs", "show the installation and working directories",
     "Prints the installation directory (the executable's) and the working\n"
     "directory as the library reads them.\n",
     run_dirs},
    {"version", 0, "version", "show the library's version and the tool's",
     "Prints the tool's version (the package's) and the library's.\n", run_version},
};

void print_usage(std::FILE *to) {
    std::fprintf(to, "usage: zbtrace COMMAND [ARGUMENTS]\n\nCommands:\n");
    for (const command &c : kCommands) std::fprintf(to, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(to, "\nRun 'zbtrace COMMAND --help' for a command's arguments.\n");
}

void print_help(const command &c) {
    std::printf("usage: zbtrace %s\n\n%s", c.synopsis, c.details);
}

// A bad argument: one line on standard error, status 2.
int bad(const char *cmd, const std::string &what) {
    std::fprintf(stderr, "zbtrace%s%s: %s\n", cmd ? " " : "", cmd ? cmd : "", what.c_str());
    return 2;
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

// Reads the arguments after the command name. Returns -1 to go on, or the
// exit status: 0 after --help, 2 for a bad argument.
int parse(const command &c, int argc, char **argv, options &o) {
    bool only_operands = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (only_operands || a.size() < 2 || a[0] != '-') {
            if (!(c.accepts & OPT_OPERANDS))
                return bad(c.name, "unexpected argument '" + a + "' (" + c.name + " takes none)");
            o.operands.push_back(argv[i]);
            continue;
        }
        if (a == "--") {
            only_operands = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            print_help(c);
            return 0;
        }
        if (a == "--raw" && (c.accepts & OPT_RAW)) {
            o.raw = true;
            continue;
        }
        // -c NAME, -cNAME, --config NAME, --config=NAME; the same for -l.
        const bool is_c = a.compare(0, 2, "-c") == 0 || a.compare(0, 8, "--config") == 0;
        const bool is_l = a.compare(0, 2, "-l") == 0 || a.compare(0, 7, "--level") == 0;
        const std::size_t lead = a[1] == '-' ? (is_c ? 8 : 7) : 2;
        const bool well_formed = a.size() == lead || a[1] != '-' || a[lead] == '=';
        if ((is_c && (c.accepts & OPT_CONFIG)) || (is_l && (c.accepts & OPT_LEVEL))) {
            if (well_formed) {
                std::string value;
                if (a.size() > lead) {
                    value = a.substr(a[lead] == '=' ? lead + 1 : lead);
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    return bad(c.name, "option " + a + " needs a value: " +
                                           (is_c ? "a configuration file name" : kLevelsAccepted));
                }
                if (is_c) {
                    if (value.empty()) return bad(c.name, "empty configuration file name (option " + a + ")");
                    if (value.size() >= sizeof(trace_context{}.cfg_file_name))
                        return bad(c.name, "configuration file name '" + value + "' is longer than 63 characters");
                    o.config = value;
                } else if (!parse_level(value.c_str(), &o.level)) {
                    return bad(c.name, "bad level '" + value + "': expected " + kLevelsAccepted);
                }
                continue;
            }
        }
        std::string accepted;
        if (c.accepts & OPT_CONFIG) accepted += "-c NAME, ";
        if (c.accepts & OPT_LEVEL) accepted += "-l LEVEL, ";
        if (c.accepts & OPT_RAW) accepted += "--raw, ";
        accepted += "--help";
        return bad(c.name, "unknown option '" + a + "' (accepted: " + accepted + ")");
    }
    return -1;
}

// The header a host fills; the library owns the rest of the record.
trace_context &host_context(const options &o) {
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    std::memcpy(ctx.cfg_file_name, o.config.data(), o.config.size());
    ctx.host_ptr = &ctx;
    return ctx;
}

// 1 when the library, under these settings, shows no warning on the console.
bool warnings_hidden(const trace_cfg &c) {
    const int t = c.net_cli_trace_level.value;
    const bool passes = c.net_cli_trace_output_setlevelonly.value ? t == ZBTRACE_WARNING : ZBTRACE_WARNING <= t;
    return !c.net_cli_result_output_console.value || !passes;
}

int run_check(const options &o) {
    trace_context &ctx = host_context(o);
    // While the configuration loads the library reads the runtime section as
    // the host left it: the notice and the warnings land in this buffer.
    std::vector<char> captured(1 << 20, '\0');
    ctx.capture_enabled = 1;
    ctx.capture_buf = captured.data();
    ctx.capture_size = captured.size();
    const int init = zbtrace_Initialize(&ctx);
    // The library never writes the buffer's last byte: one short of it is full.
    const bool overflow = std::strlen(captured.data()) + 1 >= captured.size();

    std::string used;
    std::vector<std::string> warnings;
    for (const char *p = captured.data(); *p;) {
        const char *end = std::strchr(p, '\n');
        const std::string line(p, end ? end : p + std::strlen(p));
        if (line.compare(0, sizeof kNotice - 1, kNotice) == 0 && used.empty())
            used = line.substr(sizeof kNotice - 1);
        else if (line.compare(0, sizeof kWarning - 1, kWarning) == 0)
            warnings.push_back(line);
        p = end ? end + 1 : p + line.size();
    }

    const trace_cfg &cfg = ctx.trace_cfg;
    if (!used.empty()) std::printf("%s%s\n", kNotice, used.c_str());
    for (const std::string &w : warnings) std::printf("%s\n", w.c_str());
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        char line[512];
        cfgu_report_line(&cfg, i, line, sizeof line);
        std::fputs(line, stdout);
    }
    std::fflush(stdout);

    if (!cfg.net_cli_cfg_active) {
        const char *inst = zbtrace_get_install_dir();
        const char *const places[] = {zbtrace_get_wip(), inst[0] ? inst : ".", "."};
        std::fprintf(stderr, "zbtrace check: no configuration file %s found; searched:\n", o.config.c_str());
        for (const char *d : places) std::fprintf(stderr, "  %s%c%s\n", d, kSep, o.config.c_str());
        return 2;
    }
    const char *file = used.empty() ? o.config.c_str() : used.c_str();
    if (overflow)
        std::fprintf(stderr, "zbtrace check: %s: more output than the capture buffer holds; warnings may be "
                             "missing\n", file);
    if (warnings_hidden(cfg))
        std::fprintf(stderr, "zbtrace check: %s: these settings keep warnings off the console, so warnings "
                             "raised after they took effect are not counted\n", file);
    if (init != 0) {
        std::fprintf(stderr, "zbtrace check: %s: the trace file %s could not be opened\n", file,
                     cfg.net_cli_trace_output_file_filename.value);
        return 2;
    }
    if (warnings.empty() && !overflow) {
        std::fprintf(stderr, "zbtrace check: %s: no warnings\n", file);
        return 0;
    }
    std::fprintf(stderr, "zbtrace check: %s: %zu warning%s\n", file, warnings.size(),
                 warnings.size() == 1 ? "" : "s");
    return 1;
}

int run_log(const options &o) {
    trace_context &ctx = host_context(o);
    ctx.config_notice_off = 1;
    const int init = zbtrace_Initialize(&ctx);
    auto emit = [&](int n, const char *text) {
        if (o.raw)
            zbtrace_LogMessage0(&ctx, n, kLogFile, kLogFn, o.level, "%s\n", text);
        else
            zbtrace_LogMessage(&ctx, n, kLogFile, kLogFn, o.level, "%s\n", text);
    };
    if (!o.operands.empty()) {
        for (std::size_t i = 0; i < o.operands.size(); ++i) emit(static_cast<int>(i + 1), o.operands[i]);
    } else {
        std::string line;
        char chunk[4096];
        int n = 0;
        bool pending = false;
        while (std::fgets(chunk, sizeof chunk, stdin) != nullptr) {
            line += chunk;
            pending = true;
            if (line.empty() || line.back() != '\n') continue;
            line.pop_back();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            emit(++n, line.c_str());
            line.clear();
            pending = false;
        }
        if (pending) emit(++n, line.c_str()); // a last line without its line feed
    }
    zbtrace_Free(&ctx);
    return init == 0 ? 0 : 1;
}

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

} // namespace

int main(int argc, char **argv) {
    std::string names;
    for (const command &c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
    if (argc < 2) return bad(nullptr, "missing command (expected one of " + names + "; see zbtrace --help)");
    const std::string name = argv[1];
    if (name == "-h" || name == "--help") {
        print_usage(stdout);
        return 0;
    }
    if (name == "--version") return run_version(options{});
    for (const command &c : kCommands) {
        if (name != c.name) continue;
        options o;
        const int status = parse(c, argc - 2, argv + 2, o);
        return status >= 0 ? status : c.run(o);
    }
    return bad(nullptr, "unknown command '" + name + "' (expected one of " + names + ")");
}
