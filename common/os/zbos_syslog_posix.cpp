// POSIX side of the system-log seam: local datagram sockets. The Event Log
// does not exist here.
#include "zbos_syslog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Delivers log entries to a daemon over a local datagram socket, and answers ENOTSUP for the
// event-log half. A caller makes the socket, connects it and then sends; a payload goes either in
// the datagram itself or as a descriptor passed with it, and both ways end in the same bounded
// send. No state is kept between calls, and nothing here closes the caller's socket.
const int zbos_has_sockets = 1;
const int zbos_has_eventlog = 0;


int zbos_dgram_socket(int *sock) {
    *sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return *sock >= 0 ? 0 : errno;
}

int zbos_dgram_connect(int sock, const char *path) {
    sockaddr_un a;
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(path);
    // Equality is refused too, as the terminating zero needs a byte: with the 108 bytes Linux
    // gives sun_path, 107 characters is the longest path.
    if (len >= sizeof a.sun_path) return ENAMETOOLONG;
    std::memcpy(a.sun_path, path, len);
    // Counts the family field, the path and its zero: on Linux "/dev/log" gives 2 + 8 + 1 = 11.
    const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + 1);
    if (connect(sock, reinterpret_cast<const sockaddr *>(&a), size) == 0) return 0;
    return errno;
}

namespace {

// One sendmsg, and when the reader's queue is full a bounded wait for room
// and one more. A full queue of a connected datagram socket shows as not
// writable, so poll waits for the reader.
int send_bounded(int sock, const msghdr *m, int wait_ms) {
    for (int attempt = 0;; ++attempt) {
        // MSG_NOSIGNAL turns a vanished reader into an error return; a SIGPIPE could end the whole
        // process.
        if (sendmsg(sock, m, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return 0;
        const int err = errno;
        if (err == EINTR) continue;
        if ((err != EAGAIN && err != EWOULDBLOCK) || attempt != 0) return err;
        pollfd p = {sock, POLLOUT, 0};
        int r;
        do r = poll(&p, 1, wait_ms); while (r < 0 && errno == EINTR);
        // Any positive result, an error condition on the socket included, goes round to sendmsg,
        // which reports the actual reason.
        if (r <= 0) return EAGAIN;
    }
}

} // namespace

int zbos_dgram_send(int sock, const void *buf, std::size_t n, int wait_ms) {
    iovec v = {const_cast<void *>(buf), n};
    msghdr m;
    std::memset(&m, 0, sizeof m);
    m.msg_iov = &v;
    m.msg_iovlen = 1;
    return send_bounded(sock, &m, wait_ms);
}

int zbos_dgram_send_sealed(int sock, const void *buf, std::size_t n, int wait_ms) {
    // Without MFD_ALLOW_SEALING the file is born sealed against further seals, and F_ADD_SEALS
    // below would fail.
    const int fd = memfd_create("zozazoru-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return errno;
    int err = 0;
    for (std::size_t done = 0; done < n && err == 0;) {
        const ssize_t w = write(fd, static_cast<const char *>(buf) + done, n - done);
        if (w > 0)
            done += static_cast<std::size_t>(w);
        else if (w < 0 && errno != EINTR)
            err = errno;
    }
    // The reader takes only a file that can no longer change.
    if (err == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) err = errno;
    if (err == 0) {
        // CMSG_FIRSTHDR hands back a cmsghdr pointer into this buffer, hence the alignment.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        std::memset(control, 0, sizeof control);
        msghdr m;
        std::memset(&m, 0, sizeof m);
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        // CMSG_LEN leaves out the trailing padding that CMSG_SPACE counts: 20 against 24 bytes on
        // 64-bit Linux.
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
        err = send_bounded(sock, &m, wait_ms);
    }
    // Right even after a successful send: the queued message holds its own reference to the file.
    close(fd);
    return err;
}

int zbos_dgram_set_send_buffer(int sock, int bytes) {
    return setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0 ? 0 : errno;
}

std::FILE *zbos_dest_stream(int sock) {
    if (sock < 0) return nullptr;
    // A duplicate, so that fclose on the stream leaves sock open.
    const int fd = fcntl(sock, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::FILE *f = fdopen(fd, "w");
    // Only a successful fdopen hands the descriptor over to the stream.
    if (f == nullptr) close(fd);
    return f;
}

// ---- the Event Log: not on this platform

int zbos_eventlog_open(const char *, void **handle) {
    *handle = nullptr;
    return ENOTSUP;
}

int zbos_eventlog_close(void *) { return ENOTSUP; }

void zbos_eventlog_handle_calls(unsigned long *opened, unsigned long *closed) {
    *opened = 0;
    *closed = 0;
}

int zbos_eventlog_report(void *, int, const char *) { return ENOTSUP; }

int zbos_eventlog_register(const char *, const char *) { return ENOTSUP; }

int zbos_eventlog_unregister(const char *) { return ENOTSUP; }

int zbos_eventlog_message_file(const char *, char *buf, std::size_t size) {
    if (size != 0) buf[0] = '\0';
    return ENOTSUP;
}

void zbos_eventlog_error_text(int, char *buf, std::size_t size) {
    if (size != 0) std::snprintf(buf, size, "%s", "the Event Log exists only on Windows");
}

int zbos_eventlog_format(const char *, unsigned long, const char *, char *buf, std::size_t size) {
    if (size != 0) buf[0] = '\0';
    return ENOTSUP;
}

// ---- standard error

int zbos_write_stderr(const char *buf, std::size_t n) {
    for (;;) {
        if (write(STDERR_FILENO, buf, n) >= 0) return 0;
        // An interrupted write has written nothing, so repeating it cannot double any text.
        if (errno != EINTR) return errno;
    }
}
