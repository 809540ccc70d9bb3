// traceFile.cpp - the trace file: one system call per record, the buffered
// hold, the size check and rotation under the system's lock, and following
// the name to the file another process rotated, moved or recreated. No
// writer ever waits on another process: a rotation that finds the lock
// taken leaves it to its holder and looks again after the next record.
// The path of the file is composed here too, from the directory and name
// settings.
#include "traceFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "../os/zbos.h"
#include "../state/zbstate.h"
#include "traceGens.h"

namespace {

// The record's stable names for the call sites of the size check and the
// open: its messages have always carried them, and readers and collectors
// match on them, so they stay whatever the functions here are called.
const char kArchiveFn[] = "utrace_archive_when_needed";
const char kOpenFn[] = "utrace_open_file";

const char *trace_name(const trace_context *ctx) { return ctx->trace_cfg.net_cli_trace_output_file_filename.value; }

// Elevated processes trust no link, pipe or device planted at the names.
int strict() { return zb_proc.elevated ? zb_proc.elevated() : zbos_elevated(); }

std::time_t now() { return zb_proc.clock ? zb_proc.clock() : std::time(nullptr); }

// The private state of a context. One whose stream the library did not
// open has none: it gets scratch members that last one call, so it is
// never throttled and its faults are reported each time.
zb_ctx_members &state_of(const trace_context *ctx, zb_ctx_members &scratch) {
    zb_ctx_state *s = zb_state_of(ctx);
    return s != nullptr ? *s : scratch;
}

// The context's stream is the one in its state from now on, with nothing
// checked or failed yet; named when it was opened under the configured name.
void adopt(trace_context *ctx, zb_ctx_members &st, std::FILE *stream, bool named) {
    ctx->trace_file = stream;
    st.stream = stream;
    st.pid = zbos_process_id();
    st.checked_valid = false;
    st.retry_valid = false;
    st.named = named;
    ++st.streams;
}

// A rotation or reopen that failed is tried again once a second at most.
bool retry_blocked(const zb_ctx_members &st, std::time_t t) { return st.retry_valid && st.retry == t; }
void retry_later(zb_ctx_members &st, std::time_t t) {
    st.retry = t;
    st.retry_valid = true;
}

// A fault reported once per episode: again only after bit was cleared by
// a success.
bool first_of_episode(zb_ctx_members &st, std::uint32_t bit) {
    if (st.faults & bit) return false;
    st.faults |= bit;
    return true;
}

// A failed or short write is reported once, on the console alone, until a
// write succeeds again; after a short one the next record starts with a line
// feed of its own.
void write_failed(trace_context *ctx, zb_ctx_members &st, bool cut, tf_report report) {
    if (cut) st.faults |= tf_fault_cut_line;
    if (first_of_episode(st, tf_fault_write))
        report(ctx, __LINE__, "utrace_write_record", tf_route::console_only, "Unable to write file: %s\n",
               trace_name(ctx));
}

// Hands one record to the trace file in one system call.
bool write_record(trace_context *ctx, zb_ctx_members &st, const char *rec, std::size_t n, tf_report report) {
    int unlocked = 0;
    std::size_t written = 0;
    const int failed = zbos_write(ctx->trace_file, rec, n, &written, &unlocked);
    if (unlocked) zb_proc.unlocked_appends.fetch_add(1, std::memory_order_relaxed);
    if (failed == 0 && written == n) {
        st.faults &= ~(tf_fault_write | tf_fault_cut_line);
        return true;
    }
    write_failed(ctx, st, written > 0, report);
    return false;
}

// A record longer than this is not the first one put into a stream buffer
// that does not exist yet: stdio writes the blocks of a long first write
// straight through, which could split it.
constexpr std::size_t kFirstHeld = 512;

// Buffered output: the record joins the stream's buffer when it fits there
// whole, and the buffer is flushed first when it does not, so that every
// flush ends at the end of a record and records of several processes stay
// whole. A failed flush is a failed write. Returns false when the record
// must be written now.
bool hold_record(trace_context *ctx, zb_ctx_members &st, const char *rec, std::size_t n, tf_report report) {
    std::FILE *stream = ctx->trace_file;
    std::size_t room = 0;
    int known = zbos_buffer_room(stream, &room);
    if (known == ENOTSUP) return false;
    if (known == 0 && n > room) {
        if (std::fflush(stream) != 0) {
            std::clearerr(stream);
            write_failed(ctx, st, false, report);
            return false;
        }
        st.faults &= ~tf_fault_write;
        known = zbos_buffer_room(stream, &room);
    }
    if (known == 0 ? n > room : n >= kFirstHeld) return false;
    std::fwrite(rec, 1, n, stream);
    return true;
}

// Waits, with the context's lock held, until no record of its slot is
// being written after the lock was let go (tf_put_later): its stream may
// then be closed or swapped. No such write can start meanwhile, and each
// is one system call.
void wait_for_writes(const trace_context *ctx) {
    const std::atomic<unsigned> &writing = zb_slot_of(ctx).writing;
    while (writing.load(std::memory_order_acquire) != 0) zbos_yield();
}

// Moves ctx to the file that now bears the name; the old stream stays when
// that cannot be opened.
bool follow_name(trace_context *ctx, zb_ctx_members &st, const char *name) {
    std::FILE *named = zbos_open_append(name, strict());
    if (named == nullptr) return false;
    wait_for_writes(ctx);
    std::fclose(ctx->trace_file);
    adopt(ctx, st, named, true);
    st.faults &= ~tf_fault_open;
    return true;
}

// What a rotation attempt came to.
enum class rotation { done, not_ours, failed, left_to_holder };

// Renames the full file to the archive, once per generation: under the
// system's lock on the file, and only while the name still holds the file
// this stream has measured full. The lock is only tried: its holder is
// rotating, and the file is left to it while the name still holds it; once
// the name holds another, the holder (the rotating writer, or one that held
// the old file too) has renamed it already, and the record follows the name
// rather than go into the archive, where the next rotation would delete it
// before a limit's worth of newer records were written. Nothing renamed
// keeps the stream.
// Failures are reported once per episode, after the lock is let go: a
// console that blocks must not hold up the other writers. Each leaves the
// stream on a file that takes records, so the report goes into it too,
// whatever the console switches say: a service without a console learns
// of it from the file.
rotation rotate(trace_context *ctx, zb_ctx_members &st, const zbos_file_id &own, std::int64_t limit, std::time_t t,
                tf_report report) {
    const char *name = trace_name(ctx);
    std::FILE *stream = ctx->trace_file;
    const int lock = zbos_lock_file(stream);
    if (lock == EAGAIN) {
        zbos_file_id held;
        const bool named = zbos_id_of_name(name, &held, strict()) == 0 && zbos_same_file(held, own);
        return named ? rotation::left_to_holder : rotation::not_ours;
    }
    if (lock != 0) {
        // No rotation without the lock; appending goes on.
        retry_later(st, t);
        if (first_of_episode(st, tf_fault_lock))
            report(ctx, __LINE__, kArchiveFn, tf_route::all, "Unable to lock file: %s\n", name);
        return rotation::failed;
    }
    st.faults &= ~tf_fault_lock;
    zbos_file_id named;
    zbos_open_state os;
    const bool ours = zbos_id_of_name(name, &named, strict()) == 0 && zbos_same_file(named, own) &&
                      zbos_state_of(stream, &os) == 0 && !os.gone && os.size >= limit;
    if (!ours) {
        zbos_unlock_file(stream);
        return rotation::not_ours;
    }
    // Whatever is at the archive name but a directory gives way, a link or
    // pipe planted there included (never followed); a directory keeps the
    // live file where it is. Older generations move first (traceGens.cpp).
    tf_shift_fault fault;
    const bool failed = tf_shift(name, ctx->archive_path, st.archive_count, &fault) != 0;
    zbos_unlock_file(stream);
    if (failed) {
        retry_later(st, t);
        if (first_of_episode(st, tf_fault_rotate)) {
            if (fault.at_to)
                report(ctx, __LINE__, kArchiveFn, tf_route::all, "Unable to unlink file %s\n\n", fault.to);
            else
                report(ctx, __LINE__, kArchiveFn, tf_route::all, "Unable to rename file: %s to %s\n", fault.from,
                       fault.to);
        }
        return rotation::failed;
    }
    st.faults &= ~tf_fault_rotate;
    // A new file under the name; while it cannot be opened the stream stays
    // on the archive and the open is tried again a second later.
    if (!follow_name(ctx, st, name)) {
        retry_later(st, t);
        if (first_of_episode(st, tf_fault_open))
            report(ctx, __LINE__, kOpenFn, tf_route::all, "Unable to open file: %s\n", name);
        return rotation::failed;
    }
    return rotation::done;
}

// Each context forms its own archive name, the trace file's name and its
// extension, at its first size check (also after it was initialised again);
// a name too long is reported that once. Returns false when there is none.
bool form_archive_name(trace_context *ctx, zb_ctx_members &st, tf_report report) {
    if (ctx->archive_path[0] != '\0') return true;
    if (st.faults & tf_fault_no_archive_name) return true;
    const char *name = trace_name(ctx);
    const char *ext = ctx->trace_cfg.net_cli_trace_output_file_archive_filename_extension.value;
    const std::size_t len = std::strlen(name);
    const std::size_t ext_len = std::strlen(ext);
    if (len + ext_len + 1 > sizeof ctx->archive_path - 1) {
        st.faults |= tf_fault_no_archive_name;
        report(ctx, __LINE__, kArchiveFn, tf_route::all, "Suspected file name: %s.%s\n", name, ext);
        report(ctx, __LINE__, kArchiveFn, tf_route::all, "Unable to get file size for file: %s\n", name);
        return false;
    }
    std::memcpy(ctx->archive_path, name, len);
    ctx->archive_path[len] = '.';
    std::memcpy(ctx->archive_path + len + 1, ext, ext_len + 1);
    return true;
}

// "Unable to get file size", once per episode.
int size_unknown(trace_context *ctx, zb_ctx_members &st, std::time_t t, tf_report report) {
    retry_later(st, t);
    if (first_of_episode(st, tf_fault_size))
        report(ctx, __LINE__, kArchiveFn, tf_route::all, "Unable to get file size for file: %s\n", trace_name(ctx));
    return 1;
}

// 1 when own is the file at the archive name, or at the name of an older
// generation the context keeps: rotated there, not moved. Without a size
// limit the archive name may not be formed yet.
bool is_archive(const trace_context *ctx, const zbos_file_id &own) {
    const char *archive = ctx->archive_path;
    char formed[tf_path_room];
    if (archive[0] == '\0') {
        const char *ext = ctx->trace_cfg.net_cli_trace_output_file_archive_filename_extension.value;
        std::snprintf(formed, sizeof formed, "%s.%s", trace_name(ctx), ext);
        archive = formed;
    }
    zbos_file_id a;
    if (zbos_id_of_name(archive, &a, strict()) == 0 && zbos_same_file(a, own)) return true;
    const zb_ctx_state *st = zb_state_of(ctx);
    const int count = st != nullptr ? st->archive_count : 1;
    return count > 1 && tf_older_generation(archive, count, own, strict());
}

// 1 when the stream's file (own) counts as gone although it kept a link:
// where a file moved aside for deletion may not say so, one that is neither
// the named file nor one of the archive generations.
bool gone_unnamed(const trace_context *ctx, const zb_ctx_members &st, const zbos_file_id &own) {
    if (!zbos_gone_unnamed) return false;
    if (!st.named) return false; // a file of its own, not one of the name's generations
    return !is_archive(ctx, own);
}

// 1 when the stream's file (own, measured as os), which the name no longer
// holds, went away without a rotation: it was deleted or moved elsewhere
// than the archive while it was live, or records were dropped while it was
// gone. An archive is always full, so a full file that lost its name is an
// archive a later rotation replaced. Other writers rotate meanwhile, and a
// file only ever goes from the name to the archive to gone: asked in that
// order, a file that is at none of them when asked was moved.
bool left_unrotated(trace_context *ctx, const zb_ctx_members &st, bool known, const zbos_file_id &own,
                    const zbos_open_state &os, bool limited, std::int64_t limit) {
    if (st.faults & tf_fault_dropped) return true;
    auto unrotated = [&](const zbos_open_state &o) { return !limited || o.size < limit; };
    if (os.gone) return unrotated(os);
    if (!st.named || !known) return false;
    zbos_file_id named;
    if (zbos_id_of_name(trace_name(ctx), &named, strict()) == 0 && zbos_same_file(named, own)) return false;
    if (is_archive(ctx, own)) return false;
    zbos_open_state again;
    if (zbos_state_of(ctx->trace_file, &again) != 0) return true;
    // Where a file moved aside for deletion may keep a link, one at none of
    // the names counts as gone.
    if (again.gone || zbos_gone_unnamed) return unrotated(again);
    return true;
}

// Said once into the file newly opened under the name, when the one the
// stream wrote lost its name or went elsewhere than the archive: what was
// written into it, or dropped while it was gone, is not in the new file.
void report_moved(trace_context *ctx, tf_report report) {
    report(ctx, __LINE__, kOpenFn, tf_route::all,
           "Trace file %s was moved or deleted: records written meanwhile are not in it\n", trace_name(ctx));
}

// Records dropped while the file was gone are now said to be missing.
void dropped_said(zb_ctx_members &st) { st.faults &= ~tf_fault_dropped; }

// The by-name path of the size check, after a record (rec, n; rec is
// nullptr when it went out in pieces or is still to be written) or before
// one: when the stream's file is full or gone, it is rotated, or the stream
// follows the name to the file that now bears it (another process rotated
// it, or the file was deleted or its directory removed); a record written
// into a file that is gone is written again. gone: the caller's own size
// call found the file gone; its name is then tried whatever failed before.
// moved: the stream left a file that went away without a rotation, to be
// said once the passes are over, into the file they end on.
int size_passes(trace_context *ctx, zb_ctx_members &st, const char *rec, std::size_t n, bool gone_before,
                bool *moved, tf_report report) {
    const char *name = trace_name(ctx);
    const std::int64_t limit = ctx->trace_cfg.net_cli_trace_output_file_maxsize.value;
    if (!form_archive_name(ctx, st, report)) return 1;
    // Within the second of a failed attempt nothing is tried: still failed.
    const std::time_t t = now();
    if (!gone_before && retry_blocked(st, t)) return 1;

    // A few passes at most: each one follows the name to another file.
    for (int pass = 0; pass < 4 && ctx->trace_file != nullptr; ++pass) {
        zbos_open_state os;
        if (zbos_state_of(ctx->trace_file, &os) != 0) return size_unknown(ctx, st, t, report);
        if (!os.gone && os.size < limit) break;

        zbos_file_id own, named;
        const bool known = zbos_id_of(ctx->trace_file, &own) == 0;
        if (!os.gone && known && zbos_id_of_name(name, &named, strict()) == 0 && zbos_same_file(own, named)) {
            const rotation r = rotate(ctx, st, own, limit, t, report);
            if (r == rotation::done) return 0;
            if (r == rotation::failed) return 1;
            if (r == rotation::left_to_holder) break;
        }
        const bool gone = os.gone || (known && gone_unnamed(ctx, st, own));
        const bool left = left_unrotated(ctx, st, known, own, os, true, limit);
        if (!follow_name(ctx, st, name)) {
            if (gone) {
                // Nothing goes into a file that is gone, nor any report; the
                // name is tried again at the next record.
                if (first_of_episode(st, tf_fault_open))
                    report(ctx, __LINE__, kOpenFn, tf_route::console_only, "Unable to open file: %s\n", name);
                return 1;
            }
            // Still the episode of a reopen that failed after a rotation.
            if (!(st.faults & tf_fault_open)) return size_unknown(ctx, st, t, report);
            retry_later(st, t);
            return 1;
        }
        *moved = *moved || left;
        dropped_said(st);
        if (gone && rec != nullptr && n != 0) {
            write_record(ctx, st, rec, n, report);
            rec = nullptr;
        }
    }
    st.faults &= ~tf_fault_size;
    return 0;
}

int check_size(trace_context *ctx, zb_ctx_members &st, const char *rec, std::size_t n, bool gone_before,
               tf_report report) {
    bool moved = false;
    const int r = size_passes(ctx, st, rec, n, gone_before, &moved, report);
    if (moved) report_moved(ctx, report);
    return r;
}

// Without a size limit the name is compared with the stream's file once a
// second, before the first record of that second: a file deleted, moved or
// rotated away by others is left for the one that bears the name now.
void follow_when_moved(trace_context *ctx, zb_ctx_members &st, tf_report report) {
    const std::time_t t = now();
    // A stream the library did not open, or opened under another path than
    // the name, has none to follow.
    if (!st.named || (st.checked_valid && st.checked == t)) return;
    st.checked = t;
    st.checked_valid = true;
    zbos_file_id own, named;
    if (zbos_id_of(ctx->trace_file, &own) != 0) return;
    if (zbos_id_of_name(trace_name(ctx), &named, strict()) == 0 && zbos_same_file(own, named)) return;
    zbos_open_state os;
    const bool moved = zbos_state_of(ctx->trace_file, &os) == 0 && left_unrotated(ctx, st, true, own, os, false, 0);
    if (follow_name(ctx, st, trace_name(ctx))) {
        if (moved) report_moved(ctx, report);
        return;
    }
    // The old stream stays; the name is tried again next second.
    if (first_of_episode(st, tf_fault_open))
        report(ctx, __LINE__, kOpenFn, tf_route::all, "Unable to open file: %s\n", trace_name(ctx));
}

// Appends a record to a file with a size limit. One call on the descriptor
// before the write gives the size: a file full or gone (an archive is always
// full) takes the by-name path first, so that no record goes into a file
// that is no longer the live one; after the write, a file that reached its
// limit takes it again to be rotated. Away from the limit that one call is
// all. A record written into a new file, because the one before it was
// rotated or followed, rotates nothing after its write, even one that
// reaches the limit alone: the content that filled the earlier file stays
// in the archive, the record in the live file; the next record measures
// as usual.
void put_limited(trace_context *ctx, zb_ctx_members &st, const char *rec, std::size_t n, bool whole,
                 std::int64_t limit, tf_report report) {
    zbos_open_state os;
    bool known = zbos_state_of(ctx->trace_file, &os) == 0;
    const std::uint32_t streams = st.streams;
    // (An empty file is never an archive, whatever the limit.) The file the
    // name led to, or the one left to the writer rotating it, may be gone by
    // the time it is measured again: other writers rotated it, twice, while
    // this one was held off the processor. Such a file takes the by-name
    // path again, a few times at most.
    for (int pass = 0; known && (os.gone || (os.size >= limit && os.size > 0)) && pass < 4; ++pass) {
        const std::uint32_t before = st.streams;
        check_size(ctx, st, nullptr, 0, os.gone, report);
        known = zbos_state_of(ctx->trace_file, &os) == 0;
        if (st.streams == before && !(known && os.gone)) break;
    }
    // A record is never written into a file that is gone: while the name
    // cannot be opened it is dropped, and that is said in the new file.
    if (known && os.gone) {
        st.faults |= tf_fault_dropped;
        return;
    }
    write_record(ctx, st, rec, n, report);
    // The archive name is formed at the first check, and its fault reported
    // after the record.
    if (!form_archive_name(ctx, st, report)) return;
    if (st.streams != streams) return;
    if (!known || os.size + static_cast<std::int64_t>(n) >= limit)
        check_size(ctx, st, whole ? rec : nullptr, n, false, report);
}

// The fork handlers: fork() waits for the log calls in progress, and the
// child starts with no record held twice.
void flush_own(zb_ctx_state &s) {
    if (s.stream != nullptr && s.pid == zbos_process_id()) std::fflush(s.stream);
}
void before_fork() {
    zbos_mutex_lock(&zb_proc.table_lock);
    for (zb_slot &s : zb_proc.slots) zbos_mutex_lock(&s.lock);
    // The writes still under way after their lock was let go end first: a
    // child counts none of them.
    for (const zb_slot &s : zb_proc.slots)
        while (s.writing.load(std::memory_order_acquire) != 0) zbos_yield();
    zb_state_each(flush_own);
}
void after_fork() {
    for (unsigned i = zb_slot_count; i-- != 0;) zbos_mutex_unlock(&zb_proc.slots[i].lock);
    zbos_mutex_unlock(&zb_proc.table_lock);
}
void register_fork_handlers() { zbos_on_fork(before_fork, after_fork, after_fork); }

// The pieces of a record too long to be assembled whole.
struct piece_target {
    trace_context *ctx;
    tf_report report;
};
void put_piece(void *to, const char *s, std::size_t n) {
    const piece_target *t = static_cast<const piece_target *>(to);
    tf_write(t->ctx, s, n, t->report);
}

// Leaves the write of a whole record (rec, n) in later, where nothing but
// the write is left to do under the lock: the platform lets threads append
// at once, the stream is the one the library opened for the context, and no
// fault is pending that the write's outcome would clear. Raises the slot's
// count of writes under way. st is the context's state (not scratch members).
bool leave_write(trace_context *ctx, const zb_ctx_members &st, const char *rec, std::size_t n, tf_later *later) {
    if (!zbos_threads_append_at_once) return false;
    if (st.stream == nullptr || st.stream != ctx->trace_file || (st.faults & (tf_fault_write | tf_fault_cut_line)) != 0)
        return false;
    zb_slot_of(ctx).writing.fetch_add(1, std::memory_order_relaxed);
    *later = {st.stream, rec, n, st.streams};
    return true;
}

// Ends a record as tf_finish_record does, or leaves its write in later
// (nullptr: none may be left).
void finish_record(trace_context *ctx, const char *rec, std::size_t n, bool whole, tf_report report,
                   tf_later *later);

// The sink's body; later as for tf_put_later, or nullptr.
void put_record(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap, tf_report report,
                tf_later *later) {
    std::size_t len = r.len;
    if (r.suffix != nullptr && utrace_ends_in_newline(r.text, len)) --len;
    piece_target to = {ctx, report};
    utrace_line out(scratch, cap, zbos_crlf, put_piece, &to);
    if (tf_line_feed_first(ctx)) out.put("\n", 1);
    if (r.stamp != nullptr) out.put(r.stamp, r.stamp_len);
    if (!r.raw) {
        out.put(utrace_level_label(r.level, 1));
        out.put(" ", 1);
    }
    out.put(r.text, len);
    if (r.suffix != nullptr) {
        out.put(r.suffix, r.suffix_len);
        out.put("\n", 1);
    }
    finish_record(ctx, out.held(), out.held_len(), !out.spilled(), report, later);
}

} // namespace

