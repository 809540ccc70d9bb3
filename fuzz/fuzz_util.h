// Helpers shared by the fuzz targets.
#ifndef ZB_FUZZ_UTIL_H
#define ZB_FUZZ_UTIL_H

#include <cstddef>
#include <string>

#include "zbtrace.h"

namespace zbf {

// A private directory under /tmp, made the working directory on the first
// call and removed when the process ends. Returned without a trailing '/'.
const std::string &sandbox();

// Called from LLVMFuzzerInitialize before the sandbox is entered: turns the
// relative paths among the fuzzer's arguments (inputs, corpus directories,
// artifact prefixes) into absolute ones, so that they still name the same
// files from inside the sandbox.
void absolute_args(int *argc, char ***argv);

// 1 when path, relative to the sandbox or absolute, cannot leave it.
bool inside_sandbox(const std::string &path);

void write_bytes(const std::string &path, const void *data, std::size_t size);
std::string read_bytes(const std::string &path); // "" when missing

// Reports a broken invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char *what, const char *detail = "");

// Every cfg_text of the block and archive_path must hold a terminator
// within their 261 bytes.
void check_texts(const trace_context &ctx, const char *when);

} // namespace zbf

#endif
