// zbos.h - the platform seam. Everything that differs between Windows and
// POSIX lives behind these functions; no other source tests the platform.
//
// Each platform file (zbos_posix.cpp, zbos_win.cpp) holds primitives only,
// each a thin call of the system with the contract given here. What is the
// same on every platform, the policies built from those primitives
// included, is written once in zbos_dirs.cpp, on top of them; the platform
// files never call it.
//
// Errors: every function here that returns int returns 0 on success or a
// positive reason, never a count: an errno value (EINVAL where the system
// gives no reason that maps onto one), or one of the seam's own reason codes
// below, which lie above every errno value. Counts, sizes, bytes and handles
// come back through out-parameters; truth values are bool; a function that
// returns a stream returns nullptr when it fails. zbos_reason_text gives the
// text of every reason.
#ifndef ZBOS_H
#define ZBOS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// ================================================================ primitives

// Directory separator used to join paths, and the one it replaces.
extern const char zbos_sep;
extern const char zbos_foreign_sep;

// Status the process ends with when memory runs out while loading.
extern const int zbos_exit_nomem;

// 1 where a file that some process holds open keeps its name until it is
// let go, so that deleting it does not free the name at once (Windows).
extern const int zbos_open_names_held;

// ---- paths and directories

// Whether c separates the components of a path.
bool zbos_is_dir_cut(char c);

// Whether the trace file name path (separators normalised) is used as it
// stands, with no directory put in front: "/x"; on Windows also "\x" and
// "C:x", which name a place from a root or drive of their own.
bool zbos_is_rooted(const char *path);

// Whether a configuration file name is the same file from any working
// directory, so that the search never joins it to one: "/..." on POSIX;
// "X:\...", "X:/..." and "\\server\..." on Windows.
bool zbos_is_full_path(const char *name);

// The directory of the running executable into buf (size bytes): its path,
// walked back from the end without looking at the first character, a
// separator cut and ending the walk, a drive mark (Windows "C:") kept and
// ending it. Windows cuts the wide text first, then converts it (as
// zbos_cwd does). buf is "" on failure: ENAMETOOLONG when it does not fit,
// EILSEQ when the system's narrow text cannot represent it.
int zbos_exe_dir(char *buf, std::size_t size);

// The base name of the running executable into buf (size bytes), in the
// system's narrow text; "" and the reason on failure, as zbos_exe_dir.
int zbos_exe_name(char *buf, std::size_t size);

// Bytes that hold any working directory the system gives in its narrow
// text, terminator included.
#ifdef _WIN32
constexpr std::size_t zbos_cwd_max = 32768; // 32,767 wide characters
#else
constexpr std::size_t zbos_cwd_max = 4096; // PATH_MAX
#endif

// Current directory, in the system's narrow text, into buf (size bytes); ""
// on failure: ENAMETOOLONG when it needs size bytes or more with its
// terminator, EILSEQ when it cannot be represented (Windows converts to the
// ANSI code page without best-fit replacements), or the system's reason.
int zbos_cwd(char *buf, std::size_t size);

// The relative directory dir (separators normalised) joined to the working
// directory wd into out (size bytes): wd, a separator and dir; on Windows a
// root-relative "\x" goes to the root of wd's drive or share, and a
// drive-relative "D:x" to the current directory of drive D. ENAMETOOLONG
// when it does not fit; EINVAL when dir is empty.
int zbos_join_cwd(const char *wd, const char *dir, char *out, std::size_t size);

// ---- names in any script
// The library's texts are narrow: the system's bytes on POSIX, the ANSI code
// page on Windows, whose file names are UTF-16. A name built from the
// system's wide texts or from a configuration file in UTF-8 or UTF-16 is
// held as UTF-8 until it is opened, so that no character is lost on the way;
// the record keeps its narrow text. Every name given to this seam is opened
// in UTF-16 on Windows (converted from the code page, or taken from a name
// recorded with zbos_name_as), and is refused with ENAMETOOLONG when it
// comes to more than 260 characters, with a "\\?\" prefix or without. POSIX
// names are bytes: each conversion below copies.

// Whether the narrow text is UTF-8: always on POSIX; on Windows when the
// process's ANSI code page is CP_UTF8.
bool zbos_narrow_is_utf8();

// The narrow text s as UTF-8 into out (size bytes): 0, ENAMETOOLONG, or
// EILSEQ when s is not text of the code page.
int zbos_utf8_of_narrow(const char *s, char *out, std::size_t size);

