/* host.c - a host program that traces through zozazoru. */
#include <stdio.h>
#include <string.h>
#include <zbtrace.h>

int main(void) {
    static trace_context ctx; /* zero-filled: plain console while loading */
    strcpy(ctx.cfg_file_name, "vandrel.cfg"); /* working dir, install dir, "." */
    ctx.host_ptr = &ctx;                      /* non-null: read the configuration */
    if (zbtrace_Initialize(&ctx) != 0)
        fprintf(stderr, "host: no trace file, console only\n");

    ZBTRACE_LOG(&ctx, ZBTRACE_INFO, "host ready, library %s\n", zbtrace_GetVersion());
    ZBTRACE_LOG(&ctx, ZBTRACE_ERROR, "Port %d not found\n", 3);
    if (ctx.trace_cfg.net_cli_trace_output_dump_mem_fw.value) /* a setting only the host acts on */
        ZBTRACE_LOG(&ctx, ZBTRACE_DEBUG_400, "would dump firmware memory\n");
    zbtrace_LogMessage0(&ctx, __LINE__, __FILE__, __func__, ZBTRACE_INFO, "raw: %d%%\n", 100);

    return zbtrace_Free(&ctx);
}
