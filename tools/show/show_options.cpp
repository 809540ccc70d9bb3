// show_options.cpp - the options of `zbtrace show`, its help, and the
// tool's own lines on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "show_parts.h"

namespace zbshow {

// Turns the command line of `zbtrace show` into the fields of an opts and writes error lines to
// standard error. parse_args gives zbkit::parse_options the option table and a callback, which
// collects operands, answers --help itself and hands other options to take to be stored. The
// stages share one convention: -1 means go on, any other value is the exit status to end with.
// Since usage prints its message and returns ST_USAGE, a failed check can report and stop in one
// return statement. Rules that involve two options are checked after parsing, so the order of the
// options does not matter to them.
int usage(const std::string &what) {
    const std::string text = "zbtrace: " + zbkit::visible(what) + "\nTry 'zbtrace show --help' for more information.\n";
    std::fputs(text.c_str(), stderr);
    return ST_USAGE;
}

// Gives no hint about --help and returns no status, unlike usage: whether the run goes on is up to
// the caller. Only the text passed in goes through visible, as the line feed added here has to
// stay a real one.
void complain(const std::string &text) { std::fputs(("zbtrace: " + zbkit::visible(text) + "\n").c_str(), stderr); }

namespace {

// Written out by the --help branch in parse_args. The output modes are spelled out again in kModes
// and in its error message, so a change to them belongs in all three places.
const char kHelp[] =
    "usage: zbtrace show [OPTION...] [FILE]\n"
    "\n"
    "Shows the trace: the archive, then the live file, as one stream in file\n"
    "order. FILE (default: the trace file the configuration names) and its\n"
    "archive, FILE and a dot and the archive extension, unless --archive names it.\n"
    "Older archive generations the configuration keeps come first, the oldest\n"
    "first (net.cli.trace.output.file.archive.count).\n"
    "\n"
    "  -c, --config NAME   configuration file, found as the library finds it\n"
    "      --archive NAME  the archive to read before FILE\n"
    "      --suffix, --no-suffix\n"
    "                      split the call site off each message, or not\n"
    "                      (default: as the configuration's switch says; with no\n"
    "                      configuration file, where a record ends in one)\n"
    "  -p, --priority PRIO records of priority PRIO or graver, as the system log\n"
    "                      ranks them: emerg (0), alert, crit, err, warning,\n"
    "                      notice, info, debug (7), or a label's name (error is\n"
    "                      err, unknown is notice); FROM..TO for a range\n"
    "      --exact         only the priority of -p\n"
    "      --level-max N   records a trace level (net.cli.trace.level) of N\n"
    "                      would pass: a number or a label's name\n"
    "      --all           every record, raw ones and Unknown: among them\n"
    "      --since TIME, --until TIME\n"
    "                      records in the window, both ends included: MM/DD/YYYY-\n"
    "                      HH:MM:SS, YYYY-MM-DD[ HH:MM[:SS]], now, today,\n"
    "                      yesterday, -Ns, -Nm, -Nh, -Nd\n"
    "      --tz ZONE       the zone the file was written in (default: local):\n"
    "                      +HH:MM or +HHMM east of UTC, a POSIX rule (UTC-5:30\n"
    "                      is +05:30) or a zone name\n"
    "  -g, --grep ERE      messages that match the extended expression\n"
    "      --fn NAME       records of the function NAME\n"
    "      --source BASE   records of the source file BASE\n"
    "  -n, --lines N       start with the last N records that pass; all for\n"
    "                      every record (default: all, with -f the last 10)\n"
    "  -r, --reverse       newest first\n"
    "  -o, --output MODE   short (the lines as written), short-iso, json,\n"
    "                      json-pretty, cat (messages)\n"
    "      --stats         counts per label, first and last time, the call sites\n"
    "                      with the most errors and warnings\n"
    "      --raw-bytes     control characters as they are, also on a terminal\n"
    "  -f, --follow        go on showing new records, through rotations\n"
    "      --cursor FILE   start after the record where the last run with FILE\n"
    "                      stopped (-n then counts only on a first run), and\n"
    "                      remember, as the run goes and when it ends, how far\n"
    "                      its output was written\n"
    "\n"
    "Exit status: 0 records shown (with --cursor: also none), 1 none matched,\n"
    "2 a usage or file error.\n";
// The ids tie an entry of kOpts to its case in take. They are used by name only, so their order
// carries no meaning, and two spellings may share one id.
enum {
    O_CONFIG, O_ARCHIVE, O_SUFFIX, O_NO_SUFFIX, O_LEVEL, O_LEVEL_MAX, O_EXACT, O_ALL, O_SINCE, O_UNTIL, O_TZ, O_GREP, O_FN,
    O_SOURCE, O_LINES, O_REVERSE, O_OUTPUT, O_STATS, O_RAW_BYTES, O_FOLLOW, O_CURSOR, O_HELP
};
// "level" has the id of "priority", so `--level err` acts just as `-p err` does and also satisfies
// --exact. The help text names only the latter.
const std::vector<zbkit::option> kOpts = {
    {"config", 'c', true, O_CONFIG, nullptr},      {"archive", 0, true, O_ARCHIVE, nullptr},
    {"suffix", 0, false, O_SUFFIX, nullptr},       {"no-suffix", 0, false, O_NO_SUFFIX, nullptr},
    {"priority", 'p', true, O_LEVEL, nullptr},     {"exact", 0, false, O_EXACT, nullptr},
    {"level", 0, true, O_LEVEL, nullptr},          {"level-max", 0, true, O_LEVEL_MAX, nullptr},
    {"all", 0, false, O_ALL, nullptr},             {"since", 0, true, O_SINCE, nullptr},
    {"until", 0, true, O_UNTIL, nullptr},          {"tz", 0, true, O_TZ, nullptr},
    {"grep", 'g', true, O_GREP, nullptr},          {"fn", 0, true, O_FN, nullptr},
    {"source", 0, true, O_SOURCE, nullptr},        {"lines", 'n', true, O_LINES, nullptr},
    {"reverse", 'r', false, O_REVERSE, nullptr},   {"output", 'o', true, O_OUTPUT, nullptr},
    {"stats", 0, false, O_STATS, nullptr},         {"raw-bytes", 0, false, O_RAW_BYTES, nullptr},
    {"follow", 'f', false, O_FOLLOW, nullptr},     {"cursor", 0, true, O_CURSOR, nullptr},
    {"help", 'h', false, O_HELP, nullptr},
};

// Stores one option. -1 to go on, else the exit status.
int take(const zbkit::option &d, const std::string &v, opts &o) {
    // A repeated option overwrites what the earlier one stored, so the last one holds: `--suffix
    // --no-suffix` leaves suffix at 0. Plain switches such as --all can only be turned on.
    switch (d.id) {
    case O_CONFIG:
        if (v.empty()) return usage("empty configuration file name");
        o.config = v;
        o.config_given = true;
        break;
    case O_ARCHIVE: o.archive = v, o.archive_given = true; break;
    case O_SUFFIX: o.suffix = 1; break;
    case O_NO_SUFFIX: o.suffix = 0; break;
    case O_LEVEL:
        // Fills both bounds and notes whether a range was written, which parse_args needs later to
        // refuse --exact with FROM..TO.
        if (!zbkit::parse_priority(v.c_str(), &o.prio_lo, &o.prio_hi, &o.prio_range))
            return usage("bad priority '" + v + "': expected " + zbkit::priorities_accepted());
        o.level_given = true;
        break;
    case O_LEVEL_MAX:
        // The same flag goes to parse_level and levels_accepted; keep the two equal, or the
        // message may list other names than the parser takes.
        if (!zbkit::parse_level(v.c_str(), false, &o.level_max))
            return usage("bad level '" + v + "': expected " + zbkit::levels_accepted(false));
        o.level_max_given = true;
        break;
    case O_EXACT: o.exact = true; break;
    case O_ALL: o.all = true; break;
    // Kept as text and not interpreted here, since a --tz that bears on it may still follow on the
    // command line.
    case O_SINCE: o.since = v, o.has_since = true; break;
    case O_UNTIL: o.until = v, o.has_until = true; break;
    case O_TZ: o.tz = v, o.has_tz = true; break;
    case O_GREP: o.grep = v, o.has_grep = true; break;
    case O_FN: o.fn = v, o.has_fn = true; break;
    case O_SOURCE: o.source = v, o.has_source = true; break;
    case O_LINES: {
        if (v == "all") {
            // last_all keeps an explicit `-n all` distinct from no -n at all, which with -f means
            // the last 10 records.
            o.last = -1, o.last_all = true;
            break;
        }
        // Twelve digits at most, so the largest value is 999999999999 and strtoll cannot overflow.
        // Testing each character also refuses the signs and leading blanks strtoll would accept:
        // "-5" and "+5" are errors, "0" is a valid count.
        bool ok = !v.empty() && v.size() <= 12;
        for (char c : v) ok = ok && is_digit(c);
        if (!ok) return usage("bad number of records '" + v + "'");
        o.last = std::strtoll(v.c_str(), nullptr, 10);
        // Lets a later count undo an earlier one: `-n all -n 5` ends with last 5 and last_all
        // false.
        o.last_all = false;
        break;
    }
    case O_REVERSE: o.reverse = true; break;
    case O_OUTPUT: {
        static const struct {
            const char *name;
            out_mode mode;
        } kModes[] = {{"short", out_mode::text},
                      {"short-iso", out_mode::short_iso},
                      {"json", out_mode::json},
                      {"json-pretty", out_mode::json_pretty},
                      {"cat", out_mode::cat}};
        bool known = false;
        // Names must match in full and in case: "json-p" and "JSON" both end in the usage error
        // below.
        for (const auto &m : kModes)
            if (v == m.name) {
                o.out = m.mode;
                known = true;
            }
        if (!known) return usage("bad output mode '" + v + "': expected short, short-iso, json, json-pretty or cat");
        break;
    }
    case O_STATS: o.stats = true; break;
    case O_RAW_BYTES: o.raw_bytes = true; break;
    case O_FOLLOW: o.follow = true; break;
    case O_CURSOR:
        if (v.empty()) return usage("empty cursor file name");
        o.cursor = v, o.has_cursor = true;
        break;
    // Only O_HELP comes here by its id, and parse_args answers that before calling take. A new
    // option without a case of its own would be accepted and silently ignored.
    default: break;
    }
    return -1;
}

} // namespace

// Returns -1 when the run may go on with o, 0 after --help, or ST_USAGE. Fields whose options are
// not given keep the values the caller put in o, and after an error o may be partly filled.
int parse_args(int argc, char **argv, opts &o) {
    std::vector<std::string> operands;
    const auto on = [&](const zbkit::option *d, const std::string &value) -> int {
        // A null option marks an operand. Operands are only gathered here and counted once parsing
        // is over.
        if (d == nullptr) {
            operands.push_back(value);
            return -1;
        }
        // Help that was asked for is a result, so it goes to standard output with status 0, where
        // usage writes to standard error.
        if (d->id == O_HELP) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        return take(*d, value, o);
    };
    const int st = zbkit::parse_options(kOpts, argc, argv, on, usage);
    // The test includes 0, the status of --help; with `> 0` the run would go on after printing the
    // help.
    if (st >= 0) return st;
    if (operands.size() > 1) return usage("unexpected argument '" + operands[1] + "'");
    if (!operands.empty()) o.file = operands[0], o.file_given = true;
    // This comes before the range check, so that prio_range is looked at only after a priority was
    // parsed. `--exact -p err` passes, `--exact -p err..warning` fails on the next line.
    if (o.exact && !o.level_given) return usage("--exact needs -p PRIORITY");
    if (o.exact && o.prio_range) return usage("--exact takes one priority, not a range");
    // A cursor remembers how far the output has come for the next run to start after, which
    // presumes records shown oldest first.
    if (o.has_cursor && o.reverse) return usage("--cursor cannot be used with -r");
    if (o.follow && o.reverse) return usage("--follow cannot be used with -r");
    if (o.follow && o.stats) return usage("--follow cannot be used with --stats");
    return -1;
}

} // namespace zbshow
