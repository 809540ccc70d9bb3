/* writer.c - a host of the library for the sharing tests. It loads the
 * configuration file named by its argument and logs each line of its
 * standard input as one message at level 0 (so the console echoes it before
 * it goes to the trace file). */
#include <stdio.h>
#include <string.h>
#include <zbtrace.h>

int main(int argc, char **argv) {
    static trace_context ctx;
    static char line[20000];
    if (argc != 2 || strlen(argv[1]) >= sizeof ctx.cfg_file_name) return 2;
    strcpy(ctx.cfg_file_name, argv[1]);
    ctx.host_ptr = &ctx;
    ctx.config_notice_off = 1;
    if (zbtrace_Initialize(&ctx) != 0) return 3;
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        ZBTRACE_LOG(&ctx, ZBTRACE_INFO, "%s\n", line);
    }
    return zbtrace_Free(&ctx);
}