void tf_put(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap, tf_report report) {
    put_record(ctx, r, scratch, cap, report, nullptr);
}

void tf_put_later(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap, tf_report report,
                  tf_later *later) {
    put_record(ctx, r, scratch, cap, report, later);
}

void tf_write_later(trace_context *ctx, const tf_later &later, tf_report report) {
    int unlocked = 0;
    std::size_t written = 0;
    const int failed = zbos_write(later.stream, later.rec, later.n, &written, &unlocked);
    if (unlocked) zb_proc.unlocked_appends.fetch_add(1, std::memory_order_relaxed);
    // The stream may be closed from here on.
    zb_slot_of(ctx).writing.fetch_sub(1, std::memory_order_release);
    if (failed == 0 && written == later.n) return;
    // A fault is the stream's, while the context still writes to it.
    zbos_mutex_lock(&zb_slot_of(ctx).lock);
    zb_ctx_state *st = zb_state_of(ctx);
    if (st != nullptr && st->streams == later.streams && st->stream == ctx->trace_file)
        write_failed(ctx, *st, written > 0, report);
    zbos_mutex_unlock(&zb_slot_of(ctx).lock);
}

void tf_adopt(trace_context *ctx, std::FILE *stream) {
    zb_ctx_members scratch;
    adopt(ctx, state_of(ctx, scratch), stream, false);
}

