// log.cpp - `zbtrace log`: messages logged through the public entry points,
// as any host logs them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h> // getpid, also in MinGW

#include "cmd.h"
#include "sysLog.h"
#include "zbos.h"
#include "zbtrace.h"
#include "zbtrace_internal.h"

namespace zbcmd {

namespace {

// Call site the log command gives its messages: the tool and its command,
// one site for every message, so that a count by call site counts the tool
// once (line 0: no line of a source).
const int kLogLine = 0;
const char kLogFile[] = "zbtrace";
const char kLogFn[] = "log";

// -q: the console routes of the configuration turned off, so that only the
// trace file or destination gets the messages.
void quiet_console(trace_context *ctx) {
    trace_cfg &c = ctx->trace_cfg;
    c.net_cli_result_output_console.value = 0;
    c.net_cli_trace_output_console.value = 0;
    c.net_cli_menu_output_console.value = 0;
}

// "TAG: ", "TAG[PID]: " or nothing, as logger(1) marks its lines.
std::string tag_of(const options &o) {
    const bool id = (o.flags & OPT_ID) != 0;
    if (o.tag.empty() && !id) return "";
    const std::string tag = o.tag.empty() ? "zbtrace" : o.tag;
    return tag + (id ? "[" + std::to_string(static_cast<long>(getpid())) + "]" : "") + ": ";
}

} // namespace

int run_log(const options &o) {
    if ((o.flags & OPT_QUIET) && (o.flags & OPT_VERBOSE)) return usage_error(o.self, "-q and -v cannot be used together");
    if (o.config_given) {
        if (const int reason = config_unusable(o.config)) {
            say(stderr, "zbtrace: " + o.config + ": " + zbos_reason_text(reason));
            return EXIT_USAGE;
        }
    }
    static trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    std::memcpy(ctx.cfg_file_name, o.config.data(), o.config.size());
    ctx.host_ptr = &ctx;
    // The configuration step runs under the runtime section as the host left
    // it: suspended, nothing it says is written. Initialisation then clears
    // the section, so the trace file's own errors and the messages pass.
    const bool verbose = (o.flags & OPT_VERBOSE) != 0;
    ctx.suspended = verbose ? 0 : 1;
    ctx.config_notice_off = verbose ? 0 : 1;
    // On a system-log destination the tag is the identifier and the process
    // id goes where the daemon expects it, as logger(1) puts them.
    if (!o.tag.empty() || (o.flags & OPT_ID))
        zbsys_set_identity(o.tag.empty() ? nullptr : o.tag.c_str(), (o.flags & OPT_ID) ? 1 : 0);
    zbtrace_Initialize(&ctx); // a trace file that did not open shows as lost messages below
    if (o.flags & OPT_QUIET) quiet_console(&ctx);
    const bool to_file = ctx.trace_cfg.net_cli_trace_output_file.value != 0;
    bool lost = false; // a message for the trace file did not reach it
    // The message repeats neither on a destination: the header has them.
    const bool destination = to_file && zbsys_parse(ctx.trace_cfg.net_cli_trace_output_file_filename.value, nullptr);
    const std::string tag = destination ? std::string() : visible(tag_of(o), shown::record);
    auto emit = [&](const std::string &text) {
        const int n = kLogLine;
        const std::string message = tag + visible(text, shown::record);
        if (o.flags & OPT_RAW)
            zbtrace_LogMessage0(&ctx, n, kLogFile, kLogFn, o.level, "%s\n", message.c_str());
        else
            zbtrace_LogMessage(&ctx, n, kLogFile, kLogFn, o.level, "%s\n", message.c_str());
        if (to_file && zbtrace_filter(&ctx, o.level) != 0 &&
            (ctx.trace_file == nullptr || zbtrace_query_faults(&ctx).write_fault))
            lost = true;
    };
    if (!o.operands.empty()) {
        std::string message;
        for (const std::string &w : o.operands) message += (message.empty() ? "" : " ") + w;
        emit(message);
    } else {
        // A NUL byte neither ends the message early nor joins the next line;
        // the carriage return of a CR LF line end is dropped.
        std::string line;
        bool pending = false;
        for (int ch; (ch = std::getc(stdin)) != EOF;) {
            if (ch == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                emit(line);
                line.clear();
                pending = false;
                continue;
            }
            pending = true;
            line += static_cast<char>(ch);
        }
        if (pending) emit(line); // a last line without its line feed
    }
    // Records held in the stream's buffer meet the disk here.
    if (to_file && ctx.trace_file != nullptr && std::fflush(ctx.trace_file) != 0) lost = true;
    // A system-log destination that did not take a record.
    if (zbtrace_query_faults(&ctx).dest_dropped != 0) lost = true;
    zbtrace_Free(&ctx);
    return lost ? 1 : 0;
}

} // namespace zbcmd
