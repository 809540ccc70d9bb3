// show_forms.cpp - the engine's forms of a record: the line as written (its
// control characters made visible on a terminal), the line with an ISO 8601
// stamp, the bare message, and one JSON object, compact or indented.
//
// Every form is written straight into the engine's output buffer, which is
// made large enough for the record's longest form first (a JSON string is
// at most six bytes per byte of its text) and written out in large blocks.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "show_parts.h"

namespace zbshow {

namespace {

char *put(char *p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

char *put_number(char *p, long long v) { return std::to_chars(p, p + 24, v).ptr; }

// Copies to p the bytes at the start of s[0, n) that a JSON string takes as
// they are (ASCII that needs no escape) and returns how many. The bytes of
// [lo, hi), which hold s[0, n), may be read, and up to 15 bytes past p + n
// written. Sixteen bytes at a time where the machine has the instructions
// for it, else eight, while none of them needs an escape.
std::size_t copy_plain(char *p, const char *s, std::size_t n, const char *lo, const char *hi) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    // Compared as signed bytes, those from 0x80 up are below 0x20 too.
    const auto special = [&](__m128i v) {
        const __m128i bad =
            _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)));
        return static_cast<unsigned>(_mm_movemask_epi8(bad));
    };
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
        const unsigned m = special(v);
        if (m != 0) return i + lowest_bit(m);
    }
    if (i == n) return n;
    const unsigned left = static_cast<unsigned>(n - i); // 1 to 15
    if (hi - (s + i) >= 16) {
        // Sixteen bytes from i, those past n read and written but not counted.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
        const unsigned m = special(v) | (0xffffu << left);
        return i + lowest_bit(m);
    }
    if (n >= 16 || (s + n) - lo >= 16) {
        // The sixteen bytes before n, those before i read again; written only
        // where the string's own bytes go.
        const std::size_t back = 16 - left;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + n - 16));
        const unsigned m = special(v) >> back;
        const std::size_t k = m != 0 ? lowest_bit(m) : left;
        if (n >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + n - 16), v);
        } else {
            // Moved down by `back` through memory: the string's bytes, then
            // zeros past n.
            alignas(16) char t[32];
            _mm_store_si128(reinterpret_cast<__m128i *>(t), v);
            _mm_store_si128(reinterpret_cast<__m128i *>(t + 16), _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + back)));
        }
        return i + k;
    }
#endif
    (void)lo;
    (void)hi;
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s + i, 8);
        const std::uint64_t quote = w ^ (ones * '"'), slash = w ^ (ones * '\\');
        const std::uint64_t special =
            ((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | w;
        if ((special & highs) != 0) break;
        std::memcpy(p + i, &w, 8);
    }
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        p[i] = s[i];
    }
    return i;
}

} // namespace

// The tag and process id that `zbtrace log -t TAG [-i]` puts before its
// message, "TAG[PID]: " or "TAG: ": a TAG of printable ASCII without blank,
// ':', '[' or ']', a PID of decimal digits. A message of another writer
// that happens to start so is taken as tagged too.
namespace {

// The bytes a tag is made of, by value.
struct tag_bytes {
    bool in[256] = {};
    tag_bytes() {
        for (int c = '!'; c < 0x7f; ++c) in[c] = c != ':' && c != '[' && c != ']';
    }
};

} // namespace

bool log_tag(std::string_view m, std::string_view *tag, std::string_view *pid) {
    static const tag_bytes bytes;
    const std::size_t most = std::min<std::size_t>(m.size(), 256);
    std::size_t i = 0;
    while (i < most && bytes.in[static_cast<unsigned char>(m[i])]) ++i;
    if (i == 0 || i == m.size()) return false;
    *pid = {};
    if (m[i] == '[') {
        std::size_t j = i + 1;
        while (j < m.size() && j - i <= 10 && is_digit(m[j])) ++j;
        if (j == i + 1 || j + 3 > m.size() || std::memcmp(m.data() + j, "]: ", 3) != 0) return false;
        *pid = m.substr(i + 1, j - i - 1);
    } else if (i + 2 > m.size() || std::memcmp(m.data() + i, ": ", 2) != 0) {
        return false;
    }
    *tag = m.substr(0, i);
    return true;
}

char *engine::room(std::size_t n) {
    if (out_.size() - used_ < n) out_.resize(std::max(out_.size() * 2, used_ + n));
    return out_.data() + used_;
}

void engine::text(std::string_view s) {
    if (visible_) {
        scratch_.clear();
        append_visible(s, &scratch_);
        s = scratch_;
    }
    char *p = put(room(s.size() + 1), s);
    *p++ = '\n';
    used_ = static_cast<std::size_t>(p - out_.data());
}

