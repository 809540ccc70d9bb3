// zbtrace_internal.h - entry-point module functions that are not exported.
#ifndef ZBTRACE_INTERNAL_H
#define ZBTRACE_INTERNAL_H

#include "zbtrace.h"

// Zero-fills trace_cfg and writes its defaults; touches nothing else.
void zbtrace_set_defaults(trace_context *ctx);

// The configuration step of zbtrace_Initialize: directory notices, search,
// read, apply. Returns 1 when either argument is null, else 0. extras (may
// be null) receives the library's extension settings.
struct cfgu_extras;
int zbtrace_set_config_info(const void *host_ptr, trace_context *ctx, cfgu_extras *extras = nullptr);

// What the library knows of a context's records beyond what its record
// shows; counts of records lost elsewhere join it as the library keeps them.
struct zbtrace_faults {
    int write_fault; // the last write to the trace file failed (reported once)
    unsigned long dest_dropped; // records the system-log destination did not take since initialisation
};

// The faults of ctx, all 0 for a context the library opened no trace file
// for. Takes the context's lock.
zbtrace_faults zbtrace_query_faults(const trace_context *ctx);

#endif
