// show_record.cpp - the labels of a record and the parser that takes a line
// of the trace apart.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "show_parts.h"

namespace zbshow {

// ---------------------------------------------------------------- labels

label_forms::label_forms() {
    for (int r = 0; r < R_COUNT; ++r) {
        view[r] = label_text(r);
        json[r] = ",\"label\":" + zbkit::json(label_text(r)) + ",\"level_name\":" + zbkit::json(level_name(r));
    }
    json[R_NONE] = ",\"label\":null,\"level_name\":null";
    for (int r = 0; r <= R_COUNT; ++r) {
        const std::string h = json[r] + ",\"message\":\"";
        padded &to = json_head[r];
        std::memset(to.text, 0, sizeof to.text);
        to.size = std::min(h.size(), sizeof to.text); // the labels are short
        std::memcpy(to.text, h.data(), to.size);
    }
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

bool site_at(std::string_view body, std::size_t p, record *r) {
    std::size_t i = p + 2;
    const std::size_t close = body.size() - 1;
    const bool negative = i < close && body[i] == '-';
    if (negative) ++i;
    const std::size_t first_digit = i;
    unsigned long long v = 0;
    for (; i < close && is_digit(body[i]); ++i) v = v * 10 + static_cast<unsigned>(body[i] - '0');
    if (i == first_digit || i - first_digit > 19 || i >= close || body[i] != ' ') return false;
    const std::size_t base = i + 1;
    std::size_t space = base;
#if defined(__SSE2__)
    // The blank after the base name, sixteen bytes at a time within body.
    for (const __m128i blank = _mm_set1_epi8(' '); space + 16 <= close; space += 16) {
        const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(body.data() + space)), blank)));
        if (m != 0) {
            space += lowest_bit(m);
            break;
        }
    }
#endif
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
    // Wrapping as the digits of a number past the largest long long did.
    r->site_line = static_cast<long long>(negative ? 0 - v : v);
    r->has_site = true;
    r->message = body.substr(0, p);
    return true;
}

int parse_stamp(std::string_view s, std::tm *t) {
    // MM/DD/YYYY-HH:MM:SS> 
    if (s.size() < 21 || s[2] != '/' || s[5] != '/' || s[10] != '-' || s[13] != ':' || s[16] != ':' ||
        s[19] != '>' || s[20] != ' ')
        return 0;
    // Each field's digits, each less '0'; a byte that is no digit gives a
    // value over 9.
    unsigned d[19];
    for (int i = 0; i < 19; ++i) d[i] = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
    for (const int i : {0, 1, 3, 4, 6, 7, 8, 9, 11, 12, 14, 15, 17, 18})
        if (d[i] > 9) return 0;
    const int mon = static_cast<int>(d[0] * 10 + d[1]), day = static_cast<int>(d[3] * 10 + d[4]);
    const int year = static_cast<int>(d[6] * 1000 + d[7] * 100 + d[8] * 10 + d[9]);
    const int hour = static_cast<int>(d[11] * 10 + d[12]), min = static_cast<int>(d[14] * 10 + d[15]);
    const int sec = static_cast<int>(d[17] * 10 + d[18]);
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

int label_at(const label_forms &f, std::string_view rest, std::size_t *n) {
    if (rest.empty()) return -1;
    int k;
    switch (rest[0]) {
    case 'I': k = R_INFO; break;
    case 'E': k = R_ERROR; break;
    case 'W': k = R_WARNING; break;
    case 'D': k = rest.size() > 5 && rest[5] == '+' ? R_DEBUG_PLUS : R_DEBUG; break;
    case 'U': k = R_UNKNOWN; break;
    default: return -1;
    }
    const std::string_view label = f.view[k];
    *n = label.size();
    if (rest.size() < *n || std::memcmp(rest.data(), label.data(), *n) != 0) return -1;
    return rest.size() == *n || rest[*n] == ' ' ? k : -1;
}

// Sixteen bytes at a time from the end where the machine has the
// instructions.
std::size_t last_open(std::string_view s, std::size_t before) {
    if (s.size() < 2) return std::string_view::npos;
    std::size_t i = std::min(before, s.size() - 1); // the '(' is at i or before
#if defined(__SSE2__)
    const __m128i paren = _mm_set1_epi8('('), space = _mm_set1_epi8(' ');
    for (; i >= 16; i -= 16) {
        // '(' in s[i - 15, i], a blank in s[i - 16, i - 1] before it.
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i - 15));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i - 16));
        const unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(p, paren), _mm_cmpeq_epi8(b, space))));
        if (m != 0) return i - 16 + highest_bit(m);
    }
#endif
    for (; i >= 1; --i)
        if (s[i] == '(' && s[i - 1] == ' ') return i - 1;
    return std::string_view::npos;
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
    if (r->stamp_key_set && line.size() >= 21 && line[19] == '>' && line[20] == ' ' &&
        std::memcmp(line.data(), r->stamp_key, sizeof r->stamp_key) == 0) {
        r->has_time = true; // the stamp of the record before: r->time holds it
    } else {
        r->has_time = parse_stamp(rest, &r->time) != 0;
        r->stamp_key_set = r->has_time;
        if (r->has_time)
            std::memcpy(r->stamp_key, line.data(), sizeof r->stamp_key);
        else
            r->time = std::tm{};
    }
    if (r->has_time) rest.remove_prefix(21);
    std::size_t n = 0;
    static const label_forms &f = forms();
    const int k = label_at(f, rest, &n);
    if (k >= 0) {
        r->rank = k;
        rest.remove_prefix(rest.size() > n ? n + 1 : n);
    }
    r->message = rest;
    // Only a labelled record carries a call site: a raw one is written bare.
    if (suffix == SUFFIX_OFF || r->rank == R_NONE || rest.empty() || rest.back() != ')') return;
    if (suffix == SUFFIX_DETECT) {
        // Names without blanks: the site's " (" is the text's last.
        const std::size_t p = last_open(rest, rest.size());
        if (p != std::string_view::npos && detected_site(rest, p)) site_at(rest, p, r);
        return;
    }
    // The last " (" that opens a well-formed site; a function name may hold
    // spaces and parentheses, so earlier candidates are tried in turn.
    for (std::size_t p = rest.size(); p > 0;) {
        p = last_open(rest, p);
        if (p == std::string_view::npos) break;
        if (site_at(rest, p, r)) return;
    }
}

} // namespace zbshow
