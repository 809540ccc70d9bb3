// appTrace.cpp - the message emitter and the trace file with its rotation.
#include "appTrace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "../os/zbos.h"
#include "../state/zbstate.h"
#include "sysLog.h"

namespace {

// Where a message goes once it has passed the filter.
struct route {
    int level;    // after info_as_debug
    bool console; // console-bound (stream or capture buffer)
};

// The route of a message that zbtrace_filter passed with result f.
route route_of(const trace_context *ctx, int level, int f) {
    return {(ctx->info_as_debug && level == 0) ? 400 : level, (f & ZBTRACE_TO_CONSOLE) != 0};
}

// The filter of the public header: suspension, level, console decision and
// file switch. Nothing here depends on the message text, so it runs before
// any formatting.
bool decide(const trace_context *ctx, int level, route *r) {
    const int f = zbtrace_filter(ctx, level);
    if (f == 0) return false;
    *r = route_of(ctx, level, f);
    return true;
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

// State bits the library keeps in archive_busy; Initialize clears them all.
enum : std::int32_t {
    busy_reporting = 1,       // a message of the trace file itself is being written
    busy_no_archive_name = 2, // the archive name is too long; that was reported
    busy_write_fault = 4,     // a write failed; reported, not again until one succeeds
    busy_cut_line = 8,        // the last record was cut short: the next starts a new line
};

// The logging functions of one context exclude each other through the lock
// of its slot. Taken and dropped by hand: nothing between may throw, and no
// unwinding code is wanted in the library.
void lock_context(const trace_context *ctx) { zbos_mutex_lock(&zb_slot_of(ctx).lock); }
void unlock_context(const trace_context *ctx) { zbos_mutex_unlock(&zb_slot_of(ctx).lock); }

// Where a line goes.
enum class sink_kind { stream, capture, trace_file };

bool write_record(trace_context *ctx, const char *rec, std::size_t n);
bool hold_record(trace_context *ctx, const char *rec, std::size_t n);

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
    // The whole record when it went out in one piece, else nullptr.
    const char *record() const { return spilled_ ? nullptr : buf_; }
    std::size_t size() const { return len_; }
    // Hands a trace-file record to the file (or, with hold, to the stream's
    // buffer when it fits there whole) and keeps it for a rewrite.
    void finish_record(bool hold) {
        if (len_ != 0 && !(hold && !spilled_ && hold_record(ctx_, buf_, len_))) write_record(ctx_, buf_, len_);
    }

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
        case sink_kind::trace_file: write_record(ctx_, s, n); break;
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

// Room for the longest message as one line, every line feed doubled where
// the platform's line end is two bytes, with label, timestamp and suffix.
constexpr std::size_t kLineMax = (UTRACE_MSG_MAX + 1) * (1 + zbos_crlf) + 512;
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
        out.put(base);
        if (fn != nullptr) {
            out.put(" fn:", 4);
            out.put(fn);
        }
        out.put(")\n", 2);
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

// The routes a message may take: the library's reports about a trace file it
// cannot write, or has closed for rotation, never go into that file.
enum class routes { all, console_only };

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

int check_size(trace_context *ctx, const char *rec, std::size_t n);
void report(trace_context *ctx, int line, const char *fn, routes to, const char *fmt, ...) UTRACE_PRINTF(5, 6);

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

    if (r.console) {
        if (with_suffix && ends_in_newline(text, len)) --len;
        std::FILE *stream = (!buffered && r.level == 50) ? stderr : stdout;
        const bool captured = ctx->capture_enabled != 0;
        line_out out(captured ? sink_kind::capture : sink_kind::stream, stream, ctx, scratch, cap);
        if (!raw && r.level != 0) {
            out.put(utrace_level_label(r.level, 0));
            out.put(" ", 1);
        }
        out.put(text, len);
        if (with_suffix) sfx.put(out, captured);
        out.drain();
        if (!buffered) std::fflush(stream);
    }

    if (to == routes::all && c.net_cli_trace_output_file.value && ctx->trace_file != nullptr) {
        // A system-log destination takes the record instead of the file; no
        // size limit applies there. What it says of lost records goes to the
        // console alone.
        if (zbsys_in_use(ctx)) {
            char note[512];
            zbsys_send(ctx, {r.level, raw, with_suffix, line, file, fn, text, len}, scratch, cap, note, sizeof note);
            if (note[0] != '\0') report(ctx, __LINE__, "zbsys_send", routes::console_only, "%s", note);
            return;
        }
        if (with_suffix && ends_in_newline(text, len)) --len;
        line_out out(sink_kind::trace_file, nullptr, ctx, scratch, cap);
        if (ctx->archive_busy & busy_cut_line) out.put("\n", 1);
        if (!raw) {
            if (c.net_cli_trace_output_file_datetimeprefix.value) {
                const zb_stamp &s = timestamp(ctx);
                out.put(s.text, s.len);
            }
            out.put(utrace_level_label(r.level, 1));
            out.put(" ", 1);
        }
        out.put(text, len);
        if (with_suffix) sfx.put(out, false);
        // Buffered output is held in the stream's buffer only where no size
        // limit asks for the file after every record.
        const int limit = c.net_cli_trace_output_file_maxsize.value;
        const bool limited = limit != 0 && limit != ARCHIVE_SIZE_UNLIMITED;
        out.finish_record(buffered && !limited);
        if (!(ctx->archive_busy & busy_reporting) && limited) check_size(ctx, out.record(), out.size());
    }
}

// A message of the trace file itself, at level 50 from this module; while
// it is written, its own file write starts no size check. Runs with the
// context's lock held.
void report(trace_context *ctx, int line, const char *fn, routes to, const char *fmt, ...) UTRACE_PRINTF(5, 6);
void report(trace_context *ctx, int line, const char *fn, routes to, const char *fmt, ...) {
    route r;
    if (!decide(ctx, 50, &r)) return;
    if (to == routes::console_only && !r.console) return;
    message_text<kReportMax - 1> m;
    std::va_list ap;
    va_start(ap, fmt);
    m.format(fmt, ap);
    va_end(ap);
    char scratch[kReportMax * (1 + zbos_crlf) + 512];
    const std::int32_t was = ctx->archive_busy & busy_reporting;
    ctx->archive_busy |= busy_reporting;
    emit(ctx, r, ctx->raw_output != 0, line, UTRACE_SRC_TRACE, fn, m.text, m.len, to, scratch, sizeof scratch);
    ctx->archive_busy = (ctx->archive_busy & ~busy_reporting) | was;
}

const char *trace_name(const trace_context *ctx) { return ctx->trace_cfg.net_cli_trace_output_file_filename.value; }

// A failed or short write is reported once, on the console alone, until a
// write succeeds again; after a short one the next record starts with a line
// feed of its own.
void write_failed(trace_context *ctx, bool cut) {
    if (cut) ctx->archive_busy |= busy_cut_line;
    if (!(ctx->archive_busy & busy_write_fault)) {
        ctx->archive_busy |= busy_write_fault;
        report(ctx, __LINE__, "utrace_write_record", routes::console_only, "Unable to write file: %s\n",
               trace_name(ctx));
    }
}

// Hands one record to the trace file in one system call.
bool write_record(trace_context *ctx, const char *rec, std::size_t n) {
    const long w = zbos_write(ctx->trace_file, rec, n);
    if (w >= 0 && static_cast<std::size_t>(w) == n) {
        ctx->archive_busy &= ~(busy_write_fault | busy_cut_line);
        return true;
    }
    write_failed(ctx, w > 0);
    return false;
}

// A record longer than this is not the first one put into a stream buffer
// that does not exist yet: stdio writes the blocks of a long first write
// straight through, which could split it.
constexpr std::size_t kFirstHeld = 512;

// Buffered output: the record joins the stream's buffer when it fits there
// whole, and the buffer is flushed first when it does not, so that every
// flush ends at the end of a record and records of several processes stay
// whole. Returns false when the record must be written now.
bool hold_record(trace_context *ctx, const char *rec, std::size_t n) {
    std::FILE *stream = ctx->trace_file;
    long room = zbos_buffer_room(stream);
    if (room == -2) return false;
    if (room >= 0 && n > static_cast<std::size_t>(room)) {
        if (std::fflush(stream) != 0) {
            std::clearerr(stream);
            write_failed(ctx, false);
            return false;
        }
        ctx->archive_busy &= ~busy_write_fault;
        room = zbos_buffer_room(stream);
    }
    if (room >= 0 ? n > static_cast<std::size_t>(room) : n >= kFirstHeld) return false;
    std::fwrite(rec, 1, n, stream);
    return true;
}

// The trace file of ctx, opened for appending (closing an open one first).
int open_file(trace_context *ctx, const char *path) {
    if (path == nullptr) return 1;
    if (ctx->trace_file != nullptr) {
        std::fclose(ctx->trace_file);
        ctx->trace_file = nullptr;
    }
    ctx->trace_file = zbos_open_append(path);
    if (ctx->trace_file != nullptr) return 0;
    report(ctx, __LINE__, "utrace_open_file", routes::all, "Unable to open file: %s\n", path);
    return 1;
}

// Moves ctx to the file that now bears the name; the old stream stays when
// that cannot be opened.
bool follow_name(trace_context *ctx, const char *name) {
    std::FILE *named = zbos_open_append(name);
    if (named == nullptr) return false;
    std::fclose(ctx->trace_file);
    ctx->trace_file = named;
    return true;
}

bool same_file(const zbos_file_id &a, const zbos_file_id &b) { return a.volume == b.volume && a.index == b.index; }

// Renames the full file to the archive, once per generation: under the
// system's lock on the file, and only while the name still holds the file
// this stream has measured full. Returns -1 when another process rotated it
// first (the caller follows the name), else the result of the reopen.
int rotate(trace_context *ctx, const zbos_file_id &own, std::int64_t limit) {
    static const char kFn[] = "utrace_archive_when_needed";
    const char *name = trace_name(ctx);
    std::FILE *stream = ctx->trace_file;
    const bool locked = zbos_lock_file(stream) == 0;
    zbos_file_id named;
    zbos_open_state st;
    const bool ours = zbos_id_of_name(name, &named) == 0 && same_file(named, own) &&
                      zbos_state_of(stream, &st) == 0 && !st.gone && st.size >= limit;
    if (!ours) {
        if (locked) zbos_unlock_file(stream);
        return -1;
    }
    // A missing archive counts as deleted; any other failure keeps the live
    // file where it is, and it is reopened for appending below. Failures are
    // reported once the lock is let go: a console that blocks must not hold
    // up the other writers.
    const int err = zbos_delete_file(ctx->archive_path);
    const bool unlink_failed = err != 0 && err != ENOENT;
    const bool rename_failed = !unlink_failed && std::rename(name, ctx->archive_path) != 0;
    if (locked) zbos_unlock_file(stream);
    if (unlink_failed)
        report(ctx, __LINE__, kFn, routes::console_only, "Unable to unlink file %s\n\n", ctx->archive_path);
    else if (rename_failed)
        report(ctx, __LINE__, kFn, routes::console_only, "Unable to rename file: %s to %s\n", name,
               ctx->archive_path);
    std::fclose(stream);
    ctx->trace_file = nullptr;
    return open_file(ctx, name);
}

// The size check after a record (rec, n; rec is nullptr when it went out in
// pieces) was written. One call on the open descriptor answers it while the
// file is below its limit and still linked; an archive is always full when it
// is made, so a stream that another process rotated away, or whose file was
// deleted, is found by the same call, and only then is the name looked up.
int check_size(trace_context *ctx, const char *rec, std::size_t n) {
    static const char kFn[] = "utrace_archive_when_needed";
    const trace_cfg &c = ctx->trace_cfg;
    const char *name = trace_name(ctx);
    const char *ext = c.net_cli_trace_output_file_archive_filename_extension.value;
    const std::int64_t limit = c.net_cli_trace_output_file_maxsize.value;

    // Each context forms its own archive name at its first check (also after
    // it was initialised again); a name too long is reported that once.
    if (ctx->archive_path[0] == '\0' && !(ctx->archive_busy & busy_no_archive_name)) {
        if (std::strlen(name) + std::strlen(ext) + 1 > UTRACE_PATH_MAX) {
            ctx->archive_busy |= busy_no_archive_name;
            report(ctx, __LINE__, kFn, routes::all, "Suspected file name: %s.%s\n", name, ext);
            report(ctx, __LINE__, kFn, routes::all, "Unable to get file size for file: %s\n", name);
            return 1;
        }
        const std::size_t len = std::strlen(name);
        std::memcpy(ctx->archive_path, name, len);
        ctx->archive_path[len] = '.';
        std::memcpy(ctx->archive_path + len + 1, ext, std::strlen(ext) + 1);
    }

    // A few passes at most: each one follows the name to another file.
    for (int pass = 0; pass < 4 && ctx->trace_file != nullptr; ++pass) {
        zbos_open_state st;
        if (zbos_state_of(ctx->trace_file, &st) != 0) {
            report(ctx, __LINE__, kFn, routes::all, "Unable to get file size for file: %s\n", name);
            return 1;
        }
        if (!st.gone && st.size < limit) return 0;

        zbos_file_id own, named;
        if (!st.gone && zbos_id_of(ctx->trace_file, &own) == 0 && zbos_id_of_name(name, &named) == 0 &&
            same_file(own, named)) {
            const int r = rotate(ctx, own, limit);
            if (r >= 0) return r;
        }
        // The stream is no longer on the named file: another process rotated
        // it (a record written since stays in that archive), or the file was
        // deleted or its directory removed (the record is written again).
        if (!follow_name(ctx, name)) {
            report(ctx, __LINE__, kFn, routes::all, "Unable to get file size for file: %s\n", name);
            return 1;
        }
        if (st.gone && rec != nullptr && n != 0) {
            write_record(ctx, rec, n);
            rec = nullptr;
        }
    }
    return 0;
}

} // namespace

