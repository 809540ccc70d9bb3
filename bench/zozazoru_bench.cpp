// zozazoru_bench.cpp - the cost of one message through zozazoru, next to
// spdlog and to a plain stdio loop (the floor), scenario by scenario, in one
// process; and the cost of sharing one trace file between processes (forked
// writers) and between threads of one context.
//
// Every contender writes the same bytes per message (checked by --verify):
//   file:    "MM/DD/YYYY-HH:MM:SS> Error: Port <n> not found\n"
//   console: "Warning: Port <n> not found\n"
//   shared:  "MM/DD/YYYY-HH:MM:SS> Error: Writer <ww> line <nnnnnnn>\n"
// Only the public header and the exported functions are used, so that the
// suite builds against any version of the library behind them.
//
// Modes besides the Google Benchmark command line (all take --dir=DIR, the
// directory the trace files go to; it is created and becomes the working
// directory):
//   --verify                      write a few messages through every
//                                 contender and compare what they wrote
//   --rounds=R                    (with the Google Benchmark flags) run
//                                 every scenario R times, its contenders
//                                 side by side in each round
//   --run=S --contender=C --messages=N
//                                 N messages of one scenario and contender
//                                 and nothing else, for callgrind and strace
//                                 (for the shared scenarios N lines in all)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "alloc_count.h"
#include "zbtrace.h"

