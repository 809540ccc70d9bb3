// show_os.h - what the trace reader needs of the platform beyond the
// library's seam: one implementation per platform, picked by CMake.
#ifndef ZBSHOW_OS_H
#define ZBSHOW_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zbshow {

// Opens path for reading in binary mode, shared so that writers may go on
// appending, renaming and deleting it meanwhile. nullptr and errno on failure.
std::FILE *os_open_shared(const char *path);

// The stream is read through its descriptor alone, never through stdio,
// whose end-of-file state does not let a growing file be read on.
// Moves the read position to offset. 0 or -1.
int os_seek(std::FILE *f, std::int64_t offset);
// Reads up to n bytes at the read position (n at most 1 GiB). The count, 0
// at the end of the file, -1 on error.
long os_read(std::FILE *f, char *buf, std::size_t n);

// 1 when standard output is a terminal.
int os_stdout_is_terminal();

// Sets the zone of local time for the rest of the process. 0, or -1 when the
// zone is not known to the system.
int os_set_zone(const char *zone);

// Renames from onto to, replacing an existing to. 0 or the errno value.
int os_replace_file(const char *from, const char *to);

// A compiled POSIX extended regular expression.
struct os_regex;
// nullptr and the reason in *error when the expression is not valid.
os_regex *os_regex_compile(const char *pattern, std::string *error);
// 1 when the expression matches somewhere in the n bytes at s.
int os_regex_match(const os_regex *re, const char *s, std::size_t n);
void os_regex_free(os_regex *re);

} // namespace zbshow

#endif