int utrace_passes(const trace_context *ctx, int level) {
    route r;
    return decide(ctx, level, &r) ? 1 : 0;
}

namespace {

// The one core behind every logging entry point, for a message that
// zbtrace_filter passed with result f.
int vlog(trace_context *ctx, int f, bool force_raw, int line, const char *file, const char *fn, int level,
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
    emit(ctx, r, force_raw || ctx->raw_output != 0, line, file, fn, m.text, m.len, routes::all, scratch,
         sizeof scratch);
    if (shared) unlock_context(ctx);
    return 0;
}

} // namespace

int utrace_vlog_message(trace_context *ctx, int line, const char *file, const char *fn, int level,
                        const char *fmt, std::va_list ap) {
    return vlog(ctx, zbtrace_filter(ctx, level), false, line, file, fn, level, fmt, ap);
}

int utrace_vlog_passed(trace_context *ctx, int filter, int raw, int line, const char *file, const char *fn,
                       int level, const char *fmt, std::va_list ap) {
    return vlog(ctx, filter, raw != 0, line, file, fn, level, fmt, ap);
}

int utrace_log_message(trace_context *ctx, int line, const char *file, const char *fn, int level,
                       const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    utrace_vlog_message(ctx, line, file, fn, level, fmt, ap);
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

// Flags, width, precision and length: what may stand between '%' and its
// conversion. A switch, because the generic strspn costs a few hundred
// instructions per conversion and this runs for every message.
bool in_conversion_spec(char c) {
    switch (c) {
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
    case '.': case '-': case '+': case ' ': case '#': case '\'': case '*': case '$':
    case 'h': case 'l': case 'L': case 'q': case 'j': case 'z': case 't': case 'I':
        return true;
    default:
        return false;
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
    lock_context(ctx);
    const int r = open_file(ctx, path);
    unlock_context(ctx);
    return r;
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
    const int r = check_size(ctx, nullptr, 0);
    unlock_context(ctx);
    return r;
}
