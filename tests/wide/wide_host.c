/* wide_host.c - a host as the Windows tests install it under a directory of
 * any script: it initialises with the configuration named by its argument
 * (wide.cfg by default), logs one line and tells what it got. */
#include <stdio.h>
#include <string.h>
#include <zbtrace.h>

int main(int argc, char **argv) {
    static trace_context ctx;
    const char *name = argc > 1 ? argv[1] : "wide.cfg";
    strncpy(ctx.cfg_file_name, name, sizeof ctx.cfg_file_name - 1);
    ctx.host_ptr = &ctx;
    const int rc = zbtrace_Initialize(&ctx);
    ZBTRACE_LOG(&ctx, ZBTRACE_INFO, "wide host marker\n");
    printf("rc=%d\ninstall=%s\nfile=%s\n", rc, zbtrace_get_install_dir(),
           ctx.trace_cfg.net_cli_trace_output_file_filename.value);
    fflush(stdout);
    return zbtrace_Free(&ctx);
}
