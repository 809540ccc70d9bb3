// kit.h - what every command of zbtrace shares: the option parser, level
// names and labels, UTF-8 and case-blind comparison, text a terminal may
// show, JSON strings and the identity of a file.
//
// One body for each, so that two commands never answer the same question
// differently. The labels are the library's own (utrace_level_label).
#ifndef ZBKIT_KIT_H
#define ZBKIT_KIT_H

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zbos.h"

namespace zbkit {

// ---------------------------------------------------------------- text

// Length of the UTF-8 sequence at s[i] when it is well formed by RFC 3629
// (no overlong form, no surrogate, nothing past U+10FFFF), else 0.
std::size_t utf8_length(std::string_view s, std::size_t i);

// ASCII case folding, whatever the locale.
char ascii_lower(char c);
// a and b equal when ASCII letters are folded to lower case.
bool same_ignoring_case(std::string_view a, std::string_view b);

// How append_visible shows bytes.
enum visible_flags : unsigned {
    VIS_UTF8 = 1,     // well-formed UTF-8 passes (else every byte from 0x80 is \xhh)
    VIS_KEEP_TAB = 2, // TAB passes (else ^I)
};

// Text that a terminal shows and never obeys: C0 controls as ^@ to ^_, DEL
// as ^?, the C1 controls U+0080 to U+009F as their bytes \xc2\x80 to
// \xc2\x9f, and every byte that is not part of well-formed UTF-8 as \xhh.
void append_visible(std::string_view s, std::string *out, unsigned flags = VIS_UTF8);
std::string visible(std::string_view s, unsigned flags = VIS_UTF8);

// A JSON string with its quotes: well-formed UTF-8 passes, any other byte is
// taken as Latin-1 (as the library narrows), control characters escaped.
void append_json(std::string_view s, std::string *out);
std::string json(std::string_view s);

// ---------------------------------------------------------------- levels

// The labels a trace file carries, in the order the reader ranks them.
enum rank : int { R_INFO, R_ERROR, R_WARNING, R_DEBUG, R_DEBUG_PLUS, R_UNKNOWN, R_COUNT, R_NONE = R_COUNT };

// The label of a rank as the library writes it into the trace file
// ("Info:" ... "Unknown:"); "" for R_NONE.
const char *label_text(int r);
// The label's name ("info" ... "unknown"); "" for R_NONE.
const char *level_name(int r);
// The rank of the label the library gives a level.
int rank_of_level(long long level);

// A level as the commands take it: one of info, error (err), warning
// (warn), debug, debug+ in any case, or a decimal number within 32 bits.
// With unknown, the name "unknown" is taken too, as -1 (a level labelled
// Unknown:). 1 or 0.
int parse_level(const char *s, bool unknown, int *level);
// The words parse_level takes, for a usage message.
std::string levels_accepted(bool unknown);

// ---------------------------------------------------------------- priorities

// The system log's priorities, 0 (emerg) to 7 (debug), a smaller number the
// graver. A label's priority is the one the library gives its levels on
// the system-log destinations (zbsys_priority), so that a trace file and
// the journal select the same records by it.
constexpr int PRIORITY_MAX = 7;

// The priority of a rank's records; -1 for R_NONE.
int priority_of_rank(int r);

// A priority as -p takes it: a name of the system log's (emerg, alert, crit,
// err, warning, notice, info, debug), a label's name (info, error, warning,
// debug, debug+, unknown), in any case, or a number 0 to 7; or FROM..TO of
// those, both ends included, in either order. A single priority P is the
// range 0..P, *range false. 1 or 0.
int parse_priority(const char *s, int *lo, int *hi, bool *range);
// The words parse_priority takes, for a usage message.
std::string priorities_accepted();

// ---------------------------------------------------------------- options

struct option {
    const char *long_name;
    char short_name;    // '\0': none
    bool takes_value;
    int id;
    const char *wanted; // what the value is, for "needs a value"; nullptr: unsaid
};

// What the parser hands its caller: an option (with its value, if it takes
// one) or an operand (opt nullptr). The handler returns -1 to go on, else
// an exit status that ends the parse.
using option_handler = std::function<int(const option *opt, const std::string &value)>;
// A usage error's text; returns the exit status.
using usage_handler = std::function<int(const std::string &what)>;

// Reads argv[0, argc): "--name", "--name=VALUE", "--name VALUE", "-x",
// "-xVALUE", "-x VALUE"; "--" makes the rest operands, and so is "-" or any
// argument that does not start with '-'. Returns -1 when every argument
// was taken, else the status of the handler or of usage.
int parse_options(const std::vector<option> &table, int argc, char **argv, const option_handler &on,
                  const usage_handler &usage);

// ---------------------------------------------------------------- files

// path, a dot and six random letters or digits: a name for a new file
// beside path, to be created exclusively (and tried again if taken).
std::string unique_name(const std::string &path);

} // namespace zbkit

#endif
