// zbtrace - command-line host and checker of the zozazoru library.
//
// It links the library's static archive: `log` goes through the public entry
// points as any host does, while `check` runs the library's own configuration
// step with an observer, so that it sees every candidate of the search, every
// finding with its line and the line that set each field, whatever the file
// sets, and never opens the trace file.
//
// Every text the tool prints passes through visible(), so that no key, value,
// file name or argument can move the cursor, erase a line or start a line of
// its own; JSON texts are valid UTF-8 whatever bytes they hold.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <unistd.h> // getpid, also in MinGW

#include "appConfig.h"
#include "cfgReport.h"
#include "kit.h"
#include "show.h"
#include "sysLog.h"
#include "winnames.h"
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

// Bit of archive_busy that stays set while a write to the trace file fails.
const std::int32_t kBusyWriteFault = 1 << 2;

// The most of a configuration file a host reads.
const std::size_t kReadBound = 1048576;

// ---------------------------------------------------------------- out of memory

// One line and the library's out-of-memory status, never an abort: the
// tool's own allocations and the library's loader both end here.
[[noreturn]] void out_of_memory() {
    static const char kLine[] = "zbtrace: out of memory\n";
    std::fwrite(kLine, 1, sizeof kLine - 1, stderr);
    std::fflush(stderr);
    std::_Exit(zbos_exit_nomem);
}

void *alloc_or_exit(std::size_t n) {
    void *p = std::malloc(n);
    if (p == nullptr && n != 0) out_of_memory();
    return p;
}

void *resize_or_exit(void *p, std::size_t n) {
    void *q = std::realloc(p, n);
    if (q == nullptr && n != 0) out_of_memory();
    return q;
}

const cfgu_allocator kToolAllocator = {alloc_or_exit, resize_or_exit, std::free};

// ---------------------------------------------------------------- visible text

bool g_utf8 = false; // the locale's codeset is UTF-8

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) uses UTF-8. The tool
// itself runs in the "C" locale, as the library expects.
bool locale_is_utf8() {
    const char *set = std::setlocale(LC_CTYPE, "");
    std::string name = set != nullptr ? set : "";
    std::setlocale(LC_CTYPE, "C");
    std::string folded;
    for (char c : name)
        if (c != '-' && c != '_') folded += zbkit::ascii_lower(c);
    const std::string cp = ".65001";
    return folded.find("utf8") != std::string::npos ||
           (folded.size() >= cp.size() && folded.compare(folded.size() - cp.size(), cp.size(), cp) == 0);
}

enum class shown {
    all,    // everything the tool prints itself
    record, // a message logged through the library
};

// s as it may be printed (zbkit::append_visible); outside a UTF-8 locale
// every byte from 0x80 up is \xhh. A record is shown the same way whatever
// the locale, a tab kept, so that it stays one line of the trace file and
// cat of the file shows what the message said.
std::string visible(const std::string &s, shown how = shown::all) {
    if (how == shown::record) return zbkit::visible(s, zbkit::VIS_UTF8 | zbkit::VIS_KEEP_TAB);
    return zbkit::visible(s, g_utf8 ? unsigned{zbkit::VIS_UTF8} : 0u);
}

// ---------------------------------------------------------------- output

int g_stdout_errno = 0; // of the first failed write of the tool's own to standard output

void put(std::FILE *f, const std::string &text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), f) != text.size() && f == stdout && g_stdout_errno == 0)
        g_stdout_errno = errno;
}

// One line of text made visible, and its line feed.
void say(std::FILE *f, const std::string &text) { put(f, visible(text) + "\n"); }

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
    OPT_TAG = 1024,
    OPT_ID = 2048,
};

// Every option of every command; a command names the ones it accepts.
const zbkit::option kOptions[] = {
    {"config", 'c', true, OPT_CONFIG, "a configuration file name"},
    {"level", 'l', true, OPT_LEVEL, nullptr}, // what it takes: levels_wanted()
    {"raw", '\0', false, OPT_RAW, nullptr},
    {"settings", '\0', false, OPT_SETTINGS, nullptr},
    {"json", '\0', false, OPT_JSON, nullptr},
    {"verbose", 'v', false, OPT_VERBOSE, nullptr},
    {"help", 'h', false, OPT_HELP, nullptr},
    {"version", '\0', false, OPT_VERSION, nullptr},
    {"tag", 't', true, OPT_TAG, "a tag"},
    {"id", 'i', false, OPT_ID, nullptr},
};

