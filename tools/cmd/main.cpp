// zbtrace - command-line host and checker of the zozazoru library.
//
// It links the library's static archive: `log` goes through the public entry
// points as any host does, while `check` runs the library's own configuration
// step with an observer (check.cpp, log.cpp, eventlog.cpp; `show` is
// tools/show/). Here: the command table, the options, dirs, version, main.
//
// Every text the tool prints passes through visible() (common.cpp); JSON
// texts are valid UTF-8 whatever bytes they hold.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "appConfig.h"
#include "cmd.h"
#include "kit.h"
#include "show.h"
#include "show_os.h"
#include "zbos.h"
#include "zbtrace.h"
#include "zbtrace_internal.h"

#ifndef ZBTRACE_TOOL_VERSION
#error "ZBTRACE_TOOL_VERSION is set by the build"
#endif

namespace zbcmd {

namespace {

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
// ---------------------------------------------------------------- options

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
    {"quiet", 'q', false, OPT_QUIET, nullptr},
};

const char *levels_wanted() {
    static const std::string text = zbkit::levels_accepted(false);
    return text.c_str();
}
int run_dirs(const options &o);
int run_version(const options &o);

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
     "Ctrl-Z byte, a file that looks like UTF-8 without a byte-order mark, an\n"
     "archive name too long, a file beyond the 1 MiB a host reads, a name too\n"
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
    {"log",
     kEvery | OPT_CONFIG | OPT_LEVEL | OPT_RAW | OPT_VERBOSE | OPT_OPERANDS | OPT_NAME_64 | OPT_TAG | OPT_ID |
         OPT_QUIET,
     "log [-c NAME] [-l LEVEL] [-t TAG] [-i] [-q] [--raw] [-v] [MESSAGE...]",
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
     "  -t, --tag TAG      the records' identifier on a system-log destination, else\n"
     "                     TAG: in front of each message\n"
     "  -i, --id           the process ID where the daemon expects it, else after the\n"
     "                     tag: TAG[PID]:\n"
     "  -q, --quiet        write to the trace file or destination only, print nothing\n"
     "      --raw          no label, timestamp or call site\n"
     "  -v, --verbose      also write the configuration's notices, warnings and report\n"
     "      --             what follows is the message, even if it starts with '-'\n"
     "\n"
     "Exit status: 0 logged, 1 file output is on and a message did not reach the\n"
     "trace file or the system-log destination (the console still got it), 2 a\n"
     "usage error or the -c file is not usable (nothing is logged), 3 the output\n"
     "could not be written.\n",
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
// ---------------------------------------------------------------- info

// The library's directory texts; one it gives as "" because the ANSI code
// page cannot hold it, as the system names it.
void say_dir(const char *label, const char *text, int (*utf8_of)(char *, std::size_t)) {
    if (text[0] != '\0') return say(stdout, std::string(label) + text);
    std::vector<char> dir(4 * zbos_cwd_max);
    if (utf8_of(dir.data(), dir.size()) != 0) dir[0] = '\0';
    say_utf8(stdout, std::string(label) + dir.data());
}

int run_dirs(const options &) {
    say_dir("installation directory: ", zbtrace_get_install_dir(), zbos_exe_dir_utf8);
    say_dir("working directory: ", zbtrace_get_wip(), zbos_cwd_utf8);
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
        o.self = &c;
        const int status = parse(c, argc - 2, argv + 2, o);
        return status >= 0 ? status : c.run(o);
    }
    if (name.size() > 1 && name[0] == '-') return usage_error(nullptr, "unknown option '" + name + "'");
    return usage_error(nullptr, "unknown command '" + name + "'");
}

} // namespace

} // namespace zbcmd

int main(int argc, char **argv) {
    // Standard error is not fully buffered as the program starts, by the C
    // standard; a runtime that buffers it when it goes to a file (Wine's
    // does) keeps a warning from a process killed later, a follower's above
    // all, which may run for days and is ended by being killed.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::set_new_handler(zbcmd::out_of_memory);
    cfgu_set_allocator(&zbcmd::kToolAllocator);
    zbcmd::g_utf8 = zbcmd::locale_is_utf8() || zbshow::os_console_utf8();
    int status = zbcmd::dispatch(argc, argv);
    // Output that never arrived is a failure, whatever was done before. The
    // reason is that of the call that failed; a write of the library's (the
    // messages of log) leaves none the tool can know.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = !flushed ? errno : zbcmd::g_stdout_errno;
    if (!flushed || std::ferror(stdout)) {
        zbcmd::say(stderr, std::string("zbtrace: write error on standard output") +
                               (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()));
        status = zbcmd::EXIT_WRITE;
    }
    if (std::fflush(stderr) != 0 || std::ferror(stderr)) status = zbcmd::EXIT_WRITE;
    return status;
}
