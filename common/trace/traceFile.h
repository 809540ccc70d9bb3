// traceFile.h - the trace file (internal): opening, writing and holding a
// record, the size check, rotation and following the name. The emitter hands
// it finished records (tf_put, the sink); its faults go back through the
// report function passed to every call, so this module never calls the
// emitter.
// Every function runs with the context's lock held, but tf_write_later.
#ifndef TRACEFILE_H
#define TRACEFILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "record.h"
#include "zbtrace.h"

// The bits of archive_busy: the emitter is writing a report of the trace
// file itself, whose own write starts no size check; or the configuration
// step of an initialisation is running, while the settings are half
// applied: its records are only written into the stream the earlier
// initialisation opened, and no name is followed, measured or rotated.
constexpr std::int32_t tf_busy_reporting = 1;
constexpr std::int32_t tf_busy_configuring = 2;

// The trace file's faults, bits of the context's private state (faults);
// a new initialisation clears them all.
enum : std::uint32_t {
    tf_fault_no_archive_name = 1, // the archive name is too long; that was reported
    tf_fault_write = 2,           // a write failed; reported, not again until one succeeds
    tf_fault_cut_line = 4,        // the last record was cut short: the next starts a new line
    // Faults reported once per episode, until the operation next succeeds:
    tf_fault_rotate = 8, // the archive could not be deleted or the file renamed
    tf_fault_size = 16,  // the size could not be measured, or the name not followed
    tf_fault_lock = 32,  // the file could not be locked (not: another process held the lock)
    tf_fault_open = 64,  // the name could not be opened again after a rotation or a move
    tf_fault_dropped = 128, // records were dropped while the file was gone: said once the name opens
};

// The routes of a report, and the report function every call is passed
// (record.h).
using tf_route = utrace_route;
using tf_report = utrace_report;

// The trace file's sink: the record laid out as a line of the file (the
// platform's line end; the timestamp, the file label and a space unless raw;
// the text, less one line feed at its end when the suffix follows; the
// suffix and a line feed), written or held as one record, then the size
// check.
void tf_put(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap, tf_report report);

// A record's write left for after the context's lock is let go.
struct tf_later {
    std::FILE *stream = nullptr; // nullptr: none was left
    const char *rec = nullptr;   // the record's bytes, in the caller's scratch
    std::size_t n = 0;
    std::uint32_t streams = 0;   // which of the context's streams it is
};

// tf_put for an emitter that lets the context's lock go before the record
// is written: where nothing but the write of the whole record is left to do
// under the lock (no size limit, no buffered output, the stream the library
// opened, no write fault pending), the write is left in later, to be made
// by tf_write_later once the lock is let go; the stream is not closed
// before. Otherwise as tf_put, and later is left as it was.
void tf_put_later(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap, tf_report report,
                  tf_later *later);

// Makes the write tf_put_later left, with the context's lock let go (scratch
// still holding the record). A failed or short write takes the lock again to
// be reported, as one under the lock is.
void tf_write_later(trace_context *ctx, const tf_later &later, tf_report report);

// Opens path for appending as the context's trace file, closing an open one
// first; the context's state was claimed (zb_state_claim) before. Returns 0,
// or 1 (reported) when it cannot be opened; 1 without a report for a null
// path, which leaves the open stream as it is.
int tf_open(trace_context *ctx, const char *path, tf_report report);

// Makes stream, which another module opened (a system-log destination's),
// the context's stream (its state claimed before), so that a new
// initialisation or a fork lets go of it as of one the library opened; it
// never follows the name.
void tf_adopt(trace_context *ctx, std::FILE *stream);

// 1 when the next record must start with a line feed of its own, because the
// last one was cut short.
int tf_line_feed_first(const trace_context *ctx);

// Writes a piece of a record too long to be assembled whole, in one call.
void tf_write(trace_context *ctx, const char *piece, std::size_t n, tf_report report);

// Ends a record: its last n bytes at rec (the whole record unless whole is
// false, when its earlier pieces went out through tf_write) are held in the
// stream's buffer or written, then the file's size is checked against its
// limit.
void tf_finish_record(trace_context *ctx, const char *rec, std::size_t n, bool whole, tf_report report);

// The size check on its own: rotates the file once it has reached its limit,
// and follows the name when another process rotated it or it was deleted.
// Returns 0, or 1 (reported) when the size cannot be known.
int tf_check_size(trace_context *ctx, tf_report report);

// Registers the fork handlers, once per process: fork() then waits for the
// log calls in progress (it takes every context lock, in slot order) and
// writes the records held in this process's streams first, so that a child
// never writes them again. Called at every initialisation.
void tf_prepare_fork();

// Lets go of the stream the library opened for the context, and gives its
// state back: flushed and closed when this process opened it, closed
// without writing what its buffer holds when another did (a fork's parent).
// That stream is let go also when the record no longer names it (a record
// zero-filled, or a new one at the same address); trace_file is null
// afterwards when it named it, and a trace_file the library did not open is
// left alone.
void tf_release(trace_context *ctx);

// 1 while the last write to the context's trace file failed (the fault is
// reported once, and stays until a write succeeds); 0 otherwise.
int tf_write_fault(const trace_context *ctx);

// The longest path the library keeps (a text of the record), and the room
// a composed path needs before it is judged: a directory and a name of that
// length, the separator between them and the terminator.
constexpr std::size_t tf_path_max = sizeof(cfg_text{}.value) - 1;
constexpr std::size_t tf_path_room = 2 * tf_path_max + 2;

// dir, the separator and name into out (size bytes), cut to fit. Returns the
// length the whole path has.
std::size_t tf_join_path(char *out, std::size_t size, const char *dir, const char *name);

// The trace file path from the directory and name settings of c, with the
// working directory wd ("" when unknown), into path; returns its length,
// more than tf_path_max when it does not fit even so. A name that is
// already absolute is used as it stands. A relative directory ("." and its
// spellings included) is joined to wd when the joined path and its archive
// name both fit in tf_path_max characters, so that the file stays where it
// is when the host changes directory; otherwise it stays relative.
// Separators are the platform's.
std::size_t tf_compose_path(const trace_cfg &c, const char *wd, char (&path)[tf_path_room]);

// Test hook: what says whether the process is elevated, which makes the
// trace file's names trusted only as regular files (nullptr: the system).
void tf_set_elevated(int (*elevated)(void));

// Appends made so far without the append lock, because its holder kept it
// past the wait (Windows).
unsigned long tf_unlocked_appends();

#endif