int tf_open(trace_context *ctx, const char *path, tf_report report) {
    if (path == nullptr) return 1;
    zb_ctx_members scratch;
    zb_ctx_members &st = state_of(ctx, scratch);
    if (ctx->trace_file != nullptr) {
        wait_for_writes(ctx);
        std::fclose(ctx->trace_file);
        adopt(ctx, st, nullptr, false);
    }
    std::FILE *stream = zbos_open_append(path, strict());
    if (stream != nullptr) {
        adopt(ctx, st, stream, std::strcmp(path, trace_name(ctx)) == 0);
        return 0;
    }
    ctx->trace_file = nullptr;
    report(ctx, __LINE__, kOpenFn, tf_route::all, "Unable to open file: %s\n", path);
    return 1;
}

int tf_line_feed_first(const trace_context *ctx) {
    const zb_ctx_state *st = zb_state_of(ctx);
    if (st == nullptr) return 0;
    // After a failed write the file itself tells: another writer, or a
    // flush, may have left a record cut short.
    if ((st->faults & tf_fault_write) && ctx->trace_file != nullptr) {
        unsigned char last = 0;
        const int unread = zbos_last_byte(ctx->trace_file, &last);
        if (unread == ENODATA) return 0;
        if (unread == 0) return last != '\n';
    }
    return (st->faults & tf_fault_cut_line) ? 1 : 0;
}

