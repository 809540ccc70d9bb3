// syslogEscape.h - a syslog line made safe for a daemon that stores what it
// receives as it stands (internal): no byte of a record may end the line or
// drive the terminal that shows the file.
#ifndef SYSLOG_ESCAPE_H
#define SYSLOG_ESCAPE_H

#include <cstddef>

// 1 for the bytes a syslog line carries escaped: the C0 controls but TAB,
// and DEL. Every other byte stays as it is, so UTF-8 text (C1 characters
// included) passes unchanged.
int zbsys_escaped_byte(unsigned char c);

// Escapes, in place, the line of n bytes at buf, which has room for cap:
// each escaped byte becomes '#' and its three octal digits ("#012" for a
// line feed). When the escaped line is longer than cap, or the line was cut
// already (cut), it is cut and ends in ZBSYS_CUT_MARK, within cap bytes, at
// the last place that splits neither an escape nor a UTF-8 sequence.
// Returns the line's length.
std::size_t zbsys_escape_line(char *buf, std::size_t n, bool cut, std::size_t cap);

#endif
