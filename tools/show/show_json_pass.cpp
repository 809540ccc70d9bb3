// show_json_pass.cpp - compact JSON of every line read once, in one pass a
// line: the lines of a block read are taken apart and written out as
// objects as they are walked, with no record in between. The rules are
// those of parse_record and engine::json, which the other forms, the
// filters, -n and -r keep using; both give the same bytes for every line
// (the fuzz target fuzz_json compares them).
//
// The reader keeps kSlack bytes readable past what it read, so sixteen
// bytes are loaded wherever a line's bytes start and those past the end of
// a string are not counted; an object has 512 bytes of room to spare, so
// sixteen are stored likewise.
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

// Sixteen bytes, and bit masks of those of a kind.
struct chunk {
#if defined(__SSE2__)
    __m128i v;
    explicit chunk(const char *p) : v(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))) {}
    void store(char *p) const { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    unsigned eq(char c) const {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    }
    // Compared as signed bytes, those from 0x80 up are below c too.
    unsigned below(char c) const {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(c))));
    }
#else
    unsigned char b[16];
    explicit chunk(const char *p) { std::memcpy(b, p, 16); }
    void store(char *p) const { std::memcpy(p, b, 16); }
    unsigned eq(char c) const {
        unsigned m = 0;
        for (unsigned i = 0; i < 16; ++i)
            if (b[i] == static_cast<unsigned char>(c)) m |= 1u << i;
        return m;
    }
    unsigned below(char c) const {
        unsigned m = 0;
        for (unsigned i = 0; i < 16; ++i)
            if (b[i] >= 0x80 || b[i] < static_cast<unsigned char>(c)) m |= 1u << i;
        return m;
    }
#endif
    // The bytes a JSON string does not take as they are: controls, bytes
    // from 0x80, '"' and '\\'.
    unsigned special() const { return below(0x20) | eq('"') | eq('\\'); }
    // The bytes no tag of `zbtrace log -t` holds: blanks, controls, bytes
    // from 0x7f, ':', '[' and ']'.
    unsigned untagged() const { return below(0x21) | eq(0x7f) | eq(':') | eq('[') | eq(']'); }
};

// The lowest n bits (n up to 16).
inline unsigned first_bits(std::size_t n) { return n >= 16 ? 0xffffu : (1u << n) - 1; }

// The line feed at or after p; there is one before the end of the block.
inline const char *line_feed(const char *p) {
    for (;; p += 16)
        if (const unsigned m = chunk(p).eq('\n')) return p + lowest_bit(m);
}

