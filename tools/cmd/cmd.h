// cmd.h - what the commands of zbtrace share: the exit statuses, the
// options as parsed, the command table's rows, and the tool's own output,
// every text of it made visible.
#ifndef ZBTRACE_CMD_H
#define ZBTRACE_CMD_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zbtrace.h"

namespace zbcmd {

const char kDefaultConfig[] = "vandrel.cfg";

// Exit statuses.
enum : int { EXIT_CLEAN = 0, EXIT_FINDINGS = 1, EXIT_USAGE = 2, EXIT_NO_FILE = 2, EXIT_WRITE = 3 };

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
    OPT_QUIET = 4096,
};

struct command;

struct options {
    std::string config = kDefaultConfig;
    bool config_given = false;
    int level = ZBTRACE_INFO;
    std::string tag;
    unsigned flags = 0; // the switches given
    std::vector<std::string> operands;
    const command *self = nullptr; // the command being run
};

struct command {
    const char *name;
    unsigned accepts;
    const char *synopsis;
    const char *summary;
    const char *details;
    int (*run)(const options &);
};

// The commands of their own files (check.cpp, log.cpp, eventlog.cpp); dirs
// and version are main.cpp's, with the table.
int run_check(const options &o);
int run_log(const options &o);
int run_eventlog(const options &o);

// The reason a -c name that the library would not use is refused: the first
// candidate that exists but was skipped, else "not found". 0 when it is used.
int config_unusable(const std::string &name);

// ---------------------------------------------------------------- output

extern bool g_utf8;        // the locale's codeset is UTF-8
extern int g_stdout_errno; // of the first failed write of the tool's own to standard output

// Whether the user's locale (LC_ALL, LC_CTYPE, LANG) uses UTF-8. The tool
// itself runs in the "C" locale, as the library expects.
bool locale_is_utf8();

enum class shown {
    all,    // everything the tool prints itself
    record, // a message logged through the library
};

// s as it may be printed (zbkit::append_visible); outside a UTF-8 locale
// every byte from 0x80 up is \xhh. A record is shown the same way whatever
// the locale, a tab kept, so that it stays one line of the trace file and
// cat of the file shows what the message said.
std::string visible(const std::string &s, shown how = shown::all);

void put(std::FILE *f, const std::string &text);

// A text of the library's (its narrow text: the ANSI code page on Windows)
// in UTF-8: a name it built from texts the code page cannot spell as that
// name (zbos_utf8_of_name); a text that is well-formed UTF-8 already (a name
// from a file with a byte-order mark) as it is. POSIX: unchanged.
std::string utf8_of_library(const std::string &s);

// One line of text made visible, and its line feed: the library's narrow
// text, in UTF-8 where the output is (g_utf8).
void say(std::FILE *f, const std::string &text);

// The same for a line in UTF-8: in the narrow text where the output is not
// UTF-8, a character it cannot hold as '?'.
void say_utf8(std::FILE *f, const std::string &text);

// A usage error: the fault and where to read more, on standard error.
int usage_error(const command *c, const std::string &what);

} // namespace zbcmd

#endif