const char *levels_wanted() {
    static const std::string text = zbkit::levels_accepted(false);
    return text.c_str();
}

struct options {
    std::string config = kDefaultConfig;
    bool config_given = false;
    int level = ZBTRACE_INFO;
    std::string tag;
    unsigned flags = 0; // the switches given
    std::vector<std::string> operands;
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

// Each option of a command's help is one line, whose text the manual page
// repeats in the command's section.
const command kCommands[] = {
    {"check", kEvery | OPT_CONFIG | OPT_SETTINGS | OPT_JSON, "check [-c NAME|PATH] [--settings] [--json]",
     "judge a configuration file line by line, as the library reads it",
     "Finds the configuration file NAME (default vandrel.cfg) as the library does:\n"
     "in the working directory, the installation directory, then \".\"; a full path\n"
     "is used as it stands. Every line is judged whatever the lines before it set,\n"
     "and so is what a host would meet beyond them: a number out of range, a NUL or\n"
     "Ctrl-Z byte, a UTF-16 file, a file beyond the 1 MiB a host reads, a name too\n"
     "long for a host to give. Each finding is one line FILE:LINE: message on\n"
     "standard error, then a summary that names the file used and each place\n"
     "searched once. Nothing is written to any trace file.\n"
     "\n"
     "  -c, --config NAME  configuration file name or path\n"
     "      --settings     print the 56 lines of the settings report\n"
     "      --json         print one JSON object instead, on standard output\n"
     "\n"
     "Exit status: 0 no findings, 1 findings, 2 no file used or a usage error,\n"
     "3 the output could not be written.\n",
     run_check},
    {"log", kEvery | OPT_CONFIG | OPT_LEVEL | OPT_RAW | OPT_VERBOSE | OPT_OPERANDS | OPT_NAME_64 | OPT_TAG | OPT_ID,
     "log [-c NAME] [-l LEVEL] [-t TAG] [-i] [--raw] [-v] [MESSAGE...]",
     "log a message, or each line of standard input, through the library",
     "Initialises the library from NAME (default vandrel.cfg) and logs the words of\n"
     "the command line as one message, joined by single spaces, or each line of\n"
     "standard input when there are none, at LEVEL, so that the configuration's\n"
     "filter, console routing, trace file and rotation apply. Only the messages and\n"
     "the library's error reports are written; per-cent signs are text. Control\n"
     "characters inside a message are written as show shows them: ^@ to ^_ (a tab\n"
     "stays), ^? for DEL, \\xc2\\x80 to \\xc2\\x9f for C1, \\xhh for a byte that is not\n"
     "UTF-8.\n"
     "\n"
     "  -c, --config NAME  configuration file name, at most 63 characters\n"
     "  -l, --level LEVEL  info, error, err, warning, warn, debug, debug+ or a number\n"
     "  -t, --tag TAG      put TAG: in front of each message\n"
     "  -i, --id           put the process ID after the tag: TAG[PID]:\n"
     "      --raw          no label, timestamp or call site\n"
     "  -v, --verbose      also write the configuration's notices, warnings and report\n"
     "      --             what follows is the message, even if it starts with '-'\n"
     "\n"
     "Exit status: 0 logged, 1 file output is on and a message did not reach the\n"
     "trace file (the console still got it), 2 a usage error or the -c file is not\n"
     "usable (nothing is logged), 3 the output could not be written.\n",
     run_log},
    {"eventlog", kEvery | OPT_OPERANDS, "eventlog register|unregister [SOURCE]",
     "add or remove an Event Log source (Windows, administrator)",
     "register writes the registry entries of the event source SOURCE (default\n"
     "zozazoru) in the Application log, with zozazoru_msg.dll beside this program\n"
     "as its message file, so that the Event Viewer shows the text of each record\n"
     "logged with the trace file name eventlog:SOURCE. unregister removes them.\n"
     "Both need administrator rights and say what they did. A source registered\n"
     "with another message file is another program's and is left alone.\n"
     "\n"
     "Exit status: 0 done, 1 the system refused, the source is another program's\n"
     "or (for unregister) not registered, 2 a usage error or no Event Log here.\n",
     run_eventlog},
    {"dirs", kEvery, "dirs", "show the installation and working directories",
     "Prints the installation directory (the executable's) and the working\n"
     "directory as the library reads them.\n",
     run_dirs},
    {"version", kEvery, "version", "show the tool's and the library's versions",
     "Prints the tool's version (the package's) and the library's.\n", run_version},
};

void print_usage() {
    std::string text = "usage: zbtrace COMMAND [OPTION...] [ARGUMENT...]\n"
                       "       zbtrace --help | --version\n\nCommands:\n";
    char row[128];
    for (const command &c : kCommands) {
        std::snprintf(row, sizeof row, "  %-8s %s\n", c.name, c.summary);
        text += row;
    }
    std::snprintf(row, sizeof row, "  %-8s %s\n", "show", "show, filter and follow the trace file and its archive");
    text += row;
    text += "\nOptions:\n"
            "  -h, --help     show this help; 'zbtrace COMMAND --help' shows a command's options\n"
            "      --version  show the tool's and the library's versions\n";
    put(stdout, text);
}

void print_help(const command &c) { put(stdout, std::string("usage: zbtrace ") + c.synopsis + "\n\n" + c.details); }

// A usage error: the fault and where to read more, on standard error.
int usage_error(const command *c, const std::string &what) {
    say(stderr, "zbtrace: " + what);
    if (c != nullptr)
        say(stderr, std::string("Try 'zbtrace ") + c->name + " --help' for more information.");
    else
        say(stderr, "Try 'zbtrace --help' for more information.");
    return EXIT_USAGE;
}

// Stores the value of a value-taking option. Returns -1 to go on, or the
// exit status of a usage error.
int take_value(const command &c, const zbkit::option &d, const std::string &value, options &o) {
    if (d.id == OPT_LEVEL) {
        if (!zbkit::parse_level(value.c_str(), false, &o.level))
            return usage_error(&c, "bad level '" + value + "': expected " + levels_wanted());
        return -1;
    }
    if (d.id == OPT_TAG) {
        if (value.empty()) return usage_error(&c, "empty tag");
        o.tag = value;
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
    std::vector<zbkit::option> accepted;
    for (zbkit::option d : kOptions) {
        if (!(c.accepts & static_cast<unsigned>(d.id))) continue;
        if (d.id == OPT_LEVEL) d.wanted = levels_wanted();
        accepted.push_back(d);
    }
    const auto on = [&](const zbkit::option *d, const std::string &value) -> int {
        if (d == nullptr) {
            if (!(c.accepts & OPT_OPERANDS)) return usage_error(&c, "unexpected argument '" + value + "'");
            o.operands.push_back(value);
            return -1;
        }
        if (d->id == OPT_HELP) {
            print_help(c);
            return 0;
        }
        if (d->id == OPT_VERSION) return run_version(o);
        if (!d->takes_value) {
            o.flags |= static_cast<unsigned>(d->id);
            return -1;
        }
        return take_value(c, *d, value, o);
    };
    return zbkit::parse_options(accepted, argc, argv, on, [&](const std::string &what) { return usage_error(&c, what); });
}

// ---------------------------------------------------------------- check: gather

struct place {
    std::string path;
    int reason; // 0 used, else a zbos reason code
};

struct finding {
    std::uint64_t line; // 0: the finding has no line
    bool has_key;
    std::string key;
    std::string message;
};

// What check found: the places searched (each once), the findings in file
// order, the settings and the line that set each field.
struct check_result {
    std::vector<place> places;
    std::vector<finding> findings;
    std::map<std::size_t, std::uint64_t> set_by; // field offset -> line
    trace_cfg settings;                          // as the library leaves them, the trace path composed
    trace_cfg reported;                          // as the report shows them
    bool have_report = false;
    bool applied = false;
    std::string used; // the file used, when applied
};

void on_place(void *user, const char *path, int reason) {
    static_cast<check_result *>(user)->places.push_back({path, reason});
}

void on_finding(void *user, const cfgu_finding *f) {
    static_cast<check_result *>(user)->findings.push_back(
        {f->line, f->key != nullptr, f->key ? f->key : "", f->message});
}

void on_setting(void *user, std::size_t offset, std::uint64_t line) {
    static_cast<check_result *>(user)->set_by[offset] = line;
}

void on_report(void *user, const trace_cfg *cfg) {
    check_result *r = static_cast<check_result *>(user);
    r->reported = *cfg;
    r->have_report = true;
}

// The place a candidate names, for telling two spellings of one apart: a
// relative path joined to the working directory, "." parts dropped.
std::string place_of(const std::string &path) {
    const std::string whole = zbos_is_full_path(path.c_str()) ? path : std::string(zbos_wip()) + zbos_sep + path;
    std::string out;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = at;
        while (end < whole.size() && whole[end] != zbos_sep && whole[end] != zbos_foreign_sep) ++end;
        const std::string part = whole.substr(at, end - at);
        if (part != "." || at == 0) out += (at == 0 ? "" : std::string(1, zbos_sep)) + part;
        if (end == whole.size()) break;
        at = end + 1;
    }
    return out;
}

// Each place once: the search tries the working directory as itself and as
// "." (and the installation directory may be either).
void name_places_once(std::vector<place> &places) {
    std::vector<place> once;
    std::vector<std::string> seen;
    for (const place &p : places) {
        const std::string where = place_of(p.path);
        const auto it = std::find(seen.begin(), seen.end(), where);
        if (it == seen.end()) {
            once.push_back(p);
            seen.push_back(where);
        } else if (p.reason == 0) {
            once[static_cast<std::size_t>(it - seen.begin())].reason = 0;
        }
    }
    places.swap(once);
}

// A key whose value the library reads as a number.
bool is_number_key(const char *key) {
    const cfgu_key *k = cfgu_find_key(key);
    return k != nullptr && (k->kind == cfgu_kind::number || k->kind == cfgu_kind::hmx_max);
}

// A number the library clamps to 32 bits: the text's leading decimal value
// lies outside them.
bool out_of_range(const char *value) {
    errno = 0;
    const long long v = std::strtoll(value, nullptr, 10);
    return errno == ERANGE || v > INT32_MAX || v < INT32_MIN;
}

// What a host meets in the bytes of the file, which the library's reader
// passes over in silence: a UTF-16 byte-order mark, NUL and Ctrl-Z bytes,
// numbers out of range and the end of what a host reads. Lines are counted
// as the library counts them. Returns the line the reading bound falls in,
// or 0.
std::uint64_t scan_bytes(const std::string &path, std::vector<finding> &out) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return 0;
    std::string data;
    char chunk[16384];
    for (std::size_t n; data.size() <= kReadBound && (n = std::fread(chunk, 1, sizeof chunk, f)) != 0;)
        data.append(chunk, n);
    std::fclose(f);
    const bool beyond = data.size() > kReadBound;
    if (beyond) data.resize(kReadBound);