template <std::size_t N> inline char *lit(char *p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

inline std::uint64_t load8(const char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Adds v to the decimal number d[0, *n), which has room for one more digit.
inline void add_decimal(char *d, std::size_t *n, std::size_t v) {
    std::size_t i = *n;
    while (v != 0) {
        if (i == 0) {
            std::memmove(d + 1, d, *n);
            d[0] = '0';
            ++*n;
            i = 1;
        }
        --i;
        const std::size_t s = static_cast<std::size_t>(d[i] - '0') + v;
        d[i] = static_cast<char>('0' + s % 10);
        v = s / 10;
    }
}

// The members that end an object up to the offset's digits: ",\"raw\":..."
// for a line of `from` that is raw or not.
struct tail {
    char text[64] = {};
    std::size_t size = 0;
    tail(int from, bool raw) {
        std::string t = raw ? ",\"raw\":true,\"origin\":\"" : ",\"raw\":false,\"origin\":\"";
        if (const int k = generation_of(from))
            t += "archive." + std::to_string(k);
        else
            t += from == FROM_ARCHIVE ? "archive" : "live";
        t += "\",\"offset\":";
        size = t.size(); // at most 48 bytes
        std::memcpy(text, t.data(), size);
    }
};

} // namespace

// s[0, n) as the inside of a JSON string at p: the end of what was written.
// As engine::json_string: the bytes before the first that needs an escape
// as they are, the rest through append_json.
char *engine::pass_string(char *p, const char *s, std::size_t n) {
    for (std::size_t i = 0;; i += 16) {
        const chunk c(s + i);
        c.store(p + i);
        unsigned m = c.special();
        if (n - i <= 16) {
            m &= first_bits(n - i);
            if (m == 0) return p + n;
        }
        if (m != 0) {
            const std::size_t k = i + lowest_bit(m);
            scratch_.clear();
            append_json(std::string_view(s + k, n - k), &scratch_);
            const std::size_t q = scratch_.size() - 2; // without its quotes
            std::memcpy(p + k, scratch_.data() + 1, q);
            return p + k + q;
        }
    }
}

void engine::pass_labels() {
    for (int k = 0; k < R_COUNT; ++k) {
        const std::string_view l = forms_.view[k];
        pass_.label_size[k] = l.size();
        pass_.label_word[k] = pass_.label_mask[k] = 0;
        if (l.size() > 8) continue; // compared whole
        std::memcpy(&pass_.label_word[k], l.data(), l.size());
        std::memset(&pass_.label_mask[k], 0xff, l.size());
    }
    pass_.labels_made = true;
}

void engine::lines(const char *b, const char *e, int from, std::uint64_t off) {
    if (!pass_.labels_made) pass_labels();
    const tail tails[2] = {tail(from, false), tail(from, true)};
    char dec[32];
    std::size_t dn = static_cast<std::size_t>(std::to_chars(dec, dec + 24, off).ptr - dec);
    if (!pass_.untimed_made) {
        pass_.untimed = head(record{});
        pass_.untimed_made = true;
    }
    while (b < e) {
        const char *const lf = line_feed(b);
        const char *const te = lf > b && lf[-1] == '\r' ? lf - 1 : lf;
        char *p = room(12 * static_cast<std::size_t>(te - b) + 512);

        // The stamp: most lines have the one of the line before. Bytes that
        // hold a stamp hold no line end, so the 21 looked at are the line's.
        const json_head *h = &pass_.untimed;
        const char *rest = b;
        if (pass_.keyed && std::memcmp(b, pass_.key, 16) == 0 && load8(b + 13) == load8(pass_.key + 13)) {
            h = &pass_.timed;
            rest = b + 21;
        } else if (parse_stamp(std::string_view(b, 21), &pass_.stamped.time)) {
            pass_.stamped.has_time = true;
            pass_.stamped.line = std::string_view(b, 19);
            pass_.timed = head(pass_.stamped);
            std::memcpy(pass_.key, b, 21);
            pass_.keyed = true;
            h = &pass_.timed;
            rest = b + 21;
        }

        // The label, told apart by its first letter, then a blank or the
        // end of the line.
        const std::size_t rn = static_cast<std::size_t>(te - rest);
        int rank = R_NONE;
        const char *m = rest;
        if (rn != 0) {
            int k = -1;
            switch (rest[0]) {
            case 'I': k = R_INFO; break;
            case 'E': k = R_ERROR; break;
            case 'W': k = R_WARNING; break;
            case 'D': k = rn > 5 && rest[5] == '+' ? R_DEBUG_PLUS : R_DEBUG; break;
            case 'U': k = R_UNKNOWN; break;
            default: break;
            }
            if (k >= 0) {
                const std::size_t ln = pass_.label_size[k];
                const bool same = ln > 8 ? std::memcmp(rest, forms_.view[k].data(), ln) == 0
                                         : (load8(rest) & pass_.label_mask[k]) == pass_.label_word[k];
                if (rn >= ln && same && (rn == ln || rest[ln] == ' ')) {
                    rank = k;
                    m = rest + (rn > ln ? ln + 1 : ln);
                }
            }
        }
        std::size_t mn = static_cast<std::size_t>(te - m);

        // The call site, found from the end.
        std::size_t at = std::string_view::npos; // its " (" in the message
        const record &site = pass_.site;
        if (suffix_ != SUFFIX_OFF && rank != R_NONE && mn != 0 && te[-1] == ')') {
            const std::string_view body(m, mn);
            if (suffix_ == SUFFIX_DETECT) {
                const std::size_t q = last_open(body, mn);
                if (q != std::string_view::npos && detected_site(body, q) && site_at(body, q, &pass_.site)) at = q;
            } else {
                for (std::size_t q = mn; q > 0;) {
                    q = last_open(body, q);
                    if (q == std::string_view::npos) break;
                    if (site_at(body, q, &pass_.site)) {
                        at = q;
                        break;
                    }
                }
            }
            if (at != std::string_view::npos) mn = at;
        }

        std::memcpy(p, h->text, sizeof h->text);
        p += h->size;
        const label_forms::padded &l = forms_.json_head[rank];
        std::memcpy(p, l.text, sizeof l.text);
        p += l.size;
        p = pass_string(p, m, mn);
        *p++ = '"';

        // A tag: most messages show at once that they hold none.
        bool tagged = false;
        std::string_view tag, pid;
        if (rank != R_NONE) {
            const unsigned u = chunk(m).untagged() | (mn < 16 ? 1u << mn : 0x10000u);
            const std::size_t i = lowest_bit(u);
            if (i != 0 && i < mn && (i == 16 || m[i] == '[' || m[i] == ':'))
                tagged = log_tag(std::string_view(m, mn), &tag, &pid);
        }
        if (tagged) {
            p = lit(p, ",\"tag\":\"");
            p = pass_string(p, tag.data(), tag.size());
            p = lit(p, "\",\"pid\":");
            if (pid.empty()) {
                p = lit(p, "null");
            } else {
                std::memcpy(p, pid.data(), pid.size());
                p += pid.size();
            }
        } else {
            p = lit(p, ",\"tag\":null,\"pid\":null");
        }

        if (at != std::string_view::npos) {
            p = lit(p, ",\"line\":");
            // The number's digits as they stand where they are its decimal
            // form: no sign, no leading zero, short of overflowing.
            const char *d = m + at + 2;
            const std::size_t dn_site = static_cast<std::size_t>(site.file.data() - 1 - d);
            if (d[0] != '-' && dn_site <= 16 && (d[0] != '0' || dn_site == 1)) {
                chunk(d).store(p);
                p += dn_site;
            } else {
                p = std::to_chars(p, p + 24, site.site_line).ptr;
            }
            p = lit(p, ",\"file\":\"");
            p = pass_string(p, site.file.data(), site.file.size());
            if (site.has_fn) {
                p = lit(p, "\",\"fn\":\"");
                p = pass_string(p, site.fn.data(), site.fn.size());
                *p++ = '"';
            } else {
                p = lit(p, "\",\"fn\":null");
            }
        } else {
            p = lit(p, ",\"line\":null,\"file\":null,\"fn\":null");
        }

        const tail &t = tails[h == &pass_.untimed && rank == R_NONE];
        std::memcpy(p, t.text, sizeof t.text);
        p += t.size;
        std::memcpy(p, dec, 24);
        p += dn;
        p = lit(p, "}\n");
        used_ = static_cast<std::size_t>(p - out_.data());
        ++shown_;
        add_decimal(dec, &dn, static_cast<std::size_t>(lf + 1 - b));
        b = lf + 1;
        if (used_ >= kFlushAt) flush();
    }
}

} // namespace zbshow
