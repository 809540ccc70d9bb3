// console.h - the console's sink (internal): a record on standard output or
// standard error, or in the host's capture buffer instead.
#ifndef CONSOLE_H
#define CONSOLE_H

#include <cstddef>

#include "record.h"

// Writes one console-bound record: the console label and a space (none for
// level 0 or raw), the text, and the suffix and a line feed when the suffix
// is on (in the capture buffer without the space before the parenthesis).
// The stream is standard error for level 50 unless output is buffered, else
// standard output; it is flushed unless output is buffered (also when the
// record went to the capture buffer, which capture_enabled chooses).
void utrace_console_put(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap,
                        utrace_report report);

#endif
