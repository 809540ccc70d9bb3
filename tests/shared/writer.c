/* writer.c - a host of the library for the sharing tests. It loads the
 * configuration file named by its first argument and logs each line of its
 * standard input as one message at level 0 (so the console echoes it before
 * it goes to the trace file); with --ack it then prints "ok", once the call
 * has returned. */
#include <stdio.h>
#include <string.h>
#include <zbtrace.h>

int main(int argc, char **argv) {
    static trace_context ctx;
    static char line[20000];
    const int ack = argc == 3 && strcmp(argv[2], "--ack") == 0;
    if (argc != 2 && !ack) {
        fprintf(stderr, "usage: zb_shared_writer CFG [--ack]\n");
        return 2;
    }
    if (strlen(argv[1]) >= sizeof ctx.cfg_file_name) {
        fprintf(stderr, "zb_shared_writer: %s: the configuration's name must be under %u bytes\n", argv[1],
                (unsigned)sizeof ctx.cfg_file_name);
        return 2;
    }
    strcpy(ctx.cfg_file_name, argv[1]);
    ctx.host_ptr = &ctx;
    ctx.config_notice_off = 1;
    if (zbtrace_Initialize(&ctx) != 0) return 3;
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        ZBTRACE_LOG(&ctx, ZBTRACE_INFO, "%s\n", line);
        if (ack) {
            fputs("ok\n", stdout);
            fflush(stdout);
        }
    }
    return zbtrace_Free(&ctx);
}