namespace {

std::string g_dir; // absolute; the working directory of the process

std::string in_dir(const char *name) { return g_dir + "/" + name; }

void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void remove_file(const std::string &path) { std::remove(path.c_str()); }

// The size limits: one the run never reaches, and one that rotates every few
// hundred messages (a file line is 46 to 52 bytes).
constexpr int kLimitNever = 2000000000;
constexpr int kLimitSmall = 16384;

// ------------------------------------------------------------------ zozazoru

// Settings every file scenario shares: file output with its timestamp, no
// console, trace level 100.
const char kFileCfg[] =
    "net.cli.result.output.console=0\n"
    "net.cli.trace.output.console=0\n"
    "net.cli.menu.output.console=0\n"
    "net.cli.trace.output.file=1\n"
    "net.cli.trace.output.file.datetimeprefix=1\n"
    "net.cli.trace.level=100\n";

// A context initialised from a configuration file of the given text.
class zb_host {
public:
    // ctx_ lives as long as the process: the trace file it holds is closed by
    // the next initialisation.
    void start(const char *cfg_name, const std::string &cfg, const char *trace_name) {
        trace_ = in_dir(trace_name);
        remove_file(trace_);
        remove_file(trace_ + ".archive");
        write_text(in_dir(cfg_name), cfg + "net.cli.trace.output.file.filename=" + trace_name + "\n");
        std::snprintf(ctx().cfg_file_name, sizeof ctx().cfg_file_name, "%s", cfg_name);
        ctx().host_ptr = &ctx();
        ctx().config_notice_off = 1;
        if (zbtrace_Initialize(&ctx()) != 0) {
            std::fprintf(stderr, "zbtrace_Initialize failed for %s\n", cfg_name);
            std::exit(2);
        }
    }
    void stop() {
        if (ctx().trace_file != nullptr) std::fflush(ctx().trace_file);
    }
    static trace_context &ctx() {
        static trace_context c{};
        return c;
    }
    const std::string &trace() const { return trace_; }

private:
    std::string trace_;
};

struct zb_file : zb_host {
    void start() { zb_host::start("s1.cfg", kFileCfg, "s1.zb.txt"); }
    void log(int i) { zbtrace_LogMessage(&ctx(), 120, __FILE__, "log", 50, "Port %d not found\n", i); }
};

struct zb_limit : zb_file {
    void start() {
        zb_host::start("s2.cfg", std::string(kFileCfg) + "net.cli.trace.output.file.maxsize=" +
                                     std::to_string(kLimitNever) + "\n",
                       "s2.zb.txt");
    }
};

struct zb_rotate : zb_file {
    void start() {
        zb_host::start("s3.cfg", std::string(kFileCfg) + "net.cli.trace.output.file.maxsize=" +
                                     std::to_string(kLimitSmall) + "\n",
                       "s3.zb.txt");
    }
};

// The dropped scenarios end every message with a compiler barrier, in every
// contender: the record (or the logger) is read again for each message, as at
// a call site between other work, instead of the test being hoisted out of
// the loop.
struct zb_dropped : zb_file {
    void start() { zb_host::start("s4.cfg", kFileCfg, "s4.zb.txt"); }
    void log(int i) {
        zbtrace_LogMessage(&ctx(), 120, __FILE__, "log", 200, "Port %d not found\n", i);
        benchmark::ClobberMemory();
    }
};

// The same message through the header's macro, as a host writes it.
struct zb_dropped_macro : zb_file {
    void start() { zb_host::start("s4m.cfg", kFileCfg, "s4m.zb.txt"); }
    void log(int i) {
        (void)ZBTRACE_LOG(&ctx(), 200, "Port %d not found\n", i);
        benchmark::ClobberMemory();
    }
};

// The default console settings: level 100 goes to standard output, flushed.
struct zb_console : zb_host {
    void start() {
        zb_host::start("s5.cfg", "net.cli.trace.output.file=0\nnet.cli.trace.level=100\n", "s5.zb.txt");
    }
    void log(int i) { zbtrace_LogMessage(&ctx(), 120, __FILE__, "log", 100, "Port %d not found\n", i); }
};

struct zb_buffered : zb_file {
    void start() {
        zb_host::start("s6.cfg", std::string(kFileCfg) + "net.cli.trace.output.buffered=1\n", "s6.zb.txt");
    }
};

// ------------------------------------------------------------------ spdlog

// Synchronous single-threaded sinks; the line is the library's line.
const char kSpdFilePattern[] = "%m/%d/%Y-%H:%M:%S> Error: %v";

class spd_host {
public:
    void attach(std::shared_ptr<spdlog::sinks::sink> sink, const char *pattern, bool flush_each) {
        logger_ = std::make_shared<spdlog::logger>("bench", std::move(sink));
        logger_->set_pattern(pattern);
        logger_->set_level(spdlog::level::warn);
        logger_->flush_on(flush_each ? spdlog::level::trace : spdlog::level::off);
    }
    void stop() {
        logger_->flush();
        logger_.reset();
    }
    void log(int i) { logger_->error("Port {} not found", i); }

protected:
    std::shared_ptr<spdlog::logger> logger_;
};

std::string fresh(const char *name) {
    const std::string p = in_dir(name);
    remove_file(p);
    return p;
}

struct spd_file : spd_host {
    void start() {
        attach(std::make_shared<spdlog::sinks::basic_file_sink_st>(fresh("s1.spd.txt")), kSpdFilePattern, true);
    }
};

struct spd_limit : spd_host {
    void start() {
        attach(std::make_shared<spdlog::sinks::rotating_file_sink_st>(fresh("s2.spd.txt"), kLimitNever, 1),
               kSpdFilePattern, true);
    }
};

struct spd_rotate : spd_host {
    void start() {
        remove_file(in_dir("s3.spd.1.txt"));
        attach(std::make_shared<spdlog::sinks::rotating_file_sink_st>(fresh("s3.spd.txt"), kLimitSmall, 1),
               kSpdFilePattern, true);
    }
};

struct spd_dropped : spd_file {
    void start() {
        attach(std::make_shared<spdlog::sinks::basic_file_sink_st>(fresh("s4.spd.txt")), kSpdFilePattern, true);
    }
    void log(int i) {
        logger_->debug("Port {} not found", i);
        benchmark::ClobberMemory();
    }
};

struct spd_console : spd_host {
    void start() { attach(std::make_shared<spdlog::sinks::stdout_sink_st>(), "Warning: %v", true); }
    void log(int i) { logger_->warn("Port {} not found", i); }
};

struct spd_buffered : spd_host {
    void start() {
        attach(std::make_shared<spdlog::sinks::basic_file_sink_st>(fresh("s6.spd.txt")), kSpdFilePattern, false);
    }
};

// ------------------------------------------------------------------ floor

// The least a synchronous logger can do: the current time through strftime,
// the text through snprintf, one fwrite and (unless buffered) one fflush.
class floor_host {
public:
    void open(const char *name) {
        path_ = fresh(name);
        f_ = std::fopen(path_.c_str(), "a");
    }
    void stop() {
        if (f_ != nullptr) std::fclose(f_);
        f_ = nullptr;
    }
    // The file line into line_; returns its length.
    std::size_t file_line(int i) {
        const std::time_t now = std::time(nullptr);
        std::tm tm;
        std::size_t n = localtime_r(&now, &tm) ? std::strftime(line_, sizeof line_, "%m/%d/%Y-%H:%M:%S> ", &tm) : 0;
        std::memcpy(line_ + n, "Error: ", 7);
        n += 7;
        const int k = std::snprintf(line_ + n, sizeof line_ - n, "Port %d not found\n", i);
        return n + static_cast<std::size_t>(k);
    }
    void write_flushed(std::size_t n) {
        std::fwrite(line_, 1, n, f_);
        std::fflush(f_);
    }

protected:
    std::string path_;
    std::FILE *f_ = nullptr;
    char line_[256];
};

struct floor_file : floor_host {
    void start() { open("s1.floor.txt"); }
    void log(int i) { write_flushed(file_line(i)); }
};

// The flushed line with no stdio at all: one write on a descriptor opened
// for appending, the least any flushed logger can do.
struct floor_write : floor_host {
    void start() {
        path_ = fresh("s1.write.txt");
        fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    void stop() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    void log(int i) {
        const std::size_t n = file_line(i);
        if (write(fd_, line_, n) < 0) std::abort();
    }
    const std::string &path() const { return path_; }
    int fd_ = -1;
};

// The same behaviour as the library with a limit: the file measured by name
// after every write (with the cheapest call for it, the size alone), rotated
// by close, delete, rename and reopen.
template <int Limit>
struct floor_sized : floor_host {
    void start() {
        open(Limit == kLimitNever ? "s2.floor.txt" : "s3.floor.txt");
        archive_ = path_ + ".archive";
        remove_file(archive_);
    }
    void log(int i) {
        write_flushed(file_line(i));
        struct statx st;
        if (statx(AT_FDCWD, path_.c_str(), AT_STATX_SYNC_AS_STAT, STATX_SIZE, &st) == 0 &&
            st.stx_size >= static_cast<std::uint64_t>(Limit)) {
            std::fclose(f_);
            unlink(archive_.c_str());
            std::rename(path_.c_str(), archive_.c_str());
            f_ = std::fopen(path_.c_str(), "a");
        }
    }
    std::string archive_;
};

// The console line has no timestamp, so neither has its floor.
struct floor_console {
    void start() {}
    void stop() {}
    void log(int i) {
        std::memcpy(line_, "Warning: ", 9);
        const int k = std::snprintf(line_ + 9, sizeof line_ - 9, "Port %d not found\n", i);
        std::fwrite(line_, 1, 9 + static_cast<std::size_t>(k), stdout);
        std::fflush(stdout);
    }
    char line_[256];
};

// The floor as a flushed logger with a timestamp switch does it: the time is
// taken and formatted for every message, though the console line shows none.
struct floor_console_stamped : floor_console {
    void log(int i) {
        const std::time_t now = std::time(nullptr);
        std::tm tm;
        char stamp[32];
        if (localtime_r(&now, &tm) != nullptr) std::strftime(stamp, sizeof stamp, "%m/%d/%Y-%H:%M:%S> ", &tm);
        benchmark::DoNotOptimize(stamp);
        floor_console::log(i);
    }
};

// What a dropped message can cost at the least: the loop's own work, the
// index stored where the compiler must write it.
// The sink lives at namespace scope: a volatile member of an object that
// never escapes may be kept in no memory at all, and the store vanishes.
volatile int g_dropped_sink = 0;
struct floor_dropped {
    void start() {}
    void stop() {}
    void log(int i) {
        g_dropped_sink = i;
        benchmark::ClobberMemory();
    }
};

struct floor_buffered : floor_host {
    void start() { open("s6.floor.txt"); }
    void log(int i) { std::fwrite(line_, 1, file_line(i), f_); }
};

// ------------------------------------------------------------------ scenario 7

// A configuration of 250 lines: every key the library knows with a valid
// value, each under two comment lines and followed by an empty line, after a
// header of comments. Nothing in it draws a warning.
std::string config_250() {
    static const char *const kKeys[][2] = {
        {"net.cli.clear.screen", "0"},
        {"net.cli.trace.level", "100"},
        {"net.cli.trace.output.setlevelonly", "0"},
        {"net.cli.trace.output.buffered", "0"},
        {"net.cli.trace.output.console", "0"},
        {"net.cli.menu.output.console", "0"},
        {"net.cli.result.output.console", "0"},
        {"net.cli.trace.output.console.datetimeprefix", "0"},
        {"net.cli.trace.output.file", "1"},
        {"net.cli.trace.output.file.datetimeprefix", "1"},
        {"net.cli.trace.output.file.filename", "s7.zb.txt"},
        {"net.cli.trace.output.file.archive.filename.extension", "archive"},
        {"net.cli.trace.output.file.maxsize", "1000000"},
        {"net.cli.trace.output.file.dir", "."},
        {"net.hmx.trace.level", "100"},
        {"net.hmx.trace.output.file", "0"},
        {"net.hmx.trace.output.file.filename", "hmx"},
        {"net.hmx.trace.output.file.filename.extension", "trace"},
        {"net.hmx.trace.output.file.archive.filename.extension", "archive"},
        {"net.hmx.trace.output.file.maxsize", "1000000"},
        {"net.hmx.trace.output.file.dir", "."},
        {"net.hmx.trace.output.setlevelonly", "0"},
        {"net.hmx.trace.output.buffered", "0"},
        {"net.hmx.trace.output.console", "0"},
        {"net.cli.trace.output.src.line.and.file", "0"},
        {"net.cli.trace.output.dump.mem.fw", "1"},
        {"net.cli.trace.output.dump.mem.ddb", "1"},
        {"net.cli.trace.output.dump.mem.fw.cmp.inst", "0"},
        {"net.cli.trace.output.dump.mem.portal", "1"},
        {"net.cli.trace.output.dump.mem.node", "1"},
        {"net.cli.trace.output.dump.mem.chip", "1"},
        {"net.cli.trace.output.dump.mem.params", "1"},
        {"net.cli.trace.output.dump.mem.portentry", "1"},
        {"net.cli.trace.output.dump.mem.bootcode", "0"},
        {"net.cli.trace.generic.params.00", "0"},
        {"net.cli.trace.generic.params.01", "1"},
        {"net.cli.trace.generic.params.02", "0"},
        {"net.cli.trace.generic.params.03", "1"},
        {"net.cli.trace.generic.params.04", "0"},
        {"net.cli.trace.generic.params.05", "1"},
        {"net.cli.trace.generic.params.06", "0"},
        {"net.cli.trace.generic.params.07", "1"},
        {"net.cli.trace.generic.params.08", "0"},
        {"net.cli.trace.generic.params.09", "1"},
        {"net.cli.trace.generic.params.10", "0"},
        {"net.cli.trace.generic.params.20", "adapter0"},
        {"net.cli.trace.generic.params.21", "adapter1"},
        {"net.cli.trace.generic.params.22", "adapter2"},
        {"net.cli.trace.generic.params.23", "adapter3"},
        {"net.cli.trace.generic.params.24", "adapter4"},
        {"net.cli.trace.generic.params.25", "adapter5"},
        {"net.cli.trace.generic.params.26", "adapter6"},
        {"net.cli.trace.generic.params.27", "adapter7"},
        {"net.cli.trace.generic.params.28", "adapter8"},
        {"net.cli.trace.generic.params.29", "adapter9"},
    };
    static_assert(sizeof kKeys / sizeof kKeys[0] == 55, "every key once");
    std::string s;
    for (int i = 0; i < 30; ++i) s += "# management host settings, header line " + std::to_string(i + 1) + "\n";
    for (const auto &k : kKeys) {
        s += std::string("# ") + k[0] + "\n";
        s += "#   the value below is what this site runs with\n";
        s += std::string(k[0]) + " = " + k[1] + "\n";
        s += "\n";
    }
    return s;
}

// The context lives as long as the process: every initialisation closes the
// trace file the one before opened, and nothing else does.
struct zb_init {
    void start() {
        write_text(in_dir("s7.cfg"), config_250());
        remove_file(in_dir("s7.zb.txt"));
        std::snprintf(ctx().cfg_file_name, sizeof ctx().cfg_file_name, "%s", "s7.cfg");
        ctx().host_ptr = &ctx();
        ctx().config_notice_off = 1;
    }
    void stop() {}
    void log(int) { zbtrace_Initialize(&ctx()); }
    static trace_context &ctx() {
        static trace_context c{};
        return c;
    }
};

// The floor of reading a configuration: open, every line read and split at
// its '=', close.
struct floor_init {
    void start() { path_ = in_dir("s7.cfg"); }
    void stop() {}
    void log(int) {
        std::FILE *f = std::fopen(path_.c_str(), "r");
        char line[256];
        int entries = 0;
        while (std::fgets(line, sizeof line, f) != nullptr)
            if (std::strchr(line, '=') != nullptr) ++entries;
        std::fclose(f);
        benchmark::DoNotOptimize(entries);
    }
    std::string path_;
};

// ------------------------------------------------------------------ sharing

// Writers that share one trace file append lines of one length (52 bytes),
// each naming its writer and its number, so that a check can find every line
// once. A timed run writes kSharedLines lines in all, however many writers
// share them; the library's writers rotate at kSharedLimit.
constexpr int kSharedLines = 32000;
constexpr int kSharedLimit = 65536;
// Each thread of the T scenarios writes kThreadLines lines, however many
// threads there are.
constexpr int kThreadLines = 20000;

// The shared line as the library writes it, into buf; returns its length.
std::size_t shared_line(char *buf, std::size_t size, int writer, int number) {
    const std::time_t now = std::time(nullptr);
    std::tm tm;
    std::size_t n = localtime_r(&now, &tm) ? std::strftime(buf, size, "%m/%d/%Y-%H:%M:%S> ", &tm) : 0;
    const int k = std::snprintf(buf + n, size - n, "Error: Writer %02d line %07d\n", writer, number);
    return n + static_cast<std::size_t>(k);
}

void log_shared(trace_context *c, int writer, int number) {
    zbtrace_LogMessage(c, __LINE__, __FILE__, "writer", 50, "Writer %02d line %07d\n", writer, number);
}

// The configuration of the library's writers; limit 0 is none.
void write_shared_cfg(const char *cfg_name, const char *trace_name, int limit) {
    std::string cfg = std::string(kFileCfg) + "net.cli.trace.output.file.filename=" + trace_name + "\n";
    if (limit != 0) cfg += "net.cli.trace.output.file.maxsize=" + std::to_string(limit) + "\n";
    write_text(in_dir(cfg_name), cfg);
}

struct shared_run {
    bool library;       // through the library, or plain appends
    int writers;        // processes or threads
    int lines_each;
    const char *cfg;    // configuration file of the library's writers
    std::string trace;  // the shared file (the library's by its configuration)
    const char *output; // where the writers' standard output and error go
};

// One writer process: sets itself up (a context of its own, or a descriptor
// opened for appending), says so on `ready`, waits for the end of file on
// `start`, writes its lines and ends without running the parent's exit code
// (its stdio buffers belong to the parent).
[[noreturn]] void writer_process(const shared_run &run, int writer, int ready, int start) {
    trace_context *c = nullptr;
    int fd = -1;
    if (run.library) {
        c = new trace_context{};
        std::snprintf(c->cfg_file_name, sizeof c->cfg_file_name, "%s", run.cfg);
        c->host_ptr = c;
        c->config_notice_off = 1;
        if (zbtrace_Initialize(c) != 0) _exit(3);
    } else {
        fd = ::open(run.trace.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) _exit(3);
    }
    char b = 1;
    if (write(ready, &b, 1) != 1) _exit(4);
    close(ready);
    while (read(start, &b, 1) < 0 && errno == EINTR) {
    }
    close(start);
    char line[128];
    for (int i = 1; i <= run.lines_each; ++i) {
        if (run.library) {
            log_shared(c, writer, i);
        } else {
            const std::size_t n = shared_line(line, sizeof line, writer, i);
            if (write(fd, line, n) != static_cast<ssize_t>(n)) _exit(5);
        }
    }
    _exit(0);
}

// Forks the writers of `run`, releases them together once all are set up
// (closing the write end of a pipe they all read) and returns the seconds
// from that release to the last waitpid; negative when a writer failed.
double run_processes(const shared_run &run) {
    std::fflush(nullptr);
    int ready[2], start[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return -1;
    if (pipe2(start, O_CLOEXEC) != 0) {
        close(ready[0]);
        close(ready[1]);
        return -1;
    }
    const int out = ::open(run.output, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    std::vector<pid_t> pids;
    bool ok = out >= 0;
    for (int w = 0; ok && w < run.writers; ++w) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(start[1]);
            dup2(out, 1);
            dup2(out, 2);
            writer_process(run, w, ready[1], start[0]);
        }
        if (pid < 0) ok = false;
        else pids.push_back(pid);
    }
    close(ready[1]);
    close(start[0]);
    if (out >= 0) close(out);
    std::size_t set_up = 0;
    for (char b; set_up < pids.size();) {
        const ssize_t r = read(ready[0], &b, 1);
        if (r == 1) ++set_up;
        else if (r < 0 && errno == EINTR) continue;
        else break;
    }
    close(ready[0]);
    ok = ok && set_up == pids.size();
    const auto t0 = std::chrono::steady_clock::now();
    close(start[1]);
    for (const pid_t pid : pids) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    return ok ? took.count() : -1;
}

// Writers as threads, released together; each writes lines_each lines
// through write_line(thread, number). The seconds from the release to the
// last join.
template <class Write>
double run_threads(int threads, int lines_each, Write write_line) {
    std::atomic<int> set_up{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            set_up.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            for (int i = 1; i <= lines_each; ++i) write_line(t, i);
        });
    while (set_up.load() < threads) std::this_thread::yield();
    const auto t0 = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    for (auto &th : pool) th.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    return took.count();
}

// Threads on one context.
double run_threads(trace_context *c, int threads, int lines_each) {
    return run_threads(threads, lines_each, [c](int t, int i) { log_shared(c, t, i); });
}

// The baseline of threads on one context: the same threads format the same
// line (the timestamp once a second, per thread, as the library keeps it)
// and hand it to one write() on one shared O_APPEND descriptor, with no lock
// of their own. Returns the seconds, negative when a write failed.
double run_plain_threads(const std::string &path, int threads, int lines_each) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::atomic<bool> failed{false};
    struct stamp_cache {
        std::time_t second = -1;
        std::size_t len = 0;
        char text[32];
        char pad[64];
    };
    std::vector<stamp_cache> stamps(static_cast<std::size_t>(threads));
    const double s = run_threads(threads, lines_each, [&](int t, int i) {
        stamp_cache &c = stamps[static_cast<std::size_t>(t)];
        const std::time_t now = std::time(nullptr);
        if (now != c.second) {
            std::tm tm;
            c.len = localtime_r(&now, &tm) ? std::strftime(c.text, sizeof c.text, "%m/%d/%Y-%H:%M:%S> ", &tm) : 0;
            c.second = now;
        }
        char line[128];
        std::memcpy(line, c.text, c.len);
        const int k = std::snprintf(line + c.len, sizeof line - c.len, "Error: Writer %02d line %07d\n", t, i);
        const std::size_t n = c.len + static_cast<std::size_t>(k);
        if (write(fd, line, n) != static_cast<ssize_t>(n)) failed.store(true);
    });
    close(fd);
    return failed.load() ? -1 : s;
}

