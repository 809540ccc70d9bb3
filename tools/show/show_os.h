// show_os.h - what the trace reader needs of the platform beyond the
// library's seam: one implementation per platform, picked by CMake.
//
// Errors as in the library's seam (zbos.h): a function that returns int
// returns 0 or a positive reason, an errno value or one of zbos.h's own
// codes; counts come back through out-parameters, truth values as bool.
#ifndef ZBSHOW_OS_H
#define ZBSHOW_OS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "zbos.h"

namespace zbshow {

// What os_open_shared, os_read_small and os_replace_with return when the
// name holds anything but a regular file: a FIFO, a device, a directory,
// or (where a function says it does not follow one) a link. The seam's
// own code, beyond errno.
constexpr int OS_NOT_REGULAR = zbos_not_regular;

// Opens path for reading in binary mode without blocking, shared so that
// writers may go on appending, renaming and deleting it meanwhile. 0 with
// *f; OS_NOT_REGULAR, closed again before any byte is read; or the errno
// value.
int os_open_shared(const char *path, std::FILE **f);

// The stream is read through its descriptor alone, never through stdio,
// whose end-of-file state does not let a growing file be read on.
// Moves the read position to offset. 0 or the errno value.
int os_seek(std::FILE *f, std::int64_t offset);
// Reads up to n bytes at the read position (n at most 1 GiB): 0 with the
// count in *got (0 at the end of the file), or the errno value (*got 0).
int os_read(std::FILE *f, char *buf, std::size_t n, std::size_t *got);

// Whether standard output is a terminal.
bool os_stdout_is_terminal();

// Whether the console that standard output writes to shows UTF-8 (Windows:
// its output code page is CP_UTF8); false on POSIX, where the locale says.
bool os_console_utf8();

// Sets the zone of local time for the rest of the process. 0, EINVAL when
// the zone is not known to the system (on Windows: only when it is empty),
// or the errno value.
int os_set_zone(const char *zone);

// The bytes of a small file, at most max of them, into *out; a link at the
// name is not followed and nothing blocks. 0, ENOENT when there is no file,
// OS_NOT_REGULAR, or the errno value.
int os_read_small(const char *path, std::size_t max, std::string *out);

// Puts data at path whole or not at all: written to a new file of a name of
// its own in the same directory (path.XXXXXX, created exclusively, never
// through a link; on POSIX readable by its owner alone, on Windows with
// the access its directory hands down), then given path's name: by one
// replacing rename, so that path never goes missing, or on Windows, where
// that is refused while a reader holds the file at path, by the library's
// replacing rename (zbos_replace). 0, OS_NOT_REGULAR when
// something other than a regular file is at path (it is left as it is:
// judged just before the rename, which itself never follows a link), or
// the errno value; no new file is left behind.
int os_replace_with(const char *path, const std::string &data);

} // namespace zbshow

#endif
