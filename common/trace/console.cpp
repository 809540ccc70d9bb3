// console.cpp - the console's sink: stream or capture buffer (see console.h).
#include "console.h"

#include <cstdio>
#include <cstring>

#include "appTrace.h"

namespace {

// Lays out one console-bound record in scratch through utrace_line and drains it into the
// context's capture buffer or onto stdout or stderr. Both drain functions have the same signature,
// so one layout path serves either destination. Captured text gathers at capture_pos, which only
// moves forward here; once it reaches capture_size - 1, further text is dropped without a report.
void capture_append(trace_context *ctx, const char *text, std::size_t n) {
    if (!ctx->capture_enabled || ctx->capture_buf == nullptr || ctx->capture_size == 0 ||
        ctx->capture_pos >= ctx->capture_size - 1)
        return;
    // With capture_size 10 and capture_pos 4, room is 5: a text of 5 bytes or more fills indexes 4
    // to 8 and gets no terminator, while 3 bytes are followed by a '\0' that the next append
    // overwrites.
    const std::uint64_t room = ctx->capture_size - ctx->capture_pos - 1;
    const std::size_t copied = n < room ? n : static_cast<std::size_t>(room);
    char *at = ctx->capture_buf + ctx->capture_pos;
    std::memcpy(at, text, copied);
    if (n < room) at[copied] = '\0';
    ctx->capture_pos += copied;
}

void to_capture(void *ctx, const char *s, std::size_t n) { capture_append(static_cast<trace_context *>(ctx), s, n); }
void to_stream(void *stream, const char *s, std::size_t n) { std::fwrite(s, 1, n, static_cast<std::FILE *>(stream)); }

} // namespace

void utrace_console_put(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap, utrace_report) {
    const bool buffered = ctx->trace_cfg.net_cli_trace_output_buffered.value != 0;
    std::FILE *stream = (!buffered && r.level == 50) ? stderr : stdout;
    const bool captured = ctx->capture_enabled != 0;
    // One line, one write: a flushed console stream costs one system call.
    utrace_line out(scratch, cap, false, captured ? to_capture : to_stream,
                    captured ? static_cast<void *>(ctx) : static_cast<void *>(stream));
    if (!r.raw && r.level != 0) {
        out.put(utrace_level_label(r.level, 0));
        out.put(" ", 1);
    }
    out.put(r.text, r.len);
    if (r.suffix != nullptr) {
        if (captured)
            out.put(r.suffix + 1, r.suffix_len - 1);
        else
            out.put(r.suffix, r.suffix_len);
        out.put("\n", 1);
    }
    // Has to come before the flush: until it is drained, the line sits in scratch and the stream
    // has none of it.
    out.drain();
    if (!buffered) std::fflush(stream);
}

void utrace_capture_append(trace_context *ctx, const char *text) { capture_append(ctx, text, std::strlen(text)); }