// The UTF-8 text s in the narrow text into out (size bytes): 0,
// ENAMETOOLONG, EINVAL when s is no UTF-8, or EILSEQ when the code page
// cannot hold a character of it (no look-alike is ever taken); with lossy such a character becomes '?',
// which no Windows file name holds, and the rest is still converted.
int zbos_narrow_of_utf8(const char *s, char *out, std::size_t size, bool lossy);

// The working directory and the running executable's directory as UTF-8
// (Windows: from the wide texts, so that no code page can hide them; POSIX:
// zbos_cwd and zbos_exe_dir), with their reasons.
int zbos_cwd_utf8(char *buf, std::size_t size);
int zbos_exe_dir_utf8(char *buf, std::size_t size);

// From now on, a name given to this seam that begins with the narrow text
// bytes is the UTF-8 name utf8 followed by the rest: for a name whose narrow
// text could not spell it. Windows keeps the last few such names, process-
// wide; POSIX does nothing, its names being bytes already.
void zbos_name_as(const char *bytes, const char *utf8);

// The name a narrow text stands for, in UTF-8 into out (size bytes): the
// name recorded with zbos_name_as for the longest recorded text it begins
// with, then the rest converted from the code page; *recorded tells whether
// one was. 0, ENAMETOOLONG or EILSEQ. POSIX copies.
int zbos_utf8_of_name(const char *bytes, char *out, std::size_t size, bool *recorded);

// Whether the process runs with rights its user may not have: effective uid
// 0, or started set-id or with capabilities (AT_SECURE). Always false on
// Windows, whose access lists are not judged.
bool zbos_elevated();

// ---- files by name

// Size of the named file in bytes, by one metadata call.
int zbos_file_size(const char *path, std::int64_t *size);

// Whether the name exists, without opening it: 0 and *is_dir, or the reason
// (ENOENT when there is no such name).
int zbos_kind_of_name(const char *path, int *is_dir);

// Whether this process may write the existing file at path or, is_dir set,
// create names in the directory at path. Windows judges a file's read-only
// attribute alone, and lets every directory take names.
int zbos_may_write(const char *path, int is_dir);

// Removes the name at path itself (a link, not its target; never a
// directory).
int zbos_unlink(const char *path);

// Gives what is at from the name to in one call of the system, replacing
// what is at to unless it is a directory; neither name is followed if it is
// a link. POSIX replaces atomically; Windows (MOVEFILE_REPLACE_EXISTING)
// cannot replace a file that some process holds open. The step that
// zbos_replace is built of: everything else that replaces a name calls
// zbos_replace.
int zbos_rename(const char *from, const char *to);

// This process's identifier.
unsigned long zbos_process_id();

// ---- configuration files

// What the system tells of an open file, for a caller that judges it.
struct zbos_file_id {
    std::uint64_t volume; // device; volume serial number
    std::uint64_t index;  // inode; file index
};

// Whether two identities name one file. A volume serial number of 0 is one
// the system could not tell: Wine gives it at times for a file renamed while
// its identity is asked for, which a rotation by another process does, and
// the same file would then pass for another. The files compared are one
// name's and its archives', in one directory.
inline bool zbos_same_file(const zbos_file_id &a, const zbos_file_id &b) {
    return a.index == b.index && (a.volume == b.volume || a.volume == 0 || b.volume == 0);
}
struct zbos_file_facts {
    int regular;       // a regular file (a link is judged by its target)
    int owner_trusted; // owned by uid 0 or the effective uid; 1 on Windows
    int owner_root;    // owned by uid 0; 1 on Windows
    int others_write;  // S_IWGRP or S_IWOTH set; 0 on Windows
    zbos_file_id id;
};

// Whose a name and the directory that holds it must be for zbos_open_read
// to open it: anyone's; an elevated process's (root's or the effective
// user's); root's alone, as a host run as root would judge them.
enum zbos_trust { zbos_trust_any, zbos_trust_self, zbos_trust_root };

