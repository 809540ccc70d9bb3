// cfgReader.cpp - the reader of the configuration file: physical lines cut
// to 255 characters, a bound on what is read, and the grammar of a line.
// One core hands each name=value with its line to a handler; the list of
// the configuration step is filled through it.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "../trace/appTrace.h"
#include "cfgParts.h"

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
// Reading stops after CFGU_READ_LIMIT bytes: a line that crosses the bound
// is dropped whole.
class line_reader {
public:
    explicit line_reader(std::FILE *f) : f_(f) {
        // A UTF-8 byte-order mark at the very start is no part of the text.
        if (fill() >= 3 && std::memcmp(buf_, "\xEF\xBB\xBF", 3) == 0) taken_ = pos_ = 3;
    }
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;

    // Next line into out (256 bytes), its line feed kept; false at the end.
    // *cut tells whether characters beyond the first 255 were skipped.
    bool next(char *out, bool *cut) {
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

    // Whether the file went on past the bound.
    bool stopped() const { return stopped_; }

private:
    std::size_t fill() {
        // One byte past the bound tells whether there is more.
        const std::size_t room = static_cast<std::size_t>(CFGU_READ_LIMIT) + 1 - read_;
        pos_ = 0;
        len_ = room == 0 ? 0 : std::fread(buf_, 1, room < sizeof buf_ ? room : sizeof buf_, f_);
        read_ += len_;
        return len_;
    }
    int get() {
        if (pos_ == len_ && fill() == 0) return EOF;
        if (taken_ == CFGU_READ_LIMIT) {
            stopped_ = true;
            return EOF;
        }
        ++taken_;
        return static_cast<unsigned char>(buf_[pos_++]);
    }

    std::FILE *f_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t read_ = 0;  // bytes read from the file
    std::uint64_t taken_ = 0; // bytes handed out as text
    bool stopped_ = false;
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
    const cfgu_finding f = {line, key, message};
    obs->finding(obs->user, &f);
}

bool read_entries(std::FILE *f, const cfgu_observer *obs, entry_handler on_entry, void *user) {
    line_reader reader(f);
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
        on_entry(user, key, value, counter);
    }
    return reader.stopped();
}

void read_stream(trace_context *ctx, const char *path, std::FILE *f, name_value_list *list,
                 const cfgu_observer *obs) {
    struct into_list {
        trace_context *ctx;
        name_value_list *list;
    } target = {ctx, list};
    const entry_handler add = [](void *user, const char *key, const char *value, std::uint64_t line) {
        const into_list *t = static_cast<const into_list *>(user);
        add_entry(t->ctx, t->list, key, value, line);
    };
    const bool stopped = read_entries(f, obs, add, &target);
    std::fclose(f);
    if (stopped)
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_CFG, "cfgu_read_config_file", 100,
                           "Configuration file %s: reading stopped at %llu bytes\n", path,
                           static_cast<unsigned long long>(CFGU_READ_LIMIT));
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
