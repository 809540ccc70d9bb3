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
    unsigned above(char c) const {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(c))));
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
    unsigned above(char c) const {
        unsigned m = 0;
        for (unsigned i = 0; i < 16; ++i)
            if (b[i] < 0x80 && b[i] > static_cast<unsigned char>(c)) m |= 1u << i;
        return m;
    }
#endif
    // The bytes a JSON string does not take as they are: controls, bytes
    // from 0x80, '"' and '\\'.
    unsigned special() const { return below(0x20) | eq('"') | eq('\\'); }
    // The bytes no tag of `zbtrace log -t` holds: blanks, controls, bytes
    // from 0x7f, ':', '[' and ']'.
    unsigned untagged() const { return below(0x21) | eq(0x7f) | eq(':') | eq('[') | eq(']'); }
    unsigned nondigit() const { return below('0') | above('9'); }
};

// The lowest n bits (n up to 16).
inline unsigned first_bits(std::size_t n) { return (1u << n) - 1; }

// Copies s[0, n) to p up to its first byte that a JSON string does not take
// as it is: how many were copied so.
inline std::size_t copy_plain(char *p, const char *s, std::size_t n) {
    for (std::size_t i = 0;; i += 16) {
        const chunk c(s + i);
        c.store(p + i);
        const unsigned m = c.special();
        if (n - i <= 16) {
            const unsigned in = m & first_bits(n - i);
            return in != 0 ? i + lowest_bit(in) : n;
        }
        if (m != 0) return i + lowest_bit(m);
    }
}

// A call site: the digits of its line number, its file and function.
struct site_parts {
    std::size_t at = std::string_view::npos; // its " (" in the message
    const char *digits = nullptr;
    std::size_t digit_count = 0;
    long long line = 0;
    std::string_view file, fn;
    bool has_fn = false;
};

enum site_try { SITE_NO, SITE_YES, SITE_UNSURE };

// Whether the " (" at q starts a call site that runs to te, whose last
// byte is ')': as site_at judges it, where the digits number fewer than 16
// with no sign and the base name ends within 16 bytes; SITE_UNSURE
// otherwise.
inline site_try site_here(const char *m, const char *q, const char *te, site_parts *s) {
    const char *const d = q + 2, *const close = te - 1;
    if (d >= close) return SITE_NO;
    const std::size_t j = lowest_bit(chunk(d).nondigit() | 0x10000u);
    if (j == 0) return d[0] == '-' ? SITE_UNSURE : SITE_NO;
    if (j == 16) return SITE_UNSURE;
    if (d + j >= close || d[j] != ' ') return SITE_NO;
    const char *const base = d + j + 1;
    const std::size_t left = static_cast<std::size_t>(close - base);
    const unsigned blanks = chunk(base).eq(' ') & first_bits(left < 16 ? left : 16);
    const char *space;
    if (blanks != 0)
        space = base + lowest_bit(blanks);
    else if (left <= 16)
        space = close;
    else
        return SITE_UNSURE;
    s->has_fn = space != close;
    if (s->has_fn) {
        if (te - space < 4 || std::memcmp(space, " fn:", 4) != 0) return SITE_NO;
        s->fn = std::string_view(space + 4, static_cast<std::size_t>(close - space - 4));
    }
    s->file = std::string_view(base, static_cast<std::size_t>(space - base));
    s->at = static_cast<std::size_t>(q - m);
    s->digits = d;
    s->digit_count = j;
    if (d[0] == '0') // the digits are not the number's decimal form
        for (std::size_t i = 0; i < j; ++i) s->line = s->line * 10 + (d[i] - '0');
    return SITE_YES;
}