// Writer processes on one trace file: the library's, each with its own
// context and the 64 KiB limit, or plain appends with no rotation.
template <bool Library, int Writers>
shared_run processes_run(int lines_each) {
    shared_run run{Library, Writers, lines_each, "m.cfg", in_dir(Library ? "m.zb.txt" : "m.write.txt"), "/dev/null"};
    if (Library) write_shared_cfg(run.cfg, "m.zb.txt", kSharedLimit);
    return run;
}

void clear_shared(const shared_run &run) {
    remove_file(run.trace);
    remove_file(run.trace + ".archive");
}

// Manual time: the benchmark's time is the wall time of the runs, and the
// "lines" counter turns it into time per line.
template <bool Library, int Writers>
void bench_processes(benchmark::State &state) {
    const shared_run run = processes_run<Library, Writers>(kSharedLines / Writers);
    for (auto _ : state) {
        clear_shared(run);
        const double s = run_processes(run);
        if (s < 0) {
            state.SkipWithError("a writer process failed");
            break;
        }
        state.SetIterationTime(s);
    }
    clear_shared(run);
    state.counters["lines"] = kSharedLines;
}

template <bool Library, int Writers>
void plain_processes(long lines) {
    const shared_run run = processes_run<Library, Writers>(static_cast<int>(lines / Writers));
    clear_shared(run);
    if (run_processes(run) < 0) std::exit(2);
}