void engine::iso_text(const record &r) {
    if (!r.has_time) {
        text(r.line);
        return;
    }
    // The stamp as the "time" member has it, without its quotes.
    const std::string &j = stamp_json(r);
    const std::string_view iso = std::string_view(j).substr(1, j.find('"', 1) - 1);
    std::string_view rest = r.line.substr(21);
    if (visible_) {
        scratch_.clear();
        append_visible(rest, &scratch_);
        rest = scratch_;
    }
    char *p = put(room(iso.size() + rest.size() + 2), iso);
    *p++ = ' ';
    p = put(p, rest);
    *p++ = '\n';
    used_ = static_cast<std::size_t>(p - out_.data());
}

char *engine::json_string(char *p, std::string_view s, const char *lo, const char *hi) {
    *p++ = '"';
    const std::size_t k = copy_plain(p, s.data(), s.size(), lo, hi);
    p += k;
    if (k < s.size()) {
        scratch_.clear();
        append_json(s.substr(k), &scratch_);
        p = put(p, std::string_view(scratch_).substr(1, scratch_.size() - 2));
    }
    *p++ = '"';
    return p;
}

const engine::json_head &engine::head(const record &r) {
    if (r.has_time) time_of(r, nullptr, nullptr); // stamps_ moves on with the stamp
    json_head &h = heads_[r.has_time];
    const std::uint64_t made = r.has_time ? stamps_ : 0;
    if (h.stamp == made) return h;
    std::string t = "{\"time\":";
    t += r.has_time ? std::string_view(stamp_json(r)) : std::string_view("null,\"time_ambiguous\":false");
    // At most 95 bytes of time members (stamp_json's buffer): within the room.
    std::memset(h.text, 0, sizeof h.text);
    std::memcpy(h.text, t.data(), t.size());
    h.size = t.size();
    h.stamp = made;
    return h;
}

void engine::json(const record &r, int from, std::uint64_t off) {
    // Every string member is a part of the line: twelve bytes a byte of the
    // line bound them all, the tag counted twice (it is in the message too);
    // the time and label members are copied whole, and a string may write
    // 15 bytes past its end: well within the 512 bytes more.
    char *p = room(12 * r.line.size() + 512);
    char *const start = p;
    const char *const lo = r.line.data(), *const hi = lo + r.line.size();
    const json_head &h = head(r);
    std::memcpy(p, h.text, sizeof h.text);
    p += h.size;
    const label_forms::padded &l = forms_.json_head[r.rank];
    std::memcpy(p, l.text, sizeof l.text);
    p += l.size - 1; // json_string puts the message's quote again
    p = json_string(p, r.message, lo, hi);
    std::string_view tag, pid;
    if (r.rank != R_NONE && log_tag(r.message, &tag, &pid)) {
        p = put(p, ",\"tag\":");
        p = json_string(p, tag, lo, hi);
        p = put(p, ",\"pid\":");
        p = put(p, pid.empty() ? std::string_view("null") : pid);
    } else {
        p = put(p, ",\"tag\":null,\"pid\":null");
    }
    if (r.has_site) {
        p = put(p, ",\"line\":");
        p = put_number(p, r.site_line);
        p = put(p, ",\"file\":");
        p = json_string(p, r.file, lo, hi);
        p = put(p, ",\"fn\":");
        p = r.has_fn ? json_string(p, r.fn, lo, hi) : put(p, "null");
    } else {
        p = put(p, ",\"line\":null,\"file\":null,\"fn\":null");
    }
    p = put(p, r.raw() ? std::string_view(",\"raw\":true,\"origin\":\"") : std::string_view(",\"raw\":false,\"origin\":\""));
    if (const int k = generation_of(from)) {
        // An older generation of the archive: "archive.2" and so on.
        p = put(p, "archive.");
        p = put_number(p, k);
        p = put(p, "\",\"offset\":");
    } else {
        p = put(p, from == FROM_ARCHIVE ? std::string_view("archive\",\"offset\":") : std::string_view("live\",\"offset\":"));
    }
    p = put_number(p, static_cast<long long>(off));
    p = put(p, "}\n");
    used_ = static_cast<std::size_t>(p - out_.data());
    if (o_.out == out_mode::json_pretty) indent(static_cast<std::size_t>(start - out_.data()));
}

// The compact object that starts at out_[at] and ends the buffer, one
// member a line. The object is flat: a ',' or ':' outside a string is
// punctuation, and inside one a quote is always escaped.
void engine::indent(std::size_t at) {
    scratch_.assign(out_.data() + at, used_ - at);
    used_ = at;
    char *p = room(4 * scratch_.size());
    bool in_string = false;
    for (std::size_t i = 0; i < scratch_.size(); ++i) {
        const char c = scratch_[i];
        if (in_string) {
            *p++ = c;
            if (c == '\\') {
                *p++ = scratch_[++i];
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
        case '"': in_string = true; *p++ = c; break;
        case '{': p = put(p, "{\n  "); break;
        case ',': p = put(p, ",\n  "); break;
        case ':': p = put(p, ": "); break;
        case '}': p = put(p, "\n}"); break;
        default: *p++ = c; break;
        }
    }
    used_ = static_cast<std::size_t>(p - out_.data());
}

} // namespace zbshow
