// traceGens.h - the archive generations of a trace file (internal): their
// names, and the shift that makes room for the trace file at the archive
// name. With one generation, the default, the shift is the one replacing
// rename of the trace file over its archive.
//
// Generation 1 is the archive itself (the trace file's name and the archive
// extension); generation k, from 2 up, is the archive name followed by ".k".
// Lower numbers are newer.
#ifndef TRACEGENS_H
#define TRACEGENS_H

#include <cstddef>

#include "../os/zbos.h"
#include "traceFile.h"

constexpr int tf_archive_count_max = 100;

// The name of generation k of archive into out (size bytes, cut to fit).
// Returns the length the whole name has.
std::size_t tf_generation_name(char *out, std::size_t size, const char *archive, int k);

// The step a shift stopped at: the names of its rename, and whether what was
// at to stopped it (zbos_replace).
struct tf_shift_fault {
    char from[tf_path_room];
    char to[tf_path_room];
    int at_to;
};

// Makes room for name at the archive name, keeping count generations (1 to
// 100): the generations below the lowest one missing (or, when none is
// missing, below the oldest, which is replaced) each move one place older,
// the oldest first, then name moves over the archive. A shift cut short,
// by a failure or by the end of its process, leaves every file once, under
// a generation name or the trace file's; the next shift fills the missing
// place first, so that nothing is lost. Runs under the rotation lock.
// Returns 0, or the reason of the step that failed, named in *fault.
int tf_shift(const char *name, const char *archive, int count, tf_shift_fault *fault);

// Whether the file id is one of the older generations, 2 to count, of
// archive.
bool tf_older_generation(const char *archive, int count, const zbos_file_id &id, int strict);

// The generations the context's trace file keeps (its private state), set
// with the context's lock held; 1 for a context the library opened no file
// for. A count outside 1 to 100 is taken as 1.
void tf_set_archive_count(trace_context *ctx, int count);

#endif
