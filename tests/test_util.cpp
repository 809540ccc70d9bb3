/*
 * Sets up the surroundings a trace test needs and reads back what it left on disk. TempDir and
 * CwdGuard undo their effect on destruction, so cleanup also happens when a test leaves early. A
 * context starts in default_context, file_context builds on that to direct output to a named file,
 * and close_trace ends the output. The remaining helpers hide platform differences in line ends
 * and paths, and supply a fixed time with its matching prefix text.
 */
#include "test_util.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "appTrace.h"
#include "zbtrace_internal.h"

namespace zbt {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto base = fs::temp_directory_path();
    const auto stamp = std::to_string(static_cast<unsigned long long>(std::time(nullptr)));
    for (;;) {
        fs::path p = base / ("zbt-" + stamp + "-" + std::to_string(std::rand()) + "-" +
                             std::to_string(counter++));
        std::error_code ec;
        // True only when this call made the directory, so a name already taken leads to another
        // round with a new counter value.
        if (fs::create_directory(p, ec)) {
            // The canonical form, so that it compares with what the library reads.
            path_ = fs::canonical(p);
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Removal needs owner access, which a test may have taken away from the directory. The
    // error_code overloads keep filesystem errors from throwing out of the destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const { return (path_ / name).string(); }

CwdGuard::CwdGuard(const fs::path &dir) : saved_(fs::current_path()) { fs::current_path(dir); }
CwdGuard::~CwdGuard() {
    std::error_code ec;
    fs::current_path(saved_, ec);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool file_exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

void default_context(trace_context *ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    zbtrace_set_defaults(ctx);
}

void file_context(trace_context *ctx, const std::string &name) {
    default_context(ctx);
    trace_cfg &c = ctx->trace_cfg;
    c.net_cli_trace_output_file.value = 1;
    c.net_cli_trace_output_file_datetimeprefix.value = 0;
    std::snprintf(c.net_cli_trace_output_file_filename.value, sizeof c.net_cli_trace_output_file_filename.value, "%s",
                  name.c_str());
}

void host_header(trace_context *ctx, const char *cfg_name) {
    // Static, so the pointer stored in the context stays valid after return.
    static const int host = 1;
    std::snprintf(ctx->cfg_file_name, sizeof ctx->cfg_file_name, "%s", cfg_name);
    ctx->host_ptr = &host;
    ctx->config_notice_off = 1;
}

void close_trace(trace_context *ctx) {
    utrace_close_file(ctx);
    // Checked after the library's own close, so only a stream still set at this point is closed
    // here.
    if (ctx->trace_file != nullptr) std::fclose(ctx->trace_file);
    ctx->trace_file = nullptr;
}

std::string nl() {
#ifdef _WIN32
    return "\r\n";
#else
    return "\n";
#endif
}

std::string text_mode(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += nl();
        else
            out += c;
    }
    return out;
}

std::time_t fixed_clock() {
    std::tm tm{};
    tm.tm_year = 2016 - 1900;
    tm.tm_mon = 6;
    tm.tm_mday = 29;
    tm.tm_hour = 18;
    tm.tm_min = 45;
    tm.tm_sec = 16;
    // A negative value lets mktime work out whether daylight saving applies, keeping 18:45:16 as
    // local time in any zone.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

const char *const kFixedStamp = "07/29/2016-18:45:16> ";

std::string sep() {
#ifdef _WIN32
    return "\\";
#else
    return "/";
#endif
}

std::string program(const char *name) {
#ifdef _WIN32
    const char *const suffix = ".exe";
#else
    const char *const suffix = "";
#endif
    return std::string(zbtrace_get_install_dir()) + sep() + name + suffix;
}

std::vector<std::string> lines_of(const std::string &data) {
    std::vector<std::string> v;
    std::size_t at = 0;
    while (at < data.size()) {
        std::size_t lf = data.find('\n', at);
        // "a\r\n\nb" has size 5: the feeds at 2 and 3 give "a" and "", then the missing feed
        // becomes 5, giving "b", and at = 6 ends the loop.
        if (lf == std::string::npos) lf = data.size();
        std::string line = data.substr(at, lf - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        v.push_back(line);
        at = lf + 1;
    }
    return v;
}

} // namespace zbt
