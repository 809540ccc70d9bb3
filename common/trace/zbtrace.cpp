// zbtrace.cpp - the exported entry points: lifecycle, logging, directories.
// Every function the DLL exports is defined here; none lets a C++ type or an
// exception reach the host.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "../cfg/appConfig.h"
#include "../os/zbos.h"
#include "appTrace.h"
#include "zbtrace_internal.h"

namespace {

void set_text(cfg_text &t, const char *s) { std::snprintf(t.value, sizeof t.value, "%s", s); }

// Process-wide directory texts.
char g_install_dir[1024];
bool g_install_dir_ready = false;
char g_wip[UTRACE_PATH_MAX + 1];

} // namespace

// ---------------------------------------------------------------- lifecycle

void zbtrace_set_defaults(trace_context *ctx) {
    trace_cfg &c = ctx->trace_cfg;
    std::memset(&c, 0, sizeof c);
    c.net_cli_clear_screen.value = 1;
    c.net_cli_trace_level.value = 100;
    c.net_cli_trace_output_console.value = 1;
    c.net_cli_menu_output_console.value = 1;
    c.net_cli_result_output_console.value = 1;
    c.net_cli_trace_output_file_datetimeprefix.value = 1;
    set_text(c.net_cli_trace_output_file_filename, "vandrel.trace.txt");
    set_text(c.net_cli_trace_output_file_archive_filename_extension, "archive");
    set_text(c.net_cli_trace_output_file_dir, ".");
    set_text(c.net_hmx_trace_output_file_filename, "hmx");
    set_text(c.net_hmx_trace_output_file_filename_extension, "trace");
    set_text(c.net_hmx_trace_output_file_archive_filename_extension, "archive");
    set_text(c.net_hmx_trace_output_file_dir, ".");
    c.net_cli_trace_output_dump_mem_fw.value = 1;
    c.net_cli_trace_output_dump_mem_ddb.value = 1;
    c.net_cli_trace_output_dump_mem_portal.value = 1;
    c.net_cli_trace_output_dump_mem_node.value = 1;
    c.net_cli_trace_output_dump_mem_chip.value = 1;
    c.net_cli_trace_output_dump_mem_params.value = 1;
    c.net_cli_trace_output_dump_mem_portentry.value = 1;
    set_text(c.reserved_dir, ".");
}

int zbtrace_set_config_info(const void *host_ptr, trace_context *ctx) {
    static const char kFn[] = "zbtrace_set_config_info";
    if (host_ptr == nullptr || ctx == nullptr) return 1;
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 400, "Installation dir : %s\n",
                       zbtrace_get_install_dir());
    utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 400, "Working dir      : %s\n",
                       zbtrace_get_wip());

    name_value_list list = {0, CFGU_LIST_CAPACITY, CFGU_LIST_GROW_BY, sizeof(name_value_entry), nullptr};
    const std::size_t bytes = static_cast<std::size_t>(list.capacity * list.entry_size);
    list.items = static_cast<name_value_entry *>(cfgu_alloc(bytes));
    if (list.items == nullptr) {
        std::fprintf(stderr, "Unable to allocate memory for size %u\n", static_cast<unsigned>(bytes));
        cfgu_exit_out_of_memory();
    }
    std::memset(list.items, 0, bytes);

    const char *dir = zbtrace_get_install_dir();
    if (dir[0] == '\0') dir = ".";
    // The host's name is read within its 64 characters, terminated or not.
    char name[sizeof ctx->cfg_file_name + 1] = {};
    std::memcpy(name, ctx->cfg_file_name, sizeof ctx->cfg_file_name);
    char path[UTRACE_PATH_MAX + 1] = {};
    cfgu_find_config_file(dir, name, path);

    if (cfgu_read_config_file(ctx, path, &list) != 0) {
        utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 700, "Unable to open %s\n", path);
    } else {
        if (!ctx->config_notice_off)
            utrace_log_message(ctx, __LINE__, UTRACE_SRC_ZBTRACE, kFn, 0, "Using config file: %s\n", path);
        cfgu_set_trace_cfg_values(ctx, &list);
    }
    cfgu_free_name_value_list(&list);
    cfgu_release(list.items);
    return 0;
}

extern "C" {

int zbtrace_Initialize(trace_context *ctx) {
    if (ctx == nullptr) return 1;
    zbtrace_set_defaults(ctx);
    if (ctx->host_ptr == nullptr) return 1;
    zbtrace_set_config_info(ctx->host_ptr, ctx);

    // A stream left open by an earlier initialisation is closed, not leaked.
    if (ctx->trace_file != nullptr) {
        std::fflush(ctx->trace_file);
        std::fclose(ctx->trace_file);
    }
    std::memset(&ctx->trace_file, 0, offsetof(trace_context, trace_cfg) - offsetof(trace_context, trace_file));

    if (ctx->trace_cfg.net_cli_trace_output_file.value)
        return utrace_open_file(ctx, ctx->trace_cfg.net_cli_trace_output_file_filename.value);
    return 0;
}

int zbtrace_Free(trace_context *) { return 0; }

const char *zbtrace_GetVersion(void) { return ZBTRACE_VERSION; }

// ---------------------------------------------------------------- logging

int zbtrace_LogMessage(trace_context *ctx, int line, const char *file, const char *fn, int level,
                       const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    utrace_vlog_message(ctx, line, file, fn, level, fmt, ap);
    va_end(ap);
    return 0;
}

int zbtrace_LogMessage0(trace_context *ctx, int line, const char *file, const char *fn, int level,
                        const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    utrace_vlog_message0(ctx, line, file, fn, level, fmt, ap);
    va_end(ap);
    return 0;
}

// ---------------------------------------------------------------- directories

const char *zbtrace_get_install_dir(void) {
    if (g_install_dir_ready) return g_install_dir;
    if (zbos_exe_path(g_install_dir, sizeof g_install_dir) == 0) {
        // Walk back from the end, never looking at the first character: a
        // separator is cut and ends the walk, a drive mark stays and ends it.
        for (std::size_t i = std::strlen(g_install_dir); i-- > 1;) {
            const char c = g_install_dir[i];
            if (zbos_is_dir_keep(c)) break;
            g_install_dir[i] = '\0';
            if (zbos_is_dir_cut(c)) break;
        }
    }
    g_install_dir_ready = true;
    return g_install_dir;
}

const char *zbtrace_get_wip(void) {
    zbos_cwd(g_wip, UTRACE_PATH_MAX);
    return g_wip;
}

} // extern "C"
