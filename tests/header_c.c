/* The public header compiles as C and as C++; this host uses every
 * declaration. */
#include "zbtrace.h"

int zb_header_c_host(void);

int zb_header_c_host(void) {
#ifdef __cplusplus
    trace_context ctx = {}; /* C++ warns of {0} under -Wextra */
#else
    trace_context ctx = {0};
#endif
    ctx.host_ptr = &ctx;
    int r = zbtrace_Initialize(&ctx);
    r |= ZBTRACE_LOG(&ctx, ZBTRACE_INFO, "%d ready\n", 1);
    r |= zbtrace_LogMessage0(&ctx, __LINE__, __FILE__, __func__, ZBTRACE_ERROR, "%s\n", "raw");
    r |= ZBTRACE_LOG0(&ctx, ZBTRACE_INFO, "raw %d\n", 2);
    r |= zbtrace_filter(&ctx, ZBTRACE_DEBUG_200) & ZBTRACE_TO_CONSOLE;
    r |= zbtrace_Free(&ctx);
    return r + (zbtrace_GetVersion()[0] + zbtrace_get_install_dir()[0] + zbtrace_get_wip()[0] != 0);
}
