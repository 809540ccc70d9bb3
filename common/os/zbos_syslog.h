// zbos_syslog.h - the platform seam of the system-log destinations: local
// datagram sockets where the system log is a daemon behind one (Linux), the
// Event Log where it is a service of the system (Windows). Each platform
// implements the half it has; the other half answers "not here".
#ifndef ZBOS_SYSLOG_H
#define ZBOS_SYSLOG_H

#include <cstddef>
#include <cstdio>

// 1 where the socket destinations (journal:, syslog:) exist, and where the
// Event Log does.
extern const int zbos_has_sockets;
extern const int zbos_has_eventlog;

// ---- local datagram sockets
// A datagram socket of the local family, close-on-exec and non-blocking, or
// -1 when none can be made (always on Windows).
int zbos_dgram_socket();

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
// A handle of the event source (registered or not; an unregistered source
// still logs), or nullptr with the system's error code in *err.
void *zbos_eventlog_open(const char *source, unsigned long *err);

// Event types.
enum { ZBOS_EVENT_INFO = 0, ZBOS_EVENT_WARNING = 1, ZBOS_EVENT_ERROR = 2 };

// Reports text (UTF-8; any byte that is not is taken as Latin-1) as the
// insertion string of the message whose text is "%1". Returns 0 or the
// system's error code.
unsigned long zbos_eventlog_report(void *source, int type, const char *text);

// Writes the registry entries of source in the Application log, with
// message_dll as its message file. Returns 0 or the system's error code
// (5, access denied, without administrator rights).
unsigned long zbos_eventlog_register(const char *source, const char *message_dll);

// Removes them. Returns 0, 2 when the source was not registered, or the
// system's error code.
unsigned long zbos_eventlog_unregister(const char *source);

// The EventMessageFile of a registered source, as stored (UTF-8), into
// buf; "" when the source's key has none. Returns 0, 2 when the source is
// not registered, or the system's error code.
unsigned long zbos_eventlog_message_file(const char *source, char *buf, std::size_t size);

// Text of a system error code of the functions above ("" when unknown).
void zbos_eventlog_error_text(unsigned long err, char *buf, std::size_t size);

// Formats the message of id in message_dll with text as its insertion
// string, as the Event Viewer does, into buf. Returns 0 or the system's
// error code.
unsigned long zbos_eventlog_format(const char *message_dll, unsigned long id, const char *text, char *buf,
                                   std::size_t size);

#endif