// Threads on one context with the settings of scenario 1 (Library), or the
// plain threads of run_plain_threads; Threads threads of kThreadLines lines
// each. The time per line of all threads together comes from the "lines"
// counter.
template <bool Library, int Threads>
double thread_run(int lines_each) {
    if (!Library) return run_plain_threads(in_dir("t.write.txt"), Threads, lines_each);
    zb_host h;
    h.start("t.cfg", kFileCfg, "t.zb.txt");
    const double s = run_threads(&zb_host::ctx(), Threads, lines_each);
    h.stop();
    return s;
}

template <bool Library, int Threads>
void bench_threads(benchmark::State &state) {
    for (auto _ : state) {
        const double s = thread_run<Library, Threads>(kThreadLines);
        if (s < 0) {
            state.SkipWithError("a plain write failed");
            break;
        }
        state.SetIterationTime(s);
    }
    remove_file(in_dir("t.zb.txt"));
    remove_file(in_dir("t.write.txt"));
    state.counters["lines"] = static_cast<double>(kThreadLines) * Threads;
}

template <bool Library, int Threads>
void plain_threads(long lines) {
    if (thread_run<Library, Threads>(static_cast<int>(lines / Threads)) < 0) std::exit(2);
}

// ------------------------------------------------------------------ running

// Standard output pointed at /dev/null for the lifetime of the object.
class stdout_to_null {
public:
    stdout_to_null() {
        std::fflush(stdout);
        saved_ = dup(1);
        const int null_fd = ::open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        close(null_fd);
    }
    ~stdout_to_null() {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    stdout_to_null(const stdout_to_null &) = delete;
    stdout_to_null &operator=(const stdout_to_null &) = delete;

private:
    int saved_;
};

// The timed loop of every contender, in a function of its own that starts on
// a 64-byte boundary: the few instructions of a dropped message run in a
// cycle or three depending on how the loop's branches fall across the
// processor's 64-byte fetch blocks, so a loop placed wherever the rest of
// the function and the binary push it measures its address, not its work.
// Here every contender's loop is compiled the same way and placed the same
// way in every build of the suite.
template <class C>
__attribute__((noinline, aligned(64))) void timed_loop(benchmark::State &state, C &c) {
    int i = 0;
    for (auto _ : state) c.log(++i);
}

template <class C, bool Console>
void bench(benchmark::State &state) {
    std::unique_ptr<stdout_to_null> null_out;
    if (Console) null_out = std::make_unique<stdout_to_null>();
    C c;
    c.start();
    // A stream takes its buffer at its first write; that is the stream's
    // cost, once, not a message's.
    c.log(0);
    const unsigned long long before = zbbench_allocations();
    timed_loop(state, c);
    const unsigned long long after = zbbench_allocations();
    c.stop();
    state.counters["allocs_per_msg"] =
        benchmark::Counter(static_cast<double>(after - before), benchmark::Counter::kAvgIterations);
}

template <class C, bool Console>
void run_plain(long messages) {
    std::unique_ptr<stdout_to_null> null_out;
    if (Console) null_out = std::make_unique<stdout_to_null>();
    C c;
    c.start();
    for (long i = 1; i <= messages; ++i) c.log(static_cast<int>(i));
    c.stop();
}

struct entry {
    const char *scenario;
    const char *contender;
    void (*bench)(benchmark::State &);
    void (*plain)(long);
    bool manual_time; // the benchmark times itself (the sharing scenarios)
};

#define ZB_ENTRY(s, name, type, console) {s, name, &bench<type, console>, &run_plain<type, console>, false}
#define ZB_PROCESSES(s, name, library, writers) \
    {s, name, &bench_processes<library, writers>, &plain_processes<library, writers>, true}
#define ZB_THREADS(s, name, library, threads) \
    {s, name, &bench_threads<library, threads>, &plain_threads<library, threads>, true}

const entry kEntries[] = {
    ZB_ENTRY("S1_file_flushed", "zozazoru", zb_file, false),
    ZB_ENTRY("S1_file_flushed", "spdlog", spd_file, false),
    ZB_ENTRY("S1_file_flushed", "floor", floor_file, false),
    ZB_ENTRY("S1_file_flushed", "floor_write", floor_write, false),
    ZB_ENTRY("S2_size_check", "zozazoru", zb_limit, false),
    ZB_ENTRY("S2_size_check", "spdlog", spd_limit, false),
    ZB_ENTRY("S2_size_check", "floor", floor_sized<kLimitNever>, false),
    ZB_ENTRY("S3_rotation", "zozazoru", zb_rotate, false),
    ZB_ENTRY("S3_rotation", "spdlog", spd_rotate, false),
    ZB_ENTRY("S3_rotation", "floor", floor_sized<kLimitSmall>, false),
    ZB_ENTRY("S4_dropped", "zozazoru", zb_dropped, false),
    ZB_ENTRY("S4_dropped", "spdlog", spd_dropped, false),
    ZB_ENTRY("S4m_dropped_macro", "zozazoru", zb_dropped_macro, false),
    ZB_ENTRY("S4m_dropped_macro", "spdlog", spd_dropped, false),
    ZB_ENTRY("S4m_dropped_macro", "floor", floor_dropped, false),
    ZB_ENTRY("S5_console", "zozazoru", zb_console, true),
    ZB_ENTRY("S5_console", "spdlog", spd_console, true),
    ZB_ENTRY("S5_console", "floor", floor_console, true),
    ZB_ENTRY("S5_console", "floor_stamped", floor_console_stamped, true),
    ZB_ENTRY("S6_buffered", "zozazoru", zb_buffered, false),
    ZB_ENTRY("S6_buffered", "spdlog", spd_buffered, false),
    ZB_ENTRY("S6_buffered", "floor", floor_buffered, false),
    ZB_ENTRY("S7_initialize", "zozazoru", zb_init, false),
    ZB_ENTRY("S7_initialize", "floor", floor_init, false),
    ZB_PROCESSES("M4_processes", "zozazoru", true, 4),
    ZB_PROCESSES("M4_processes", "floor", false, 4),
    ZB_PROCESSES("M16_processes", "zozazoru", true, 16),
    ZB_PROCESSES("M16_processes", "floor", false, 16),
    // Threads on one context, against the same threads writing plainly and
    // against one thread alone.
    ZB_THREADS("T2_threads", "zozazoru", true, 2),
    ZB_THREADS("T2_threads", "floor", false, 2),
    ZB_THREADS("T2_threads", "one_thread", true, 1),
    ZB_THREADS("T4_threads", "zozazoru", true, 4),
    ZB_THREADS("T4_threads", "floor", false, 4),
    ZB_THREADS("T4_threads", "one_thread", true, 1),
    ZB_THREADS("T8_threads", "zozazoru", true, 8),
    ZB_THREADS("T8_threads", "floor", false, 8),
    ZB_THREADS("T8_threads", "one_thread", true, 1),
    ZB_THREADS("T16_threads", "zozazoru", true, 16),
    ZB_THREADS("T16_threads", "floor", false, 16),
    ZB_THREADS("T16_threads", "one_thread", true, 1),
};

// ------------------------------------------------------------------ --verify

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size() - 1;
        out.push_back(text.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    return out;
}

// The line with its timestamp replaced by a mark, after checking its shape.
std::string unstamped(const std::string &line) {
    static const char kShape[] = "dd/dd/dddd-dd:dd:dd> ";
    if (line.size() < sizeof kShape - 1) return "<short> " + line;
    for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
        const char c = line[i];
        const bool ok = kShape[i] == 'd' ? (c >= '0' && c <= '9') : c == kShape[i];
        if (!ok) return "<no timestamp> " + line;
    }
    return "<time> " + line.substr(sizeof kShape - 1);
}