// Opens path for reading in text mode, never blocking (the descriptor stays
// non-blocking for every read), and describes the open file by that very
// handle: 0 with the stream in *out and facts filled, else the reason
// (EISDIR for a directory). A file that only looks regular counts as none:
// one on a kernel file system that makes its contents up as it is read
// (proc, sysfs and the like), or one whose first read would wait (EAGAIN);
// no byte of it is read. Unless trust is zbos_trust_any, the directory that
// holds the name is opened first and the name is looked up and opened from
// that descriptor; zbos_dir_open, with facts->id the name's own, when the
// directory rule does not let the name be trusted: the directory must
// belong to the trusted owner and be writable by neither group nor others,
// or be sticky and root's with the name itself (a link not followed) the
// trusted owner's. Windows judges no owner or access list and ignores trust.
int zbos_open_read(const char *path, std::FILE **out, zbos_file_facts *facts, zbos_trust trust);

// Reads the stream zbos_open_read gave from its first byte again, and from
// now on its bytes as they stand: Windows' text mode would turn CR LF into
// LF and end the file at a Ctrl-Z byte, both of which a UTF-16 text holds in
// other characters. 0 or the reason; nothing but the rewind on POSIX.
int zbos_read_binary(std::FILE *stream);

// ---- the trace file
// The trace file is written with one system call per record on a descriptor
// in append mode, so that records of several processes never interleave;
// buffered output without a size limit lets whole records wait in the
// stream's stdio buffer instead. Other processes may rename and delete the
// file while it is open; the handle is not inherited by child processes.

// Opens path for appending, creating it with mode 0666 less the umask.
// With strict, a link at the last component is not followed, a pipe does
// not block the open, and anything but a regular file is refused; so is an
// existing file owned by neither root nor the effective user when the
// directory that holds it fails the directory rule of zbos_open_read
// (others can write it, sticky or not: in a sticky directory a name stays
// its owner's); the name is opened from a descriptor of that directory.
// Returns the stream, or nullptr.
std::FILE *zbos_open_append(const char *path, int strict);

// 1 when the bytes of a line feed on disk are carriage return and line feed
// (the library converts in its own buffer and writes the bytes unchanged).
#ifdef _WIN32
constexpr int zbos_crlf = 1;
#else
constexpr int zbos_crlf = 0;
#endif

// Writes n bytes to the stream's descriptor in one call: 0 with the bytes
// written in *written (n, or fewer when the device is full), or the reason
// when nothing could be written (*written 0). *unlocked is 1 when the
// append had to go out without the append lock (Windows), else 0.
int zbos_write(std::FILE *stream, const char *buf, std::size_t n, std::size_t *written, int *unlocked);

// 1 when threads of one process may call zbos_write on one stream at once,
// each record still landing whole at the end of the file (POSIX: O_APPEND);
// 0 where the writes of one process must take turns (Windows: the append
// lock is per handle, and a thread that finds it taken sleeps).
#ifdef _WIN32
constexpr int zbos_threads_append_at_once = 0;
#else
constexpr int zbos_threads_append_at_once = 1;
#endif

// Bytes the stream's own buffer can still take without a write, in *room:
// ENOBUFS while it has no buffer yet, ENOTSUP where the platform's stream
// cannot tell (records are then never held in it).
int zbos_buffer_room(std::FILE *stream, std::size_t *room);

// The last byte of the file open as stream, whatever its name holds now
// (it may have been renamed or deleted meanwhile): 0 and the byte in *byte,
// ENODATA when the file is empty, or the reason it cannot be read. POSIX
// opens the stream's file again for reading through /proc/self/fd, since
// the stream writes only; it must be a regular file.
int zbos_last_byte(std::FILE *stream, unsigned char *byte);

// What one cheap call on the open descriptor tells.
struct zbos_open_state {
    std::int64_t size; // bytes
    int gone;          // no links left, or (Windows) deletion pending
};
int zbos_state_of(std::FILE *stream, zbos_open_state *out);

// 1 where a file moved aside for deletion while held open may still show
// a link and no pending deletion (Windows): a stream whose file is neither
// the named file nor its archive counts as gone there.
extern const int zbos_gone_unnamed;

// Which file a stream or a name refers to; a name also fails while
// (Windows) its file is being deleted. With strict a link at the name is not
// followed: its own identity is given.
int zbos_id_of(std::FILE *stream, zbos_file_id *out);
int zbos_id_of_name(const char *path, zbos_file_id *out, int strict);

// The system's advisory lock on the open file for a rotation, held by this
// stream alone (not by the process), dropped by the system if the process
// dies. Never waits: 0, EAGAIN when another stream holds it, or another
// errno value when the file cannot be locked at all.
int zbos_lock_file(std::FILE *stream);
void zbos_unlock_file(std::FILE *stream);