// The call site at the end of the message [m, te) as parse_record finds it
// with the call-site switch on: each " (" from the last one back, the
// first that opens a site taken. True with the site, or false with it
// undecided (a " (" in the message's first 16 bytes, an unusual site), to
// be looked for as parse_record does.
inline bool quick_site(const char *m, const char *te, site_parts *s) {
    for (const char *x = te - 16; x - 1 >= m; x -= 16) {
        // A '(' in x[0, 16), a blank before it.
        for (unsigned open = chunk(x).eq('(') & chunk(x - 1).eq(' '); open != 0;) {
            const unsigned i = highest_bit(open);
            open &= ~(1u << i);
            switch (site_here(m, x + i - 1, te, s)) {
            case SITE_YES: return true;
            case SITE_UNSURE: return false;
            case SITE_NO: break;
            }
        }
    }
    return false;
}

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

// An offset as decimal text, moved on by each line's length: the digits
// before its last four, kept as text, and the number those four make.
class offset_text {
public:
    explicit offset_text(std::uint64_t v) {
        low_ = static_cast<unsigned>(v % 10000);
        if (v >= 10000) high_n_ = static_cast<std::size_t>(std::to_chars(high_, high_ + 20, v / 10000).ptr - high_);
    }
    void add(std::size_t v) {
        if (v < 10000 - low_) {
            low_ += static_cast<unsigned>(v);
            return;
        }
        const std::uint64_t sum = low_ + static_cast<std::uint64_t>(v);
        low_ = static_cast<unsigned>(sum % 10000);
        carry(sum / 10000);
    }
    // The text at p; the end of what was written.
    char *put(char *p) const {
        if (high_n_ == 0) return std::to_chars(p, p + 8, low_).ptr;
        std::memcpy(p, high_, 16);
        if (high_n_ > 16) std::memcpy(p + 16, high_ + 16, 8);
        p += high_n_;
        std::memcpy(p, kPairs + 2 * (low_ / 100), 2);
        std::memcpy(p + 2, kPairs + 2 * (low_ % 100), 2);
        return p + 4;
    }

private:
    // Adds v to the digits before the last four.
    void carry(std::uint64_t v) {
        std::size_t i = high_n_;
        while (v != 0) {
            if (i == 0) {
                std::memmove(high_ + 1, high_, high_n_);
                high_[0] = '0';
                ++high_n_;
                i = 1;
            }
            --i;
            const std::uint64_t s = static_cast<std::uint64_t>(high_[i] - '0') + v;
            high_[i] = static_cast<char>('0' + s % 10);
            v = s / 10;
        }
    }

    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    char high_[32] = {};
    std::size_t high_n_ = 0;
    unsigned low_ = 0;
};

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

// s[0, n) as the inside of a JSON string at p, where its bytes from k on
// need an escape: the end of what was written. As engine::json_string: the
// bytes before k as they are, the rest through append_json.
char *engine::pass_escaped(char *p, const char *s, std::size_t n, std::size_t k) {
    scratch_.clear();
    append_json(std::string_view(s + k, n - k), &scratch_);
    const std::size_t q = scratch_.size() - 2; // without its quotes
    std::memcpy(p + k, scratch_.data() + 1, q);
    return p + k + q;
}

