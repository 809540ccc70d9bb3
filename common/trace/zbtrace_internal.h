// zbtrace_internal.h - entry-point module functions that are not exported.
#ifndef ZBTRACE_INTERNAL_H
#define ZBTRACE_INTERNAL_H

#include "zbtrace.h"

// Zero-fills trace_cfg and writes its defaults; touches nothing else.
void zbtrace_set_defaults(trace_context *ctx);

// The configuration step of zbtrace_Initialize: directory notices, search,
// read, apply. Returns 1 when either argument is null, else 0.
int zbtrace_set_config_info(const void *host_ptr, trace_context *ctx);

#endif
