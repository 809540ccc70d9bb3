// cfgReader.cpp - the reader of the configuration file: physical lines cut
// to 255 characters, a bound on what is read, and the grammar of a line.
// One core hands each name=value with its line to a handler; the list of
// the configuration step is filled through it.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../os/zbos.h"
#include "../trace/appTrace.h"
#include "cfgParts.h"

using cfgu::file_text;
using cfgu::read_facts;

namespace {

constexpr std::size_t kLineChars = 255;

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// Cuts trailing whitespace; returns the new length.
std::size_t trim_right(char *s, std::size_t n) {
    while (n != 0 && is_space(s[n - 1])) s[--n] = '\0';
    return n;
}

// Moves s past leading whitespace.
char *trim_left(char *s) {
    while (is_space(*s)) ++s;
    return s;
}

// Copies [from, from + n) into out (257 bytes) without surrounding whitespace.
void copy_trimmed(char *out, const char *from, std::size_t n, bool right_first) {
    char tmp[kLineChars + 2];
    std::memcpy(tmp, from, n);
    tmp[n] = '\0';
    char *s = tmp;
    if (right_first) {
        n = trim_right(s, n);
        s = trim_left(s);
    } else {
        s = trim_left(s);
        trim_right(s, std::strlen(s));
    }
    std::strcpy(out, s);
}

// Physical lines of a file, each cut to its first 255 characters; the rest
// of an over-long line, up to and including its line feed, is skipped.
// Reading stops after CFGU_READ_LIMIT bytes of the file: a line that
// crosses the bound is dropped whole.
//
// The one place where the file's encoding is decided and decoded. A file
// that starts with a byte-order mark is UTF-8 (the mark skipped) or UTF-16
// (little or big endian, handed out as UTF-8); any other file is bytes as
// they stand, in which the reader notes NUL bytes and whether every byte
// above 0x7F belongs to a well-formed UTF-8 sequence.
class line_reader {
public:
    explicit line_reader(std::FILE *f) : f_(f) {
        const std::size_t n = fill();
        if (n >= 3 && std::memcmp(buf_, "\xEF\xBB\xBF", 3) == 0) {
            text_ = file_text::utf8;
            taken_ = pos_ = 3;
        } else if (n >= 2 && (std::memcmp(buf_, "\xFF\xFE", 2) == 0 || std::memcmp(buf_, "\xFE\xFF", 2) == 0)) {
            text_ = buf_[0] == '\xFF' ? file_text::utf16le : file_text::utf16be;
            // Its bytes as they stand: start again without text mode.
            if (zbos_read_binary(f_) == 0) {
                read_ = 0;
                fill();
            }
            taken_ = pos_ = 2;
        }
    }
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;

    // Next line into out (256 bytes), its line feed kept; false at the end.
    // *cut tells whether characters beyond the first 255 were skipped.
    bool next(char *out, bool *cut) {
        if (text_ != file_text::utf16le && text_ != file_text::utf16be) return next_bytes(out, cut);
        int ch = get();
        if (ch == EOF) return false;
        std::size_t n = 0;
        *cut = false;
        for (;;) {
            if (n < kLineChars)
                out[n++] = static_cast<char>(ch);
            else if (ch != '\n' && ch != '\r')
                *cut = true;
            if (ch == '\n') break;
            if ((ch = get()) == EOF) break;
        }
        out[n] = '\0';
        return !stopped_;
    }

