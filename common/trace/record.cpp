// record.cpp - the forms of a record's parts (see record.h).
#include "record.h"

#include <cstring>

// Turns the parts of a record into text: label and priority of its level, base name, call-site
// suffix, and the line a sink assembles. Label and priority are both looked up through
// utrace_level_class_index, whose results are positions in this table, so its rows and that switch
// must change together. The suffix and the line are built in memory the caller supplies: the
// suffix is cut there but counted in full, while the line hands on what it cannot hold.
const utrace_level_class utrace_level_classes[utrace_level_class_count] = {
    {"info", "Info:", 6},    {"error", "Error:", 3},   {"warning", "Warning:", 4},
    {"debug", "Debug:", 7}, {"debug+", "Debug+:", 7}, {"unknown", "Unknown:", 5},
};

int utrace_level_class_index(int level) {
    switch (level) {
    case 0: return 0;
    case 50: return 1;
    case 100: return 2;
    case 200: case 300: case 400: case 500: case 600: case 700: case 900: case 1000: return 3;
    case 1001: return 4;
    default: return 5;
    }
}

const char *utrace_level_label(int level, int for_file) {
    if (level == 0 && !for_file) return "";
    return utrace_level_classes[utrace_level_class_index(level)].label;
}

int zbsys_priority(int level) { return utrace_level_classes[utrace_level_class_index(level)].priority; }

const char *utrace_base_name(const char *path) {
    if (path == nullptr || path[0] == '\0') return "";
    const char *base = path;
    // Starting at the second character keeps a leading separator: "/app" stays "/app",
    // "/src/app.c" gives "app.c", and "src/" gives "".
    for (const char *p = path + 1; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

namespace {

// Bytes put into out while they fit; the count goes on regardless.
struct bounded {
    char *out;
    std::size_t cap;
    std::size_t len = 0;
    void put(const char *s, std::size_t n) {
        // len may run past cap, so the test keeps cap - len from wrapping. With cap 10 and len 8,
        // 5 bytes copy 2 and leave len at 13; later puts only count.
        if (len < cap) std::memcpy(out + len, s, n < cap - len ? n : cap - len);
        len += n;
    }
    void put_name(const char *name, std::size_t name_max) {
        // Looking one byte past the limit is enough to spot a name that is too long. The + 1 must
        // not wrap to 0, hence UTRACE_NAME_WHOLE is SIZE_MAX - 1.
        const std::size_t n = strnlen(name, name_max + 1);
        if (n <= name_max) return put(name, n);
        put(name, name_max - 1);
        put("~", 1);
    }
};

// Signed decimal text of v into out (at least 21 bytes); returns its length.
std::size_t decimal(char *out, long v) {
    char tmp[24];
    std::size_t n = 0;
    // Negated as unsigned, because -v would overflow for the smallest long.
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    // The digits come out lowest first and are reversed below; the do loop gives 0 its one digit.
    do tmp[n++] = static_cast<char>('0' + u % 10); while ((u /= 10) != 0);
    std::size_t len = 0;
    if (v < 0) out[len++] = '-';
    while (n != 0) out[len++] = tmp[--n];
    return len;
}

} // namespace

std::size_t utrace_suffix_text(char *out, std::size_t cap, int line, const char *file, const char *fn,
                               std::size_t name_max) {
    bounded b{out, cap};
    char number[24];
    b.put(" (", 2);
    b.put(number, decimal(number, line));
    b.put(" ", 1);
    b.put_name(utrace_base_name(file), name_max);
    if (fn != nullptr && fn[0] != '\0') {
        b.put(" fn:", 4);
        b.put_name(fn, name_max);
    }
    b.put(")", 1);
    return b.len;
}

// ---------------------------------------------------------------- lines

void utrace_line::put(const char *s, std::size_t n) {
    if (!crlf_) return put_bytes(s, n);
    while (n != 0) {
        const char *lf = static_cast<const char *>(std::memchr(s, '\n', n));
        const std::size_t run = lf ? static_cast<std::size_t>(lf - s) : n;
        put_bytes(s, run);
        if (lf == nullptr) return;
        put_bytes("\r\n", 2);
        s += run + 1;
        n -= run + 1;
    }
}

void utrace_line::put(const char *s) { put(s, std::strlen(s)); }

void utrace_line::drain() {
    if (len_ != 0) drain_(to_, buf_, len_);
    len_ = 0;
}

void utrace_line::put_bytes(const char *s, std::size_t n) {
    if (n > cap_ - len_) {
        // Held bytes go out first to keep the order; a piece larger than the whole buffer then
        // bypasses it, leaving held_len() at 0.
        drain();
        spilled_ = true;
        if (n > cap_) return drain_(to_, s, n);
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
}
