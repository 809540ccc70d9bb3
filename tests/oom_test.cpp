// Out of memory while loading the configuration: the message and the exit
// status, reached by making one allocation of the loader fail.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "appConfig.h"
#include "test_util.h"
#include "zbos.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kCfg = "zbt-oom.cfg";
constexpr const char *kDirVar = "ZBT_OOM_TEST_DIR";

// The standard allocation, except that allocations from the n-th call on,
// and resizes from the m-th call on, fail (0: never).
int g_fail_alloc_from = 0;
int g_fail_resize_from = 0;
int g_allocs = 0;
int g_resizes = 0;
void *failing_alloc(std::size_t n) {
    ++g_allocs;
    return g_fail_alloc_from != 0 && g_allocs >= g_fail_alloc_from ? nullptr : std::malloc(n);
}
void *failing_resize(void *p, std::size_t n) {
    ++g_resizes;
    return g_fail_resize_from != 0 && g_resizes >= g_fail_resize_from ? nullptr : std::realloc(p, n);
}
const cfgu_allocator kFailing = {failing_alloc, failing_resize, std::free};

void set_env(const char *name, const std::string &value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    if (value.empty())
        unsetenv(name);
    else
        setenv(name, value.c_str(), 1);
#endif
}

struct OomCase {
    const char *what;
    int entries;        // settings in the file
    int fail_alloc_from; // 1: the list itself, 2: the first key, 3: its value
    int fail_resize_from;
    const char *stderr_regex;
};

// The dying process runs this test again from its start (the threadsafe
// style, which is also the only one on Windows). It finds the directory the
// parent made through the environment, so that only the parent creates and
// removes it.
class OutOfMemory : public testing::TestWithParam<OomCase> {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        const char *shared = std::getenv(kDirVar);
        if (shared != nullptr && shared[0] != '\0') {
            dir_ = shared;
        } else {
            owned_.emplace();
            dir_ = owned_->path();
            set_env(kDirVar, dir_.string());
        }
        cwd_.emplace(dir_);
    }
    void TearDown() override {
        cwd_.reset();
        if (owned_) set_env(kDirVar, "");
        owned_.reset();
    }

    std::optional<zbt::TempDir> owned_;
    fs::path dir_;
    std::optional<zbt::CwdGuard> cwd_;
};

TEST_P(OutOfMemory, EndsTheProcess) {
    const OomCase &c = GetParam();
    std::string data;
    for (int i = 0; i < c.entries; ++i) data += i == 0 ? "abc=hello\n" : "key" + std::to_string(i) + "=1\n";
    zbt::write_file((dir_ / kCfg).string(), data);

    trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    zbt::host_header(&ctx, kCfg);

    EXPECT_EXIT(
        {
            g_fail_alloc_from = c.fail_alloc_from;
            g_fail_resize_from = c.fail_resize_from;
            cfgu_set_allocator(&kFailing);
            zbtrace_Initialize(&ctx);
            std::fprintf(stderr, "survived\n");
            std::exit(0);
        },
        testing::ExitedWithCode(zbos_exit_nomem), c.stderr_regex);
}

const OomCase kCases[] = {
    // The list's first 8000 bytes: written straight to stderr, no label.
    {"list", 1, 1, 0, "^Unable to allocate memory for size 8000\n$"},
    // An entry's texts, through the emitter at level 50.
    {"key text", 1, 2, 0, "^Error: Unable to allocate memeor for size 4\n$"},
    {"value text", 1, 3, 0, "^Error: Unable to allocate memeor for size 6\n$"},
    // The growth before the 250th entry, and the next one before the 350th.
    {"first growth", 250, 0, 1, "^Unable to allocate memory for size 11200\n$"},
    {"second growth", 350, 0, 2, "^Unable to allocate memory for size 22400\n$"},
};
INSTANTIATE_TEST_SUITE_P(Loading, OutOfMemory, testing::ValuesIn(kCases));

// The state the library keeps per context is allocated when its trace file
// is opened, from the same allocator: failing, it ends the process the same
// way (after the list, its key and its value, the fourth allocation).
class StateOutOfMemory : public OutOfMemory {};
TEST_F(StateOutOfMemory, OpeningTheTraceFileEndsTheProcess) {
    zbt::write_file((dir_ / kCfg).string(), "net.cli.trace.output.file=true\n");
    trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    zbt::host_header(&ctx, kCfg);
    EXPECT_EXIT(
        {
            g_fail_alloc_from = 4;
            cfgu_set_allocator(&kFailing);
            zbtrace_Initialize(&ctx);
            std::fprintf(stderr, "survived\n");
            std::exit(0);
        },
        testing::ExitedWithCode(zbos_exit_nomem), "^Unable to allocate memory for size .+\n$");
    EXPECT_FALSE(zbt::file_exists((dir_ / "vandrel.trace.txt").string())) << "nothing opened before the state";
}

// Without a failing allocation the same files load.
TEST(OutOfMemoryControl, SameFilesLoad) {
    zbt::TempDir tmp;
    zbt::CwdGuard cwd(tmp.path());
    std::string data;
    for (int i = 0; i < 350; ++i) data += "key" + std::to_string(i) + "=1\n";
    zbt::write_file(tmp.file(kCfg), data);
    trace_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    zbt::host_header(&ctx, kCfg);
    ctx.suspended = 1; // 350 warnings
    EXPECT_EQ(zbtrace_Initialize(&ctx), 0);
    EXPECT_EQ(ctx.trace_cfg.net_cli_cfg_active, 1);
}

} // namespace
