// appTrace.cpp - the message emitter: filter, decoration and the sinks of a
// line (console stream, capture buffer, trace file).
#include "appTrace.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "../os/zbos.h"
#include "../state/zbstate.h"
#include "sysLog.h"
#include "traceFile.h"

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

void capture_append(trace_context *ctx, const char *text, std::size_t n) {
    if (!ctx->capture_enabled || ctx->capture_buf == nullptr || ctx->capture_size == 0 ||
        ctx->capture_pos >= ctx->capture_size - 1)
        return;
    const std::uint64_t room = ctx->capture_size - ctx->capture_pos - 1;
    const std::size_t copied = n < room ? n : static_cast<std::size_t>(room);
    char *at = ctx->capture_buf + ctx->capture_pos;
    std::memcpy(at, text, copied);
    if (n < room) at[copied] = '\0';
    ctx->capture_pos += copied;
}

// The logging functions of one context exclude each other through the lock
// of its slot. Taken and dropped by hand: nothing between may throw, and no
// unwinding code is wanted in the library.
void lock_context(const trace_context *ctx) { zbos_mutex_lock(&zb_slot_of(ctx).lock); }
void unlock_context(const trace_context *ctx) { zbos_mutex_unlock(&zb_slot_of(ctx).lock); }

// Where a line goes.
enum class sink_kind { stream, capture, trace_file };

// The routes a message may take (see tf_route).
using routes = tf_route;

void report(trace_context *ctx, int line, const char *fn, routes to, const char *fmt, ...) UTRACE_PRINTF(5, 6);

// One output line assembled on the stack and handed to its sink in one
// piece: a flushed console stream costs one write, and a trace-file record
// one system call, so records of several writers never interleave. Pieces
// that do not fit (very long file or function names) go out in order as they
// come. For the trace file each line feed becomes the platform's line end.
class line_out {
public:
    line_out(sink_kind kind, std::FILE *stream, trace_context *ctx, char *buf, std::size_t cap)
        : kind_(kind), stream_(stream), ctx_(ctx), buf_(buf), cap_(cap) {}
    line_out(const line_out &) = delete;
    line_out &operator=(const line_out &) = delete;