void engine::pass_labels() {
    for (signed char &k : pass_.label_of) k = -1;
    pass_.label_of[static_cast<unsigned char>('I')] = R_INFO;
    pass_.label_of[static_cast<unsigned char>('E')] = R_ERROR;
    pass_.label_of[static_cast<unsigned char>('W')] = R_WARNING;
    pass_.label_of[static_cast<unsigned char>('D')] = R_DEBUG; // or R_DEBUG_PLUS, by the sixth byte
    pass_.label_of[static_cast<unsigned char>('U')] = R_UNKNOWN;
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
    offset_text offset(off);
    // The inside of a JSON string, most often copied as it is.
    const auto string = [this](char *p, const char *s, std::size_t n) {
        const std::size_t k = copy_plain(p, s, n);
        return k == n ? p + n : pass_escaped(p, s, n, k);
    };
    if (!pass_.untimed_made) {
        pass_.untimed = head(record{});
        pass_.untimed_made = true;
    }
    while (b < e) {
        const char *const lf = line_feed(b);
        const char *const te = lf > b && lf[-1] == '\r' ? lf - 1 : lf;
        // Every string member is a part of the line, as in json().
        const std::size_t need = 12 * static_cast<std::size_t>(te - b) + 512;
        char *p = out_.size() - used_ >= need ? out_.data() + used_ : room(need);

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

        // The label, then a blank or the end of the line; told apart as
        // label_at does, by a table of first bytes (an empty rest's is its
        // line end) and the sixth byte for Debug+:.
        const std::size_t rn = static_cast<std::size_t>(te - rest);
        int rank = R_NONE;
        const char *m = rest;
        int k = pass_.label_of[static_cast<unsigned char>(rest[0])];
        k += k == R_DEBUG && rest[5] == '+';
        if (k >= 0) {
            const std::size_t ln = pass_.label_size[k];
            const bool same = ln > 8 ? rn >= ln && std::memcmp(rest, forms_.view[k].data(), ln) == 0
                                     : (load8(rest) & pass_.label_mask[k]) == pass_.label_word[k];
            if (same && rn >= ln && (rn == ln || rest[ln] == ' ')) {
                rank = k;
                m = rest + (rn > ln ? ln + 1 : ln);
            }
        }
        std::size_t mn = static_cast<std::size_t>(te - m);

        // The call site, found from the end.
        site_parts site;
        if (suffix_ != SUFFIX_OFF && rank != R_NONE && mn != 0 && te[-1] == ')' &&
            (suffix_ != SUFFIX_ON || !quick_site(m, te, &site))) {
            const std::string_view body(m, mn);
            record &r = pass_.site;
            if (suffix_ == SUFFIX_DETECT) {
                const std::size_t q = last_open(body, mn);
                if (q != std::string_view::npos && detected_site(body, q) && site_at(body, q, &r)) site.at = q;
            } else {
                for (std::size_t q = mn; q > 0;) {
                    q = last_open(body, q);
                    if (q == std::string_view::npos) break;
                    if (site_at(body, q, &r)) {
                        site.at = q;
                        break;
                    }
                }
            }
            if (site.at != std::string_view::npos) {
                site.digits = m + site.at + 2;
                site.digit_count = static_cast<std::size_t>(r.file.data() - 1 - site.digits);
                site.line = r.site_line;
                site.file = r.file;
                site.fn = r.fn;
                site.has_fn = r.has_fn;
            }
        }
        if (site.at != std::string_view::npos) mn = site.at;

        // The time and label members are copied whole, most within their
        // first 64 bytes.
        if (h->size <= 64)
            std::memcpy(p, h->text, 64);
        else
            std::memcpy(p, h->text, sizeof h->text);
        p += h->size;
        const label_forms::padded &l = forms_.json_head[rank];
        if (l.size <= 64)
            std::memcpy(p, l.text, 64);
        else
            std::memcpy(p, l.text, sizeof l.text);
        p += l.size;
        p = string(p, m, mn);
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
            p = string(p, tag.data(), tag.size());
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

        if (site.at != std::string_view::npos) {
            p = lit(p, ",\"line\":");
            // The number's digits as they stand where they are its decimal
            // form: no sign, no leading zero, short of overflowing.
            const char *const d = site.digits;
            if (d[0] != '-' && site.digit_count <= 16 && (d[0] != '0' || site.digit_count == 1)) {
                chunk(d).store(p);
                p += site.digit_count;
            } else {
                p = std::to_chars(p, p + 24, site.line).ptr;
            }
            p = lit(p, ",\"file\":\"");
            p = string(p, site.file.data(), site.file.size());
            if (site.has_fn) {
                p = lit(p, "\",\"fn\":\"");
                p = string(p, site.fn.data(), site.fn.size());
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
        p = offset.put(p);
        p = lit(p, "}\n");
        used_ = static_cast<std::size_t>(p - out_.data());
        ++shown_;
        offset.add(static_cast<std::size_t>(lf + 1 - b));
        b = lf + 1;
        if (used_ >= kFlushAt) flush();
    }
}

} // namespace zbshow