int g_failures = 0;

void expect(bool ok, const std::string &what) {
    std::printf("%s  %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++g_failures;
}

template <class Zb, class Spd, class Floor>
void verify_file(const char *scenario, const char *spd_name, const char *floor_name) {
    Zb z;
    Spd s;
    Floor f;
    z.start();
    s.start();
    f.start();
    for (int i = 1; i <= 3; ++i) {
        z.log(i * 1000 - 1);
        s.log(i * 1000 - 1);
        f.log(i * 1000 - 1);
    }
    z.stop();
    s.stop();
    f.stop();
    const auto zl = lines_of(read_text(z.trace()));
    const auto sl = lines_of(read_text(in_dir(spd_name)));
    const auto fl = lines_of(read_text(in_dir(floor_name)));
    bool same = zl.size() == 3 && sl.size() == 3 && fl.size() == 3;
    for (std::size_t i = 0; same && i < 3; ++i)
        same = unstamped(zl[i]) == unstamped(sl[i]) && unstamped(zl[i]) == unstamped(fl[i]) &&
               unstamped(zl[i]).rfind("<time> ", 0) == 0;
    expect(same, std::string(scenario) + ": the three files hold the same lines, e.g. \"" +
                     (zl.empty() ? std::string() : zl[0].substr(0, zl[0].size() - 1)) + "\"");
}

// "" when `text` holds every line of writers 0 .. writers-1, numbers
// 1 .. lines, exactly once and whole; else what is wrong.
std::string check_shared(const std::string &text, int writers, int lines) {
    std::vector<int> seen(static_cast<std::size_t>(writers) * lines, 0);
    std::size_t torn = 0, foreign = 0, doubled = 0;
    static const char kHead[] = "<time> Error: Writer ";
    for (const std::string &l : lines_of(text)) {
        const std::string u = unstamped(l);
        int w = -1, n = -1, used = 0;
        if (u.size() != sizeof kHead - 1 + 2 + 6 + 7 + 1 || u.compare(0, sizeof kHead - 1, kHead) != 0 ||
            std::sscanf(u.c_str() + sizeof kHead - 1, "%2d line %7d\n%n", &w, &n, &used) != 2 ||
            used != static_cast<int>(u.size() - (sizeof kHead - 1))) {
            ++torn;
            continue;
        }
        if (w < 0 || w >= writers || n < 1 || n > lines) {
            ++foreign;
            continue;
        }
        if (++seen[static_cast<std::size_t>(w) * lines + (n - 1)] == 2) ++doubled;
    }
    std::size_t missing = 0;
    for (const int k : seen) missing += k == 0;
    if (torn + foreign + doubled + missing == 0) return "";
    return std::to_string(missing) + " missing, " + std::to_string(doubled) + " twice, " + std::to_string(torn) +
           " torn, " + std::to_string(foreign) + " unknown";
}

int verify() {
    verify_file<zb_file, spd_file, floor_file>("S1", "s1.spd.txt", "s1.floor.txt");
    { // S1's write() floor writes the library's lines too.
        floor_write f;
        f.start();
        for (int i = 1; i <= 3; ++i) f.log(i * 1000 - 1);
        f.stop();
        const auto zl = lines_of(read_text(in_dir("s1.zb.txt")));
        const auto fl = lines_of(read_text(f.path()));
        bool same = zl.size() == 3 && fl.size() == 3;
        for (std::size_t i = 0; same && i < 3; ++i) same = unstamped(zl[i]) == unstamped(fl[i]);
        expect(same, "S1: the write() floor writes the same lines");
    }
    verify_file<zb_limit, spd_limit, floor_sized<kLimitNever>>("S2", "s2.spd.txt", "s2.floor.txt");
    verify_file<zb_buffered, spd_buffered, floor_buffered>("S6", "s6.spd.txt", "s6.floor.txt");

    { // S3: rotation every few hundred messages, one archive generation.
        zb_rotate z;
        z.start();
        const int n = 2000;
        for (int i = 1; i <= n; ++i) z.log(i);
        z.stop();
        const auto live = lines_of(read_text(z.trace())).size();
        const auto archived = lines_of(read_text(z.trace() + ".archive")).size();
        expect(archived > 100 && archived < 1000 && live < archived,
               "S3: zozazoru rotates every " + std::to_string(archived) + " messages (" + std::to_string(n) +
                   " written, " + std::to_string(live) + " in the live file)");
    }
    { // S4: a dropped message writes nothing.
        zb_dropped z;
        spd_dropped s;
        z.start();
        s.start();
        z.log(1);
        s.log(1);
        z.stop();
        s.stop();
        expect(read_text(z.trace()).empty() && read_text(in_dir("s4.spd.txt")).empty(),
               "S4: the dropped message leaves both files empty");
    }
    { // S4m: as S4, through the macro.
        zb_dropped_macro z;
        z.start();
        z.log(1);
        z.stop();
        expect(read_text(z.trace()).empty(), "S4m: the message dropped through ZBTRACE_LOG leaves the file empty");
    }
    { // S5: the same console bytes, caught in a file instead of /dev/null.
        std::string outputs[3];
        for (int k = 0; k < 3; ++k) {
            const std::string p = in_dir("s5.out.txt");
            std::fflush(stdout);
            const int saved = dup(1);
            const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            close(fd);
            if (k == 0) run_plain<zb_console, false>(3);
            if (k == 1) run_plain<spd_console, false>(3);
            if (k == 2) run_plain<floor_console, false>(3);
            std::fflush(stdout);
            dup2(saved, 1);
            close(saved);
            outputs[k] = read_text(p);
        }
        expect(outputs[0] == "Warning: Port 1 not found\nWarning: Port 2 not found\nWarning: Port 3 not found\n" &&
                   outputs[1] == outputs[0] && outputs[2] == outputs[0],
               "S5: the three console outputs are the same");
    }
    { // S7: the configuration has 250 lines and draws no message.
        const std::string cfg = config_250();
        zb_init z;
        z.start();
        z.log(0);
        const bool quiet = read_text(in_dir("s7.zb.txt")).empty();
        const bool applied =
            z.ctx().trace_file != nullptr && z.ctx().trace_cfg.net_cli_trace_output_file_maxsize.value == 1000000;
        expect(lines_of(cfg).size() == 250 && quiet && applied,
               "S7: 250 lines, applied, no warning (" + std::to_string(lines_of(cfg).size()) + " lines)");
    }
    { // M: writer processes on one file with no limit lose, tear and
      // double nothing, and print nothing; the plain writers write the same
      // lines.
        const int lines = 2000;
        write_shared_cfg("mv.cfg", "mv.zb.txt", 0);
        for (const int writers : {4, 16})
            for (const bool library : {true, false}) {
                const shared_run run{library, writers, lines, "mv.cfg", in_dir(library ? "mv.zb.txt" : "mv.write.txt"),
                                     "mv.out.txt"};
                clear_shared(run);
                remove_file(in_dir(run.output));
                const bool ran = run_processes(run) >= 0;
                const std::string fault = check_shared(read_text(run.trace), writers, lines);
                const std::string printed = read_text(in_dir(run.output));
                expect(ran && fault.empty() && printed.empty(),
                       "M" + std::to_string(writers) + ": " + std::to_string(writers) + " " +
                           (library ? "library" : "plain") + " writer processes, no limit: " +
                           (fault.empty() ? "every one of " + std::to_string(writers * lines) + " lines once and whole"
                                          : fault) +
                           (ran ? "" : "; a writer failed") +
                           (printed.empty() ? "" : "; printed: " + printed.substr(0, printed.find('\n'))));
                clear_shared(run);
            }
    }
    { // T: threads on one context lose, tear and double nothing; the plain
      // threads write the same lines.
        const int lines = 2000;
        for (const int threads : {4, 16})
            for (const bool library : {true, false}) {
                std::string path = in_dir("tv.write.txt");
                bool ran = true;
                if (library) {
                    zb_host h;
                    h.start("tv.cfg", kFileCfg, "tv.zb.txt");
                    run_threads(&zb_host::ctx(), threads, lines);
                    h.stop();
                    path = h.trace();
                } else {
                    ran = run_plain_threads(path, threads, lines) >= 0;
                }
                const std::string fault = check_shared(read_text(path), threads, lines);
                expect(ran && fault.empty(),
                       "T" + std::to_string(threads) + ": " + std::to_string(threads) + " " +
                           (library ? "threads on one context" : "plain threads on one descriptor") + ", no limit: " +
                           (fault.empty() ? "every one of " + std::to_string(threads * lines) + " lines once and whole"
                                          : fault) +
                           (ran ? "" : "; a write failed"));
                remove_file(path);
            }
    }
    return g_failures == 0 ? 0 : 1;
}

// ------------------------------------------------------------------ main

bool take(const char *arg, const char *name, std::string *value) {
    const std::size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    *value = arg + n + 1;
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string dir = "zbbench.run", run, contender, messages, rounds;
    bool verify_mode = false;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (take(argv[i], "--dir", &dir) || take(argv[i], "--run", &run) ||
            take(argv[i], "--contender", &contender) || take(argv[i], "--messages", &messages) ||
            take(argv[i], "--rounds", &rounds))
            continue;
        if (std::strcmp(argv[i], "--verify") == 0) {
            verify_mode = true;
            continue;
        }
        rest.push_back(argv[i]);
    }
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(dir.c_str());
        return 2;
    }
    if (chdir(dir.c_str()) != 0) {
        std::perror(dir.c_str());
        return 2;
    }
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 2;
    g_dir = cwd;

    if (verify_mode) return verify();

    if (!run.empty()) {
        for (const entry &e : kEntries)
            if (std::strncmp(e.scenario, run.c_str(), run.size()) == 0 && e.scenario[run.size()] == '_' &&
                contender == e.contender) {
                e.plain(std::atol(messages.c_str()));
                return 0;
            }
        std::fprintf(stderr, "no scenario %s for %s\n", run.c_str(), contender.c_str());
        return 2;
    }

    // Rounds: in each, every scenario runs once, its contenders one right
    // after the other, so that each round gives ratios measured close
    // together in time on a machine whose speed drifts, within a scenario and
    // across scenarios. The order of a scenario's contenders turns by one
    // each round.
    const int round_count = rounds.empty() ? 1 : std::atoi(rounds.c_str());
    const std::size_t n_entries = sizeof kEntries / sizeof kEntries[0];
    for (int r = 0; r < round_count; ++r)
        for (std::size_t first = 0; first < n_entries;) {
            std::size_t end = first;
            while (end < n_entries && std::strcmp(kEntries[end].scenario, kEntries[first].scenario) == 0) ++end;
            const std::size_t n = end - first;
            for (std::size_t k = 0; k < n; ++k) {
                const entry &e = kEntries[first + (k + static_cast<std::size_t>(r)) % n];
                const std::string name =
                    std::string(e.scenario) + "/" + e.contender + "/round:" + std::to_string(r);
                benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name.c_str(), e.bench);
                if (e.manual_time) b->UseManualTime();
            }
            first = end;
        }
    int bargc = static_cast<int>(rest.size());
    benchmark::Initialize(&bargc, rest.data());
    if (benchmark::ReportUnrecognizedArguments(bargc, rest.data())) return 2;
    benchmark::AddCustomContext("trace_dir", g_dir);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
