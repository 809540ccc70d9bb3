// syslogEscape.cpp - control bytes of a syslog line as '#' and three octal
// digits, and the cut of the escaped line.
#include "syslogEscape.h"

#include <cstring>

#include "sysLog.h"

namespace {

constexpr std::size_t kEscapeLen = 4; // '#' and three octal digits

std::size_t width(unsigned char c) { return zbsys_escaped_byte(c) ? kEscapeLen : 1; }

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// A cut before raw[i] keeps every UTF-8 sequence whole: raw[i] starts a
// character, or it follows three continuation bytes (no sequence is longer,
// so a run of stray ones is cut anywhere).
bool cut_allowed(const unsigned char *raw, std::size_t i) {
    if (!continuation(raw[i])) return true;
    return i >= 3 && continuation(raw[i - 1]) && continuation(raw[i - 2]) && continuation(raw[i - 3]);
}

} // namespace

int zbsys_escaped_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

std::size_t zbsys_escape_line(char *buf, std::size_t n, bool cut, std::size_t cap) {
    const unsigned char *raw = reinterpret_cast<const unsigned char *>(buf);
    const std::size_t mark = sizeof ZBSYS_CUT_MARK - 1;
    // How much of the line is kept: all of it when it fits escaped; else up
    // to the last allowed cut that leaves room for the mark.
    std::size_t out = 0, keep_in = 0, keep_out = 0;
    std::size_t i = 0;
    for (; i < n; ++i) {
        if (out + mark <= cap && cut_allowed(raw, i)) {
            keep_in = i;
            keep_out = out;
        }
        const std::size_t w = width(raw[i]);
        if (out + w > cap) break;
        out += w;
    }
    const bool whole = i == n && !cut;
    if (i == n && (whole || out + mark <= cap)) {
        keep_in = n;
        keep_out = out;
    }
    // From the end backwards: an escaped byte never lands before its own
    // place, so no byte is overwritten before it is read.
    std::size_t at = keep_out;
    for (std::size_t j = keep_in; j-- > 0;) {
        const unsigned char c = raw[j];
        if (!zbsys_escaped_byte(c)) {
            buf[--at] = static_cast<char>(c);
            continue;
        }
        at -= kEscapeLen;
        buf[at] = '#';
        buf[at + 1] = static_cast<char>('0' + (c >> 6));
        buf[at + 2] = static_cast<char>('0' + ((c >> 3) & 7));
        buf[at + 3] = static_cast<char>('0' + (c & 7));
    }
    if (whole) return keep_out;
    std::memcpy(buf + keep_out, ZBSYS_CUT_MARK, mark);
    return keep_out + mark;
}
