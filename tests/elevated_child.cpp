// A host for the elevated-configuration tests: initialises one context with
// the configuration file named by its argument, from the working directory,
// and prints the trace level it ended with. The library's own messages go
// to standard error as usual.
#include <cstdio>
#include <cstring>

#include "zbtrace.h"

int main(int argc, char **argv) {
    static trace_context ctx;
    if (argc != 2) {
        std::fprintf(stderr, "usage: zb_elevated_child CFG\n");
        return 2;
    }
    if (std::strlen(argv[1]) >= sizeof ctx.cfg_file_name) {
        std::fprintf(stderr, "zb_elevated_child: %s: the configuration's name must be under %u bytes\n", argv[1],
                     static_cast<unsigned>(sizeof ctx.cfg_file_name));
        return 2;
    }
    std::memcpy(ctx.cfg_file_name, argv[1], std::strlen(argv[1]) + 1);
    ctx.host_ptr = &ctx;
    ctx.config_notice_off = 1;
    const int rc = zbtrace_Initialize(&ctx);
    std::printf("level=%d active=%d\n", ctx.trace_cfg.net_cli_trace_level.value, ctx.trace_cfg.net_cli_cfg_active);
    return rc;
}