    const bool utf16 = data.size() >= 2 && ((data[0] == '\xFF' && data[1] == '\xFE') ||
                                            (data[0] == '\xFE' && data[1] == '\xFF'));
    if (utf16) out.push_back({1, false, "", "UTF-16; save it as UTF-8 or ANSI"});
    bool ctrl_z = false;
    std::uint64_t line = 0;
    std::size_t at = data.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (at < data.size()) {
        ++line;
        const std::size_t nl = data.find('\n', at);
        if (nl == std::string::npos && beyond) break; // the line the bound cuts
        const std::size_t end = nl == std::string::npos ? data.size() : nl;
        const std::string text = data.substr(at, end - at);
        at = end + 1;
        if (!ctrl_z && text.find('\x1A') != std::string::npos) {
            ctrl_z = true;
            out.push_back({line, false, "", "Ctrl-Z byte: Windows hosts stop reading the file here"});
        }
        if (utf16) continue;
        const std::string read = text.substr(0, 255); // what the reader keeps of a line
        if (read.find('\0') != std::string::npos)
            out.push_back({line, false, "", "NUL byte in this line: the rest of it is ignored"});
        char key[257];
        char value[257];
        if (cfgu_parse_line(read.c_str(), key, value) && is_number_key(key) && out_of_range(value)) {
            char message[400];
            std::snprintf(message, sizeof message, "value of \"%s\" out of range; taken as %ld", key,
                          static_cast<long>(cfgu_to_int32(value)));
            out.push_back({line, true, key, message});
        }
    }
    if (!beyond) return 0;
    out.push_back({line, false, "", "reading stopped at 1048576 bytes: the rest of the file is ignored"});
    return line;
}

