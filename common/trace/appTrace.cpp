// appTrace.cpp - the message emitter: the filter, the decoration of a
// record, and its hand-over to the sinks of its routes, which lay it out and
// write it (sinks.h). No sink calls back into this file: each reports its
// faults through the report function it is passed.
#include "appTrace.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "../os/zbos.h"
#include "../state/zbstate.h"
#include "record.h"
#include "sinks.h"
#include "sysLog.h"
#include "traceFile.h"
#include "traceGens.h"

namespace {

// Where a message goes once it has passed the filter.
struct route {
    int level;    // the level it is labelled at (zbtrace_effective_level)
    bool console; // console-bound (stream or capture buffer)
};

// The route of a message that zbtrace_filter passed with result f.
route route_of(const trace_context *ctx, int level, int f) {
    return {zbtrace_effective_level(ctx, level), (f & ZBTRACE_TO_CONSOLE) != 0};
}

// The logging functions of one context exclude each other through the lock
// of its slot. Taken and dropped by hand: nothing between may throw, and no
// unwinding code is wanted in the library.
void lock_context(const trace_context *ctx) { zbos_mutex_lock(&zb_slot_of(ctx).lock); }
void unlock_context(const trace_context *ctx) { zbos_mutex_unlock(&zb_slot_of(ctx).lock); }

void report(trace_context *ctx, int line, const char *fn, utrace_route to, const char *fmt, ...) UTRACE_PRINTF(5, 6);

// Room for the longest message as one line, every line feed doubled where
// the platform's line end is two bytes, with the line feed of a record that
// follows a cut one, timestamp (22), label and space (9), and the suffix
// with both names cut, with some to spare.
constexpr std::size_t kLineMax = (UTRACE_MSG_MAX + 1) * (1 + zbos_crlf) + UTRACE_SUFFIX_MAX + 128;
static_assert(kLineMax >= (UTRACE_MSG_MAX + 1) * (1 + zbos_crlf) + 2 + 22 + 9 + UTRACE_SUFFIX_MAX + 1,
              "a record fits its line buffer whole");
// The library's own reports are short: paths of 260 characters at most.
constexpr std::size_t kReportMax = 1024;

// The timestamp changes once a second; the text is formatted only then.
// One cache per lock slot, used only under that slot's lock, so threads
// never share one unguarded (and none is allocated per thread).
const zb_stamp &timestamp(const trace_context *ctx) {
    const std::time_t now = zb_proc.clock ? zb_proc.clock() : std::time(nullptr);
    zb_stamp &s = zb_slot_of(ctx).stamp;
    if (!s.valid || s.second != now) {
        std::tm tm;
        s.len = zbos_local_time(now, &tm) == 0
                    ? std::strftime(s.text, sizeof s.text, "%m/%d/%Y-%H:%M:%S> ", &tm)
                    : 0;
        s.text[s.len] = '\0';
        s.second = now;
        s.valid = true;
    }
    return s;
}

// A formatted message: at most Max characters, and a line feed after them
// when the format ends in one.
template <std::size_t Max> struct message_text {
    char text[Max + 2];
    std::size_t len;

    void format(const char *fmt, std::va_list ap) {
        const int n = std::vsnprintf(text, Max + 1, fmt, ap);
        if (n < 0) text[0] = '\0';
        // The text ends at its first NUL, as a text does. A format that ends
        // in a line feed still ends the record in one when its text was cut
        // or ended early, so the next record starts on a line of its own.
        len = std::strlen(text);
        const std::size_t flen = std::strlen(fmt);
        if (flen != 0 && fmt[flen - 1] == '\n' && !utrace_ends_in_newline(text, len)) {
            text[len++] = '\n';
            text[len] = '\0';
        }
    }
};

// Decorates one message that has passed the filter and hands it to the
// sinks of its routes, each of which assembles its line in scratch (cap
// bytes: the console's first, then the file's). Runs with the context's
// lock held. With later, the trace file may leave its write there, for
// after the lock is let go.
void emit(trace_context *ctx, const route &r, bool raw, int line, const char *file, const char *fn,
          const char *text, std::size_t len, utrace_route to, char *scratch, std::size_t cap,
          tf_later *later = nullptr) {
    const trace_cfg &c = ctx->trace_cfg;
    char sfx[UTRACE_SUFFIX_MAX];
    utrace_record rec = {r.level, raw, line, file, fn, text, len, nullptr, 0, nullptr, 0};
    if (c.net_cli_trace_output_src_line_and_file.value && !raw) {
        rec.suffix = sfx;
        rec.suffix_len = utrace_suffix_text(sfx, sizeof sfx, line, file, fn, UTRACE_NAME_MAX);
    }

    // The suffix ends the line itself, so the console's route drops one line
    // feed at the end of the text; a file's route drops it from what the
    // console's left.
    if (r.console) {
        if (rec.suffix != nullptr && utrace_ends_in_newline(text, rec.len)) --rec.len;
        utrace_console_sink(ctx)(ctx, rec, scratch, cap, report);
    }
    if (to == utrace_route::all && c.net_cli_trace_output_file.value && ctx->trace_file != nullptr) {
        if (!raw && c.net_cli_trace_output_file_datetimeprefix.value) {
            const zb_stamp &st = timestamp(ctx);
            rec.stamp = st.text;
            rec.stamp_len = st.len;
        }
        if (later != nullptr)
            utrace_file_put(ctx, rec, scratch, cap, report, later);
        else
            utrace_file_sink(ctx)(ctx, rec, scratch, cap, report);
    }
}

// A message of a sink itself, at level 50 from the trace output module;
// while it is written, its own file write starts no size check. Runs with
// the context's lock held.
void report(trace_context *ctx, int line, const char *fn, utrace_route to, const char *fmt, ...) {
    const int f = zbtrace_filter(ctx, 50);
    if (f == 0) return;
    const route r = route_of(ctx, 50, f);
    if (to == utrace_route::console_only && !r.console) return;
    message_text<kReportMax - 1> m;
    std::va_list ap;
    va_start(ap, fmt);
    m.format(fmt, ap);
    va_end(ap);
    char scratch[kReportMax * (1 + zbos_crlf) + UTRACE_SUFFIX_MAX + 128];
    const std::int32_t was = ctx->archive_busy & tf_busy_reporting;
    ctx->archive_busy |= tf_busy_reporting;
    emit(ctx, r, ctx->raw_output != 0, line, UTRACE_SRC_TRACE, fn, m.text, m.len, to, scratch, sizeof scratch);
    ctx->archive_busy = (ctx->archive_busy & ~tf_busy_reporting) | was;
}

} // namespace

