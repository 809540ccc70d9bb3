// show.cpp - `zbtrace show`: the archive, then the live trace file, read as
// one stream in file order, parsed record by record, filtered, and printed as
// written, as JSON or as bare messages; followed through rotations.
//
// Memory stays bounded whatever the files hold: lines are handed out of one
// read buffer (a line longer than kLineCap is cut into pieces), -n keeps only
// the records it will print, and the call-site table of --stats has a fixed
// number of rows.
#include "show.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appConfig.h"
#include "show_os.h"
#include "zbos.h"
#include "zbtrace.h"
#include "zbtrace_internal.h"

namespace zbshow {

// ---------------------------------------------------------------- labels

namespace {

// The label of each rank as a view, and the label members of a JSON
// record; the texts are the library's.
struct label_forms {
    std::string_view view[R_COUNT];
    std::string json[R_COUNT + 1];
    label_forms() {
        for (int r = 0; r < R_COUNT; ++r) {
            view[r] = label_text(r);
            json[r] = ",\"label\":" + zbkit::json(label_text(r)) + ",\"level_name\":" + zbkit::json(level_name(r));
        }
        json[R_NONE] = ",\"label\":null,\"level_name\":null";
    }
};

const label_forms &forms() {
    static const label_forms f;
    return f;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

int parse_rank(const char *s, int *out) {
    int level = 0;
    if (!zbkit::parse_level(s, true, &level)) return -1;
    *out = rank_of_level(level);
    return 0;
}

// ---------------------------------------------------------------- parsing

namespace {

// Decimal digits s[at, at + n) into *v. 1 or 0.
int digits_at(std::string_view s, std::size_t at, std::size_t n, int *v) {
    int x = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!is_digit(s[i])) return 0;
        x = x * 10 + (s[i] - '0');
    }
    *v = x;
    return 1;
}

// The call site " (LINE BASE)" or " (LINE BASE fn:NAME)" that starts at p
// (the space) and runs to the end of body, whose last character is ')'.
bool site_at(std::string_view body, std::size_t p, record *r) {
    std::size_t i = p + 2;
    const std::size_t close = body.size() - 1;
    const std::size_t num = i;
    if (i < close && body[i] == '-') ++i;
    const std::size_t first_digit = i;
    while (i < close && is_digit(body[i])) ++i;
    if (i == first_digit || i - first_digit > 19 || i >= close || body[i] != ' ') return false;
    const std::size_t base = i + 1;
    std::size_t space = base;
    while (space < close && body[space] != ' ') ++space;
    if (space == close) {
        r->has_fn = false;
        r->fn = {};
    } else {
        if (body.compare(space, 4, " fn:") != 0) return false;
        r->has_fn = true;
        r->fn = body.substr(space + 4, close - space - 4);
    }
    r->file = body.substr(base, space - base);
    long long v = 0;
    for (std::size_t k = first_digit; k < i; ++k) v = v * 10 + (body[k] - '0'); // at most 19 digits
    r->site_line = body[num] == '-' ? -v : v;
    r->has_site = true;
    r->message = body.substr(0, p);
    return true;
}

} // namespace

int parse_stamp(std::string_view s, std::tm *t) {
    // MM/DD/YYYY-HH:MM:SS> 
    if (s.size() < 21 || s[2] != '/' || s[5] != '/' || s[10] != '-' || s[13] != ':' || s[16] != ':' ||
        s[19] != '>' || s[20] != ' ')
        return 0;
    int mon, day, year, hour, min, sec;
    if (!digits_at(s, 0, 2, &mon) || !digits_at(s, 3, 2, &day) || !digits_at(s, 6, 4, &year) ||
        !digits_at(s, 11, 2, &hour) || !digits_at(s, 14, 2, &min) || !digits_at(s, 17, 2, &sec))
        return 0;
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60) return 0;
    *t = std::tm{};
    t->tm_year = year - 1900;
    t->tm_mon = mon - 1;
    t->tm_mday = day;
    t->tm_hour = hour;
    t->tm_min = min;
    t->tm_sec = sec;
    t->tm_isdst = -1;
    return 1;
}

void parse_record(std::string_view line, bool suffix, record *r) {
    *r = record{};
    r->line = line;
    std::string_view rest = line;
    if (parse_stamp(rest, &r->time)) {
        r->has_time = true;
        rest.remove_prefix(21);
    }
    // The label, told apart by its first letter.
    int k = -1;
    if (!rest.empty()) {
        switch (rest[0]) {
        case 'I': k = R_INFO; break;
        case 'E': k = R_ERROR; break;
        case 'W': k = R_WARNING; break;
        case 'D': k = rest.size() > 5 && rest[5] == '+' ? R_DEBUG_PLUS : R_DEBUG; break;
        case 'U': k = R_UNKNOWN; break;
        default: break;
        }
    }
    if (k >= 0) {
        const std::string_view label = forms().view[k];
        const std::size_t n = label.size();
        if (rest.compare(0, n, label) == 0 && (rest.size() == n || rest[n] == ' ')) {
            r->rank = k;
            rest.remove_prefix(rest.size() > n ? n + 1 : n);
        }
    }
    r->message = rest;
    // Only a labelled record carries a call site: a raw one is written bare.
    if (!suffix || r->rank == R_NONE || rest.empty() || rest.back() != ')') return;
    // The last " (" that opens a well-formed site; a function name may hold
    // spaces and parentheses, so earlier candidates are tried in turn.
    for (std::size_t p = rest.size(); p > 0;) {
        p = rest.rfind(" (", p - 1);
        if (p == std::string_view::npos) break;
        if (site_at(rest, p, r)) return;
    }
}

// ---------------------------------------------------------------- expressions

