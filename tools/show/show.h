// show.h - the trace reader behind `zbtrace show`: the record parser, the
// text forms and the command itself.
#ifndef ZBSHOW_SHOW_H
#define ZBSHOW_SHOW_H

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "kit.h"

namespace zbshow {

// Labels rank as the trace keeps them: a number the file does not keep
// stands for its label. The ranks, labels and text forms are the kit's.
using zbkit::R_INFO;
using zbkit::R_ERROR;
using zbkit::R_WARNING;
using zbkit::R_DEBUG;
using zbkit::R_DEBUG_PLUS;
using zbkit::R_UNKNOWN;
using zbkit::R_COUNT;
using zbkit::R_NONE;
using zbkit::label_text;
using zbkit::level_name;
using zbkit::rank_of_level;
using zbkit::append_visible;
using zbkit::append_json;

// A level name (info, error, err, warning, warn, debug, debug+, unknown, any
// case) or a decimal number, as the rank of its label. 0 or -1.
int parse_rank(const char *s, int *out);

// One line of the trace (without its line end), taken apart. The views
// point into the line.
struct record {
    std::string_view line;
    bool has_time = false;
    std::tm time{};        // the stamp's fields; tm_isdst -1
    int rank = R_NONE;     // R_NONE: no label
    std::string_view message;
    bool has_site = false; // the call site below was parsed
    long long site_line = 0;
    std::string_view file; // base name of the source
    bool has_fn = false;
    std::string_view fn;
    bool raw() const { return !has_time && rank == R_NONE; }
    // The stamp's bytes time was last read from, kept by parse_record so
    // that the records of one second are not read again (stamps change
    // about once a second).
    char stamp_key[19] = {};
    bool stamp_key_set = false;
};

// Whether the call site is split off the message: never, always (as the
// library writes it: the last " (" that opens one, function names with
// blanks and parentheses included), or, where no configuration says, when
// the text ends in " (DIGITS NAME)" or " (DIGITS NAME fn:NAME)" whose names
// hold no blank and no path separator.
enum suffix_mode : int { SUFFIX_OFF = 0, SUFFIX_ON = 1, SUFFIX_DETECT = 2 };

// Parses line; suffix is a suffix_mode (a bool is off or on).
void parse_record(std::string_view line, int suffix, record *r);

// Whether the call site at the end of a labelled record's text (from p, its
// " (") is one that SUFFIX_DETECT splits off.
bool detected_site(std::string_view text, std::size_t p);

// The stamp "MM/DD/YYYY-HH:MM:SS> " at the start of s, into t. 1 or 0.
int parse_stamp(std::string_view s, std::tm *t);

// The longest run of characters that every match of the extended
// expression contains, or "" when there is none that is safe to require.
std::string required_literal(const std::string &ere);

// Local wall-clock fields of the zone in use to the time they name. In the
// repeated hour after a clock change the earlier one is taken and
// *ambiguous set; *offset gets the zone's offset east of UTC in seconds.
std::int64_t wall_to_time(const std::tm &wall, bool *ambiguous, int *offset);

// A --since/--until value: MM/DD/YYYY-HH:MM:SS, YYYY-MM-DD[ HH:MM[:SS]] (also
// with 'T'), now, today, yesterday, or -N followed by s, m, h or d. Times
// are local to the zone in use. 0 or -1.
int parse_when(const char *s, std::time_t now, std::int64_t *out);

// A --tz value as the TZ variable takes it, into *tz: an ISO 8601 offset
// (+HH, +HHMM, +HH:MM, east of UTC positive) as the POSIX rule that means
// it (+05:30 is UTC-05:30), anything else as it stands. 0, or -1 for a
// value that starts as an offset and is none (hours past 23, minutes past
// 59, other digits).
int zone_setting(const std::string &zone, std::string *tz);

// Whether s is a rule as POSIX writes the TZ variable, read whole:
// std offset [dst [offset] [,start[/time],end[/time]]].
bool zone_is_rule(std::string_view s);

// `zbtrace show` with the arguments after the command name; the exit status.
int run(int argc, char **argv);

} // namespace zbshow

#endif