    read_facts facts() const {
        const bool utf8_like = text_ == file_text::ansi && multi_byte_ != 0 && !broken_ && need_ == 0;
        return {stopped_, text_, nul_, utf8_like, multi_byte_};
    }

private:
    // next() for a file read as bytes: the line is taken from the buffer a
    // run of bytes at a time (up to its line feed, the buffer's end or the
    // bound), not byte by byte, with what get() would have done to each.
    bool next_bytes(char *out, bool *cut) {
        std::size_t n = 0;
        bool any = false;
        *cut = false;
        for (;;) {
            if (pos_ == len_ && fill() == 0) break;
            if (taken_ == CFGU_READ_LIMIT) {
                stopped_ = true;
                break;
            }
            std::size_t span = len_ - pos_;
            if (span > CFGU_READ_LIMIT - taken_) span = static_cast<std::size_t>(CFGU_READ_LIMIT - taken_);
            const char *from = buf_ + pos_;
            const void *lf = std::memchr(from, '\n', span);
            if (lf != nullptr) span = static_cast<std::size_t>(static_cast<const char *>(lf) - from) + 1;
            if (text_ == file_text::ansi) note_run(from, span);
            const std::size_t kept = span < kLineChars - n ? span : kLineChars - n;
            std::memcpy(out + n, from, kept);
            n += kept;
            for (std::size_t i = kept; i < span && !*cut; ++i) *cut = from[i] != '\n' && from[i] != '\r';
            pos_ += span;
            taken_ += span;
            any = true;
            if (lf != nullptr) break;
        }
        if (!any) return false;
        out[n] = '\0';
        return !stopped_;
    }
    // note() of each byte of a run; a run of plain ASCII outside a UTF-8
    // sequence only moves the line on at its line feed.
    void note_run(const char *from, std::size_t n) {
        bool plain = need_ == 0;
        for (std::size_t i = 0; i < n && plain; ++i) {
            const unsigned char c = static_cast<unsigned char>(from[i]);
            plain = c != 0 && c < 0x80;
        }
        if (plain) {
            if (n != 0 && from[n - 1] == '\n') ++line_;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) note(static_cast<unsigned char>(from[i]));
    }
    std::size_t fill() {
        // One byte past the bound tells whether there is more.
        const std::size_t room = static_cast<std::size_t>(CFGU_READ_LIMIT) + 1 - read_;
        pos_ = 0;
        len_ = room == 0 ? 0 : std::fread(buf_, 1, room < sizeof buf_ ? room : sizeof buf_, f_);
        read_ += len_;
        return len_;
    }
    // The next byte of the file.
    int raw() {
        if (pos_ == len_ && fill() == 0) return EOF;
        if (taken_ == CFGU_READ_LIMIT) {
            stopped_ = true;
            return EOF;
        }
        ++taken_;
        return static_cast<unsigned char>(buf_[pos_++]);
    }
    int get() {
        if (text_ == file_text::utf16le || text_ == file_text::utf16be) return get_utf16();
        const int c = raw();
        if (c != EOF && text_ == file_text::ansi) note(static_cast<unsigned char>(c));
        return c;
    }
    // What a byte of a file without a mark tells of its encoding.
    void note(unsigned char c) {
        if (c == 0 && nul_ == 0) nul_ = line_;
        if (c == '\n') ++line_;
        if (need_ != 0) {
            if (c < lo_ || c > hi_) broken_ = true;
            --need_;
            lo_ = 0x80;
            hi_ = 0xBF;
            return;
        }
        if (c < 0x80) return;
        // Lead bytes of RFC 3629: no overlong forms, no surrogates, nothing
        // above U+10FFFF.
        lo_ = 0x80;
        hi_ = 0xBF;
        if (multi_byte_ == 0) multi_byte_ = line_;
        if (c >= 0xC2 && c <= 0xDF) {
            need_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need_ = 2;
            if (c == 0xE0) lo_ = 0xA0;
            if (c == 0xED) hi_ = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need_ = 3;
            if (c == 0xF0) lo_ = 0x90;
            if (c == 0xF4) hi_ = 0x8F;
        } else {
            broken_ = true;
        }
    }
    // One code unit, or -1 at the end (an odd last byte is dropped).
    long unit() {
        const int a = raw();
        if (a == EOF) return -1;
        const int b = raw();
        if (b == EOF) return -1;
        return text_ == file_text::utf16le ? (b << 8) | a : (a << 8) | b;
    }
    // The UTF-16 text as UTF-8, a byte at a time; a surrogate without its
    // partner is U+FFFD.
    int get_utf16() {
        if (out_at_ == out_len_) {
            long u = held_ >= 0 ? held_ : unit();
            held_ = -1;
            if (u < 0) return EOF;
            unsigned long cp = static_cast<unsigned long>(u);
            if (u >= 0xD800 && u < 0xDC00) {
                const long low = unit();
                if (low >= 0xDC00 && low < 0xE000)
                    cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
                else {
                    cp = 0xFFFD;
                    held_ = low;
                }
            } else if (u >= 0xDC00 && u < 0xE000) {
                cp = 0xFFFD;
            }
            out_at_ = 0;
            out_len_ = put_utf8(cp, out_);
        }
        return static_cast<unsigned char>(out_[out_at_++]);
    }
    static std::size_t put_utf8(unsigned long cp, char *out) {
        if (cp < 0x80) {
            out[0] = static_cast<char>(cp);
            return 1;
        }
        if (cp < 0x800) {
            out[0] = static_cast<char>(0xC0 | (cp >> 6));
            out[1] = static_cast<char>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            out[0] = static_cast<char>(0xE0 | (cp >> 12));
            out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (cp & 0x3F));
            return 3;
        }
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        return 4;
    }

    std::FILE *f_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t read_ = 0;  // bytes read from the file
    std::uint64_t taken_ = 0; // bytes of the file handed on
    bool stopped_ = false;
    file_text text_ = file_text::ansi;
    // A file without a mark: the line of the byte at hand; the lines of the
    // first NUL byte and of the first byte from 0x80 (0: none); a byte that
    // breaks UTF-8 seen; continuation bytes still due, and the
    // range the next one must lie in.
    std::uint64_t line_ = 1;
    std::uint64_t nul_ = 0;
    std::uint64_t multi_byte_ = 0;
    bool broken_ = false;
    int need_ = 0;
    int lo_ = 0x80;
    int hi_ = 0xBF;
    // UTF-16: a unit read ahead (-1: none) and the UTF-8 bytes of the last
    // character, not all handed out yet.
    long held_ = -1;
    char out_[4] = {};
    std::size_t out_at_ = 0;
    std::size_t out_len_ = 0;
    char buf_[4096];
};

