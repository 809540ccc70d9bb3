// show_zone.cpp - the values of --tz: an offset as ISO 8601 writes it, a
// rule as POSIX writes the TZ variable, or a name of the zone database.
//
// ISO and POSIX give the sign opposite meanings: ISO's +05:30 is east of
// UTC (India), POSIX's UTC-5:30 is the same zone, its offset being what is
// added to local time to reach UTC. An ISO offset is turned into the rule
// that means it; a rule is taken only when it can be read whole, so that
// the C library never falls back to UTC without a word.
#include <string>
#include <string_view>

#include "show_parts.h"

namespace zbshow {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads a decimal number of 1 to max_digits digits at s[i] into *v.
bool number(std::string_view s, std::size_t &i, std::size_t max_digits, int *v) {
    std::size_t n = 0;
    int x = 0;
    while (i < s.size() && is_digit(s[i]) && n < max_digits) x = x * 10 + (s[i++] - '0'), ++n;
    if (n == 0 || (i < s.size() && is_digit(s[i]))) return false;
    *v = x;
    return true;
}

// A zone's abbreviation: three or more letters, or <...> of three or more
// letters, digits, '+' and '-'.
bool abbreviation(std::string_view s, std::size_t &i) {
    const std::size_t start = i;
    if (i < s.size() && s[i] == '<') {
        ++i;
        while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-')) ++i;
        if (i >= s.size() || s[i] != '>' || i - start - 1 < 3) return false;
        ++i;
        return true;
    }
    while (i < s.size() && is_alpha(s[i])) ++i;
    return i - start >= 3;
}

// [+|-]hh[:mm[:ss]], hours up to max_hours, minutes and seconds below 60.
bool clock(std::string_view s, std::size_t &i, int max_hours) {
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    int v = 0;
    if (!number(s, i, 3, &v) || v > max_hours) return false;
    for (int part = 0; part < 2 && i < s.size() && s[i] == ':'; ++part) {
        ++i;
        const std::size_t at = i;
        if (!number(s, i, 2, &v) || i - at != 2 || v > 59) return false;
    }
    return true;
}

// Jn (1 to 365), n (0 to 365) or Mm.w.d, then an optional /time.
bool change(std::string_view s, std::size_t &i) {
    int v = 0;
    if (i < s.size() && s[i] == 'J') {
        ++i;
        if (!number(s, i, 3, &v) || v < 1 || v > 365) return false;
    } else if (i < s.size() && s[i] == 'M') {
        ++i;
        int w = 0, d = 0;
        if (!number(s, i, 2, &v) || v < 1 || v > 12 || i >= s.size() || s[i++] != '.') return false;
        if (!number(s, i, 1, &w) || w < 1 || w > 5 || i >= s.size() || s[i++] != '.') return false;
        if (!number(s, i, 1, &d) || d > 6) return false;
    } else if (!number(s, i, 3, &v) || v > 365) {
        return false;
    }
    if (i < s.size() && s[i] == '/') {
        ++i;
        if (!clock(s, i, 167)) return false;
    }
    return true;
}

} // namespace

bool zone_is_rule(std::string_view s) {
    std::size_t i = 0;
    if (!abbreviation(s, i) || !clock(s, i, 24)) return false;
    if (i == s.size()) return true;
    if (!abbreviation(s, i)) return false;
    if (i < s.size() && s[i] != ',' && !clock(s, i, 24)) return false;
    if (i == s.size()) return true;
    if (s[i++] != ',' || !change(s, i) || i >= s.size() || s[i++] != ',' || !change(s, i)) return false;
    return i == s.size();
}

int zone_setting(const std::string &zone, std::string *tz) {
    // +HH, +HHMM or +HH:MM (or -), east of UTC positive.
    const std::size_t n = zone.size();
    if (n >= 3 && (zone[0] == '+' || zone[0] == '-') && is_digit(zone[1]) && is_digit(zone[2])) {
        int h = 0, m = 0;
        const bool ok = n == 3 || (n == 5 && digits_at(zone, 3, 2, &m)) ||
                        (n == 6 && zone[3] == ':' && digits_at(zone, 4, 2, &m));
        if (!ok || !digits_at(zone, 1, 2, &h) || h > 23 || m > 59) return -1;
        const char rule[] = {'U', 'T', 'C', zone[0] == '+' ? '-' : '+', static_cast<char>('0' + h / 10),
                             static_cast<char>('0' + h % 10), ':', static_cast<char>('0' + m / 10),
                             static_cast<char>('0' + m % 10), '\0'};
        *tz = rule;
        return 0;
    }
    if (n != 0 && (zone[0] == '+' || zone[0] == '-')) return -1;
    *tz = zone;
    return 0;
}

} // namespace zbshow
