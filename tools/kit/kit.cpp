// kit.cpp - the operations every command of zbtrace shares.
#include "kit.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "appTrace.h"

namespace zbkit {

// ---------------------------------------------------------------- text

std::size_t utf8_length(std::string_view s, std::size_t i) {
    // The caller must pass i below s.size(), as the lead byte is read before any length check.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    // Lead bytes C0 and C1 could only start overlong forms of ASCII, so two-byte sequences begin
    // at C2. Those two, stray continuation bytes 80 to BF and F5 to FF all end in the final else.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // E0 A0 80 is U+0800, the first code point that needs three bytes; a smaller second byte
        // would be an overlong form.
        if (c == 0xE0) lo = 0xA0;
        // ED 9F BF is U+D7FF, and the next sequence, ED A0 80, would be the first surrogate,
        // U+D800.
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        // The same two limits for four bytes: F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF.
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed. This test also keeps s[i + k]
    // below within bounds, and subtracting avoids a sum that could wrap.
    if (len > s.size() - i) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    }
    return len;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
    // Equal sizes are what let the loop index b by a's length.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

namespace {

const char kHex[] = "0123456789abcdef";

void append_hex_byte(unsigned char c, std::string *out) {
    // The array has no terminator, so the append must give the count. Byte 9F comes out as the
    // four characters \x9f.
    const char e[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    out->append(e, 4);
}

void append_u00(unsigned char c, std::string *out) {
    const char e[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
    out->append(e, 6);
}

} // namespace

// Printable ASCII is copied in runs: most text is nothing else.
void append_visible(std::string_view s, std::string *out, unsigned flags) {
    // plain marks the start of the run not yet copied and i the byte being looked at; everything
    // before plain is already in out, copied or escaped.
    std::size_t i = 0, plain = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if ((c >= 0x20 && c < 0x7F) || (c == '\t' && (flags & VIS_KEEP_TAB))) {
            ++i;
            continue;
        }
        // The pending run has to go out before the escape, or the text would change order.
        out->append(s.data() + plain, i - plain);
        if (c < 0x20 || c == 0x7F) {
            out->push_back('^');
            // Adding 0x40 maps a control to its caret letter: ESC is 1B, 1B + 40 is 5B, so it
            // shows as ^[. DEL lies outside that scheme and gets its question mark by hand.
            out->push_back(c == 0x7F ? '?' : static_cast<char>(c + 0x40));
            ++i;
        } else {
            // Without VIS_UTF8 the length stays 0, which sends each byte from 0x80 up down the
            // \xhh path.
            const std::size_t len = (flags & VIS_UTF8) ? utf8_length(s, i) : 0;
            // U+0080..U+009F, the C1 controls, are C2 80..C2 9F.
            const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
            if (len == 0 || c1) {
                // A malformed byte is escaped alone and decoding resumes at the very next one, so
                // E2 followed by 'A' gives \xe2A and the letter is not lost. A C1 control is well
                // formed, so both its bytes are taken together.
                const std::size_t k = len == 0 ? 1 : 2;
                for (std::size_t j = 0; j < k; ++j) append_hex_byte(static_cast<unsigned char>(s[i + j]), out);
                i += k;
            } else {
                out->append(s.data() + i, len);
                i += len;
            }
        }
        plain = i;
    }
    // Copies the run that reached the end of the text; for text with nothing to escape this is the
    // only copy made.
    out->append(s.data() + plain, n - plain);
}

std::string visible(std::string_view s, unsigned flags) {
    std::string out;
    out.reserve(s.size());
    append_visible(s, &out, flags);
    return out;
}

void append_json(std::string_view s, std::string *out) {
    out->push_back('"');
    std::size_t i = 0, plain = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // DEL (7F) passes unescaped here, unlike in append_visible, since JSON demands escapes
        // only below 0x20 and for the quote and backslash.
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out->append(s.data() + plain, i - plain);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20) {
            const char *named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
            if (named)
                out->append(named, 2);
            else
                append_u00(c, out);
            ++i;
        } else {
            const std::size_t len = utf8_length(s, i);
            if (len == 0) {
                append_u00(c, out); // Latin-1: the byte is the code point
                ++i;
            } else {
                out->append(s.data() + i, len);
                i += len;
            }
        }
        plain = i;
    }
    out->append(s.data() + plain, n - plain);
    out->push_back('"');
}

std::string json(std::string_view s) {
    std::string out;
    append_json(s, &out);
    return out;
}

// ---------------------------------------------------------------- levels

