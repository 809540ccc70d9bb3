// A host for the elevated-configuration tests: initialises one context with
// the configuration file named by its argument, from the working directory,
// and prints the trace level it ended with. The library's own messages go
// to standard error as usual.
#include <cstdio>
#include <cstring>

#include "zbtrace.h"

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    static trace_context ctx;
    std::snprintf(ctx.cfg_file_name, sizeof ctx.cfg_file_name, "%s", argv[1]);
    ctx.host_ptr = &ctx;
    ctx.config_notice_off = 1;
    const int rc = zbtrace_Initialize(&ctx);
    std::printf("level=%d active=%d\n", ctx.trace_cfg.net_cli_trace_level.value, ctx.trace_cfg.net_cli_cfg_active);
    return rc;
}
