// zbos_syslog.h - the platform seam of the system-log destinations: local
// datagram sockets where the system log is a daemon behind one (Linux), the
// Event Log where it is a service of the system (Windows). Each platform
// implements the half it has; the other half answers "not here" (ENOTSUP).
// Results follow zbos.h: 0 or a positive reason, results through
// out-parameters.
#ifndef ZBOS_SYSLOG_H
#define ZBOS_SYSLOG_H

#include <cstddef>
#include <cstdio>

// 1 where the socket destinations (journal:, syslog:) exist, and where the
// Event Log does.
extern const int zbos_has_sockets;
extern const int zbos_has_eventlog;

// ---- local datagram sockets
// A datagram socket of the local family, close-on-exec and non-blocking:
// 0 with it in *sock, or the reason none can be made (always on Windows),
// *sock -1.
int zbos_dgram_socket(int *sock);

// Connects sock to the socket at path (again, after the daemon restarted).
// Returns 0, or an errno value: ENOENT or ECONNREFUSED when no daemon reads
// there, EPROTOTYPE when it is a stream socket, ENAMETOOLONG.
int zbos_dgram_connect(int sock, const char *path);

// Sends one datagram. A queue that is full is waited on for at most wait_ms
// milliseconds, once. Returns 0, or an errno value: EAGAIN when the queue
// stayed full, EMSGSIZE when the datagram is larger than the socket takes,
// ECONNREFUSED or ENOTCONN when the reader went away.
int zbos_dgram_send(int sock, const void *buf, std::size_t n, int wait_ms);

// Sends n bytes as a sealed memory file passed over sock, with an empty
// datagram (how a reader of the native journal protocol takes an entry too
// large for one datagram). Same results as zbos_dgram_send.
int zbos_dgram_send_sealed(int sock, const void *buf, std::size_t n, int wait_ms);

// Sets the socket's send buffer to bytes (the system may round it up).
// 0 or an errno value.
int zbos_dgram_set_send_buffer(int sock, int bytes);

// A stream over a duplicate of sock, opened for writing and never written
// through: it stands for the destination where a trace file would be. On
// Windows (sock -1) it is the null device. nullptr when it cannot be made.
std::FILE *zbos_dest_stream(int sock);

// ---- the Event Log
// A system error code with an errno counterpart that callers look for is
// given as that errno value: ENOENT where the source or its key does not
// exist, EACCES where access is denied, ENOMEM; any other code as
// zbos_system_first plus the code (zbos.h). zbos_eventlog_error_text gives
// the system's text of each.

// A handle of the event source (registered or not; an unregistered source
// still logs): 0 with it in *handle, or the reason (*handle nullptr).
int zbos_eventlog_open(const char *source, void **handle);

// Closes a handle zbos_eventlog_open gave. 0 or the reason.
int zbos_eventlog_close(void *handle);

// How many handles zbos_eventlog_open and zbos_eventlog_close have opened
// and closed in this process (test hook).
void zbos_eventlog_handle_calls(unsigned long *opened, unsigned long *closed);

// Event types.
enum { ZBOS_EVENT_INFO = 0, ZBOS_EVENT_WARNING = 1, ZBOS_EVENT_ERROR = 2 };

// Reports text (UTF-8; any byte that is not is taken as Latin-1) as the
// insertion string of the message whose text is "%1". 0 or the reason.
int zbos_eventlog_report(void *source, int type, const char *text);

// Writes the registry entries of source in the Application log, with
// message_dll as its message file. 0 or the reason (EACCES without
// administrator rights).
int zbos_eventlog_register(const char *source, const char *message_dll);

// Removes them. 0, ENOENT when the source was not registered, or the
// reason.
int zbos_eventlog_unregister(const char *source);

// The EventMessageFile of a registered source, as stored (UTF-8), into
// buf; "" when the source's key has none. 0, ENOENT when the source is not
// registered, or the reason.
int zbos_eventlog_message_file(const char *source, char *buf, std::size_t size);

// Text of a reason of the functions above ("" for 0): the system's own
// words for a code of the system, the text zbos_reason_text gives for
// anything else. Where there is no Event Log, the one text that says so.
void zbos_eventlog_error_text(int reason, char *buf, std::size_t size);

// Formats the message of id in message_dll with text as its insertion
// string, as the Event Viewer does, into buf. 0 or the reason.
int zbos_eventlog_format(const char *message_dll, unsigned long id, const char *text, char *buf, std::size_t size);

// ---- standard error
// Writes n bytes to the process's standard error in one system call, past
// every stream buffer: safe where the standard library may be shutting down
// (at exit, while the library is unloaded). 0 or the reason.
int zbos_write_stderr(const char *buf, std::size_t n);

#endif