enum class parsed : unsigned char { entry, blank, no_equals, no_key };

// The per-line steps: trim, cut the comment, split, trim key and value.
parsed parse_line(const char *in, char *key, char *value) {
    key[0] = '\0';
    value[0] = '\0';
    char buf[kLineChars + 1];
    std::size_t n = strnlen(in, kLineChars);
    std::memcpy(buf, in, n);
    buf[n] = '\0';

    if (n != 0 && buf[n - 1] == '\n') buf[--n] = '\0';
    if (n != 0 && buf[n - 1] == '\r') buf[--n] = '\0';
    char *s = trim_left(buf);
    n = trim_right(s, std::strlen(s));
    if (n == 0) return parsed::blank;
    if (char *hash = std::strchr(s, '#')) *hash = '\0'; // a comment, wherever it stands
    const char *first = std::strchr(s, '=');
    if (first == nullptr) return *trim_left(s) == '\0' ? parsed::blank : parsed::no_equals;
    copy_trimmed(key, s, static_cast<std::size_t>(first - s), false);
    const char *last = std::strrchr(s, '=') + 1;
    copy_trimmed(value, last, std::strlen(last), true);
    return key[0] != '\0' ? parsed::entry : parsed::no_key;
}

} // namespace

int cfgu_parse_line(const char *in, char *key, char *value) {
    return parse_line(in, key, value) == parsed::entry;
}

namespace cfgu {

void tell(const cfgu_observer *obs, std::uint64_t line, const char *key, const char *message) {
    if (obs == nullptr || obs->finding == nullptr) return;
    const cfgu_finding f = {line, key, message, nullptr};
    obs->finding(obs->user, &f);
}

read_facts read_entries(std::FILE *f, const cfgu_observer *obs, entry_handler on_entry, void *user) {
    line_reader reader(f);
    const bool utf16 = reader.facts().text == file_text::utf16le || reader.facts().text == file_text::utf16be;
    char line[kLineChars + 1];
    std::uint64_t counter = 0;
    bool cut = false;
    while (reader.next(line, &cut)) {
        ++counter;
        if (cut) tell(obs, counter, nullptr, "line longer than 255 characters: the rest is ignored");
        char key[kLineChars + 2];
        char value[kLineChars + 2];
        const parsed p = parse_line(line, key, value);
        if (p == parsed::no_equals) tell(obs, counter, nullptr, "no '=' in this line: ignored");
        if (p != parsed::entry) continue;
        if (utf16 && !is_name_key(key)) {
            // Values other than names in the narrow text; one it cannot
            // hold is no value (judged, and warned about, as an empty one).
            char narrow[kLineChars + 2];
            if (zbos_narrow_of_utf8(value, narrow, sizeof narrow, false) != 0) narrow[0] = '\0';
            std::strcpy(value, narrow);
        }
        on_entry(user, key, value, counter);
    }
    return reader.facts();
}

file_text read_stream(trace_context *ctx, const char *path, std::FILE *f, name_value_list *list,
                      const cfgu_observer *obs) {
    struct into_list {
        trace_context *ctx;
        name_value_list *list;
    } target = {ctx, list};
    const entry_handler add = [](void *user, const char *key, const char *value, std::uint64_t line) {
        const into_list *t = static_cast<const into_list *>(user);
        add_entry(t->ctx, t->list, key, value, line);
    };
    const read_facts facts = read_entries(f, obs, add, &target);
    std::fclose(f);
    if (facts.nul) {
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_read_config_file", 100,
                           "Configuration file %s holds NUL bytes: save it as UTF-8 or ANSI\n", path);
        tell(obs, facts.nul, nullptr, "holds NUL bytes: save it as UTF-8 with BOM (Notepad: 'UTF-8 with BOM') or ANSI");
    } else if (facts.utf8_like && !zbos_narrow_is_utf8()) {
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_read_config_file", 100,
                           "Configuration file %s looks like UTF-8 without a byte-order mark: its names are "
                           "read in the ANSI code page\n",
                           path);
        tell(obs, facts.first_high, nullptr,
             "looks like UTF-8 without a byte-order mark: its names are read in the ANSI code page; save it as "
             "UTF-8 with BOM (Notepad: 'UTF-8 with BOM') or ANSI");
    }
    if (facts.stopped)
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_read_config_file", 100,
                           "Configuration file %s: reading stopped at %llu bytes\n", path,
                           static_cast<unsigned long long>(CFGU_READ_LIMIT));
    return facts.text;
}

int unable_to_open(trace_context *ctx, const char *path) {
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_read_config_file", 700, "Unable to open %s\n", path);
    return 1000;
}

} // namespace cfgu

using namespace cfgu;

int cfgu_read_config_file(trace_context *ctx, const char *path, name_value_list *list, const cfgu_observer *obs) {
    std::FILE *f = nullptr;
    if (open_config(nullptr, path, &f, nullptr) != 0) return unable_to_open(ctx, path);
    read_stream(ctx, path, f, list, obs);
    return 0;
}