check_result gather_check(const options &o) {
    // Suspended: the library's notices, warnings and report are dropped, and
    // the trace file is never opened, since only the configuration step runs.
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.suspended = 1;
    zbtrace_set_defaults(&ctx);
    check_result r;
    const cfgu_observer obs = {&r, on_place, on_finding, on_setting, on_report};
    r.applied = cfgu_configure(&ctx, o.config.c_str(), &obs) == 0;
    for (const place &p : r.places)
        if (p.reason == 0) r.used = p.path;
    name_places_once(r.places);
    r.settings = ctx.trace_cfg;

    const trace_cfg &cfg = ctx.trace_cfg;
    // The trace file name as the file gave it, before the directory was put
    // in front: a system-log destination, one of another platform, or a name
    // that looks like one and is not.
    const char *given = (r.have_report ? r.reported : cfg).net_cli_trace_output_file_filename.value;
    const bool destination = r.applied && zbsys_parse(given, nullptr);
    char problem[512];
    if (r.applied && zbsys_problem(given, problem, sizeof problem) != nullptr)
        r.findings.push_back({r.set_by[offsetof(trace_cfg, net_cli_trace_output_file_filename)], true,
                              "net.cli.trace.output.file.filename", problem});
    if (r.applied && cfg.net_cli_trace_output_file.value && !destination) {
        const char *trace = cfg.net_cli_trace_output_file_filename.value;
        const std::uint64_t switch_line = r.set_by[offsetof(trace_cfg, net_cli_trace_output_file)];
        if (trace[0] == '\0') {
            // The library refused a path too long to use whole.
            const std::string path = std::string(r.reported.net_cli_trace_output_file_dir.value) + zbos_sep +
                                     r.reported.net_cli_trace_output_file_filename.value;
            r.findings.push_back({switch_line, true, "net.cli.trace.output.file",
                                  "trace file path " + path +
                                      " does not fit in 260 characters: hosts write no trace file"});
        } else if (const int reason = zbos_probe_append(trace)) {
            r.findings.push_back({switch_line, true, "net.cli.trace.output.file",
                                  std::string("trace file ") + trace + " cannot be written: " +
                                      zbos_reason_text(reason)});
        }
    }
    if (r.applied && cfg.net_cli_trace_output_file.value && !destination) {
        const trace_cfg &as_given = r.have_report ? r.reported : cfg;
        for (const wn_finding &f : wn_trace_findings(as_given.net_cli_trace_output_file_dir.value, given,
                                                     as_given.net_cli_trace_output_file_archive_filename_extension.value,
                                                     zbos_sep == '\\'))
            r.findings.push_back({r.set_by[f.offset], true, f.key, f.message});
    }
    if (r.applied) {
        if (const char *why = cfgu_root_refusal(r.used.c_str()))
            r.findings.push_back({0, false, "", std::string("a host running as root would skip this file: ") + why});
    }
    {
        std::vector<char> wd(zbos_cwd_max);
        if (const int reason = zbos_cwd(wd.data(), wd.size()))
            r.findings.push_back({0, false, "",
                                  std::string("working directory unusable (") + zbos_reason_text(reason) +
                                      "): hosts search \".\" instead and keep trace paths relative"});
    }
    if (r.applied) {
        std::vector<finding> bytes;
        const std::uint64_t bound = scan_bytes(r.used, bytes);
        if (bound != 0) {
            // A host reads nothing from the line the bound cuts on.
            const auto past = [bound](const finding &f) {
                return f.line >= bound || f.message.find("reading stopped") != std::string::npos;
            };
            r.findings.erase(std::remove_if(r.findings.begin(), r.findings.end(), past), r.findings.end());
        }
        r.findings.insert(r.findings.begin(), bytes.begin(), bytes.end()); // explanations first
    }
    if (o.config.size() >= sizeof ctx.cfg_file_name)
        r.findings.push_back({0, false, "", "name longer than 63 characters: no host can name this file"});
    // The reader's findings come before the table's: put them in file order.
    std::stable_sort(r.findings.begin(), r.findings.end(),
                     [](const finding &a, const finding &b) { return a.line < b.line; });
    return r;
}

