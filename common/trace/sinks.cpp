// sinks.cpp - the sinks of each route (see sinks.h).
#include "sinks.h"

#include "console.h"
#include "sysLog.h"
#include "traceFile.h"

// Picks the sink of each route: the console has a single one, while the file's route asks
// zbsys_in_use on each call, so a changed destination takes effect with the next record.
utrace_sink utrace_console_sink(const trace_context *) { return utrace_console_put; }

utrace_sink utrace_file_sink(const trace_context *ctx) { return zbsys_in_use(ctx) ? zbsys_put : tf_put; }

void utrace_file_put(trace_context *ctx, const utrace_record &r, char *scratch, std::size_t cap,
                     utrace_report report, tf_later *later) {
    if (zbsys_in_use(ctx))
        zbsys_put(ctx, r, scratch, cap, report);
    else
        tf_put_later(ctx, r, scratch, cap, report, later);
}
