// Arbitrary bytes as the configuration file, loaded by zbtrace_Initialize.
// After each load every text of the block is terminated within its field,
// the load agrees with the configuration step run alone, the result says
// whether the trace file opened, and nothing leaks (LeakSanitizer). When
// the file turns trace output on, a few messages are written so that the
// size check and the rotation run as well.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "appTrace.h"
#include "fuzz_util.h"
#include "sysLog.h"
#include "zbtrace_internal.h"

namespace {

const int kHost = 1;
const char kCfgName[] = "fuzz.cfg";

void header(trace_context *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->cfg_file_name, kCfgName, sizeof kCfgName);
    ctx->host_ptr = &kHost;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    zbf::absolute_args(argc, argv);
    zbf::sandbox();
    utrace_set_clock(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string &box = zbf::sandbox();
    zbf::write_bytes(box + "/" + kCfgName, data, size);

    // The configuration step alone: it writes no file (the runtime section
    // is zero), and it tells where initialisation would open the trace file.
    trace_context probe;
    header(&probe);
    zbtrace_set_defaults(&probe);
    zbtrace_set_config_info(probe.host_ptr, &probe);
    zbf::check_texts(probe, "after the configuration step:");
    const trace_cfg &pc = probe.trace_cfg;
    const std::string name = pc.net_cli_trace_output_file_filename.value;
    const std::string archive = name + "." + pc.net_cli_trace_output_file_archive_filename_extension.value;
    if (pc.net_cli_trace_output_file.value && (!zbf::inside_sandbox(name) || !zbf::inside_sandbox(archive)))
        return 0; // the file names a place outside the sandbox: not opened here
    if (pc.net_cli_trace_output_file.value && zbsys_parse(name.c_str(), nullptr))
        return 0; // the system's own log: not written from here

    trace_context ctx;
    header(&ctx);
    const int rc = zbtrace_Initialize(&ctx);
    zbf::check_texts(ctx, "after zbtrace_Initialize:");
    // A trace path refused while composing (left empty) keeps file output off.
    const bool refused = pc.net_cli_trace_output_file.value && name.empty();
    if (refused) {
        if (rc != 1 || ctx.trace_cfg.net_cli_trace_output_file.value != 0 || ctx.trace_file != nullptr)
            zbf::fail("a refused trace path does not leave file output off with result 1");
        probe.trace_cfg.net_cli_trace_output_file.value = 0;
    }
    if (std::memcmp(&ctx.trace_cfg, &probe.trace_cfg, sizeof ctx.trace_cfg) != 0)
        zbf::fail("zbtrace_Initialize and the configuration step disagree");
    if (ctx.archive_path[0] != '\0' || ctx.capture_pos != 0 || ctx.archive_busy != 0)
        zbf::fail("the runtime section is not reset");
    const bool opened = ctx.trace_file != nullptr;
    if (!refused && (!ctx.trace_cfg.net_cli_trace_output_file.value ? (rc != 0 || opened) : (rc != (opened ? 0 : 1))))
        zbf::fail("the result does not say whether the trace file opened");

    if (opened) {
        for (int i = 0; i < 4; ++i) {
            zbtrace_LogMessage(&ctx, i, "fuzz/config", "fuzz", i * 50, "message %d\n", i);
            zbf::check_texts(ctx, "after a message:");
            if (ctx.archive_busy != 0) zbf::fail("archive_busy left set");
            if (ctx.archive_path[0] != '\0' && archive != ctx.archive_path)
                zbf::fail("archive_path is not the name and its extension:", ctx.archive_path);
        }
        utrace_close_file(&ctx); // the stream is the library's to close
        std::remove(name.c_str());
        std::remove(archive.c_str());
    }
    return 0;
}