// ---------------------------------------------------------------- check: print

std::string json_text(const std::string &s) { return zbkit::json(s); }

std::string json_line(const std::map<std::size_t, std::uint64_t> &set_by, std::size_t offset) {
    const auto it = set_by.find(offset);
    return it == set_by.end() ? "null" : std::to_string(it->second);
}

// The settings array: one object per report line.
std::string json_settings(const check_result &r) {
    std::string out = "[";
    for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
        const std::size_t offset = cfgu_report_offset(i);
        const char *at = reinterpret_cast<const char *>(&r.settings) + offset;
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
               ", \"line\": " + json_line(r.set_by, offset) + "}";
    }
    return out + "\n  ]";
}

std::string json_check(const check_result &r) {
    std::string out = "{\n  \"file\": " + (r.applied ? json_text(r.used) : std::string("null")) + ",\n  \"searched\": [";
    for (std::size_t i = 0; i < r.places.size(); ++i) {
        const place &p = r.places[i];
        const char *result = p.reason == 0 ? "used" : p.reason == ENOENT ? "absent" : "skipped";
        out += std::string(i ? ",\n    " : "\n    ") + "{\"path\": " + json_text(p.path) + ", \"result\": \"" +
               result + "\", \"reason\": " +
               (p.reason == 0 ? std::string("null") : json_text(zbos_reason_text(p.reason))) + "}";
    }
    out += r.places.empty() ? "],\n  \"findings\": [" : "\n  ],\n  \"findings\": [";
    for (std::size_t i = 0; i < r.findings.size(); ++i) {
        const finding &f = r.findings[i];
        out += std::string(i ? ",\n    " : "\n    ") + "{\"line\": " +
               (f.line != 0 ? std::to_string(f.line) : std::string("null")) +
               ", \"key\": " + (f.has_key ? json_text(f.key) : std::string("null")) +
               ", \"message\": " + json_text(f.message) + "}";
    }
    out += r.findings.empty() ? "],\n" : "\n  ],\n";
    return out + "  \"settings\": " + json_settings(r) + "\n}\n";
}

