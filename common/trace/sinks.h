// sinks.h - the sinks a record may go to (internal): the one place that
// names them. The emitter asks here for the sink of each route.
#ifndef SINKS_H
#define SINKS_H

#include "record.h"

// The console's route: the console stream or the capture buffer.
utrace_sink utrace_console_sink(const trace_context *ctx);

// The file's route: the trace file, or the system-log destination that
// initialisation chose for it. Called with the context's lock held.
utrace_sink utrace_file_sink(const trace_context *ctx);

#endif
