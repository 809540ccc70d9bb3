// generations_bench.cpp - what keeping older archive generations costs, with
// the count key net.cli.trace.output.file.archive.count, through the shared
// library as a host uses it:
//   rotation:   a limit of 1 byte, so that every record rotates the file:
//               the cost of one rotation (write, lock, shift, reopen) with 10
//               generations against 1; the target is at most 12 x.
//   per record: a 1 MiB limit and 100-byte records (a rotation every 10,485
//               records), rotations included, 10 generations against 1; the
//               target is at most 1.05 x.
// Each contender writes its own file in the directory; both are run up to
// the steady state first (every generation there), then in each round one
// right after the other, and the ratio printed is the median of the ratios
// of the rounds.
//
// usage: zozazoru_generations_bench [--dir=DIR] [--rounds=R]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zbtrace.h"

namespace {

struct contender {
    const char *cfg;
    trace_context ctx;
};

void write_cfg(const char *cfg, const char *trace, long limit, int count) {
    std::FILE *f = std::fopen(cfg, "w");
    if (f == nullptr) {
        std::perror(cfg);
        std::exit(2);
    }
    std::fprintf(f,
                 "net.cli.trace.output.file=true\n"
                 "net.cli.trace.output.file.datetimeprefix=false\n"
                 "net.cli.result.output.console=false\n"
                 "net.cli.trace.output.file.filename=%s\n"
                 "net.cli.trace.output.file.maxsize=%ld\n"
                 "net.cli.trace.output.file.archive.count=%d\n",
                 trace, limit, count);
    std::fclose(f);
}

void start(contender &c) {
    std::memset(&c.ctx, 0, sizeof c.ctx);
    std::snprintf(c.ctx.cfg_file_name, sizeof c.ctx.cfg_file_name, "%s", c.cfg);
    c.ctx.host_ptr = &c.ctx;
    c.ctx.config_notice_off = 1;
    if (zbtrace_Initialize(&c.ctx) != 0) {
        std::fprintf(stderr, "%s: the trace file cannot be opened\n", c.cfg);
        std::exit(2);
    }
}

// A record of 100 bytes on disk: "Info: ", 93 characters, the line feed.
const char kText[] = "generation bench record .....................................................................";
static_assert(sizeof kText - 1 == 93, "100-byte records");

// Nanoseconds per record for n records.
double run(contender &c, long n) {
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < n; ++i) zbtrace_LogMessage(&c.ctx, 1, "bench", "run", 0, "%s\n", kText);
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / static_cast<double>(n);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct scenario {
    const char *name;
    long limit;
    long warm;   // records before the rounds: every generation there
    long per;    // records per contender per round
    double target;
};

} // namespace

int main(int argc, char **argv) {
    std::string dir = "generations-bench";
    int rounds = 11;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--dir=", 6) == 0)
            dir = argv[i] + 6;
        else if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            rounds = std::max(1, std::atoi(argv[i] + 9));
        else {
            std::fprintf(stderr, "usage: zozazoru_generations_bench [--dir=DIR] [--rounds=R]\n");
            return 2;
        }
    }
    mkdir(dir.c_str(), 0777);
    if (chdir(dir.c_str()) != 0) {
        std::perror(dir.c_str());
        return 2;
    }
    const scenario scenarios[] = {
        {"rotation (1-byte limit: every record rotates)", 1, 40, 2000, 12.0},
        {"per record (1 MiB limit, 100-byte records, rotations included)", 1048576, 12L * 10486, 60000, 1.05},
    };
    int failed = 0;
    for (const scenario &s : scenarios) {
        contender one = {"one.cfg", {}}, ten = {"ten.cfg", {}};
        write_cfg(one.cfg, "one.txt", s.limit, 1);
        write_cfg(ten.cfg, "ten.txt", s.limit, 10);
        start(one);
        start(ten);
        run(one, s.warm);
        run(ten, s.warm);
        std::vector<double> t1, t10, ratio;
        for (int r = 0; r < rounds; ++r) {
            // Alternate which goes first, so that neither always finds the
            // caches the other left.
            const double a = r % 2 ? run(ten, s.per) : 0;
            const double b = run(one, s.per);
            const double c = r % 2 ? a : run(ten, s.per);
            t1.push_back(b);
            t10.push_back(c);
            ratio.push_back(c / b);
        }
        const double m = median(ratio);
        const bool ok = m <= s.target;
        failed += !ok;
        std::printf("%s: 1 generation %.0f ns/record, 10 generations %.0f ns/record, ratio %.3f (target <= %.2f): %s\n",
                    s.name, median(t1), median(t10), m, s.target, ok ? "pass" : "FAIL");
    }
    std::printf("%d rounds, in %s\n", rounds, dir.c_str());
    return failed ? 1 : 0;
}