void print_check_text(const check_result &r, const options &o) {
    if (o.flags & OPT_SETTINGS) {
        const trace_cfg &shown = r.have_report ? r.reported : r.settings;
        std::string lines;
        for (int i = 0; i < CFGU_REPORT_LINES; ++i) {
            char line[512];
            cfgu_report_line(&shown, i, line, sizeof line);
            std::string text = line;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            lines += visible(text) + "\n";
        }
        put(stdout, lines);
    }
    std::fflush(stdout);
    const std::string file = r.applied ? r.used : o.config;
    for (const place &p : r.places)
        if (p.reason != 0 && p.reason != ENOENT)
            say(stderr, "zbtrace: " + p.path + ": " + zbos_reason_text(p.reason) + " (skipped)");
    for (const finding &f : r.findings)
        say(stderr, file + (f.line != 0 ? ":" + std::to_string(f.line) : std::string()) + ": " + f.message);
    std::string searched;
    for (const place &p : r.places) searched += (searched.empty() ? "" : ", ") + p.path;
    const std::size_t n = r.findings.size();
    if (!r.applied)
        say(stderr, "zbtrace: no usable configuration file " + o.config + " (searched: " + searched + ")");
    else if (n == 0)
        say(stderr, "zbtrace: no findings in " + r.used + " (searched: " + searched + ")");
    else
        say(stderr, "zbtrace: " + std::to_string(n) + " finding" + (n == 1 ? "" : "s") + " in " + r.used +
                        " (searched: " + searched + ")");
}

int run_check(const options &o) {
    const check_result r = gather_check(o);
    if (o.flags & OPT_JSON)
        put(stdout, json_check(r));
    else
        print_check_text(r, o);
    return !r.applied ? EXIT_NO_FILE : r.findings.empty() ? EXIT_CLEAN : EXIT_FINDINGS;
}

// ---------------------------------------------------------------- log

// The reason a -c name that the library would not use is refused: the first
// candidate that exists but was skipped, else "not found".
int config_unusable(const std::string &name) {
    check_result r;
    const cfgu_observer obs = {&r, on_place, nullptr, nullptr, nullptr};
    char found[261] = {};
    if (cfgu_locate(name.c_str(), found, &obs) == 0) return 0;
    for (const place &p : r.places)
        if (p.reason != ENOENT) return p.reason;
    return ENOENT;
}

// "TAG: ", "TAG[PID]: " or nothing, as logger(1) marks its lines.
std::string tag_of(const options &o) {
    const bool id = (o.flags & OPT_ID) != 0;
    if (o.tag.empty() && !id) return "";
    const std::string tag = o.tag.empty() ? "zbtrace" : o.tag;
    return tag + (id ? "[" + std::to_string(static_cast<long>(getpid())) + "]" : "") + ": ";
}