// What is at the name itself, a link not followed: 0 and *is_dir, or the
// reason (ENOENT when there is no such name). A link to a directory is no
// directory on POSIX; on Windows it is one.
int zbos_kind_at(const char *path, int *is_dir);

// Handlers run around fork() (POSIX; nothing on Windows).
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
// Where the C library offers it, a thread that finds the mutex taken spins
// a little before it sleeps: the library holds its mutexes briefly, and a
// sleep and a wake cost more than the wait.
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
#define ZBOS_MUTEX_INIT PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
#else
#define ZBOS_MUTEX_INIT PTHREAD_MUTEX_INITIALIZER
#endif
typedef pthread_once_t zbos_once;
#define ZBOS_ONCE_INIT PTHREAD_ONCE_INIT
#endif
void zbos_mutex_lock(zbos_mutex *m);
void zbos_mutex_unlock(zbos_mutex *m);
// Runs fn exactly once per flag; every caller returns after it has run.
void zbos_run_once(zbos_once *once, void (*fn)(void));
// Lets another thread run.
void zbos_yield();

// Local time of t.
int zbos_local_time(std::time_t t, std::tm *out);

// ================================================ shared, on the primitives

// Process-wide directory texts, "" when unknown. The installation
// directory (the running executable's) is computed once and kept; the
// working directory is read again at every call into the same buffer, so
// an earlier result changes, and is "" from 260 characters on.
const char *zbos_install_dir();
const char *zbos_wip();

// The directory part of path into dir (size bytes): "." when it has no
// separator, the separator alone when that is its first character.
// ENAMETOOLONG when it does not fit.
int zbos_dir_of(const char *path, char *dir, std::size_t size);

// The narrow text of the UTF-8 name utf8 into out (size bytes), to hand to
// this seam and to show: each character the code page cannot hold as '?',
// and then utf8 recorded for it with zbos_name_as. ENAMETOOLONG when it
// does not fit.
int zbos_name_of_utf8(const char *utf8, char *out, std::size_t size);

// The seam's own reason codes, for what errno has no value of: positive and
// above every errno value of either platform's C library (none reaches
// 1,200), so that a reason is either an errno value or one of these.
constexpr int zbos_reason_first = 0x4000;
// For files that are passed over: neither a regular file nor a directory
// (a device, a pipe, a file of a kernel file system that only looks
// regular); owned by neither the superuser nor the effective user; writable
// by its group or by others.
constexpr int zbos_not_regular = zbos_reason_first + 1;
constexpr int zbos_not_owned = zbos_reason_first + 2;
constexpr int zbos_others_write = zbos_reason_first + 3;
// In a directory that other users can write (zbos_open_read).
constexpr int zbos_dir_open = zbos_reason_first + 4;
// A code of the system's own with no errno counterpart (Windows error codes
// of the Event Log and the registry, 0 to 0xFFFF): zbos_system_first plus
// the code.
constexpr int zbos_system_first = 0x10000;

// Whether path could be opened for appending, found without creating or
// opening it: 0, or the errno value that opening would most likely give
// (the directory missing or not writable, the file read-only or a directory).
int zbos_probe_append(const char *path);

// The one primitive that gives a file a name that may be taken: rotation
// (the trace file over its archive, and each older generation over the next)
// and every tool that saves a file through a new file of its own build on it.
//
// Gives what is at from the name to, replacing whatever is at to unless it
// is a directory. No link is ever followed, elevated or not: a link at to is
// removed itself and its target is never touched, a pipe or device at to is
// removed without being opened, and a link at from is moved as the link. An
// empty to holds nothing.
//
// Returns 0, or the reason; *at_to says which name stopped it:
//   1  what is at to stays and from was not moved: a directory is there
//      (EISDIR), to cannot be looked up, or removing it was refused
//      (EACCES, EPERM, EROFS, EBUSY where something was at to);
//   0  from could not be moved (what was at to may be gone then, see below).
// POSIX replaces in one rename, so that to never goes missing. Where an open
// file keeps its name (zbos_open_names_held), what is at to is first moved
// aside to a unique name and deleted there, so that its name is free at
// once even while another process holds it open, and put back when it
// cannot be deleted; then from is moved.
int zbos_replace(const char *from, const char *to, int *at_to);

// Text of an errno value or of one of the seam's own reason codes above
// (zbos_eventlog_error_text gives the system's own text of a system code).
const char *zbos_reason_text(int reason);

#endif