// Walks the expression atom by atom at its top level; an alternation, a
// group or a back reference gives up, since what they require is not one run.
std::string required_literal(const std::string &ere) {
    std::string best, run;
    auto close_run = [&] {
        if (run.size() > best.size()) best = run;
        run.clear();
    };
    bool last_literal = false; // the atom just read is the last character of run
    for (std::size_t i = 0; i < ere.size();) {
        const char c = ere[i];
        if (c == '|' || c == '(' || c == ')') return "";
        if (c == '*' || c == '?' || c == '{' || c == '+') {
            // The atom before may be absent (or repeat): it ends the run.
            if (c != '+' && last_literal) run.pop_back();
            close_run();
            last_literal = false;
            if (c == '{') {
                const std::size_t end = ere.find('}', i);
                if (end == std::string::npos) return "";
                i = end + 1;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '[') {
            std::size_t j = i + 1;
            if (j < ere.size() && ere[j] == '^') ++j;
            if (j < ere.size() && ere[j] == ']') ++j;
            while (j < ere.size() && ere[j] != ']') {
                if (ere[j] == '[' && j + 1 < ere.size() && std::strchr(":.=", ere[j + 1])) {
                    const std::size_t end = ere.find(std::string(1, ere[j + 1]) + "]", j + 2);
                    if (end == std::string::npos) return "";
                    j = end + 2;
                } else {
                    ++j;
                }
            }
            if (j >= ere.size()) return "";
            close_run();
            last_literal = false;
            i = j + 1;
            continue;
        }
        if (c == '.' || c == '^' || c == '$') {
            close_run();
            last_literal = false;
            ++i;
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= ere.size()) return "";
            const char x = ere[i + 1];
            if ((x >= '0' && x <= '9') || (x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z')) return "";
            run.push_back(x);
            last_literal = true;
            i += 2;
            continue;
        }
        run.push_back(c);
        last_literal = true;
        ++i;
    }
    close_run();
    return best;
}

// ---------------------------------------------------------------- time

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12; any day
// number, counted on from the month's first).
std::int64_t days_from_civil(std::int64_t y, int m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The fields read as if they were UTC.
std::int64_t as_utc(const std::tm &t) {
    std::int64_t y = t.tm_year + 1900;
    int m = t.tm_mon;
    y += m / 12;
    m %= 12;
    if (m < 0) {
        m += 12;
        --y;
    }
    return days_from_civil(y, m + 1, t.tm_mday) * 86400 + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

} // namespace

std::int64_t wall_to_time(const std::tm &wall, bool *ambiguous, int *offset) {
    const std::int64_t u = as_utc(wall);
    std::int64_t found[2];
    int count = 0;
    for (int dst = 0; dst <= 1; ++dst) {
        std::tm a = wall;
        a.tm_isdst = dst;
        const std::time_t t = std::mktime(&a);
        if (t == static_cast<std::time_t>(-1) || a.tm_isdst != dst || as_utc(a) != u) continue;
        found[count++] = static_cast<std::int64_t>(t);
    }
    *ambiguous = count == 2 && found[0] != found[1];
    std::int64_t t;
    if (count == 0) {
        // In the hour the clock skips: as the C library normalises it.
        std::tm a = wall;
        a.tm_isdst = -1;
        t = static_cast<std::int64_t>(std::mktime(&a));
        *offset = static_cast<int>(as_utc(a) - t);
        return t;
    }
    t = count == 2 ? std::min(found[0], found[1]) : found[0];
    *offset = static_cast<int>(u - t);
    return t;
}

int parse_when(const char *s, std::time_t now, std::int64_t *out) {
    const std::string v = s;
    bool amb;
    int off;
    if (v == "now") {
        *out = now;
        return 0;
    }
    if (v == "today" || v == "yesterday") {
        std::tm t{};
        if (zbos_local_time(now, &t) != 0) return -1;
        t.tm_hour = t.tm_min = t.tm_sec = 0;
        if (v == "yesterday") --t.tm_mday;
        t.tm_isdst = -1;
        *out = wall_to_time(t, &amb, &off);
        return 0;
    }
    if (v.size() >= 3 && v[0] == '-') {
        const char unit = v.back();
        const long long mult = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
        if (mult == 0 || v.size() > 12) return -1;
        for (std::size_t i = 1; i + 1 < v.size(); ++i)
            if (!is_digit(v[i])) return -1;
        *out = static_cast<std::int64_t>(now) - std::strtoll(v.c_str() + 1, nullptr, 10) * mult;
        return 0;
    }
    std::tm t{};
    if (parse_stamp(v + (v.size() == 19 ? "> " : ""), &t) && (v.size() == 19 || v.size() == 21)) {
        *out = wall_to_time(t, &amb, &off);
        return 0;
    }
    // YYYY-MM-DD[( |T)HH:MM[:SS]]
    int y, mo, d, h = 0, mi = 0, se = 0;
    const std::size_t n = v.size();
    if (n != 10 && n != 16 && n != 19) return -1;
    if (v[4] != '-' || v[7] != '-' || !digits_at(v, 0, 4, &y) || !digits_at(v, 5, 2, &mo) ||
        !digits_at(v, 8, 2, &d))
        return -1;
    if (n >= 16 && ((v[10] != ' ' && v[10] != 'T') || v[13] != ':' || !digits_at(v, 11, 2, &h) ||
                    !digits_at(v, 14, 2, &mi)))
        return -1;
    if (n == 19 && (v[16] != ':' || !digits_at(v, 17, 2, &se))) return -1;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return -1;
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = se;
    t.tm_isdst = -1;
    *out = wall_to_time(t, &amb, &off);
    return 0;
}

// ---------------------------------------------------------------- the command

namespace {

enum : int { ST_SHOWN = 0, ST_NONE = 1, ST_USAGE = 2, ST_FILE = 2 };
enum origin : int { FROM_ARCHIVE, FROM_LIVE };

enum class out_mode { text, json, cat };

struct opts {
    std::string config = "vandrel.cfg";
    bool config_given = false;
    std::string file, archive;
    bool file_given = false, archive_given = false;
    int suffix = -1; // -1: as the configuration says
    bool level_given = false, all = false, exact = false;
    int level = R_COUNT;
    std::string since, until, tz;
    bool has_since = false, has_until = false, has_tz = false;
    std::string grep, fn, source;
    bool has_grep = false, has_fn = false, has_source = false;
    long long last = -1; // -n
    bool reverse = false, stats = false, raw_bytes = false, follow = false;
    out_mode out = out_mode::text;
    std::string cursor;
    bool has_cursor = false;
};

const char kHelp[] =
    "usage: zbtrace show [OPTION...] [FILE]\n"
    "\n"
    "Shows the trace: the archive, then the live file, as one stream in file\n"
    "order. FILE (default: the trace file the configuration names) and its\n"
    "archive, FILE and a dot and the archive extension, unless --archive names it.\n"
    "\n"
    "  -c, --config NAME   configuration file, found as the library finds it\n"
    "      --archive NAME  the archive to read before FILE\n"
    "      --suffix, --no-suffix\n"
    "                      split the call site off each message, or not\n"
    "                      (default: as the configuration's switch says)\n"
    "  -p, --level LEVEL   records up to LEVEL: info < error < warning < debug <\n"
    "                      debug+; a number stands for its label; unknown for all\n"
    "                      labelled records\n"
    "      --exact         only the label of -p\n"
    "      --all           every record, raw ones and Unknown: among them\n"
    "      --since TIME, --until TIME\n"
    "                      records in the window, both ends included: MM/DD/YYYY-\n"
    "                      HH:MM:SS, YYYY-MM-DD[ HH:MM[:SS]], now, today,\n"
    "                      yesterday, -Ns, -Nm, -Nh, -Nd\n"
    "      --tz ZONE       the zone the file was written in (default: local)\n"
    "  -g, --grep ERE      messages that match the extended expression\n"
    "      --fn NAME       records of the function NAME\n"
    "      --source BASE   records of the source file BASE\n"
    "  -n, --lines N       the last N records that pass\n"
    "  -r, --reverse       newest first\n"
    "  -o, --output MODE   short (the lines as written), json, cat (messages)\n"
    "      --stats         counts per label, first and last time, the call sites\n"
    "                      with the most errors and warnings\n"
    "      --raw-bytes     control characters as they are, also on a terminal\n"
    "  -f, --follow        go on showing new records, through rotations\n"
    "      --cursor FILE   start after the record where the last run with FILE\n"
    "                      stopped, and remember where this one stops\n"
    "\n"
    "Exit status: 0 records shown, 1 none matched, 2 a usage or file error.\n";

int usage(const std::string &what) {
    const std::string text = "zbtrace: " + zbkit::visible(what) + "\nTry 'zbtrace show --help' for more information.\n";
    std::fputs(text.c_str(), stderr);
    return ST_USAGE;
}

enum {
    O_CONFIG, O_ARCHIVE, O_SUFFIX, O_NO_SUFFIX, O_LEVEL, O_EXACT, O_ALL, O_SINCE, O_UNTIL, O_TZ, O_GREP, O_FN,
    O_SOURCE, O_LINES, O_REVERSE, O_OUTPUT, O_STATS, O_RAW_BYTES, O_FOLLOW, O_CURSOR, O_HELP
};
const std::vector<zbkit::option> kOpts = {
    {"config", 'c', true, O_CONFIG, nullptr},      {"archive", 0, true, O_ARCHIVE, nullptr},
    {"suffix", 0, false, O_SUFFIX, nullptr},       {"no-suffix", 0, false, O_NO_SUFFIX, nullptr},
    {"level", 'p', true, O_LEVEL, nullptr},        {"exact", 0, false, O_EXACT, nullptr},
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
        if (parse_rank(v.c_str(), &o.level) != 0)
            return usage("bad level '" + v + "': expected " + zbkit::levels_accepted(true));
        o.level_given = true;
        break;
    case O_EXACT: o.exact = true; break;
    case O_ALL: o.all = true; break;
    case O_SINCE: o.since = v, o.has_since = true; break;
    case O_UNTIL: o.until = v, o.has_until = true; break;
    case O_TZ: o.tz = v, o.has_tz = true; break;
    case O_GREP: o.grep = v, o.has_grep = true; break;
    case O_FN: o.fn = v, o.has_fn = true; break;
    case O_SOURCE: o.source = v, o.has_source = true; break;
    case O_LINES: {
        bool ok = !v.empty() && v.size() <= 12;
        for (char c : v) ok = ok && is_digit(c);
        if (!ok) return usage("bad number of records '" + v + "'");
        o.last = std::strtoll(v.c_str(), nullptr, 10);
        break;
    }
    case O_REVERSE: o.reverse = true; break;
    case O_OUTPUT:
        if (v == "short")
            o.out = out_mode::text;
        else if (v == "json")
            o.out = out_mode::json;
        else if (v == "cat")
            o.out = out_mode::cat;
        else
            return usage("bad output mode '" + v + "': expected short, json or cat");
        break;
    case O_STATS: o.stats = true; break;
    case O_RAW_BYTES: o.raw_bytes = true; break;
    case O_FOLLOW: o.follow = true; break;
    case O_CURSOR:
        if (v.empty()) return usage("empty cursor file name");
        o.cursor = v, o.has_cursor = true;
        break;
    default: break;
    }
    return -1;
}

int parse_args(int argc, char **argv, opts &o) {
    std::vector<std::string> operands;
    const auto on = [&](const zbkit::option *d, const std::string &value) -> int {
        if (d == nullptr) {
            operands.push_back(value);
            return -1;
        }
        if (d->id == O_HELP) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        return take(*d, value, o);
    };
    const int st = zbkit::parse_options(kOpts, argc, argv, on, usage);
    if (st >= 0) return st;
    if (operands.size() > 1) return usage("unexpected argument '" + operands[1] + "'");
    if (!operands.empty()) o.file = operands[0], o.file_given = true;
    if (o.exact && !o.level_given) return usage("--exact needs -p LEVEL");
    if (o.has_cursor && (o.last >= 0 || o.reverse)) return usage("--cursor cannot be used with -n or -r");
    if (o.follow && o.reverse) return usage("--follow cannot be used with -r");
    if (o.follow && o.stats) return usage("--follow cannot be used with --stats");
    return -1;
}

// ---------------------------------------------------------------- files

using zbkit::same_file;

// Reads a file forward and hands out its lines, without their line ends.
class line_reader {
public:
    static constexpr std::size_t kBlock = 256 * 1024;
    static constexpr std::size_t kLineCap = 4 * 1024 * 1024;

    line_reader(std::FILE *f, std::uint64_t start) : f_(f), base_(start), whole_(start), buf_(kBlock) {}

    // The next line into *line (valid until the next call) and its offset.
    // A last line without its line feed comes only when final is set. With
    // needle, lines that do not hold it are passed over. No byte at or past
    // limit is read.
    bool next(std::string_view *line, std::uint64_t *off, bool final, const std::string &needle,
              std::uint64_t limit) {
        for (;;) {
            const char *b = buf_.data();
            if (!needle.empty() && pos_ < end_) {
                const char *hit = std::search(b + pos_, b + end_, searcher(needle));
                if (hit == b + end_) {
                    // Only the unfinished last line may still turn out to hold it.
                    std::size_t keep = end_;
                    while (keep > pos_ && b[keep - 1] != '\n') --keep;
                    if (end_ - keep >= needle.size() + kLineCap) keep = end_;
                    if (keep > pos_ && b[keep - 1] == '\n') whole_ = base_ + keep;
                    pos_ = keep;
                    if (!fill(limit)) {
                        if (final) pos_ = end_;
                        return false;
                    }
                    continue;
                }
                std::size_t start = static_cast<std::size_t>(hit - b);
                while (start > pos_ && b[start - 1] != '\n') --start;
                if (start > pos_) whole_ = base_ + start;
                pos_ = start;
            }
            const void *lf = std::memchr(b + pos_, '\n', end_ - pos_);
            if (lf != nullptr) {
                const std::size_t e = static_cast<std::size_t>(static_cast<const char *>(lf) - b);
                hand_out(e, e + 1, line, off);
                return true;
            }
            if (end_ - pos_ >= kLineCap) {
                hand_out(pos_ + kLineCap, pos_ + kLineCap, line, off);
                return true;
            }
            if (!fill(limit)) {
                if (!final || pos_ == end_) return false;
                hand_out(end_, end_, line, off);
                return true;
            }
        }
    }
    // Offset after the last whole line (one that ended in a line feed) read.
    std::uint64_t whole_position() const { return whole_; }

private:
    const std::boyer_moore_horspool_searcher<std::string::const_iterator> &searcher(const std::string &needle) {
        if (!search_ || needle_ != needle) {
            needle_ = needle;
            search_ = std::make_unique<std::boyer_moore_horspool_searcher<std::string::const_iterator>>(
                needle_.begin(), needle_.end());
        }
        return *search_;
    }
    void hand_out(std::size_t e, std::size_t next, std::string_view *line, std::uint64_t *off) {
        std::size_t te = e;
        if (te > pos_ && buf_[te - 1] == '\r') --te;
        *line = std::string_view(buf_.data() + pos_, te - pos_);
        *off = base_ + pos_;
        pos_ = next;
        if (next == e + 1) whole_ = base_ + next;
    }
    // More bytes after end_; false when there are none now.
    bool fill(std::uint64_t limit) {
        if (pos_ > 0) {
            std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            base_ += pos_;
            pos_ = 0;
        }
        if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, kLineCap + kBlock));
        std::size_t want = buf_.size() - end_;
        const std::uint64_t at = base_ + end_;
        if (at >= limit) return false;
        if (limit - at < want) want = static_cast<std::size_t>(limit - at);
        const long got = os_read(f_, buf_.data() + end_, want);
        if (got <= 0) return false;
        end_ += static_cast<std::size_t>(got);
        return true;
    }

    std::FILE *f_;
    std::uint64_t base_;  // file offset of buf_[0]
    std::uint64_t whole_; // file offset after the last whole line
    std::vector<char> buf_;
    std::size_t pos_ = 0, end_ = 0;
    std::string needle_;
    std::unique_ptr<std::boyer_moore_horspool_searcher<std::string::const_iterator>> search_;
};

// Reads a file backward from an offset and hands out its lines, last first.
class reverse_reader {
public:
    reverse_reader(std::FILE *f, std::uint64_t end) : f_(f), start_(end) {}

    // The line before the last one handed out; *lf says whether a line feed
    // ended it. The view is valid until the next call.
    bool prev(std::string_view *line, std::uint64_t *off, bool *lf) {
        win_.resize(cut_); // what was handed out is done with
        for (;;) {
            std::size_t e = cut_;
            const bool ended = e > 0 && win_[e - 1] == '\n';
            if (e == 0 && start_ == 0) return false;
            if (e > 0) {
                const std::size_t body = ended ? e - 1 : e;
                std::size_t s = body;
                while (s > 0 && win_[s - 1] != '\n') --s;
                if (s > 0 || start_ == 0 || body - s >= line_reader::kLineCap) {
                    if (body - s > line_reader::kLineCap) s = body - line_reader::kLineCap;
                    std::size_t te = body;
                    if (te > s && win_[te - 1] == '\r') --te;
                    *line = std::string_view(win_.data() + s, te - s);
                    *off = start_ + s;
                    *lf = ended;
                    cut_ = s;
                    return true;
                }
            }
            // Prepend the block before the window.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(line_reader::kBlock, start_));
            std::string block(n, '\0');
            if (os_seek(f_, static_cast<std::int64_t>(start_ - n)) != 0 ||
                os_read(f_, &block[0], n) != static_cast<long>(n))
                return false;
            win_.insert(0, block);
            start_ -= n;
            cut_ += n;
        }
    }

private:
    std::FILE *f_;
    std::uint64_t start_; // file offset of win_[0]
    std::string win_;
    std::size_t cut_ = 0; // win_[0, cut_) not yet handed out
};

// ---------------------------------------------------------------- filter and output

// One call site's tally for --stats.
struct site_count {
    std::string key;
    std::uint64_t errors = 0, warnings = 0;
    std::uint64_t total() const { return errors + warnings; }
};

class engine {
public:
    engine(const opts &o, bool suffix, bool visible) : o_(o), suffix_(suffix), visible_(visible) {
        if (o.has_grep) literal_ = required_literal(o.grep);
        pure_literal_ = o.has_grep && literal_ == o.grep;
    }
    ~engine() { os_regex_free(re_); }

    int prepare(std::time_t now) {
        if (o_.has_grep && !pure_literal_) {
            std::string why;
            re_ = os_regex_compile(o_.grep.c_str(), &why);
            if (re_ == nullptr) return usage("bad expression '" + o_.grep + "': " + why);
        }
        if (o_.has_since && parse_when(o_.since.c_str(), now, &since_) != 0)
            return usage("bad time '" + o_.since + "'");
        if (o_.has_until && parse_when(o_.until.c_str(), now, &until_) != 0)
            return usage("bad time '" + o_.until + "'");
        return -1;
    }

    // What every line must hold to pass (the prefilter), or "".
    const std::string &needle() const { return literal_; }

    // Parses line; true when it passes the filters, with the record in *r.
    bool accept(std::string_view line, record *r) {
        parse_record(line, suffix_, r);
        if (!level_passes(*r)) return false;
        if (o_.has_since || o_.has_until) {
            if (!r->has_time) return false;
            const std::int64_t t = time_of(*r, nullptr, nullptr);
            if ((o_.has_since && t < since_) || (o_.has_until && t > until_)) return false;
        }
        if (o_.has_grep) {
            if (pure_literal_ ? r->message.find(literal_) == std::string_view::npos
                              : !os_regex_match(re_, r->message.data(), r->message.size()))
                return false;
        }
        if (o_.has_fn && (!r->has_fn || r->fn != o_.fn)) return false;
        if (o_.has_source && (!r->has_site || r->file != o_.source)) return false;
        return true;
    }

    // One line of the stream: filtered, then printed or counted.
    void line(std::string_view text, int from, std::uint64_t off) {
        record r;
        if (!accept(text, &r)) return;
        show(r, from, off);
    }

    void show(const record &r, int from, std::uint64_t off) {
        ++shown_;
        if (o_.stats) {
            count(r);
            return;
        }
        switch (o_.out) {
        case out_mode::text: text(r.line); break;
        case out_mode::cat: text(r.message); break;
        case out_mode::json: json(r, from, off); break;
        }
        if (out_.size() >= 256 * 1024) flush();
    }

    void flush() {
        if (out_.empty()) return;
        const std::size_t n = std::fwrite(out_.data(), 1, out_.size(), stdout);
        out_.clear();
        if (n == 0 || std::fflush(stdout) != 0) {
            // A reader that went away (show | head): nothing more to say.
            if (errno == EPIPE || errno == EINVAL) std::_Exit(ST_SHOWN);
        }
    }

    std::uint64_t shown() const { return shown_; }
    void print_stats();

private:
    bool level_passes(const record &r) const {
        if (o_.all || !o_.level_given) return true;
        if (r.rank == R_NONE) return false;
        if (o_.exact) return r.rank == o_.level;
        if (r.rank == R_UNKNOWN) return o_.level == R_UNKNOWN;
        return r.rank <= o_.level;
    }

    // The time of the record's stamp, converted once per distinct second,
    // and through the conversion of its hour where the zone's offset is the
    // same from its first second to its last (mktime is slow).
    std::int64_t time_of(const record &r, bool *ambiguous, int *offset) {
        const std::string_view stamp = r.line.substr(0, 19);
        if (stamp != std::string_view(stamp_, stamp_len_)) {
            std::memcpy(stamp_, stamp.data(), stamp.size());
            stamp_len_ = stamp.size();
            const std::tm &t = r.time;
            if (t.tm_year != hour_.tm_year || t.tm_mon != hour_.tm_mon || t.tm_mday != hour_.tm_mday ||
                t.tm_hour != hour_.tm_hour || !hour_set_) {
                hour_ = t;
                hour_set_ = true;
                std::tm first = t, last = t;
                first.tm_min = first.tm_sec = 0;
                last.tm_min = last.tm_sec = 59;
                bool amb_last;
                int off_last;
                hour_time_ = wall_to_time(first, &hour_ambiguous_, &hour_offset_);
                hour_regular_ = wall_to_time(last, &amb_last, &off_last) - hour_time_ == 3599 &&
                                amb_last == hour_ambiguous_ && off_last == hour_offset_;
            }
            if (hour_regular_ && t.tm_sec < 60) {
                stamp_time_ = hour_time_ + t.tm_min * 60 + t.tm_sec;
                stamp_ambiguous_ = hour_ambiguous_;
                stamp_offset_ = hour_offset_;
            } else {
                stamp_time_ = wall_to_time(t, &stamp_ambiguous_, &stamp_offset_);
            }
            stamp_json_.clear();
        }
        if (ambiguous) *ambiguous = stamp_ambiguous_;
        if (offset) *offset = stamp_offset_;
        return stamp_time_;
    }

    // The "time" and "time_ambiguous" members of the current stamp.
    const std::string &stamp_json(const record &r) {
        time_of(r, nullptr, nullptr);
        if (stamp_json_.empty()) {
            const std::tm &t = r.time;
            const int a = stamp_offset_ < 0 ? -stamp_offset_ : stamp_offset_;
            char iso[96];
            std::snprintf(iso, sizeof iso, "\"%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d\",\"time_ambiguous\":%s",
                          t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                          stamp_offset_ < 0 ? '-' : '+', a / 3600, a / 60 % 60, stamp_ambiguous_ ? "true" : "false");
            stamp_json_ = iso;
        }
        return stamp_json_;
    }

    void text(std::string_view s) {
        if (visible_)
            append_visible(s, &out_);
        else
            out_.append(s.data(), s.size());
        out_.push_back('\n');
    }

    void number(long long v) {
        char digits[24];
        const std::to_chars_result res = std::to_chars(digits, digits + sizeof digits, v);
        out_.append(digits, static_cast<std::size_t>(res.ptr - digits));
    }

    void json(const record &r, int from, std::uint64_t off) {
        out_ += "{\"time\":";
        if (r.has_time) {
            out_ += stamp_json(r);
        } else {
            out_ += "null,\"time_ambiguous\":false";
        }
        out_ += forms().json[r.rank];
        out_ += std::string_view(",\"message\":");
        append_json(r.message, &out_);
        if (r.has_site) {
            out_ += ",\"line\":";
            number(r.site_line);
            out_ += ",\"file\":";
            append_json(r.file, &out_);
            out_ += ",\"fn\":";
            if (r.has_fn)
                append_json(r.fn, &out_);
            else
                out_ += "null";
        } else {
            out_ += ",\"line\":null,\"file\":null,\"fn\":null";
        }
        out_ += r.raw() ? std::string_view(",\"raw\":true,\"origin\":\"") : std::string_view(",\"raw\":false,\"origin\":\"");
        out_ += from == FROM_ARCHIVE ? std::string_view("archive\",\"offset\":") : std::string_view("live\",\"offset\":");
        number(static_cast<long long>(off));
        out_ += "}\n";
    }

    // The table of call sites keeps kSites rows: a new site takes the row of
    // the one with the fewest, whose tally it inherits (a count is then at
    // most that much too high, never too low).
    static constexpr std::size_t kSites = 512;

    void count(const record &r) {
        ++labels_[r.rank == R_NONE ? R_COUNT : r.rank];
        if (r.has_time) {
            const std::string stamp(r.line.substr(0, 19));
            if (first_.empty()) first_ = stamp;
            last_ = stamp;
        }
        if (!r.has_site || (r.rank != R_ERROR && r.rank != R_WARNING)) return;
        std::string key = std::string(r.file) + ":" + std::to_string(r.site_line);
        if (r.has_fn) key += " fn:" + std::string(r.fn);
        site_count *row = nullptr;
        for (site_count &s : sites_)
            if (s.key == key) row = &s;
        if (row == nullptr) {
            if (sites_.size() < kSites) {
                sites_.push_back({key, 0, 0});
                row = &sites_.back();
            } else {
                row = &*std::min_element(sites_.begin(), sites_.end(),
                                         [](const site_count &a, const site_count &b) { return a.total() < b.total(); });
                row->key = key;
                overflowed_ = true;
            }
        }
        ++(r.rank == R_ERROR ? row->errors : row->warnings);
    }

    const opts &o_;
    bool suffix_, visible_;
    std::string literal_;
    bool pure_literal_ = false;
    os_regex *re_ = nullptr;
    std::int64_t since_ = 0, until_ = 0;
    char stamp_[19] = {};
    std::size_t stamp_len_ = 0;
    std::int64_t stamp_time_ = 0;
    bool stamp_ambiguous_ = false;
    int stamp_offset_ = 0;
    std::string stamp_json_;
    std::tm hour_{};
    bool hour_set_ = false, hour_regular_ = false, hour_ambiguous_ = false;
    std::int64_t hour_time_ = 0;
    int hour_offset_ = 0;
    std::string out_;
    std::uint64_t shown_ = 0;
    std::uint64_t labels_[R_COUNT + 1] = {};
    std::string first_, last_;
    std::vector<site_count> sites_;
    bool overflowed_ = false;
};

void engine::print_stats() {
    flush();
    std::printf("records: %llu\n", static_cast<unsigned long long>(shown_));
    for (int k = 0; k < R_COUNT; ++k)
        std::printf("  %-9s %llu\n", label_text(k), static_cast<unsigned long long>(labels_[k]));
    std::printf("  %-9s %llu\n", "raw:", static_cast<unsigned long long>(labels_[R_COUNT]));
    std::printf("first: %s\nlast: %s\n", first_.empty() ? "-" : first_.c_str(), last_.empty() ? "-" : last_.c_str());
    std::vector<site_count> top = sites_;
    std::stable_sort(top.begin(), top.end(), [](const site_count &a, const site_count &b) { return a.total() > b.total(); });
    if (top.size() > 10) top.resize(10);
    std::printf("call sites with the most errors and warnings:%s\n", top.empty() ? " none" : "");
    for (const site_count &s : top) {
        std::string key;
        if (visible_)
            append_visible(s.key, &key);
        else
            key = s.key;
        std::printf("  %8llu  %s (errors %llu, warnings %llu)\n", static_cast<unsigned long long>(s.total()),
                    key.c_str(), static_cast<unsigned long long>(s.errors), static_cast<unsigned long long>(s.warnings));
    }
    if (overflowed_) std::printf("(more call sites than the table holds: counts may be too high)\n");
}

// ---------------------------------------------------------------- the stream

// A file of the stream, open and identified.
struct tracked {
    std::FILE *f = nullptr;
    zbos_file_id id{};
    int from = FROM_LIVE;
    std::unique_ptr<line_reader> rd;

    tracked() = default;
    tracked(tracked &&o) noexcept { *this = std::move(o); }
    tracked &operator=(tracked &&o) noexcept {
        if (this != &o) {
            close();
            f = o.f;
            id = o.id;
            from = o.from;
            rd = std::move(o.rd);
            o.f = nullptr;
        }
        return *this;
    }
    ~tracked() { close(); }

    bool open() const { return f != nullptr; }
    void close() {
        if (f) std::fclose(f);
        f = nullptr;
        rd.reset();
    }
};

// A line of the tool's own on standard error, its texts made visible.
void complain(const std::string &text) { std::fputs(("zbtrace: " + zbkit::visible(text) + "\n").c_str(), stderr); }

// Opens path as a file of the stream, positioned at start. 0, the errno
// value, or OS_NOT_REGULAR for a name that holds no regular file.
int open_tracked(const std::string &path, int from, std::uint64_t start, tracked *t) {
    std::FILE *f = nullptr;
    if (const int rc = os_open_shared(path.c_str(), &f)) return rc;
    zbos_file_id id;
    if (zbos_id_of(f, &id) != 0 || (start != 0 && os_seek(f, static_cast<std::int64_t>(start)) != 0)) {
        std::fclose(f);
        return EIO;
    }
    t->close();
    t->f = f;
    t->id = id;
    t->from = from;
    t->rd = std::make_unique<line_reader>(f, start);
    return 0;
}

std::int64_t size_of(std::FILE *f) {
    zbos_open_state st;
    return zbos_state_of(f, &st) == 0 ? st.size : -1;
}

std::atomic<int> g_stop{0};
extern "C" void on_signal(int) { g_stop.store(1); }

struct cursor_mark {
    zbos_file_id id{};
    std::uint64_t offset = 0;
};

const char kCursorTag[] = "zbtrace-cursor";

enum cursor_state { CURSOR_READ, CURSOR_NONE, CURSOR_BAD, CURSOR_SPECIAL };

// The mark of the cursor file at path. A link or a FIFO planted at the name
// is neither followed nor waited on: CURSOR_SPECIAL.
int read_cursor(const std::string &path, cursor_mark *m) {
    std::string text;
    const int rc = os_read_small(path.c_str(), 256, &text);
    if (rc == ENOENT) return CURSOR_NONE;
    if (rc == OS_NOT_REGULAR) return CURSOR_SPECIAL;
    if (rc != 0) return CURSOR_BAD;
    char tag[32] = {};
    unsigned long long v = 0, i = 0, off = 0;
    const int n = std::sscanf(text.c_str(), "%31s %llu %llu %llu", tag, &v, &i, &off);
    if (n != 4 || std::strcmp(tag, kCursorTag) != 0) return CURSOR_BAD;
    m->id.volume = v;
    m->id.index = i;
    m->offset = off;
    return CURSOR_READ;
}

// Whole or not at all, so that a reader of the cursor never sees half of
// one. 0, OS_NOT_REGULAR or the errno value.
int write_cursor(const std::string &path, const cursor_mark &m) {
    char line[128];
    std::snprintf(line, sizeof line, "%s %llu %llu %llu\n", kCursorTag, static_cast<unsigned long long>(m.id.volume),
                  static_cast<unsigned long long>(m.id.index), static_cast<unsigned long long>(m.offset));
    return os_replace_with(path.c_str(), line);
}

// Whether offset starts a line of f: a cursor's offset that does not was
// not written by a run of this tool, or the file is not the one it marked.
bool starts_line(std::FILE *f, std::uint64_t offset) {
    if (offset == 0) return true;
    char c = 0;
    return os_seek(f, static_cast<std::int64_t>(offset - 1)) == 0 && os_read(f, &c, 1) == 1 && c == '\n';
}

// The archive and the live file as one stream, read once or followed.
class stream {
public:
    stream(engine &e, std::string live, std::string archive) : e_(e), live_path_(std::move(live)), arch_path_(std::move(archive)) {}

    // Opens what exists. Returns 0, or the errno value of a live file that
    // exists but cannot be opened, or ENOENT when it does not exist. A name
    // that holds no regular file is reported and not read (special()).
    int open(std::uint64_t *arch_size, std::uint64_t *live_size) {
        *arch_size = *live_size = 0;
        const int ra = open_tracked(arch_path_, FROM_ARCHIVE, 0, &old_);
        note(ra, arch_path_, &arch_special_);
        if (ra == 0) *arch_size = static_cast<std::uint64_t>(size_of(old_.f));
        const int rl = open_tracked(live_path_, FROM_LIVE, 0, &live_);
        note(rl, live_path_, &live_special_);
        if (rl != 0) return rl;
        *live_size = static_cast<std::uint64_t>(size_of(live_.f));
        return 0;
    }
    // A name of the stream holds a FIFO, a device or a directory now.
    bool special() const { return arch_special_ || live_special_; }
    tracked &archive() { return old_; }
    tracked &live() { return live_; }

    // Starts reading each file at an offset.
    void start_at(std::uint64_t arch_at, std::uint64_t live_at) {
        if (old_.open()) reposition(old_, arch_at);
        if (live_.open()) reposition(live_, live_at);
    }

    // Reads what is there, up to the limit of each: the archive, then the
    // live file. With final, last lines without a line feed are taken too.
    bool read_all(bool final, std::uint64_t arch_limit = UINT64_MAX, std::uint64_t live_limit = UINT64_MAX) {
        bool any = drain(old_, final, arch_limit);
        any = drain(live_, final, live_limit) || any;
        return any;
    }

    // One round of following: notices rotations and deletions by the
    // identity behind each name, then reads what is new. True when lines
    // were read.
    //
    // A query by name is only a hint (it can be stale while a rotation
    // runs): when one differs from a file held, the names are opened and
    // the identities of those handles decide.
    //
    // A file that left the stream is read to its end only if it still
    // exists somewhere: a writer that finds its file deleted writes its
    // record again into the file of the name, so what went into a deleted
    // file after the last look here is shown from there, never twice.
    bool poll() {
        zbos_file_id lid, aid;
        const bool same_names = live_.open() && old_.open() && zbos_id_of_name(live_path_.c_str(), &lid, 0) == 0 &&
                                same_file(lid, live_.id) && zbos_id_of_name(arch_path_.c_str(), &aid, 0) == 0 &&
                                same_file(aid, old_.id);
        bool any = false;
        if (!same_names) {
            tracked nl, na;
            const int rnl = open_tracked(live_path_, FROM_LIVE, 0, &nl);
            const int rna = open_tracked(arch_path_, FROM_ARCHIVE, 0, &na);
            note(rnl, live_path_, &live_special_);
            note(rna, arch_path_, &arch_special_);
            const bool has_nl = rnl == 0, has_na = rna == 0;
            // A held file leaves the stream only on evidence: its name holds
            // another file, or it was deleted. A name that cannot be opened
            // for a moment proves nothing.
            if (live_.open() && !(has_nl && same_file(nl.id, live_.id))) {
                if (has_na && same_file(na.id, live_.id)) {
                    // Rotated: the archive it replaces is done with; as the
                    // archive it is read on, since a writer may still put a
                    // record there.
                    if (old_.open()) any = settle(old_) || any;
                    old_ = std::move(live_);
                    old_.from = FROM_ARCHIVE;
                } else if (has_nl || deleted(live_)) {
                    any = settle(live_) || any; // replaced, or deleted
                }
            }
            if (old_.open() && !(has_na && same_file(na.id, old_.id)) && (has_na || deleted(old_)))
                any = settle(old_) || any;
            // A generation that came and went between two rounds: its
            // archive is read from the start.
            if (!old_.open() && has_na && !(live_.open() && same_file(na.id, live_.id)) && !seen(na.id))
                old_ = std::move(na);
            if (!live_.open() && has_nl && !(old_.open() && same_file(nl.id, old_.id))) live_ = std::move(nl);
        }
        // The live file is read only as far as it reached before the archive
        // was looked at: a writer's record in the archive comes before its
        // next one in the live file.
        const std::int64_t live_end = live_.open() ? size_of(live_.f) : 0;
        if (old_.open()) {
            zbos_open_state st;
            if (zbos_state_of(old_.f, &st) != 0 || st.gone)
                old_.close();
            else
                any = drain(old_, false, static_cast<std::uint64_t>(st.size)) || any;
        }
        if (live_end > 0) any = drain(live_, false, static_cast<std::uint64_t>(live_end)) || any;
        return any;
    }

    // Where the stream stands: the newest file read and the offset after
    // its last whole line.
    bool mark(cursor_mark *m) const {
        const tracked &t = live_.open() ? live_ : old_;
        if (!t.open()) return false;
        m->id = t.id;
        m->offset = t.rd->whole_position();
        return true;
    }

private:
    // Reports a name that holds no regular file once, until a file or
    // nothing is found there again.
    static void note(int rc, const std::string &path, bool *special) {
        if (rc == OS_NOT_REGULAR && !*special) complain(path + ": not a regular file");
        if (rc == OS_NOT_REGULAR || rc == 0 || rc == ENOENT) *special = rc == OS_NOT_REGULAR;
    }
    void reposition(tracked &t, std::uint64_t at) {
        os_seek(t.f, static_cast<std::int64_t>(at));
        t.rd = std::make_unique<line_reader>(t.f, at);
    }
    bool drain(tracked &t, bool final, std::uint64_t limit) {
        if (!t.open()) return false;
        std::string_view line;
        std::uint64_t off;
        bool any = false;
        while (t.rd->next(&line, &off, final, e_.needle(), limit)) {
            e_.line(line, t.from, off);
            any = true;
        }
        return any;
    }
    static bool deleted(const tracked &t) {
        zbos_open_state st;
        return zbos_state_of(t.f, &st) != 0 || st.gone;
    }
    // Closes a file that left the stream; one that was moved elsewhere,
    // not deleted, is read to its end first and never read again should it
    // come back to a name. (A deleted file cannot come back, and the system
    // may give its identity to a new one.)
    bool settle(tracked &t) {
        zbos_open_state st;
        const bool gone = zbos_state_of(t.f, &st) != 0 || st.gone;
        const bool any = !gone && drain(t, true, UINT64_MAX);
        if (!gone) remember(t.id);
        t.close();
        return any;
    }
    bool seen(const zbos_file_id &id) const {
        for (const zbos_file_id &s : seen_)
            if (same_file(s, id)) return true;
        return false;
    }
    void remember(const zbos_file_id &id) { seen_[next_seen_++ % kSeen] = id; }

    static constexpr std::size_t kSeen = 8;
    engine &e_;
    std::string live_path_, arch_path_;
    tracked old_, live_;
    zbos_file_id seen_[kSeen] = {};
    bool arch_special_ = false, live_special_ = false;
    std::size_t next_seen_ = 0;
};

// -n and -r: the files read from their ends, the live file first.
void read_backward(engine &e, const opts &o, stream &s, std::uint64_t arch_end, std::uint64_t live_end) {
    struct kept {
        std::string text;
        int from;
        std::uint64_t off;
    };
    std::vector<kept> keep; // newest first
    const std::uint64_t want = o.last < 0 ? UINT64_MAX : static_cast<std::uint64_t>(o.last);
    std::uint64_t found = 0;
    tracked *files[] = {&s.live(), &s.archive()};
    const std::uint64_t ends[] = {live_end, arch_end};
    for (int k = 0; k < 2 && found < want; ++k) {
        if (!files[k]->open()) continue;
        reverse_reader rr(files[k]->f, ends[k]);
        std::string_view line;
        std::uint64_t off;
        bool lf;
        while (found < want && rr.prev(&line, &off, &lf)) {
            record r;
            if (!e.accept(line, &r)) continue;
            ++found;
            if (o.reverse) {
                e.show(r, files[k]->from, off);
            } else {
                keep.push_back({std::string(line), files[k]->from, off});
            }
        }
    }
    for (auto it = keep.rbegin(); it != keep.rend(); ++it) e.line(it->text, it->from, it->off);
}

// Offset after the last line feed of the first end bytes of f.
std::uint64_t whole_lines_end(std::FILE *f, std::uint64_t end) {
    reverse_reader rr(f, end);
    std::string_view line;
    std::uint64_t off;
    bool lf;
    if (!rr.prev(&line, &off, &lf)) return 0;
    return lf ? end : off;
}

// The trace file, its archive and the call-site switch, as the library
// finds them for the configuration.
struct where {
    std::string live, archive;
    bool suffix = false;
};

int locate(const opts &o, where *w) {
    if (o.config_given) {
        char found[261] = {}; // the library's path limit and its terminator
        struct probe {
            int reason = ENOENT;
        } p;
        const cfgu_observer obs = {&p,
                                   [](void *u, const char *, int reason) {
                                       probe *q = static_cast<probe *>(u);
                                       if (reason != ENOENT && q->reason == ENOENT) q->reason = reason;
                                   },
                                   nullptr, nullptr, nullptr};
        if (cfgu_locate(o.config.c_str(), found, &obs) != 0) {
            complain(o.config + ": " + zbos_reason_text(p.reason));
            return ST_FILE;
        }
    }
    // The configuration step alone, suspended: nothing is written anywhere.
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.suspended = 1;
    zbtrace_set_defaults(&ctx);
    cfgu_configure(&ctx, o.config.c_str(), nullptr);
    const trace_cfg &c = ctx.trace_cfg;
    w->live = o.file_given ? o.file : std::string(c.net_cli_trace_output_file_filename.value);
    w->archive = o.archive_given ? o.archive
                                 : w->live + "." + c.net_cli_trace_output_file_archive_filename_extension.value;
    w->suffix = o.suffix >= 0 ? o.suffix == 1 : c.net_cli_trace_output_src_line_and_file.value != 0;
    return -1;
}

} // namespace

