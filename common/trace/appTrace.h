// appTrace.h - the message emitter and the entry points of the trace file
// and the system-log destinations (internal).
#ifndef APPTRACE_H
#define APPTRACE_H

#include <cstdarg>
#include <cstdint>
#include <ctime>

#include "record.h"
#include "zbtrace.h"

// Formatted message: at most this many characters.
constexpr int UTRACE_MSG_MAX = 16384;
// Path and setting texts: at most this many characters.
constexpr int UTRACE_PATH_MAX = 260;

// Call sites of the library's own messages.
#define UTRACE_SRC_TRACE "common/trace/appTrace"
#define UTRACE_SRC_ZBTRACE "common/trace/zbtrace"
#define UTRACE_SRC_CFG "common/cfg/appConfig"

// Filters, decorates and writes one message. Always returns 0.
int utrace_log_message(trace_context *ctx, int line, const char *file, const char *fn, int level,
                       const char *fmt, ...) UTRACE_PRINTF(6, 7);

// The one core behind every logging call, for a message that zbtrace_filter
// already passed with result filter (callers filter first, so a dropped
// message costs the filter alone); raw 1 writes it without label, timestamp
// or suffix whatever raw_output holds. A null fmt, a filter of 0 and a format
// with a %n conversion write nothing. Always returns 0.
int utrace_vlog(trace_context *ctx, int filter, int raw, int line, const char *file, const char *fn, int level,
                const char *fmt, std::va_list ap);

// Appends text to the capture buffer, cut to its room; the last byte of the
// buffer is never written.
void utrace_capture_append(trace_context *ctx, const char *text);

// 1 when fmt holds a %n conversion.
int utrace_format_has_n(const char *fmt);

// Opens the trace file for appending (closing an open one first). 0 or 1.
// The logging functions, the opening and the size check of one context
// exclude each other, so one context may be used from several threads.
int utrace_open_file(trace_context *ctx, const char *path);

// The archive generations the trace file of ctx keeps from now on (1 to
// 100; the configuration's extension key); nothing for a context the library
// opened no file for.
void utrace_set_archive_count(trace_context *ctx, int count);

// Lets go of the context's trace file as a new initialisation does: the
// stream the library opened is flushed and closed (trace_file is null
// afterwards) and the context's private state is given back. The stream
// belongs to the library: this is the way to close it before the process
// ends.
void utrace_close_file(trace_context *ctx);

// Makes the system-log destination name (zbsys_parse) the context's file
// route: 0, or 1 (reported as a file that cannot be opened).
int utrace_open_destination(trace_context *ctx, const char *name);

// Size of the named file, saturated at INT32_MAX; -1 when it cannot be
// examined, -2 when the size is negative, -3 when path is over 260 chars.
int utrace_file_size(const char *path);

// Rotates the trace file once it has reached its size limit, and follows
// its name when another process rotated it or it was deleted.
int utrace_archive_when_needed(trace_context *ctx);

// Test hook: the clock behind the timestamp (nullptr restores time()).
void utrace_set_clock(std::time_t (*clock)(void));

#endif