namespace {

// One level of each label, in rank order; the label itself is the library's.
const int kRankLevels[R_COUNT] = {ZBTRACE_INFO, ZBTRACE_ERROR, ZBTRACE_WARNING, ZBTRACE_DEBUG_200,
                                  ZBTRACE_DEBUG_PLUS, -1};

// The names are the labels folded to lower case, without their colon.
struct rank_names {
    std::string name[R_COUNT];
    rank_names() {
        for (int r = 0; r < R_COUNT; ++r) {
            const char *label = utrace_level_label(kRankLevels[r], 1);
            // Stops at the colon or at the terminator, so a label without a colon is taken whole.
            for (const char *p = label; *p != '\0' && *p != ':'; ++p) name[r] += ascii_lower(*p);
        }
    }
};

// Built on the first call and kept for the rest of the run, which is why level_name can hand out
// pointers into it.
const rank_names &names() {
    static const rank_names n;
    return n;
}

// The names a level may be given by beyond the labels' own.
struct level_alias {
    const char *name;
    int r;
};
// Each alias leads to a rank, and parse_level turns that into a level through kRankLevels, so an
// alias and the full name give the same number.
const level_alias kAliases[] = {{"err", R_ERROR}, {"warn", R_WARNING}};

} // namespace

const char *label_text(int r) { return r >= 0 && r < R_COUNT ? utrace_level_label(kRankLevels[r], 1) : ""; }

const char *level_name(int r) { return r >= 0 && r < R_COUNT ? names().name[r].c_str() : ""; }

int rank_of_level(long long level) {
    // Checked before the cast to int: 4294967296 would otherwise narrow to 0 and get the label of
    // level 0.
    if (level < INT32_MIN || level > INT32_MAX) return R_UNKNOWN;
    // The rank is found by comparing label texts, so the boundaries between levels stay in the
    // library and are not repeated here.
    const char *label = utrace_level_label(static_cast<int>(level), 1);
    for (int r = 0; r < R_COUNT; ++r)
        if (std::strcmp(label, label_text(r)) == 0) return r;
    return R_UNKNOWN;
}

int parse_level(const char *s, bool unknown, int *level) {
    // Names are tried first, then aliases, then a number, and *level is written only on success.
    // The unknown flag governs the name alone: "-1" is accepted as a number either way.
    for (int r = 0; r < R_COUNT; ++r)
        if ((r != R_UNKNOWN || unknown) && same_ignoring_case(s, names().name[r])) {
            *level = kRankLevels[r];
            return 1;
        }
    for (const level_alias &a : kAliases)
        if (same_ignoring_case(s, a.name)) {
            *level = kRankLevels[a.r];
            return 1;
        }
    const char *digits = (*s == '-' || *s == '+') ? s + 1 : s;
    // Refuses an empty string and a sign with nothing after it.
    if (*digits == '\0') return 0;
    // strtoll would skip leading blanks and stop quietly at the first other character, so " 5" and
    // "12x" have to be refused beforehand.
    for (const char *p = digits; *p; ++p)
        if (*p < '0' || *p > '9') return 0;
    // strtoll reports overflow through errno but does not clear it on success, so a stale value
    // would reject a good number.
    errno = 0;
    const long long v = std::strtoll(s, nullptr, 10);
    if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return 0;
    *level = static_cast<int>(v);
    return 1;
}

std::string levels_accepted(bool unknown) {
    std::string out = "a number or one of";
    for (int r = 0; r < R_COUNT; ++r) {
        // R_UNKNOWN is not rank 0, so skipping it never disturbs the separator chosen by r == 0.
        if (r == R_UNKNOWN && !unknown) continue;
        out += std::string(r == 0 ? " " : ", ") + names().name[r];
        for (const level_alias &a : kAliases)
            if (a.r == r) out += std::string(" (") + a.name + ")";
    }
    return out;
}

// ---------------------------------------------------------------- priorities

namespace {

// The system log's own names, in priority order.
const char *const kPriorityNames[PRIORITY_MAX + 1] = {"emerg",   "alert",  "crit", "err",
                                                      "warning", "notice", "info", "debug"};

// One end of a -p value: a name or a digit. 1 or 0.
int priority_end(std::string_view s, int *p) {
    // Exactly one digit is taken, so "07" and "8" both fail.
    if (s.size() == 1 && s[0] >= '0' && s[0] <= '0' + PRIORITY_MAX) {
        *p = s[0] - '0';
        return 1;
    }
    // The system log's names win over the labels' where both have the same word: "warning" is 4 by
    // its place in the table. The loop over ranks below serves words the table lacks, such as
    // "error".
    for (int k = 0; k <= PRIORITY_MAX; ++k)
        if (same_ignoring_case(s, kPriorityNames[k])) {
            *p = k;
            return 1;
        }
    for (int r = 0; r < R_COUNT; ++r)
        if (same_ignoring_case(s, names().name[r])) {
            *p = priority_of_rank(r);
            return 1;
        }
    return 0;
}

} // namespace

