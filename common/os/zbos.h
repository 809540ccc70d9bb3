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

// ---- the trace file
// The trace file is written with one system call per record on a descriptor
// in append mode, so that records of several processes never interleave;
// buffered output without a size limit lets whole records wait in the
// stream's buffer. Other processes may rename and delete the file while it
// is open; the handle is not inherited by child processes.

// 1 when the process runs with rights above its user's (POSIX: effective
// user root, or started set-user-ID or with capabilities); 0 on Windows.
int zbos_elevated();

// Opens path for appending, creating it with mode 0666 less the umask.
// With strict, a link at the last component is not followed, a pipe does
// not block the open, and anything but a regular file is refused. Returns
// the stream, or nullptr.
std::FILE *zbos_open_append(const char *path, int strict);

// 1 when the bytes of a line feed on disk are carriage return and line feed
// (the library converts in its own buffer and writes the bytes unchanged).
#ifdef _WIN32
constexpr int zbos_crlf = 1;
#else
constexpr int zbos_crlf = 0;
#endif

// Writes n bytes to the stream's descriptor in one call. Returns the number
// of bytes written (n, or fewer when the device is full), or -1 when nothing
// could be written. *unlocked is 1 when the append had to go out without the
// append lock (Windows), else 0.
long zbos_write(std::FILE *stream, const char *buf, std::size_t n, int *unlocked);

// Bytes the stream's own buffer can still take without a write: -1 while
// it has no buffer yet, -2 where the platform's stream cannot tell (records
// are then never held in it).
long zbos_buffer_room(std::FILE *stream);

// The last byte of the file open as stream (named path): 0..255, -1 when
// the file is empty, -2 when it cannot be read.
int zbos_last_byte(std::FILE *stream, const char *path);

// What one cheap call on the open descriptor tells.
struct zbos_open_state {
    std::int64_t size; // bytes
    int gone;          // no links left, or (Windows) deletion pending
};
int zbos_state_of(std::FILE *stream, zbos_open_state *out); // 0 or -1

// 1 where a file moved aside for deletion while held open may still show
// a link and no pending deletion (Windows): a stream whose file is neither
// the named file nor its archive counts as gone there.
extern const int zbos_gone_unnamed;

// Which file a stream or a name refers to (device and inode; volume serial
// number and file index).
struct zbos_file_id {
    std::uint64_t volume;
    std::uint64_t index;
};
int zbos_id_of(std::FILE *stream, zbos_file_id *out); // 0 or -1
// -1 also when the name is missing or (Windows) its file is being deleted.
// With strict a link is not followed: its own identity is given.
int zbos_id_of_name(const char *path, zbos_file_id *out, int strict);

// The system's advisory lock on the open file for a rotation, held by this
// stream alone (not by the process), dropped by the system if the process
// dies. Never waits: returns 0, EAGAIN when another stream holds it, or
// another errno value when the file cannot be locked at all.
int zbos_lock_file(std::FILE *stream);
void zbos_unlock_file(std::FILE *stream);

// Deletes a file (never a directory; with strict, only a regular file, a
// link itself included). Returns 0 or the errno value. On Windows a file that
// another process still holds open is first moved aside to a unique name, so
// that its own name is free at once.
int zbos_delete_file(const char *path, int strict);

// Renames a file (with strict, only a regular file). Returns 0 or the errno
// value.
int zbos_rename_file(const char *from, const char *to, int strict);

// Identity of the running process.
long zbos_pid();

// Handlers run around fork() (POSIX; nothing on Windows). 0 or the errno value.
int zbos_on_fork(void (*prepare)(void), void (*parent)(void), void (*child)(void));

// Closes a stream without writing what its buffer holds.
void zbos_drop_stream(std::FILE *stream);

// ---- locks between threads
// A mutex and a once flag that need no start-up: both are constant-
// initialised with their INIT macros, so they may live in static storage.
#ifdef _WIN32
struct zbos_mutex {
    void *srw; // an SRWLOCK
};
#define ZBOS_MUTEX_INIT {nullptr}
struct zbos_once {
    void *init; // an INIT_ONCE
};
#define ZBOS_ONCE_INIT {nullptr}
#else
#include <pthread.h>
typedef pthread_mutex_t zbos_mutex;
#define ZBOS_MUTEX_INIT PTHREAD_MUTEX_INITIALIZER
typedef pthread_once_t zbos_once;
#define ZBOS_ONCE_INIT PTHREAD_ONCE_INIT
#endif
void zbos_mutex_lock(zbos_mutex *m);
void zbos_mutex_unlock(zbos_mutex *m);
// Runs fn exactly once per flag; every caller returns after it has run.
void zbos_run_once(zbos_once *once, void (*fn)(void));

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

// The directory part of path into dir (size bytes): "." when it has no
// separator, the separator alone when that is its first character. Returns
// 0, or 1 when it does not fit.
int zbos_dir_of(const char *path, char *dir, std::size_t size);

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
