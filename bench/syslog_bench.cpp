// The cost per record of the system-log destinations against the flushed
// trace file, in one run: the same message, level and settings, once to a
// trace file, once as a journal entry and once as a syslog line. Each socket
// is read by a thread of this program as fast as it can, in place of the
// daemon, so that what is timed is the library's side: the record's
// assembly and its one send (and the waits for room when the reader falls
// behind, which a real daemon would also cause).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "sysLog.h"
#include "zbtrace.h"

namespace {

std::string g_dir;

std::string in_dir(const std::string &name) { return g_dir + "/" + name; }

// A bound datagram socket drained by a thread until the end of the program.
class drain {
public:
    explicit drain(const std::string &path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int big = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        unlink(path.c_str());
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            std::perror(path.c_str());
            std::exit(2);
        }
        thread_ = std::thread([this] {
            static char buf[1 << 16];
            while (!stop_.load(std::memory_order_relaxed)) {
                pollfd p = {fd_, POLLIN, 0};
                if (poll(&p, 1, 50) == 1 && recv(fd_, buf, sizeof buf, 0) > 0) received_.fetch_add(1);
            }
        });
    }
    ~drain() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    unsigned long received() const { return received_.load(); }

private:
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> received_{0};
    std::thread thread_;
};

// The file scenario's settings of the main suite: no console, timestamp on,
// trace level 100, a level-50 record.
trace_context *start(const char *cfg_name, const std::string &filename) {
    static trace_context ctx{};
    const std::string cfg = "net.cli.result.output.console=0\nnet.cli.trace.output.console=0\n"
                            "net.cli.menu.output.console=0\nnet.cli.trace.output.file=1\n"
                            "net.cli.trace.output.file.datetimeprefix=1\nnet.cli.trace.level=100\n"
                            "net.cli.trace.output.file.dir=" + g_dir + "\n"
                            "net.cli.trace.output.file.filename=" + filename + "\n";
    std::FILE *f = std::fopen(in_dir(cfg_name).c_str(), "w");
    std::fputs(cfg.c_str(), f);
    std::fclose(f);
    std::snprintf(ctx.cfg_file_name, sizeof ctx.cfg_file_name, "%s", cfg_name);
    ctx.host_ptr = &ctx;
    ctx.config_notice_off = 1;
    if (zbtrace_Initialize(&ctx) != 0) {
        std::fprintf(stderr, "zbtrace_Initialize failed for %s\n", filename.c_str());
        std::exit(2);
    }
    return &ctx;
}

void run(benchmark::State &state, const char *cfg_name, const std::string &filename) {
    trace_context *ctx = start(cfg_name, filename);
    int i = 0;
    for (auto _ : state) zbtrace_LogMessage(ctx, 120, __FILE__, "log", 50, "Port %d not found\n", ++i);
}

void file_flushed(benchmark::State &state) { run(state, "file.cfg", "bench.txt"); }

void journal(benchmark::State &state) {
    drain d(in_dir("journal.sock"));
    run(state, "journal.cfg", "journal:");
    state.counters["received_share"] = static_cast<double>(d.received()) / static_cast<double>(state.iterations());
}

void syslog_local(benchmark::State &state) {
    drain d(in_dir("log.sock"));
    run(state, "syslog.cfg", "syslog:");
    state.counters["received_share"] = static_cast<double>(d.received()) / static_cast<double>(state.iterations());
}

} // namespace

int main(int argc, char **argv) {
    char tmpl[] = "/tmp/zbsysbench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 2;
    g_dir = tmpl;
    if (chdir(tmpl) != 0) return 2;
    zbsys_set_socket_paths(in_dir("journal.sock").c_str(), in_dir("log.sock").c_str());
    benchmark::RegisterBenchmark("SYS_file_flushed", file_flushed);
    benchmark::RegisterBenchmark("SYS_journal", journal);
    benchmark::RegisterBenchmark("SYS_syslog", syslog_local);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::system(("rm -rf '" + g_dir + "'").c_str());
    return 0;
}