int priority_of_rank(int r) { return r >= 0 && r < R_COUNT ? zbsys_priority(kRankLevels[r]) : -1; }

int parse_priority(const char *s, int *lo, int *hi, bool *range) {
    const std::string_view v(s);
    const std::size_t dots = v.find("..");
    int a = 0, b = 0;
    // Without dots the value is an upper bound: "err" is 3, which selects 0 to 3.
    if (dots == std::string_view::npos) {
        if (!priority_end(v, &b)) return 0;
        *lo = 0;
        *hi = b;
        *range = false;
        return 1;
    }
    // Both ends must parse before any output is written, so "err.." fails on its empty end.
    // "warning..err" reads as 4 and 3 and is put in order as 3 to 4.
    if (!priority_end(v.substr(0, dots), &a) || !priority_end(v.substr(dots + 2), &b)) return 0;
    *lo = a < b ? a : b;
    *hi = a < b ? b : a;
    *range = true;
    return 1;
}

std::string priorities_accepted() {
    std::string out = "0 to 7, one of";
    for (int k = 0; k <= PRIORITY_MAX; ++k) out += std::string(k == 0 ? " " : ", ") + kPriorityNames[k];
    out += " or a label's name (";
    for (int r = 0; r < R_COUNT; ++r) out += std::string(r == 0 ? "" : ", ") + names().name[r];
    out += "), or FROM..TO";
    return out;
}

// ---------------------------------------------------------------- options

namespace {

// The option an argument names, and its value when attached; nullptr when
// none does.
const option *find_option(const std::vector<option> &table, const std::string &a, std::string *value,
                          bool *attached) {
    *attached = false;
    // Relies on parse_options passing only arguments of two or more characters that start with
    // '-'. The result points into table, which must outlive its use.
    for (const option &d : table) {
        if (a[1] == '-') {
            const std::size_t n = std::strlen(d.long_name);
            // A match here may be a mere prefix. The name counts only if the argument ends there
            // or goes on with '=', so one option's name may begin another's.
            if (a.compare(2, n, d.long_name) != 0) continue;
            if (a.size() == 2 + n) return &d;
            if (a[2 + n] == '=' && d.takes_value) {
                *value = a.substr(3 + n);
                *attached = true;
                return &d;
            }
        } else if (d.short_name != '\0' && a[1] == d.short_name) {
            if (a.size() == 2) return &d;
            // Flags cannot be bundled: "-ab" with a flag 'a' matches nothing here and is reported
            // as unknown.
            if (!d.takes_value) continue;
            *value = a.substr(2);
            *attached = true;
            return &d;
        }
    }
    return nullptr;
}

} // namespace

int parse_options(const std::vector<option> &table, int argc, char **argv, const option_handler &on,
                  const usage_handler &usage) {
    bool only_operands = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // An empty argument and a lone "-" are shorter than two characters and so count as
        // operands.
        if (only_operands || a.size() < 2 || a[0] != '-') {
            const int st = on(nullptr, a);
            if (st >= 0) return st;
            continue;
        }
        if (a == "--") {
            only_operands = true;
            continue;
        }
        std::string value;
        bool attached = false;
        const option *d = find_option(table, a, &value, &attached);
        if (d == nullptr) return usage("unknown option '" + a + "'");
        if (d->takes_value && !attached) {
            if (i + 1 >= argc)
                return usage("option '" + a + "' needs a value" + (d->wanted ? std::string(": ") + d->wanted : ""));
            // The next argument is taken as the value whatever it looks like, even "--" or another
            // option, and the increment keeps the loop from reading it again.
            value = argv[++i];
        }
        // For an option that takes no value the handler receives an empty string.
        const int st = on(d, value);
        if (st >= 0) return st;
    }
    return -1;
}

// ---------------------------------------------------------------- files

std::string unique_name(const std::string &path) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 gen{std::random_device{}()};
    std::string out = path + ".";
    // Both ends of the distribution are included and sizeof counts the terminator: 63 - 2 = 61,
    // the index of the last of 62 characters.
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kChars) - 2);
    for (int i = 0; i < 6; ++i) out += kChars[pick(gen)];
    return out;
}

} // namespace zbkit
