// The message path: arbitrary texts, levels, call sites and switch
// combinations through the three logging entry points, to the console, the
// capture buffer and a trace file in the sandbox (with rotation when a
// limit is drawn). The capture buffer is followed by canary bytes and its
// last byte must never be written; capture_pos never passes it; nothing is
// written below the starting position; what a raw message captures or
// writes to the file is the text, cut at its first NUL and at 16384
// characters.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "appTrace.h"
#include "fuzz_util.h"
#include "zbtrace_internal.h"

namespace {

constexpr std::size_t kCanary = 16;
constexpr unsigned char kPattern = 0xA5;
const int kLevels[] = {0, 50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1001, -1, INT32_MIN, INT32_MAX};

std::time_t fixed_time() { return 1469817916; }

int draw_level(FuzzedDataProvider &in) {
    if (in.ConsumeBool()) return kLevels[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kLevels) - 1)];
    return in.ConsumeIntegral<int>();
}

// What the formatted text is: cut at its first NUL and at 16384 characters.
std::string expected_text(const std::string &a, const std::string &b) {
    std::string s = std::string(a.c_str()) + std::string(b.c_str());
    if (s.size() > static_cast<std::size_t>(UTRACE_MSG_MAX)) s.resize(UTRACE_MSG_MAX);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    zbf::absolute_args(argc, argv);
    zbf::sandbox();
    utrace_set_clock(fixed_time);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string trace = zbf::sandbox() + "/trace.txt";
    const std::string archive = trace + ".archive";

    trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    zbtrace_set_defaults(&ctx);
    trace_cfg &c = ctx.trace_cfg;
    const std::uint32_t sw = in.ConsumeIntegral<std::uint32_t>();
    auto bit = [sw](int i) { return static_cast<int>((sw >> i) & 1u); };
    c.net_cli_result_output_console.value = bit(0);
    c.net_cli_trace_output_console.value = bit(1);
    c.net_cli_menu_output_console.value = bit(2);
    c.menu_item = bit(3);
    c.net_cli_trace_output_setlevelonly.value = bit(4);
    c.net_cli_trace_output_buffered.value = bit(5);
    c.net_cli_trace_output_console_datetimeprefix.value = bit(6);
    c.net_cli_trace_output_file.value = bit(7);
    c.net_cli_trace_output_file_datetimeprefix.value = bit(8);
    c.net_cli_trace_output_src_line_and_file.value = bit(9);
    ctx.raw_output = bit(10);
    ctx.info_as_debug = bit(11);
    ctx.suspended = bit(12) & bit(13);
    ctx.capture_enabled = bit(14);
    const bool null_buf = bit(15) & bit(16);
    const int entry = (sw >> 17) & 3;
    const bool limited = bit(19);
    c.net_cli_trace_level.value = draw_level(in);
    const int level = draw_level(in);
    const int line = in.ConsumeIntegral<int>();

    std::uint64_t cap_size = bit(20) ? in.ConsumeIntegralInRange<std::uint64_t>(0, 20000)
                                     : in.ConsumeIntegralInRange<std::uint64_t>(0, 64);
    std::uint64_t cap_pos = in.ConsumeIntegralInRange<std::uint64_t>(0, cap_size + 3);
    if (bit(21)) cap_pos = UINT64_MAX - in.ConsumeIntegralInRange<std::uint64_t>(0, 3);
    std::vector<unsigned char> store(static_cast<std::size_t>(cap_size) + kCanary, kPattern);
    ctx.capture_buf = null_buf ? nullptr : reinterpret_cast<char *>(store.data());
    ctx.capture_size = cap_size;
    ctx.capture_pos = cap_pos;
    if (limited) {
        c.net_cli_trace_output_file_maxsize.value = in.ConsumeIntegralInRange<int>(-2, 400);
    }

    const std::string file = in.ConsumeRandomLengthString(300);
    const bool no_fn = bit(22);
    const std::string fn = in.ConsumeRandomLengthString(300);
    const std::string part = in.ConsumeRandomLengthString(UTRACE_MSG_MAX + 100);
    const std::string rest = in.ConsumeRemainingBytesAsString();

    std::remove(trace.c_str());
    std::remove(archive.c_str());
    if (c.net_cli_trace_output_file.value && utrace_open_file(&ctx, trace.c_str()) != 0)
        zbf::fail("cannot open the trace file in the sandbox");

    const std::uint64_t pos0 = ctx.capture_pos;
    const std::size_t file0 = zbf::read_bytes(trace).size();
    const char *fnp = no_fn ? nullptr : fn.c_str();
    const int raw0 = ctx.raw_output;
    int rc = 0;
    std::string want;
    bool raw = raw0 != 0;
    switch (entry) {
    case 0:
        rc = zbtrace_LogMessage(&ctx, line, file.c_str(), fnp, level, "%s", (part + rest).c_str());
        want = expected_text(part + rest, "");
        break;
    case 1:
        rc = zbtrace_LogMessage0(&ctx, line, file.c_str(), fnp, level, "%s", (part + rest).c_str());
        want = expected_text(part + rest, "");
        raw = true;
        break;
    case 2:
        rc = utrace_log_message(&ctx, line, file.c_str(), fnp, level, "%s%s", part.c_str(), rest.c_str());
        want = expected_text(part, rest);
        break;
    default:
        // Two messages in a row: the second starts where the first left off.
        rc = zbtrace_LogMessage(&ctx, line, file.c_str(), fnp, level, "%s", part.c_str());
        rc |= zbtrace_LogMessage(&ctx, line, file.c_str(), fnp, level, "%s", rest.c_str());
        want.clear();
        break;
    }
    if (rc != 0) zbf::fail("a logging entry point returned non-zero");
    if (ctx.raw_output != raw0) zbf::fail("raw_output not restored");
    if (ctx.archive_busy != 0) zbf::fail("archive_busy left set");
    zbf::check_texts(ctx, "after the messages:");

    // The capture buffer.
    const std::uint64_t pos1 = ctx.capture_pos;
    if (null_buf || cap_size == 0 || pos0 >= cap_size - 1) {
        if (pos1 != pos0) zbf::fail("capture_pos moved although there was no room");
    } else if (pos1 < pos0 || pos1 > cap_size - 1) {
        zbf::fail("capture_pos passed the last byte of the buffer");
    }
    const std::size_t guard_from = cap_size == 0 ? 0 : static_cast<std::size_t>(cap_size - 1);
    for (std::size_t i = guard_from; i < store.size(); ++i)
        if (store[i] != kPattern) zbf::fail("the capture buffer was written at or past capture_size - 1");
    const std::size_t below = static_cast<std::size_t>(pos0 < cap_size ? pos0 : cap_size);
    for (std::size_t i = 0; i < below; ++i)
        if (store[i] != kPattern) zbf::fail("the capture buffer was written below capture_pos");
    const std::size_t got = static_cast<std::size_t>(pos1 - pos0);
    // Rotation reports its failures through the same route, after the text.
    const bool rotating = c.net_cli_trace_output_file.value && limited;
    if (entry != 3 && raw && !rotating && got != 0) {
        const char *at = reinterpret_cast<const char *>(store.data()) + pos0;
        if (got > want.size() || std::memcmp(at, want.data(), got) != 0)
            zbf::fail("the captured raw text is not the message");
        if (got == want.size() && pos1 < cap_size - 1 && at[got] != '\0')
            zbf::fail("a captured text that fits is not terminated");
    }

    // The trace file, when nothing rotated and nothing is held in a buffer.
    if (ctx.trace_file != nullptr && entry != 3 && raw && !limited && !c.net_cli_trace_output_buffered.value) {
        const std::string now = zbf::read_bytes(trace);
        const std::string added = now.substr(file0);
        if (!added.empty() && added != want) zbf::fail("the raw file line is not the message");
    }

    utrace_close_file(&ctx); // the stream is the library's to close
    std::remove(trace.c_str());
    std::remove(archive.c_str());
    return 0;
}