int run(int argc, char **argv) {
    opts o;
    const int parsed = parse_args(argc, argv, o);
    if (parsed >= 0) return parsed;
    if (o.has_tz && os_set_zone(o.tz.c_str()) != 0) return usage("unknown time zone '" + o.tz + "'");
    where w;
    const int located = locate(o, &w);
    if (located >= 0) return located;

    engine e(o, w.suffix, !o.raw_bytes && !o.stats && o.out != out_mode::json && os_stdout_is_terminal());
    const int prepared = e.prepare(std::time(nullptr));
    if (prepared >= 0) return prepared;

    stream s(e, w.live, w.archive);
    std::uint64_t arch_size = 0, live_size = 0;
    const int opened = s.open(&arch_size, &live_size);
    if (!o.follow && s.special()) return ST_FILE;
    if (opened != 0 && !o.follow) {
        complain(w.live + ": " + std::strerror(opened));
        return ST_FILE;
    }

    std::uint64_t arch_at = 0, live_at = 0;
    if (o.has_cursor) {
        cursor_mark m;
        const int rc = read_cursor(o.cursor, &m);
        if (rc == CURSOR_SPECIAL || rc == CURSOR_BAD) {
            complain(o.cursor + (rc == CURSOR_SPECIAL ? ": not a regular file" : ": not a cursor file"));
            return ST_FILE;
        }
        if (rc == CURSOR_READ) {
            tracked &live = s.live(), &arch = s.archive();
            if (live.open() && same_file(m.id, live.id) && m.offset <= live_size && starts_line(live.f, m.offset)) {
                arch_at = arch_size;
                live_at = m.offset;
            } else if (arch.open() && same_file(m.id, arch.id) && m.offset <= arch_size &&
                       starts_line(arch.f, m.offset)) {
                arch_at = m.offset;
            } else {
                complain("the file of cursor " + o.cursor + " is gone: records may be missing");
            }
        }
    }

    if (o.last >= 0 || o.reverse) {
        // Following on from -n starts after the last whole line.
        if (o.follow) {
            if (s.archive().open()) arch_size = whole_lines_end(s.archive().f, arch_size);
            if (s.live().open()) live_size = whole_lines_end(s.live().f, live_size);
        }
        read_backward(e, o, s, arch_size, live_size);
        arch_at = arch_size;
        live_at = live_size;
    }
    s.start_at(arch_at, live_at);

    if (!o.follow) {
        // A file that grows without end is read only as far as it reached
        // when it was opened, so that the run ends.
        if (o.last < 0 && !o.reverse) s.read_all(true, arch_size, live_size);
        e.flush();
        if (o.stats) e.print_stats();
    } else {
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        if (o.last < 0) s.read_all(false);
        e.flush();
        std::fflush(stdout);
        while (!g_stop.load()) {
            if (s.poll()) {
                e.flush();
                std::fflush(stdout);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        e.flush();
    }

    if (o.has_cursor) {
        cursor_mark m;
        if (s.mark(&m)) {
            if (const int err = write_cursor(o.cursor, m)) {
                complain(o.cursor + ": " + (err == OS_NOT_REGULAR ? "not a regular file" : std::strerror(err)));
                return ST_FILE;
            }
        }
    }
    if (o.follow) return ST_SHOWN;
    return e.shown() > 0 ? ST_SHOWN : ST_NONE;
}

} // namespace zbshow