int utrace_vlog(trace_context *ctx, int f, int force_raw, int line, const char *file, const char *fn, int level,
                const char *fmt, std::va_list ap) {
    if (fmt == nullptr || f == 0 || utrace_format_has_n(fmt)) return 0;
    const route r = route_of(ctx, level, f);
    message_text<UTRACE_MSG_MAX> m;
    m.format(fmt, ap);
    char scratch[kLineMax];
    // A console line alone touches no state of the context (the stream locks
    // itself around the one write of the line); the capture buffer and the
    // trace file take the context's lock.
    // The trace file's write may be left for after the lock: other threads
    // need not wait for it.
    const bool shared = (r.console && ctx->capture_enabled) || ctx->trace_cfg.net_cli_trace_output_file.value;
    tf_later later;
    if (shared) lock_context(ctx);
    emit(ctx, r, force_raw != 0 || ctx->raw_output != 0, line, file, fn, m.text, m.len, utrace_route::all, scratch,
         sizeof scratch, shared ? &later : nullptr);
    if (shared) unlock_context(ctx);
    if (later.stream != nullptr) tf_write_later(ctx, later, report);
    return 0;
}

int utrace_log_message(trace_context *ctx, int line, const char *file, const char *fn, int level,
                       const char *fmt, ...) {
    const int f = zbtrace_filter(ctx, level);
    if (f == 0) return 0;
    std::va_list ap;
    va_start(ap, fmt);
    utrace_vlog(ctx, f, 0, line, file, fn, level, fmt, ap);
    va_end(ap);
    return 0;
}

namespace {

// What may stand between '%' and its conversion: flags, width, precision,
// argument positions, and any ASCII letter that is no conversion (length
// modifiers such as "hh", "I64", "w", and ones a platform adds, such as
// 'Z'). A switch, because the generic strspn costs a few hundred
// instructions per conversion and this runs for every message.
bool in_conversion_spec(char c) {
    switch (c) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
    case '.': case '-': case '+': case ' ': case '#': case '\'': case '*': case '$':
        return true;
    // The conversion letters, each the end of one.
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'e': case 'E': case 'f': case 'F':
    case 'g': case 'G': case 'a': case 'A': case 'c': case 's': case 'p': case 'n': case 'm': case 'C':
    case 'S': case 'b': case 'B':
        return false;
    default:
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
}

} // namespace

int utrace_format_has_n(const char *fmt) {
    for (const char *p = fmt; (p = std::strchr(p, '%')) != nullptr;) {
        ++p;
        while (in_conversion_spec(*p)) ++p;
        if (*p == 'n') return 1;
        if (*p == '\0') return 0;
        ++p; // the conversion, '%' included
    }
    return 0;
}

void utrace_set_clock(std::time_t (*clock)(void)) {
    zb_proc.clock = clock;
    for (zb_slot &s : zb_proc.slots) s.stamp.valid = false;
}

// ---------------------------------------------------------------- trace file

int utrace_open_destination(trace_context *ctx, const char *name) {
    zb_state_claim(ctx);
    lock_context(ctx);
    const int r = zbsys_open(ctx, name, report);
    unlock_context(ctx);
    return r;
}

int utrace_open_file(trace_context *ctx, const char *path) {
    if (path == nullptr) return 1;
    zb_state_claim(ctx);
    lock_context(ctx);
    const int r = tf_open(ctx, path, report);
    unlock_context(ctx);
    return r;
}

void utrace_set_archive_count(trace_context *ctx, int count) {
    lock_context(ctx);
    tf_set_archive_count(ctx, count);
    unlock_context(ctx);
}

void utrace_close_file(trace_context *ctx) {
    lock_context(ctx);
    zbsys_release(ctx);
    tf_release(ctx);
    unlock_context(ctx);
}

int utrace_file_size(const char *path) {
    if (std::strlen(path) > UTRACE_PATH_MAX) return -3;
    std::int64_t size = 0;
    if (zbos_file_size(path, &size) != 0) return -1;
    if (size < 0) return -2;
    // A file of 2 GiB or more compares at or above every limit.
    return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

int utrace_archive_when_needed(trace_context *ctx) {
    lock_context(ctx);
    const int r = tf_check_size(ctx, report);
    unlock_context(ctx);
    return r;
}
