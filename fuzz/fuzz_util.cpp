/*
 * Gives fuzz targets a throwaway working directory, whole-file reads and writes, and checks that
 * abort the process. sandbox() fills g_box, which inside_sandbox() compares absolute paths with
 * and remove_box() deletes, so absolute paths can be judged only after sandbox() has run.
 * absolute_args() resolves against the working directory of the moment and so has to come before
 * sandbox() changes it. Failed setup, failed writes and unterminated texts all end in fail(),
 * which does not return.
 */
#include "fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zbf {

namespace {

// Canonical path of the directory, without a trailing '/'; empty until sandbox() has made it.
std::string g_box;

// Steps out to "/" before deleting, so the process does not stand in the tree it removes. The
// error_code forms keep this exit handler from throwing.
void remove_box() {
    if (g_box.empty()) return;
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(g_box, ec);
}

// Every cfg_text member of trace_cfg.
#define ZBF_TEXT(f) {#f, offsetof(trace_cfg, f)}
struct text_field {
    const char *name;
    std::size_t offset;
};
const text_field kTexts[] = {
    ZBF_TEXT(net_cli_trace_output_file_filename),
    ZBF_TEXT(net_cli_trace_output_file_archive_filename_extension),
    ZBF_TEXT(net_cli_trace_output_file_dir),
    ZBF_TEXT(net_hmx_trace_output_file_filename),
    ZBF_TEXT(net_hmx_trace_output_file_filename_extension),
    ZBF_TEXT(net_hmx_trace_output_file_archive_filename_extension),
    ZBF_TEXT(net_hmx_trace_output_file_dir),
    ZBF_TEXT(reserved_dir),
    ZBF_TEXT(net_cli_trace_generic_params_20),
    ZBF_TEXT(net_cli_trace_generic_params_21),
    ZBF_TEXT(net_cli_trace_generic_params_22),
    ZBF_TEXT(net_cli_trace_generic_params_23),
    ZBF_TEXT(net_cli_trace_generic_params_24),
    ZBF_TEXT(net_cli_trace_generic_params_25),
    ZBF_TEXT(net_cli_trace_generic_params_26),
    ZBF_TEXT(net_cli_trace_generic_params_27),
    ZBF_TEXT(net_cli_trace_generic_params_28),
    ZBF_TEXT(net_cli_trace_generic_params_29),
};
#undef ZBF_TEXT

} // namespace

const std::string &sandbox() {
    if (g_box.empty()) {
        char tmpl[] = "/tmp/zbfuzz-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) fail("cannot create the sandbox directory");
        // Symbolic links are resolved here, so the prefix test in inside_sandbox() works on the
        // real path.
        g_box = std::filesystem::canonical(tmpl).string();
        std::filesystem::current_path(g_box);
        std::atexit(remove_box);
    }
    return g_box;
}

void absolute_args(int *argc, char ***argv) {
    static const char *const kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict="};
    for (int i = 1; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        std::string flag;
        for (const char *f : kPathFlags)
            if (arg.rfind(f, 0) == 0) flag = f;
        // Other options stay as they are; an argument without a leading '-' counts as a path. From
        // /w, "-dict=a.txt" becomes "-dict=/w/a.txt".
        if (flag.empty() && !arg.empty() && arg[0] == '-') continue;
        std::string value = arg.substr(flag.size());
        if (value.empty() || value[0] == '/') continue;
        // A prefix need not name an existing file; keep its trailing '/'.
        const std::string abs = (std::filesystem::current_path() / value).string();
        (*argv)[i] = strdup((flag + abs).c_str());
    }
}

bool inside_sandbox(const std::string &path) {
    // Refuses ".." anywhere, even inside a plain name such as "a..b".
    if (path.find("..") != std::string::npos) return false;
    if (path.empty() || path[0] != '/') return true; // relative to the sandbox
    // The added '/' keeps out a sibling whose name merely starts with the sandbox's name.
    return path.compare(0, g_box.size() + 1, g_box + "/") == 0;
}

void write_bytes(const std::string &path, const void *data, std::size_t size) {
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) fail("cannot write", path.c_str());
    // With size 0 data is not touched, and an empty file is left behind.
    if (size != 0 && std::fwrite(data, 1, size, f) != size) fail("short write", path.c_str());
    std::fclose(f);
}

std::string read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void fail(const char *what, const char *detail) {
    std::fprintf(stderr, "\nFUZZ INVARIANT BROKEN: %s %s\n", what, detail);
    std::fflush(stderr);
    std::abort();
}

void check_texts(const trace_context &ctx, const char *when) {
    const char *block = reinterpret_cast<const char *>(&ctx.trace_cfg);
    for (const text_field &t : kTexts) {
        const cfg_text *text = reinterpret_cast<const cfg_text *>(block + t.offset);
        // The search stops at the end of the array, so a text without a terminator is reported,
        // not overrun.
        if (std::memchr(text->value, '\0', sizeof text->value) == nullptr) fail(when, t.name);
    }
    if (std::memchr(ctx.archive_path, '\0', sizeof ctx.archive_path) == nullptr)
        fail(when, "archive_path");
}

} // namespace zbf