void tf_write(trace_context *ctx, const char *piece, std::size_t n, tf_report report) {
    zb_ctx_members scratch;
    write_record(ctx, state_of(ctx, scratch), piece, n, report);
}

void tf_finish_record(trace_context *ctx, const char *rec, std::size_t n, bool whole, tf_report report) {
    finish_record(ctx, rec, n, whole, report, nullptr);
}

namespace {

void finish_record(trace_context *ctx, const char *rec, std::size_t n, bool whole, tf_report report,
                   tf_later *later) {
    if (n == 0) return;
    const trace_cfg &c = ctx->trace_cfg;
    const int limit = c.net_cli_trace_output_file_maxsize.value;
    const bool limited = limit != 0 && limit != ARCHIVE_SIZE_UNLIMITED;
    // A report of the trace file itself, and a record of the configuration
    // step, are only written.
    const bool reporting = (ctx->archive_busy & (tf_busy_reporting | tf_busy_configuring)) != 0;
    zb_ctx_members scratch;
    zb_ctx_members &st = state_of(ctx, scratch);
    if (limited && !reporting) return put_limited(ctx, st, rec, n, whole, limit, report);
    if (!limited && !reporting) follow_when_moved(ctx, st, report);
    // Buffered output is held in the stream's buffer only where no size
    // limit asks for the file after every record.
    const bool hold = c.net_cli_trace_output_buffered.value != 0 && !limited;
    if (hold && whole && hold_record(ctx, st, rec, n, report)) return;
    if (!hold && whole && later != nullptr && &st != &scratch && leave_write(ctx, st, rec, n, later)) return;
    write_record(ctx, st, rec, n, report);
}

} // namespace