    void put(const char *s, std::size_t n) {
        if (zbos_crlf && kind_ == sink_kind::trace_file) return put_crlf(s, n);
        put_bytes(s, n);
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    void drain() {
        if (len_ != 0) sink(buf_, len_);
        len_ = 0;
    }
    // Hands the end of a trace-file record to the file, which keeps it for
    // a rewrite when it is whole.
    void finish_record() { tf_finish_record(ctx_, buf_, len_, !spilled_, report); }

private:
    void put_bytes(const char *s, std::size_t n) {
        if (n > cap_ - len_) {
            drain();
            spilled_ = true;
            if (n > cap_) return sink(s, n);
        }
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
    }
    void put_crlf(const char *s, std::size_t n) {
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
    void sink(const char *s, std::size_t n) {
        switch (kind_) {
        case sink_kind::capture: capture_append(ctx_, s, n); break;
        case sink_kind::stream: std::fwrite(s, 1, n, stream_); break;
        case sink_kind::trace_file: tf_write(ctx_, s, n, report); break;
        }
    }

    sink_kind kind_;
    std::FILE *stream_;
    trace_context *ctx_;
    char *buf_; // left unfilled: only len_ bytes are ever read
    std::size_t cap_;
    bool spilled_ = false;
    std::size_t len_ = 0;
};

// A call site's base name and function name are each cut to this many
// bytes, the last of a cut one being '~', so that a record always fits its
// line buffer and goes out in one write.
constexpr std::size_t kNameMax = 255;
// Room for the longest message as one line, every line feed doubled where
// the platform's line end is two bytes, with the line feed of a record that
// follows a cut one, timestamp (22), label and space (9), and the suffix
// " (line base fn:name)" with both names cut (32 + 2 * kNameMax), with some
// to spare.
constexpr std::size_t kLineMax = (UTRACE_MSG_MAX + 1) * (1 + zbos_crlf) + 2 * kNameMax + 128;
static_assert(kLineMax >= (UTRACE_MSG_MAX + 1) * (1 + zbos_crlf) + 2 + 22 + 9 + 32 + 2 * kNameMax,
              "a record fits its line buffer whole");
// The library's own reports are short: paths of 260 characters at most.
constexpr std::size_t kReportMax = 1024;

// Signed decimal text of v into out (at least 21 bytes); returns its length.
std::size_t decimal(char *out, long v) {
    char tmp[24];
    std::size_t n = 0;
    unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do tmp[n++] = static_cast<char>('0' + u % 10); while ((u /= 10) != 0);
    std::size_t len = 0;
    if (v < 0) out[len++] = '-';
    while (n != 0) out[len++] = tmp[--n];
    out[len] = '\0';
    return len;
}

// The source suffix: " (line base)" or " (line base fn:name)", then a line
// feed; the captured form has no space before the parenthesis.
struct suffix {
    char line[32];
    std::size_t line_len;
    const char *base;
    const char *fn; // nullptr when there is no function name

    void put(line_out &out, bool captured) const {
        if (captured)
            out.put("(", 1);
        else
            out.put(" (", 2);
        out.put(line, line_len);
        out.put(" ", 1);
        put_name(out, base);
        if (fn != nullptr) {
            out.put(" fn:", 4);
            put_name(out, fn);
        }
        out.put(")\n", 2);
    }
    static void put_name(line_out &out, const char *name) {
        const std::size_t n = strnlen(name, kNameMax + 1);
        if (n <= kNameMax) return out.put(name, n);
        out.put(name, kNameMax - 1);
        out.put("~", 1);
    }
};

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

bool ends_in_newline(const char *text, std::size_t len) { return len != 0 && text[len - 1] == '\n'; }

// What goes around a message's text on one line, each part optional.
struct decoration {
    const zb_stamp *stamp; // the file's timestamp
    const char *label;     // followed by a space
    const suffix *sfx;     // the call site, which ends the line
    bool captured;         // the suffix in the capture buffer's form
};

void decorate(line_out &out, const decoration &d, const char *text, std::size_t len) {
    if (d.stamp != nullptr) out.put(d.stamp->text, d.stamp->len);
    if (d.label != nullptr) {
        out.put(d.label);
        out.put(" ", 1);
    }
    out.put(text, len);
    if (d.sfx != nullptr) d.sfx->put(out, d.captured);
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
        if (flen != 0 && fmt[flen - 1] == '\n' && !ends_in_newline(text, len)) {
            text[len++] = '\n';
            text[len] = '\0';
        }
    }
};

// Decorates and writes one message that has passed the filter, assembling
// each line in scratch (cap bytes: the console line first, then the file's).
// Runs with the context's lock held.
void emit(trace_context *ctx, const route &r, bool raw, int line, const char *file, const char *fn,
          const char *text, std::size_t len, routes to, char *scratch, std::size_t cap) {
    const trace_cfg &c = ctx->trace_cfg;
    const bool with_suffix = c.net_cli_trace_output_src_line_and_file.value && !raw;
    const bool buffered = c.net_cli_trace_output_buffered.value != 0;

    suffix sfx{};
    if (with_suffix) {
        sfx.line_len = decimal(sfx.line, line);
        sfx.base = utrace_base_name(file);
        sfx.fn = (fn != nullptr && fn[0] != '\0') ? fn : nullptr;
    }
    const suffix *sp = with_suffix ? &sfx : nullptr;

    // The suffix ends the line itself, so each route drops one line feed at
    // the end of the text; the file's route drops it from what the console's
    // left.
    if (r.console) {
        if (sp != nullptr && ends_in_newline(text, len)) --len;
        std::FILE *stream = (!buffered && r.level == 50) ? stderr : stdout;
        const bool captured = ctx->capture_enabled != 0;
        line_out out(captured ? sink_kind::capture : sink_kind::stream, stream, ctx, scratch, cap);
        const char *label = (!raw && r.level != 0) ? utrace_level_label(r.level, 0) : nullptr;
        decorate(out, {nullptr, label, sp, captured}, text, len);
        out.drain();
        if (!buffered) std::fflush(stream);
    }

    if (to == routes::all && c.net_cli_trace_output_file.value && ctx->trace_file != nullptr) {
        // A system-log destination takes the record instead of the file; no
        // size limit applies there. What it says of lost records goes to the
        // console alone.
        if (zbsys_in_use(ctx)) {
            char note[512];
            zbsys_send(ctx, {r.level, raw, sp != nullptr, line, file, fn, text, len}, scratch, cap, note, sizeof note);
            if (note[0] != '\0') report(ctx, __LINE__, "zbsys_send", routes::console_only, "%s", note);
            return;
        }
        if (sp != nullptr && ends_in_newline(text, len)) --len;
        line_out out(sink_kind::trace_file, nullptr, ctx, scratch, cap);
        if (tf_line_feed_first(ctx)) out.put("\n", 1);
        const bool stamped = !raw && c.net_cli_trace_output_file_datetimeprefix.value;
        decorate(out, {stamped ? &timestamp(ctx) : nullptr, raw ? nullptr : utrace_level_label(r.level, 1), sp, false},
                 text, len);
        out.finish_record();
    }
}

// A message of the trace file itself, at level 50 from the trace output
// module; while it is written, its own file write starts no size check. Runs
// with the context's lock held.
void report(trace_context *ctx, int line, const char *fn, routes to, const char *fmt, ...) {
    const int f = zbtrace_filter(ctx, 50);
    if (f == 0) return;
    const route r = route_of(ctx, 50, f);
    if (to == routes::console_only && !r.console) return;
    message_text<kReportMax - 1> m;
    std::va_list ap;
    va_start(ap, fmt);
    m.format(fmt, ap);
    va_end(ap);
    char scratch[kReportMax * (1 + zbos_crlf) + 512];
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
    const bool shared = (r.console && ctx->capture_enabled) || ctx->trace_cfg.net_cli_trace_output_file.value;
    if (shared) lock_context(ctx);
    emit(ctx, r, force_raw != 0 || ctx->raw_output != 0, line, file, fn, m.text, m.len, routes::all, scratch,
         sizeof scratch);
    if (shared) unlock_context(ctx);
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

const char *utrace_level_label(int level, int for_file) {
    switch (level) {
    case 0: return for_file ? "Info:" : "";
    case 50: return "Error:";
    case 100: return "Warning:";
    case 200: case 300: case 400: case 500: case 600: case 700: case 900: case 1000:
        return "Debug:";
    case 1001: return "Debug+:";
    default: return "Unknown:";
    }
}

void utrace_capture_append(trace_context *ctx, const char *text) {
    capture_append(ctx, text, std::strlen(text));
}

const char *utrace_base_name(const char *path) {
    if (path == nullptr || path[0] == '\0') return "";
    const char *base = path;
    for (const char *p = path + 1; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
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

int utrace_open_file(trace_context *ctx, const char *path) {
    if (path == nullptr) return 1;
    zb_state_claim(ctx);
    lock_context(ctx);
    const int r = tf_open(ctx, path, report);
    unlock_context(ctx);
    return r;
}

void utrace_close_file(trace_context *ctx) {
    lock_context(ctx);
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
