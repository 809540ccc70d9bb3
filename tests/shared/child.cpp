/*
 * Starts a program with its three standard streams joined to pipes or files, exchanges lines with
 * it and collects its exit status, once through the Windows API and once through POSIX calls. The
 * constructor keeps only the parent's pipe ends; a stream sent to a file leaves its end unset, so
 * write_line fails and read_line reports the end at once. finish closes the input, drains the
 * output and then waits, and the destructor falls back on it while a pipe or the process is still
 * held. Both run functions wrap a start and a finish.
 */
#include "child.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace zbt {

#ifdef _WIN32

namespace {
// Children are started one at a time: a handle made inheritable for one
// child must not leak into another started at the same moment, or neither
// would ever see the end of its input.
std::mutex g_spawn;

// Opens path for a child to inherit: to read, or to write from empty. The
// file of an earlier child may still be let go of (Wine closes a dead
// process's handles a moment later): try again for a while.
HANDLE inheritable(const std::string &path, bool write, SECURITY_ATTRIBUTES *sa) {
    HANDLE h = INVALID_HANDLE_VALUE;
    // Fifty tries with 49 pauses of 20 ms give up after about a second. Any failure is retried, a
    // missing input file included, and the caller gets INVALID_HANDLE_VALUE if the last try fails.
    for (int attempt = 0; attempt < 50 && h == INVALID_HANDLE_VALUE; ++attempt) {
        if (attempt != 0) Sleep(20);
        h = CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, sa, write ? CREATE_ALWAYS : OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return h;
}

} // namespace

Child::Child(const std::vector<std::string> &argv, const Stdio &io) {
    std::lock_guard<std::mutex> one_at_a_time(g_spawn);
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    // The child's ends of its streams, closed here once it has them.
    HANDLE in_r = INVALID_HANDLE_VALUE, out_w = INVALID_HANDLE_VALUE;
    if (io.in.empty()) {
        if (!CreatePipe(&in_r, &in_, &sa, 0)) return;
        // CreatePipe made both ends inheritable through sa. If the child also held the writing end
        // of its own input, closing in_ here would never give it an end of file.
        SetHandleInformation(in_, HANDLE_FLAG_INHERIT, 0);
    } else {
        in_r = inheritable(io.in, false, &sa);
    }
    if (io.out.empty()) {
        if (!CreatePipe(&out_, &out_w, &sa, 0)) {
            CloseHandle(in_r);
            return;
        }
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    } else {
        out_w = inheritable(io.out, true, &sa);
    }
    HANDLE err = inheritable(io.err, true, &sa);
    const std::string cmd = command_line(argv);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in_r;
    si.hStdOutput = out_w;
    si.hStdError = err;
    PROCESS_INFORMATION pi;
    // CreateProcessA takes the command line as a non-const, null-terminated buffer, hence the
    // copy.
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    // A start can fail for a moment while the system is loaded; a few more
    // tries tell that from a program that cannot start at all.
    for (int attempt = 0; attempt < 5 && !started_; ++attempt) {
        if (attempt != 0) Sleep(100);
        started_ = CreateProcessA(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                                  &pi) != 0;
    }
    // While this process kept its copy of out_w, ReadFile on out_ would go on waiting after the
    // child had ended.
    for (HANDLE h : {in_r, out_w, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (started_) {
        CloseHandle(pi.hThread);
        process_ = pi.hProcess;
    }
}

Child::~Child() {
    if (in_ != nullptr || out_ != nullptr || process_ != nullptr) finish();
}

bool Child::write_line(const std::string &line) {
    const std::string data = line + "\n";
    DWORD written = 0;
    return in_ != nullptr && WriteFile(in_, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
           written == data.size();
}

bool Child::read_line(std::string *line) {
    for (;;) {
        const std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            *line = pending_.substr(0, lf);
            // A child writing in text mode ends its lines with CR LF; the CR goes too, so callers
            // compare the same text on both platforms.
            if (!line->empty() && line->back() == '\r') line->pop_back();
            pending_.erase(0, lf + 1);
            return true;
        }
        char buf[4096];
        DWORD got = 0;
        if (out_ == nullptr || !ReadFile(out_, buf, sizeof buf, &got, nullptr) || got == 0) return false;
        pending_.append(buf, got);
    }
}

std::string Child::rest() {
    std::string line, all;
    while (read_line(&line)) all += line + "\n";
    if (out_ != nullptr) CloseHandle(out_);
    out_ = nullptr;
    return all;
}

int Child::wait() {
    int status = -1;
    if (process_ != nullptr) {
        WaitForSingleObject(process_, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(process_, &code)) status = static_cast<int>(code);
        CloseHandle(process_);
        process_ = nullptr;
    }
    return status;
}

int Child::stop() {
    // The 0 becomes the exit code of a child that is still running, so stop then returns 0; one
    // that has already ended keeps its own code.
    if (process_ != nullptr) TerminateProcess(process_, 0);
    return wait();
}

int Child::kill() { return stop(); }

int Child::finish(std::string *rest_out) {
    // The order matters: a child that reads to the end of its input would not exit while in_ is
    // open, and one with a full output pipe would not exit before rest has emptied it.
    if (in_ != nullptr) CloseHandle(in_);
    in_ = nullptr;
    const std::string all = rest();
    if (rest_out != nullptr) *rest_out = all;
    return wait();
}

#else

Child::Child(const std::vector<std::string> &argv, const Stdio &io) {
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends from staying open in the child after exec; the copies that
    // adddup2 puts at 0 and 1 do not carry the flag.
    if (io.in.empty() && pipe2(in, O_CLOEXEC) != 0) return;
    if (io.out.empty() && pipe2(out, O_CLOEXEC) != 0) {
        for (int fd : in)
            if (fd >= 0) close(fd);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (io.in.empty())
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, io.in.c_str(), O_RDONLY, 0);
    if (io.out.empty())
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, io.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, io.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char *> env;
    for (const std::string &v : io.env) env.push_back(const_cast<char *>(v.c_str()));
    env.push_back(nullptr);
    pid_t pid;
    // posix_spawn returns an error number rather than setting errno, so 0 is success. It takes
    // argv[0] as a path and does not search PATH.
    started_ = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), io.env.empty() ? environ : env.data()) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (in[0] >= 0) close(in[0]);
    if (out[1] >= 0) close(out[1]);
    in_ = in[1];
    out_ = out[0];
    if (started_) pid_ = pid;
}

Child::~Child() {
    if (in_ >= 0 || out_ >= 0 || pid_ > 0) finish();
}

bool Child::write_line(const std::string &line) {
    const std::string data = line + "\n";
    std::size_t done = 0;
    // A pipe may take only part of the data, so the loop goes on from done. With no pipe, done
    // stays 0 and, as data holds at least the line feed, the result is false.
    while (in_ >= 0 && done < data.size()) {
        const ssize_t w = write(in_, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
    }
    return done == data.size();
}

bool Child::read_line(std::string *line) {
    for (;;) {
        // One read may bring several lines or part of one: after "ab\ncd" this call gives "ab",
        // and "cd" stays in pending_ until its line feed arrives.
        const std::size_t lf = pending_.find('\n');
        if (lf != std::string::npos) {
            *line = pending_.substr(0, lf);
            pending_.erase(0, lf + 1);
            return true;
        }
        char buf[4096];
        const ssize_t got = out_ >= 0 ? read(out_, buf, sizeof buf) : 0;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        pending_.append(buf, static_cast<std::size_t>(got));
    }
}

std::string Child::rest() {
    std::string line, all;
    while (read_line(&line)) all += line + "\n";
    if (out_ >= 0) close(out_);
    out_ = -1;
    return all;
}

int Child::wait() {
    int status = -1;
    if (pid_ > 0) {
        int ws = 0;
        while (waitpid(pid_, &ws, 0) < 0 && errno == EINTR) {
        }
        // A child that exits with 3 gives 3; one ended by SIGKILL, signal 9, gives 137.
        if (WIFEXITED(ws)) status = WEXITSTATUS(ws);
        if (WIFSIGNALED(ws)) status = 128 + WTERMSIG(ws);
        // Once waited for, the number may be given to another process; -1 keeps a later stop from
        // signalling that one and makes a second wait return -1.
        pid_ = -1;
    }
    return status;
}

int Child::stop() { return stop(SIGINT); }

int Child::stop(int sig) {
    // The test is essential, since kill with -1 signals every process it may. The :: is needed
    // because the member kill hides the system call.
    if (pid_ > 0) ::kill(pid_, sig);
    return wait();
}

int Child::kill() { return stop(SIGKILL); }

int Child::finish(std::string *rest_out) {
    if (in_ >= 0) close(in_);
    in_ = -1;
    const std::string all = rest();
    if (rest_out != nullptr) *rest_out = all;
    return wait();
}

#endif

namespace {

std::string quoted(const std::string &arg) {
    // Backslashes alone need no quoting, but an empty argument does, or it would vanish from the
    // command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote: there each is doubled and one more escapes
        // the quote, so one backslash and a quote become three and a quote. Before any other
        // character they stay as they are, as in C:\a b.
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    // The closing quote follows these, so a trailing backslash is doubled or it would escape that
    // quote.
    q.append(2 * backslashes, '\\');
    return q + "\"";
}

} // namespace

#ifdef _WIN32
const char *const kNullDevice = "NUL";
#else
const char *const kNullDevice = "/dev/null";
#endif

std::string command_line(const std::vector<std::string> &argv) {
    std::string line;
    // quoted never returns an empty string, so line is empty only before the first argument and no
    // separator is lost.
    for (const std::string &a : argv) line += (line.empty() ? "" : " ") + quoted(a);
    return line;
}

int run(const std::vector<std::string> &argv, const std::string &err_path, std::string *out) {
    Child c(argv, err_path);
    // When the start fails, out is left untouched.
    if (!c.started()) return -1;
    return c.finish(out);
}

int run(const std::vector<std::string> &argv, const Stdio &io) {
    Child c(argv, io);
    if (!c.started()) return -1;
    // With io.in empty, finish closes the pipe unwritten and the child reads an immediate end;
    // output on a pipe is read and dropped.
    return c.finish();
}

} // namespace zbt
