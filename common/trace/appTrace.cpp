// appTrace.cpp - the message emitter and the trace file with its rotation.
#include "appTrace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "../os/zbos.h"

namespace {

// Where a message goes once it has passed the filter.
struct route {
    int level;    // after info_as_debug
    bool console; // console-bound (stream or capture buffer)
};

// The filter: suspension, console decision, file switch and level. Nothing
// here depends on the message text, so it runs before any formatting.
bool decide(const trace_context *ctx, int level, route *r) {
    if (ctx == nullptr || ctx->suspended) return false;
    const trace_cfg &c = ctx->trace_cfg;
    if (ctx->info_as_debug && level == 0) level = 400;
    const bool console =
        (c.menu_item != 0 && c.net_cli_menu_output_console.value) ||
        (c.net_cli_result_output_console.value &&
         (c.net_cli_trace_output_console.value || level == 0 || level == 50 || level == 100));
    if (!console && !c.net_cli_trace_output_file.value) return false;
    const int limit = c.net_cli_trace_level.value;
    const bool pass = c.net_cli_trace_output_setlevelonly.value ? (level == 0 || level == limit)
                                                                : level <= limit;
    if (!pass) return false;
    r->level = level;
    r->console = console;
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

// One output line assembled on the stack and handed to its sink in one
// piece, so a flushed stream costs one write. Pieces that do not fit (very
// long file or function names) go out in order as they come.
class line_out {
public:
    line_out(std::FILE *stream, trace_context *capture) : stream_(stream), capture_(capture) {}
    line_out(const line_out &) = delete;
    line_out &operator=(const line_out &) = delete;

    void put(const char *s, std::size_t n) {
        if (n > sizeof buf_ - len_) {
            drain();
            if (n > sizeof buf_) return sink(s, n);
        }
        std::memcpy(buf_ + len_, s, n);
        len_ += n;
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    void drain() {
        if (len_ != 0) sink(buf_, len_);
        len_ = 0;
    }

private:
    void sink(const char *s, std::size_t n) {
        if (capture_ != nullptr)
            capture_append(capture_, s, n);
        else
            std::fwrite(s, 1, n, stream_);
    }

    std::FILE *stream_;
    trace_context *capture_;
    std::size_t len_ = 0;
    char buf_[UTRACE_MSG_MAX + 512]; // left unfilled: only len_ bytes are ever read
};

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

std::time_t (*g_clock)(void) = nullptr;

// The timestamp changes once a second; the text is formatted only then.
struct stamp_cache {
    std::time_t second = 0;
    bool valid = false;
    std::size_t len = 0;
    char text[23] = {};
};
thread_local stamp_cache t_stamp;

const stamp_cache &timestamp() {
    const std::time_t now = g_clock ? g_clock() : std::time(nullptr);
    stamp_cache &s = t_stamp;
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

// Decorates and writes one message that has passed the filter.
void emit(trace_context *ctx, const route &r, int line, const char *file, const char *fn,
          const char *text, std::size_t len) {
    const trace_cfg &c = ctx->trace_cfg;
    const bool raw = ctx->raw_output != 0;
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
        line_out out(captured ? nullptr : stream, captured ? ctx : nullptr);
        if (!raw && r.level != 0) {
            out.put(utrace_level_label(r.level, 0));
            out.put(" ", 1);
        }
        out.put(text, len);
        if (with_suffix) sfx.put(out, captured);
        out.drain();
        if (!buffered) std::fflush(stream);
    }

    if (c.net_cli_trace_output_file.value && ctx->trace_file != nullptr) {
        if (with_suffix && ends_in_newline(text, len)) --len;
        line_out out(ctx->trace_file, nullptr);
        if (!raw) {
            if (c.net_cli_trace_output_file_datetimeprefix.value) {
                const stamp_cache &s = timestamp();
                out.put(s.text, s.len);
            }
            out.put(utrace_level_label(r.level, 1));
            out.put(" ", 1);
        }
        out.put(text, len);
        if (with_suffix) sfx.put(out, false);
        out.drain();
        if (!buffered) std::fflush(ctx->trace_file);
        const int limit = c.net_cli_trace_output_file_maxsize.value;
        if (!ctx->archive_busy && limit != 0 && limit != ARCHIVE_SIZE_UNLIMITED)
            utrace_archive_when_needed(ctx);
    }
}

// A message of the rotation: archive_busy keeps its file write from starting
// another rotation.
void archive_report(trace_context *ctx, int line, const char *fmt, ...) UTRACE_PRINTF(3, 4);
void archive_report(trace_context *ctx, int line, const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    ctx->archive_busy = 1;
    utrace_vlog_message(ctx, line, UTRACE_SRC_TRACE, "utrace_archive_when_needed", 50, fmt, ap);
    ctx->archive_busy = 0;
    va_end(ap);
}

} // namespace

int utrace_passes(const trace_context *ctx, int level) {
    route r;
    return decide(ctx, level, &r) ? 1 : 0;
}

int utrace_vlog_message(trace_context *ctx, int line, const char *file, const char *fn, int level,
                        const char *fmt, std::va_list ap) {
    route r;
    if (fmt == nullptr || !decide(ctx, level, &r) || utrace_format_has_n(fmt)) return 0;
    char text[UTRACE_MSG_MAX + 1];
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    if (n < 0) text[0] = '\0';
    // The text ends at its first NUL, as a text does.
    emit(ctx, r, line, file, fn, text, std::strlen(text));
    return 0;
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
    g_clock = clock;
    t_stamp.valid = false;
}

// ---------------------------------------------------------------- trace file

int utrace_open_file(trace_context *ctx, const char *path) {
    if (path == nullptr) return 1;
    if (ctx->trace_file != nullptr) {
        std::fflush(ctx->trace_file);
        std::fclose(ctx->trace_file);
        ctx->trace_file = nullptr;
    }
    ctx->trace_file = zbos_open_append(path);
    if (ctx->trace_file != nullptr) return 0;
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_TRACE, "utrace_open_file", 50,
                       "Unable to open file: %s\n", path);
    return 1;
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
    const trace_cfg &c = ctx->trace_cfg;
    const char *name = c.net_cli_trace_output_file_filename.value;
    const char *ext = c.net_cli_trace_output_file_archive_filename_extension.value;
    bool failed = false;

    // Each context forms its own archive name, on the first check that finds
    // it empty (also after the context was initialised again).
    if (ctx->archive_path[0] == '\0') {
        if (std::strlen(name) + std::strlen(ext) + 1 > UTRACE_PATH_MAX) {
            archive_report(ctx, __LINE__, "Suspected file name: %s.%s\n", name, ext);
            failed = true;
        } else {
            const std::size_t n = std::strlen(name);
            std::memcpy(ctx->archive_path, name, n);
            ctx->archive_path[n] = '.';
            std::memcpy(ctx->archive_path + n + 1, ext, std::strlen(ext) + 1);
        }
    }
    const int size = utrace_file_size(name);
    if (size < 0) failed = true;
    if (failed) {
        archive_report(ctx, __LINE__, "Unable to get file size for file: %s\n", name);
        return 1;
    }
    if (size < c.net_cli_trace_output_file_maxsize.value) return 0;

    if (ctx->trace_file != nullptr) {
        std::fflush(ctx->trace_file);
        std::fclose(ctx->trace_file);
        ctx->trace_file = nullptr;
    }
    // A missing archive counts as deleted; any other failure keeps the live
    // file where it is, and it is reopened for appending below.
    const int err = zbos_delete_file(ctx->archive_path);
    if (err != 0 && err != ENOENT)
        archive_report(ctx, __LINE__, "Unable to unlink file %s\n\n", ctx->archive_path);
    else if (std::rename(name, ctx->archive_path) != 0)
        archive_report(ctx, __LINE__, "Unable to rename file: %s to %s\n", name, ctx->archive_path);
    return utrace_open_file(ctx, name);
}