int tf_check_size(trace_context *ctx, tf_report report) {
    zb_ctx_members scratch;
    return check_size(ctx, state_of(ctx, scratch), nullptr, 0, false, report);
}

void tf_set_elevated(int (*elevated)(void)) { zb_proc.elevated = elevated; }

unsigned long tf_unlocked_appends() { return zb_proc.unlocked_appends.load(std::memory_order_relaxed); }

void tf_prepare_fork() { zbos_run_once(&zb_proc.fork_once, register_fork_handlers); }

void tf_release(trace_context *ctx) {
    zb_ctx_state *st = zb_state_of(ctx);
    if (st == nullptr) return; // the library opened nothing for this address
    if (std::FILE *stream = st->stream) {
        wait_for_writes(ctx);
        if (st->pid == zbos_process_id()) {
            std::fflush(stream);
            std::fclose(stream);
        } else {
            // The parent's stream, copied by fork: what its buffer holds is
            // the parent's to write.
            zbos_drop_stream(stream);
        }
        if (ctx->trace_file == stream) ctx->trace_file = nullptr;
        st->stream = nullptr;
    }
    zb_state_give_back(st);
}

int tf_write_fault(const trace_context *ctx) {
    zbos_mutex_lock(&zb_slot_of(ctx).lock);
    const zb_ctx_state *st = zb_state_of(ctx);
    const int fault = st != nullptr && (st->faults & tf_fault_write) != 0;
    zbos_mutex_unlock(&zb_slot_of(ctx).lock);
    return fault;
}

