// utrace_base_name, the trace file path composition and the size query on
// arbitrary paths. The base name is the part after the last separator that
// is not the first character, and points into the path; the composed path
// is the directory, the separator and the name (or an absolute name alone),
// with every foreign separator turned round, a relative directory joined to
// the working directory when the path and its archive name fit in 260
// characters, "" when even the relative form does not fit, and zero-filled
// to the end of its field.
#include <cstdint>
#include <cstring>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "appConfig.h"
#include "appTrace.h"
#include "fuzz_util.h"
#include "sysLog.h"
#include "zbos.h"
#include "zbtrace_internal.h"

namespace {

void set_text(cfg_text &t, const std::string &s) {
    std::memset(t.value, 0, sizeof t.value);
    std::memcpy(t.value, s.data(), s.size() < 260 ? s.size() : 260);
}

void check_base_name(const std::string &s) {
    const char *p = s.c_str();
    const std::size_t len = std::strlen(p);
    const char *r = utrace_base_name(p);
    if (len == 0) {
        if (r == nullptr || *r != '\0') zbf::fail("base name of an empty path is not empty");
        return;
    }
    const char *want = p;
    for (std::size_t i = 1; i < len; ++i)
        if (p[i] == '/' || p[i] == '\\') want = p + i + 1;
    if (r != want) zbf::fail("base name does not start after the last separator", p);
    if (utrace_base_name(nullptr)[0] != '\0') zbf::fail("base name of a null path is not empty");
}

void check_compose(FuzzedDataProvider &in) {
    static const char *const kSpecial[] = {"", ".", "\\.", "/."};
    trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    zbtrace_set_defaults(&ctx);
    trace_cfg &c = ctx.trace_cfg;
    std::string dir = in.ConsumeBool() ? kSpecial[in.ConsumeIntegralInRange(0, 3)]
                                       : in.ConsumeRandomLengthString(300);
    std::string name = in.ConsumeRandomLengthString(300);
    set_text(c.net_cli_trace_output_file_dir, dir);
    set_text(c.net_cli_trace_output_file_filename, name);
    c.net_cli_trace_output_file_filename.active = 7;
    dir = c.net_cli_trace_output_file_dir.value;
    name = c.net_cli_trace_output_file_filename.value;

    cfgu_compose_trace_path(&ctx);

    const cfg_text &out = c.net_cli_trace_output_file_filename;
    const char *end = static_cast<const char *>(std::memchr(out.value, '\0', sizeof out.value));
    if (end == nullptr) zbf::fail("the composed path is not terminated within its field");
    for (const char *p = end; p < out.value + sizeof out.value; ++p)
        if (*p != '\0') zbf::fail("the composed path's field is not zero-filled after it");
    if (out.active != 7) zbf::fail("composing the path changed active");

    // A system-log destination is a name: it stays exactly as given.
    if (zbsys_parse(name.c_str(), nullptr)) {
        if (name != out.value) zbf::fail("a destination name was changed:", out.value);
        return;
    }
    auto normalised = [](std::string t) {
        for (char &ch : t)
            if (ch == zbos_foreign_sep) ch = zbos_sep;
        return t;
    };
    std::string want = normalised(name);
    std::string head = name.substr(0, 2);
    if (!head.empty() && head[0] == zbos_foreign_sep) head[0] = zbos_sep;
    if (!zbos_is_rooted(head.c_str())) {
        const bool here = dir == "" || dir == "." || dir == "\\." || dir == "/.";
        const std::string d = normalised(here ? "." : dir);
        const std::string wd = zbtrace_get_wip();
        const std::string ext = c.net_cli_trace_output_file_archive_filename_extension.value;
        want = normalised(d + zbos_sep + name);
        bool joined = false;
        if (!wd.empty() && (here || zbos_is_full_path(d.c_str()) == 0)) {
            const std::string j = normalised((here ? wd : wd + zbos_sep + d) + zbos_sep + name);
            if (j.size() + 1 + ext.size() <= 260) {
                want = j;
                joined = true;
            }
        }
        if (!joined && want.size() > 260) want = ""; // refused, never cut
    }
    if (want != out.value) zbf::fail("the composed path is not the directory and the name:", out.value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    zbf::absolute_args(argc, argv);
    zbf::sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const std::string path = in.ConsumeRandomLengthString(1000);
    check_base_name(path);
    // The size query only examines the named file; over 260 characters it
    // does not even look.
    const int sz = utrace_file_size(path.c_str());
    if ((std::strlen(path.c_str()) > 260) != (sz == -3)) zbf::fail("size query: wrong length verdict");
    if (sz < -3) zbf::fail("size query: result below -3");
    check_compose(in);
    return 0;
}
