// Helpers shared by the test suites.
#ifndef ZB_TEST_UTIL_H
#define ZB_TEST_UTIL_H

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zbtrace.h"

namespace zbt {

namespace fs = std::filesystem;

// A fresh directory of its own for one test, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }
    // Path of a file in the directory, as the library's narrow text.
    std::string file(const std::string &name) const;

private:
    fs::path path_;
};

// Changes the working directory for the life of the object.
class CwdGuard {
public:
    explicit CwdGuard(const fs::path &dir);
    ~CwdGuard();
    CwdGuard(const CwdGuard &) = delete;
    CwdGuard &operator=(const CwdGuard &) = delete;

private:
    fs::path saved_;
};

std::string read_file(const std::string &path);     // binary; "" when missing
void write_file(const std::string &path, const std::string &data); // binary
bool file_exists(const std::string &path);

// A zero-filled context with the defaults of trace_cfg, as after
// zbtrace_set_defaults on a zero-filled record.
void default_context(trace_context *ctx);
// The same with file output to name and no timestamp on its lines; the
// file is not opened yet.
void file_context(trace_context *ctx, const std::string &name);
// The header a host fills before zbtrace_Initialize: the configuration
// file's name, a host pointer, and the "Using config file" notice off. The
// rest of the record is left as it is.
void host_header(trace_context *ctx, const char *cfg_name);

// Ends the context's file output: the library lets go of the stream it
// opened, as a new initialisation does (never fclose that stream yourself:
// it belongs to the library); a stream the test put there itself is closed
// here. trace_file is null afterwards.
void close_trace(trace_context *ctx);

// The line feed as it lands in a text-mode file of this platform.
std::string nl();
// Replaces every '\n' of s by nl().
std::string text_mode(const std::string &s);

// Fixed clock for the timestamp: 07/29/2016-18:45:16 local time.
std::time_t fixed_clock();
extern const char *const kFixedStamp; // "07/29/2016-18:45:16> "

// The platform's directory separator as a string.
std::string sep();

// The path of a program built beside the test binaries (name without the
// platform's suffix). The installation directory is computed on first use:
// call it before any thread starts.
std::string program(const char *name);

// What one call wrote to the two console streams.
struct Streams {
    std::string out, err;
};
template <typename F> Streams on_console(F &&f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    std::fflush(stdout);
    std::fflush(stderr);
    Streams s;
    s.err = testing::internal::GetCapturedStderr();
    s.out = testing::internal::GetCapturedStdout();
    return s;
}

// The lines of data, each without its line end (LF or CR LF); a last line
// without a line feed is a line too.
std::vector<std::string> lines_of(const std::string &data);

} // namespace zbt

#endif
