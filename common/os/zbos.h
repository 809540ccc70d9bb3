// zbos.h - the platform seam. Everything that differs between Windows and
// POSIX lives behind these functions; no other source tests the platform.
#ifndef ZBOS_H
#define ZBOS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// Directory separator used to join paths, and the one it replaces.
extern const char zbos_sep;
extern const char zbos_foreign_sep;

// Status the process ends with when memory runs out while loading.
extern const int zbos_exit_nomem;

// Narrow path of the running executable into buf (bytes up to 0xFF kept, the
// first wider character ends it). Returns 0, or 1 when it failed or the
// whole path does not fit; buf is "" then.
int zbos_exe_path(char *buf, std::size_t size);

// 1 when c ends the walk back from the executable's name to its directory
// and is cut off with the name (a separator).
int zbos_is_dir_cut(char c);

// 1 when c ends that walk and stays (a drive mark such as "C:").
int zbos_is_dir_keep(char c);

// Narrow current directory into buf, of size bytes; "" when the directory
// needs size bytes or more with its terminator, or cannot be read.
void zbos_cwd(char *buf, std::size_t size);

// Size of the named file in bytes, by one metadata call. Returns 0, or -1
// when there is no such file or it cannot be examined.
int zbos_file_size(const char *path, std::int64_t *size);

// Opens path for appending in text mode; the handle is not inherited by
// child processes where the platform would otherwise do so.
std::FILE *zbos_open_append(const char *path);

// Deletes a file (never a directory). Returns 0 or the errno value.
int zbos_delete_file(const char *path);

// Local time of t. Returns 0, or 1 when it cannot be obtained.
int zbos_local_time(std::time_t t, std::tm *out);

// 1 when path, with separators already normalised, is absolute.
int zbos_is_absolute(const char *path);

// ---- directories and configuration files

// Process-wide directory texts. The installation directory (the running
// executable's) is computed once and kept; the working directory is read
// again at every call into the same buffer, so an earlier result changes.
const char *zbos_install_dir();
const char *zbos_wip();

// 1 when name is a full path that is used as it stands, never joined to a
// directory: "/..." on POSIX; "X:\...", "X:/..." and "\\server\..." on Windows.
int zbos_is_full_path(const char *name);

// Reason code of zbos_open_regular for a file that is neither a regular
// file nor a directory (a device, a pipe).
extern const int zbos_not_regular;

// Opens path for reading in text mode when it is a regular file. Returns 0
// and the stream in *out, or a reason: an errno value (EISDIR for a
// directory) or zbos_not_regular. Never blocks on a pipe.
int zbos_open_regular(const char *path, std::FILE **out);

// Whether path could be opened for appending, found without creating or
// opening it: 0, or the errno value that opening would most likely give
// (the directory missing or not writable, the file read-only or a directory).
int zbos_probe_append(const char *path);

// Text of a reason code of the two functions above.
const char *zbos_reason_text(int reason);

#endif
