// show_time.cpp - times: the wall-clock fields of a stamp to the time they
// name in the zone in use, the values of --since and --until, and the
// engine's times of the stamps it meets.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "show_parts.h"

namespace zbshow {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12; any day
// number, counted on from the month's first).
std::int64_t days_from_civil(std::int64_t y, int m, std::int64_t d) {
    // Years are counted from March, so a leap day comes last and one formula gives the day of the
    // year. 2024-02-29 is year 2023, day 365: era 5, yoe 23, doe 8765, hence 730485 + 8765 -
    // 719468 = 19782.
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
    // Brings the month into 0 to 11 and carries the year: 12 is January of the next year, and -1
    // leaves remainder -1, so it becomes December of the year before.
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
    // Asks the C library for the time under standard and under summer time. An answer counts only
    // if mktime kept both the flag and the fields, since it may shift them to fit. Both count in
    // the hour that comes twice when the clock goes back.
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
        // The wall fields name no real time here, so the offset comes from the fields mktime
        // settled on, not from u.
        t = static_cast<std::int64_t>(std::mktime(&a));
        *offset = static_cast<int>(as_utc(a) - t);
        return t;
    }
    // The earlier of two wins. If 02:30 comes at offsets of 7200 and 3600 seconds, the times are u
    // - 7200 and u - 3600; the first is returned, with offset 7200.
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
        // The day may become 0, which as_utc and mktime both count as the last of the month
        // before. Going by date, not by 86400 seconds, keeps to midnight across a clock change.
        if (v == "yesterday") --t.tm_mday;
        t.tm_isdst = -1;
        *out = wall_to_time(t, &amb, &off);
        return 0;
    }
    if (v.size() >= 3 && v[0] == '-') {
        const char unit = v.back();
        const long long mult = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : unit == 'd' ? 86400 : 0;
        // Twelve characters leave at most ten digits, and 9999999999 * 86400 fits well in 64 bits.
        // -90m gives now - 5400; a d is 86400 seconds, not a calendar day.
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
    // The length picks the form: 10 for a date, 16 with minutes, 19 with seconds. It also keeps
    // the fixed indexes below inside the string.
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

// ---------------------------------------------------------------- the engine's stamps

std::int64_t engine::time_of(const record &r, bool *ambiguous, int *offset) {
    const std::string_view stamp = r.line.substr(0, 19);
    if (stamp.size() != stamp_len_ || std::memcmp(stamp.data(), stamp_, sizeof stamp_) != 0) {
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
            // Equal offset and ambiguity at both ends, 3599 seconds apart, let the times between
            // be had by adding, without mktime. Otherwise each new stamp of the hour goes through
            // wall_to_time.
            hour_regular_ = wall_to_time(last, &amb_last, &off_last) - hour_time_ == 3599 &&
                            amb_last == hour_ambiguous_ && off_last == hour_offset_;
        }
        // Second 60 lies past the span checked above, so it takes the long way. 12:34:56 is the
        // hour's time plus 34 * 60 + 56 = 2096.
        if (hour_regular_ && t.tm_sec < 60) {
            stamp_time_ = hour_time_ + t.tm_min * 60 + t.tm_sec;
            stamp_ambiguous_ = hour_ambiguous_;
            stamp_offset_ = hour_offset_;
        } else {
            stamp_time_ = wall_to_time(t, &stamp_ambiguous_, &stamp_offset_);
        }
        stamp_json_.clear();
        ++stamps_;
    }
    if (ambiguous) *ambiguous = stamp_ambiguous_;
    if (offset) *offset = stamp_offset_;
    return stamp_time_;
}

// The "time" and "time_ambiguous" members of the current stamp.
const std::string &engine::stamp_json(const record &r) {
    // Must run first: it sets the offset and ambiguity used below, and empties stamp_json_ when
    // the stamp has changed.
    time_of(r, nullptr, nullptr);
    if (stamp_json_.empty()) {
        const std::tm &t = r.time;
        // The sign is written apart, since dividing a negative offset would give negative minutes:
        // -12600 becomes 12600, then 3 and 30, written -03:30.
        const int a = stamp_offset_ < 0 ? -stamp_offset_ : stamp_offset_;
        const int year = t.tm_year + 1900;
        char iso[96];
        if (year >= 0 && year <= 9999 && a / 3600 <= 99) {
            // The common case by hand: snprintf is slow beside the rest.
            const auto two = [](char *p, int v) {
                p[0] = static_cast<char>('0' + v / 10);
                p[1] = static_cast<char>('0' + v % 10);
            };
            // The 45 bytes carry no NUL, hence the length given to assign. The calls to two
            // overwrite the pattern's letters at fixed places, so the indexes and the pattern must
            // change together.
            std::memcpy(iso, "\"YYYY-MM-DDTHH:MM:SS+HH:MM\",\"time_ambiguous\":", 45);
            two(iso + 1, year / 100);
            two(iso + 3, year % 100);
            two(iso + 6, t.tm_mon + 1);
            two(iso + 9, t.tm_mday);
            two(iso + 12, t.tm_hour);
            two(iso + 15, t.tm_min);
            two(iso + 18, t.tm_sec);
            iso[20] = stamp_offset_ < 0 ? '-' : '+';
            two(iso + 21, a / 3600);
            two(iso + 24, a / 60 % 60);
            stamp_json_.assign(iso, 45);
            stamp_json_ += stamp_ambiguous_ ? "true" : "false";
        } else {
            std::snprintf(iso, sizeof iso, "\"%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d\",\"time_ambiguous\":%s",
                          year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                          stamp_offset_ < 0 ? '-' : '+', a / 3600, a / 60 % 60, stamp_ambiguous_ ? "true" : "false");
            stamp_json_ = iso;
        }
    }
    return stamp_json_;
}

} // namespace zbshow
