// sinks.h - the sinks a record may go to (internal): the one place that
// names them. The emitter asks here for the sink of each route.
#ifndef SINKS_H
#define SINKS_H

#include "record.h"

struct tf_later;

// The console's route: the console stream or the capture buffer.
utrace_sink utrace_console_sink(const trace_context *ctx);

// The file's route: the trace file, or the system-log destination that
// initialisation chose for it. Called with the context's lock held.
utrace_sink utrace_file_sink(const trace_context *ctx);

// The file's route for an emitter that lets the context's lock go before
// the trace file's write: the trace file may leave it in later
// (tf_put_later); the system-log destinations write at once.
void utrace_file_put(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap,
                     utrace_report report, tf_later *later);

#endif
