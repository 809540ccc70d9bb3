// traceFile.cpp - the trace file: one system call per record, the buffered
// hold, the size check and rotation under the system's lock, and following
// the name to the file another process rotated or recreated.
#include "traceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "../os/zbos.h"

namespace {

const char *trace_name(const trace_context *ctx) { return ctx->trace_cfg.net_cli_trace_output_file_filename.value; }

// A failed or short write is reported once, on the console alone, until a
// write succeeds again; after a short one the next record starts with a line
// feed of its own.
void write_failed(trace_context *ctx, bool cut, tf_report report) {
    if (cut) ctx->archive_busy |= tf_busy_cut_line;
    if (!(ctx->archive_busy & tf_busy_write_fault)) {
        ctx->archive_busy |= tf_busy_write_fault;
        report(ctx, __LINE__, "utrace_write_record", tf_route::console_only, "Unable to write file: %s\n",
               trace_name(ctx));
    }
}

// Hands one record to the trace file in one system call.
bool write_record(trace_context *ctx, const char *rec, std::size_t n, tf_report report) {
    const long w = zbos_write(ctx->trace_file, rec, n);
    if (w >= 0 && static_cast<std::size_t>(w) == n) {
        ctx->archive_busy &= ~(tf_busy_write_fault | tf_busy_cut_line);
        return true;
    }
    write_failed(ctx, w > 0, report);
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
bool hold_record(trace_context *ctx, const char *rec, std::size_t n, tf_report report) {
    std::FILE *stream = ctx->trace_file;
    std::size_t room = 0;
    int known = zbos_buffer_room(stream, &room);
    if (known == ENOTSUP) return false;
    if (known == 0 && n > room) {
        if (std::fflush(stream) != 0) {
            std::clearerr(stream);
            write_failed(ctx, false, report);
            return false;
        }
        ctx->archive_busy &= ~tf_busy_write_fault;
        known = zbos_buffer_room(stream, &room);
    }
    if (known == 0 ? n > room : n >= kFirstHeld) return false;
    std::fwrite(rec, 1, n, stream);
    return true;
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
int rotate(trace_context *ctx, const zbos_file_id &own, std::int64_t limit, tf_report report) {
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
        report(ctx, __LINE__, kFn, tf_route::console_only, "Unable to unlink file %s\n\n", ctx->archive_path);
    else if (rename_failed)
        report(ctx, __LINE__, kFn, tf_route::console_only, "Unable to rename file: %s to %s\n", name,
               ctx->archive_path);
    std::fclose(stream);
    ctx->trace_file = nullptr;
    return tf_open(ctx, name, report);
}

// Each context forms its own archive name, the trace file's name and its
// extension, at its first size check (also after it was initialised again);
// a name too long is reported that once. Returns false when there is none.
bool form_archive_name(trace_context *ctx, tf_report report) {
    static const char kFn[] = "utrace_archive_when_needed";
    if (ctx->archive_path[0] != '\0') return true;
    if (ctx->archive_busy & tf_busy_no_archive_name) return true;
    const char *name = trace_name(ctx);
    const char *ext = ctx->trace_cfg.net_cli_trace_output_file_archive_filename_extension.value;
    const std::size_t len = std::strlen(name);
    const std::size_t ext_len = std::strlen(ext);
    if (len + ext_len + 1 > sizeof ctx->archive_path - 1) {
        ctx->archive_busy |= tf_busy_no_archive_name;
        report(ctx, __LINE__, kFn, tf_route::all, "Suspected file name: %s.%s\n", name, ext);
        report(ctx, __LINE__, kFn, tf_route::all, "Unable to get file size for file: %s\n", name);
        return false;
    }
    std::memcpy(ctx->archive_path, name, len);
    ctx->archive_path[len] = '.';
    std::memcpy(ctx->archive_path + len + 1, ext, ext_len + 1);
    return true;
}

// The size check after a record (rec, n; rec is nullptr when it went out in
// pieces) was written. One call on the open descriptor answers it while the
// file is below its limit and still linked; an archive is always full when it
// is made, so a stream that another process rotated away, or whose file was
// deleted, is found by the same call, and only then is the name looked up.
int check_size(trace_context *ctx, const char *rec, std::size_t n, tf_report report) {
    static const char kFn[] = "utrace_archive_when_needed";
    const char *name = trace_name(ctx);
    const std::int64_t limit = ctx->trace_cfg.net_cli_trace_output_file_maxsize.value;

    if (!form_archive_name(ctx, report)) return 1;

    // A few passes at most: each one follows the name to another file.
    for (int pass = 0; pass < 4 && ctx->trace_file != nullptr; ++pass) {
        zbos_open_state st;
        if (zbos_state_of(ctx->trace_file, &st) != 0) {
            report(ctx, __LINE__, kFn, tf_route::all, "Unable to get file size for file: %s\n", name);
            return 1;
        }
        if (!st.gone && st.size < limit) return 0;

        zbos_file_id own, named;
        if (!st.gone && zbos_id_of(ctx->trace_file, &own) == 0 && zbos_id_of_name(name, &named) == 0 &&
            same_file(own, named)) {
            const int r = rotate(ctx, own, limit, report);
            if (r >= 0) return r;
        }
        // The stream is no longer on the named file: another process rotated
        // it (a record written since stays in that archive), or the file was
        // deleted or its directory removed (the record is written again).
        if (!follow_name(ctx, name)) {
            report(ctx, __LINE__, kFn, tf_route::all, "Unable to get file size for file: %s\n", name);
            return 1;
        }
        if (st.gone && rec != nullptr && n != 0) {
            write_record(ctx, rec, n, report);
            rec = nullptr;
        }
    }
    return 0;
}

} // namespace

int tf_open(trace_context *ctx, const char *path, tf_report report) {
    if (path == nullptr) return 1;
    if (ctx->trace_file != nullptr) {
        std::fclose(ctx->trace_file);
        ctx->trace_file = nullptr;
    }
    ctx->trace_file = zbos_open_append(path);
    if (ctx->trace_file != nullptr) return 0;
    report(ctx, __LINE__, "utrace_open_file", tf_route::all, "Unable to open file: %s\n", path);
    return 1;
}

int tf_line_feed_first(const trace_context *ctx) { return (ctx->archive_busy & tf_busy_cut_line) ? 1 : 0; }

void tf_write(trace_context *ctx, const char *piece, std::size_t n, tf_report report) {
    write_record(ctx, piece, n, report);
}

void tf_finish_record(trace_context *ctx, const char *rec, std::size_t n, bool whole, tf_report report) {
    const trace_cfg &c = ctx->trace_cfg;
    // Buffered output is held in the stream's buffer only where no size
    // limit asks for the file after every record.
    const int limit = c.net_cli_trace_output_file_maxsize.value;
    const bool limited = limit != 0 && limit != ARCHIVE_SIZE_UNLIMITED;
    const bool hold = c.net_cli_trace_output_buffered.value != 0 && !limited;
    if (n != 0 && !(hold && whole && hold_record(ctx, rec, n, report))) write_record(ctx, rec, n, report);
    if (!(ctx->archive_busy & tf_busy_reporting) && limited) check_size(ctx, whole ? rec : nullptr, n, report);
}

int tf_check_size(trace_context *ctx, tf_report report) { return check_size(ctx, nullptr, 0, report); }