int run_log(const options &o) {
    if (o.config_given) {
        if (const int reason = config_unusable(o.config)) {
            say(stderr, "zbtrace: " + o.config + ": " + zbos_reason_text(reason));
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
    zbtrace_Initialize(&ctx); // a trace file that did not open shows as lost messages below
    const bool to_file = ctx.trace_cfg.net_cli_trace_output_file.value != 0;
    bool lost = false; // a message for the trace file did not reach it
    const std::string tag = visible(tag_of(o), shown::record);
    auto emit = [&](int n, const std::string &text) {
        const std::string message = tag + visible(text, shown::record);
        if (o.flags & OPT_RAW)
            zbtrace_LogMessage0(&ctx, n, kLogFile, kLogFn, o.level, "%s\n", message.c_str());
        else
            zbtrace_LogMessage(&ctx, n, kLogFile, kLogFn, o.level, "%s\n", message.c_str());
        if (to_file && zbtrace_filter(&ctx, o.level) != 0 &&
            (ctx.trace_file == nullptr || (ctx.archive_busy & kBusyWriteFault) != 0))
            lost = true;
    };
    if (!o.operands.empty()) {
        std::string message;
        for (const std::string &w : o.operands) message += (message.empty() ? "" : " ") + w;
        emit(1, message);
    } else {
        // A NUL byte neither ends the message early nor joins the next line;
        // the carriage return of a CR LF line end is dropped.
        std::string line;
        int n = 0;
        bool pending = false;
        for (int ch; (ch = std::getc(stdin)) != EOF;) {
            if (ch == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                emit(++n, line);
                line.clear();
                pending = false;
                continue;
            }
            pending = true;
            line += static_cast<char>(ch);
        }
        if (pending) emit(++n, line); // a last line without its line feed
    }
    // Records held in the stream's buffer meet the disk here.
    if (to_file && ctx.trace_file != nullptr && std::fflush(ctx.trace_file) != 0) lost = true;
    zbtrace_Free(&ctx);
    return lost ? 1 : 0;
}

// ---------------------------------------------------------------- eventlog

int run_eventlog(const options &o) {
    const command &c = *std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [](const command &k) { return std::strcmp(k.name, "eventlog") == 0; });
    if (o.operands.empty()) return usage_error(&c, "missing action: register or unregister");
    const std::string action = o.operands[0];
    if (action != "register" && action != "unregister")
        return usage_error(&c, "unknown action '" + action + "': expected register or unregister");
    if (o.operands.size() > 2) return usage_error(&c, "unexpected argument '" + o.operands[2] + "'");
    const std::string source = o.operands.size() == 2 ? o.operands[1] : ZBSYS_DEFAULT_SOURCE;
    if (const char *fault = zbsys_source_fault(source.data(), source.size()))
        return usage_error(&c, "bad source '" + source + "': it " + fault);
    if (!zbos_has_eventlog) {
        std::fprintf(stderr, "zbtrace: the Event Log exists only on Windows\n");
        return EXIT_USAGE;
    }
    // Another program's source is left as it is.
    const std::string refusal = wn_source_refusal(source);
    if (!refusal.empty()) {
        std::fprintf(stderr, "zbtrace: cannot %s event source %s: %s\n", action.c_str(), source.c_str(), refusal.c_str());
        return 1;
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
    say(stdout, std::string("installation directory: ") + zbtrace_get_install_dir());
    say(stdout, std::string("working directory: ") + zbtrace_get_wip());
    return 0;
}

int run_version(const options &) {
    put(stdout, std::string("zbtrace ") + ZBTRACE_TOOL_VERSION + "\nzozazoru library " + zbtrace_GetVersion() + "\n");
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
    if (name == "show") return zbshow::run(argc - 2, argv + 2);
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
    std::set_new_handler(out_of_memory);
    cfgu_set_allocator(&kToolAllocator);
    g_utf8 = locale_is_utf8();
    int status = dispatch(argc, argv);
    // Output that never arrived is a failure, whatever was done before. The
    // reason is that of the call that failed; a write of the library's (the
    // messages of log) leaves none the tool can know.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = !flushed ? errno : g_stdout_errno;
    if (!flushed || std::ferror(stdout)) {
        say(stderr, std::string("zbtrace: write error on standard output") +
                        (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()));
        status = EXIT_WRITE;
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) status = EXIT_WRITE;
    return status;
}