// ---------------------------------------------------------------- the path

std::size_t tf_join_path(char *out, std::size_t size, const char *dir, const char *name) {
    const std::size_t d = std::strlen(dir);
    const std::size_t n = std::strlen(name);
    std::size_t len = 0;
    auto put = [&](const char *s, std::size_t k) {
        const std::size_t room = size - 1 - len;
        const std::size_t c = k < room ? k : room;
        std::memcpy(out + len, s, c);
        len += c;
    };
    put(dir, d);
    put(&zbos_sep, 1);
    put(name, n);
    out[len] = '\0';
    return d + 1 + n;
}

namespace {

bool stands_for_work_dir(const char *dir) {
    return std::strcmp(dir, "") == 0 || std::strcmp(dir, ".") == 0 || std::strcmp(dir, "\\.") == 0 ||
           std::strcmp(dir, "/.") == 0;
}

void normalise_separators(char *p) {
    for (; *p != '\0'; ++p)
        if (*p == zbos_foreign_sep) *p = zbos_sep;
}

} // namespace

std::size_t tf_compose_path(const trace_cfg &c, const char *wd, char (&path)[tf_path_room]) {
    const char *name = c.net_cli_trace_output_file_filename.value;
    const char first = name[0] == zbos_foreign_sep ? zbos_sep : name[0];
    const char head[3] = {first, first ? name[1] : '\0', '\0'};
    std::size_t len = 0;
    if (zbos_is_rooted(head)) {
        // A name that is already absolute is used as it stands.
        len = std::strlen(name);
        std::memcpy(path, name, len + 1);
    } else {
        const bool here = stands_for_work_dir(c.net_cli_trace_output_file_dir.value);
        char dir[tf_path_max + 1];
        std::snprintf(dir, sizeof dir, "%s", here ? "." : c.net_cli_trace_output_file_dir.value);
        normalise_separators(dir);
        len = tf_join_path(path, sizeof path, dir, name);
        if (wd[0] != '\0' && (here || zbos_is_full_path(dir) == 0)) {
            char base[tf_path_max + 1];
            char joined[2 * tf_path_max + 2];
            const bool based =
                here ? std::snprintf(base, sizeof base, "%s", wd) < static_cast<int>(sizeof base)
                     : zbos_join_cwd(wd, dir, base, sizeof base) == 0;
            const std::size_t n = based ? tf_join_path(joined, sizeof joined, base, name) : 0;
            const std::size_t ext = std::strlen(c.net_cli_trace_output_file_archive_filename_extension.value);
            if (based && n <= tf_path_max && n + 1 + ext <= tf_path_max) {
                std::memcpy(path, joined, n + 1);
                len = n;
            }
        }
    }
    normalise_separators(path);
    return len;
}
