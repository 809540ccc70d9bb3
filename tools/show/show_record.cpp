// show_record.cpp - the labels of a record and the parser that takes a line
// of the trace apart.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "show_parts.h"

namespace zbshow {

// ---------------------------------------------------------------- labels

label_forms::label_forms() {
    for (int r = 0; r < R_COUNT; ++r) {
        view[r] = label_text(r);
        json[r] = ",\"label\":" + zbkit::json(label_text(r)) + ",\"level_name\":" + zbkit::json(level_name(r));
    }
    json[R_NONE] = ",\"label\":null,\"level_name\":null";
}

const label_forms &forms() {
    static const label_forms f;
    return f;
}

int parse_rank(const char *s, int *out) {
    int level = 0;
    if (!zbkit::parse_level(s, true, &level)) return -1;
    *out = rank_of_level(level);
    return 0;
}

// ---------------------------------------------------------------- level filters

bool level_filter_passes(const opts &o, const record &r) {
    if (!o.level_given && !o.level_max_given) return true;
    if (r.rank == R_NONE) return false;
    if (o.level_given) {
        const int p = zbkit::priority_of_rank(r.rank);
        if (o.exact ? p != o.prio_hi : p < o.prio_lo || p > o.prio_hi) return false;
    }
    // A label stands for the least level the library gives it; an Unknown:
    // record's level could be any that the library has no label for.
    if (o.level_max_given) {
        int least = 0;
        if (r.rank == R_UNKNOWN || !zbkit::parse_level(level_name(r.rank), false, &least)) return false;
        if (least > o.level_max) return false;
    }
    return true;
}

// ---------------------------------------------------------------- parsing

int digits_at(std::string_view s, std::size_t at, std::size_t n, int *v) {
    int x = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (!is_digit(s[i])) return 0;
        x = x * 10 + (s[i] - '0');
    }
    *v = x;
    return 1;
}

namespace {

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
        if (space + 4 > body.size() || std::memcmp(body.data() + space, " fn:", 4) != 0) return false;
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

bool detected_site(std::string_view text, std::size_t p) {
    // " (" DIGITS " " NAME [" fn:" NAME] ")", the names without blanks or
    // path separators, neither empty.
    const auto plain = [](char c) { return c != ' ' && c != '\t' && c != '/' && c != '\\'; };
    std::size_t i = p + 2;
    const std::size_t close = text.size() - 1;
    const std::size_t first_digit = i;
    while (i < close && is_digit(text[i])) ++i;
    if (i == first_digit || i >= close || text[i] != ' ') return false;
    const std::size_t base = ++i;
    while (i < close && plain(text[i])) ++i;
    if (i == base) return false;
    if (i == close) return true;
    if (text.compare(i, 4, " fn:") != 0) return false;
    const std::size_t fn = i += 4;
    while (i < close && plain(text[i])) ++i;
    return i == close && i != fn;
}

void parse_record(std::string_view line, int suffix, record *r) {
    // Member by member: the whole record cleared at once costs more than
    // the parse of a short line.
    r->line = line;
    r->rank = R_NONE;
    r->has_site = r->has_fn = false;
    r->site_line = 0;
    r->file = r->fn = {};
    std::string_view rest = line;
    r->has_time = parse_stamp(rest, &r->time) != 0;
    if (r->has_time)
        rest.remove_prefix(21);
    else
        r->time = std::tm{};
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
    if (suffix == SUFFIX_OFF || r->rank == R_NONE || rest.empty() || rest.back() != ')') return;
    if (suffix == SUFFIX_DETECT) {
        // Names without blanks: the site's " (" is the text's last.
        const std::size_t p = rest.rfind(" (");
        if (p != std::string_view::npos && detected_site(rest, p)) site_at(rest, p, r);
        return;
    }
    // The last " (" that opens a well-formed site; a function name may hold
    // spaces and parentheses, so earlier candidates are tried in turn.
    for (std::size_t p = rest.size(); p > 0;) {
        p = rest.rfind(" (", p - 1);
        if (p == std::string_view::npos) break;
        if (site_at(rest, p, r)) return;
    }
}

} // namespace zbshow
