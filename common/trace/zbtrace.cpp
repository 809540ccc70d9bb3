// zbtrace.cpp - the exported entry points: lifecycle, logging, directories.
// Each is a few lines over the configuration module, the emitter and the
// platform seam, which never call back into this file.
// Every function the DLL exports is defined here; none lets a C++ type or an
// exception reach the host.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "../cfg/appConfig.h"
#include "../os/zbos.h"
#include "appTrace.h"
#include "sysLog.h"
#include "traceFile.h"
#include "zbtrace_internal.h"

// ---------------------------------------------------------------- lifecycle

void zbtrace_set_defaults(trace_context *ctx) { cfgu_set_defaults(&ctx->trace_cfg); }

zbtrace_faults zbtrace_query_faults(const trace_context *ctx) {
    zbtrace_faults f = {};
    f.write_fault = tf_write_fault(ctx);
    f.dest_dropped = zbsys_lost(ctx);
    return f;
}

int zbtrace_set_config_info(const void *host_ptr, trace_context *ctx, cfgu_extras *extras) {
    if (host_ptr == nullptr || ctx == nullptr) return 1;
    // The host's name is read within its 64 characters, terminated or not.
    char name[sizeof ctx->cfg_file_name + 1] = {};
    std::memcpy(name, ctx->cfg_file_name, sizeof ctx->cfg_file_name);
    // While the settings are half applied, the trace file's name is not
    // yet the one this step ends with: the step's records go only into the
    // stream an earlier initialisation opened, which follows no name.
    const std::int32_t was = ctx->archive_busy & tf_busy_configuring;
    ctx->archive_busy |= tf_busy_configuring;
    cfgu_configure(ctx, name, nullptr, extras);
    ctx->archive_busy = (ctx->archive_busy & ~tf_busy_configuring) | was;
    return 0;
}

extern "C" {

int zbtrace_Initialize(trace_context *ctx) {
    if (ctx == nullptr) return 1;
    zbtrace_set_defaults(ctx);
    if (ctx->host_ptr == nullptr) return 1;
    cfgu_extras extras;
    zbtrace_set_config_info(ctx->host_ptr, ctx, &extras);

    // A stream left open by an earlier initialisation is closed, not leaked,
    // also when the record no longer names it (zero-filled since); one
    // copied from a fork's parent is dropped unwritten, and a pointer the
    // library did not open (a record never zero-filled) is not touched.
    tf_prepare_fork();
    utrace_close_file(ctx);
    std::memset(&ctx->trace_file, 0, offsetof(trace_context, trace_cfg) - offsetof(trace_context, trace_file));

    trace_cfg &c = ctx->trace_cfg;
    if (!c.net_cli_trace_output_file.value) return 0;
    const char *name = c.net_cli_trace_output_file_filename.value;
    // A trace path that did not fit was refused while it was composed (the
    // name is empty): file output stays off.
    if (name[0] == '\0') {
        c.net_cli_trace_output_file.value = 0;
        return 1;
    }
    // A system-log destination is chosen here, once, by its name.
    if (zbsys_parse(name, nullptr)) return utrace_open_destination(ctx, name);
    const int opened = utrace_open_file(ctx, name);
    utrace_set_archive_count(ctx, extras.archive_count);
    return opened;
}

int zbtrace_Free(trace_context *) { return 0; }

const char *zbtrace_GetVersion(void) { return ZBTRACE_VERSION; }

// ---------------------------------------------------------------- logging

// The body of both logging calls, which differ in raw alone. They filter
// first: a dropped message costs the filter and nothing else.
#define ZB_LOG_BODY(raw)                                              \
    const int filter = zbtrace_filter(ctx, level);                    \
    if (fmt == nullptr || filter == 0) return 0;                      \
    std::va_list ap;                                                  \
    va_start(ap, fmt);                                                \
    utrace_vlog(ctx, filter, (raw), line, file, fn, level, fmt, ap);  \
    va_end(ap);                                                       \
    return 0

int zbtrace_LogMessage(trace_context *ctx, int line, const char *file, const char *fn, int level,
                       const char *fmt, ...) {
    ZB_LOG_BODY(0);
}

int zbtrace_LogMessage0(trace_context *ctx, int line, const char *file, const char *fn, int level,
                        const char *fmt, ...) {
    ZB_LOG_BODY(1);
}

#undef ZB_LOG_BODY

// ---------------------------------------------------------------- directories

const char *zbtrace_get_install_dir(void) { return zbos_install_dir(); }

const char *zbtrace_get_wip(void) { return zbos_wip(); }

} // extern "C"
