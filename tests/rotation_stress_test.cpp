// Nothing is lost in rotation: numbered messages go to a trace file with a
// size limit that rotates it every few hundred messages. After every
// message the sizes of the archive and the live file are those of a model
// that rotates at the first message reaching the limit (sizes as they lie
// on disk, so a line feed counts two bytes on Windows); at every rotation
// and at many points between, the two files are read back and must hold
// the newest messages as one contiguous run, none missing or doubled, no
// line split between them. Two contexts rotate independently, and on
// Windows rotation works while a child process runs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "appTrace.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// A process costs much more under Wine: read the files back less often.
constexpr int kFullCheckEvery = 401;
#else
constexpr int kFullCheckEvery = 47;
#endif

std::uintmax_t size_of(const std::string &path) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// One context writing numbered lines to its own trace file, and the model
// of what its two files hold.
class Writer {
public:
    Writer(const std::string &path, int limit, char tag) : name_(path), archive_(path + ".archive"), tag_(tag), limit_(limit) {
        zbt::default_context(&ctx_);
        trace_cfg &c = ctx_.trace_cfg;
        c.net_cli_result_output_console.value = 0; // the file alone
        c.net_cli_trace_output_file.value = 1;
        c.net_cli_trace_output_file_maxsize.value = limit;
        std::snprintf(c.net_cli_trace_output_file_filename.value, sizeof c.net_cli_trace_output_file_filename.value,
                      "%s", path.c_str());
        opened_ = utrace_open_file(&ctx_, path.c_str()) == 0;
    }
    ~Writer() {
        zbt::close_trace(&ctx_);
    }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    bool opened() const { return opened_; }
    trace_context &ctx() { return ctx_; }
    int rotations() const { return rotations_; }
    const std::string &name() const { return name_; }
    const std::string &archive() const { return archive_; }

    // The line of message n as it lies in the file.
    std::string line(int n) const {
        char text[64];
        std::snprintf(text, sizeof text, "%c %07d%.*s", tag_, n, n % 7, "xxxxxxx");
        return std::string(zbt::kFixedStamp) + "Info: " + text + zbt::nl();
    }

    // Writes message n (numbers start at 1 and go up by one) and follows it
    // in the model. Returns true when the model rotated.
    bool write(int n) {
        zbtrace_LogMessage(&ctx_, n, "t/rotation", "write", 0, "%c %07d%.*s\n", tag_, n, n % 7, "xxxxxxx");
        last_ = n;
        live_size_ += line(n).size();
        if (live_size_ < static_cast<std::uintmax_t>(limit_)) return false;
        archive_size_ = live_size_;
        archive_first_ = live_first_;
        live_size_ = 0;
        live_first_ = n + 1;
        ++rotations_;
        return true;
    }

    // Sizes on disk against the model: one metadata call per file.
    void check_sizes() const {
        ASSERT_EQ(size_of(name_), live_size_) << "live file after message " << last_;
        ASSERT_EQ(size_of(archive_), archive_size_) << "archive after message " << last_;
    }

    // Both files read back: the archive holds archive_first_ .. live_first_ - 1,
    // the live file live_first_ .. last_, each line whole and in order.
    void check_contents() const {
        const std::string arch = zbt::read_file(archive_);
        const std::string live = zbt::read_file(name_);
        int next = rotations_ == 0 ? 1 : archive_first_;
        if (rotations_ == 0) {
            ASSERT_TRUE(arch.empty()) << "an archive before the first rotation";
        }
        expect_run(arch, &next, "archive");
        ASSERT_EQ(next, live_first_) << "the archive does not end where the live file starts";
        expect_run(live, &next, "live file");
        ASSERT_EQ(next, last_ + 1) << "the newest messages are not all there";
        ASSERT_LT(live.size(), static_cast<std::size_t>(limit_));
        if (rotations_ != 0) {
            // The archive rotated at the first message that reached the limit.
            ASSERT_GE(arch.size(), static_cast<std::size_t>(limit_));
            ASSERT_LT(arch.size() - line(live_first_ - 1).size(), static_cast<std::size_t>(limit_));
        }
    }

private:
    // The lines of text are messages *next, *next + 1, ...; a partial last
    // line is a split one.
    void expect_run(const std::string &text, int *next, const char *what) const {
        std::size_t at = 0;
        while (at < text.size()) {
            const std::string want = line(*next);
            ASSERT_EQ(text.compare(at, want.size(), want), 0)
                << what << " after message " << last_ << ": expected message " << *next << " at byte " << at
                << ", found \"" << text.substr(at, want.size()) << "\"";
            at += want.size();
            ++*next;
        }
    }

    trace_context ctx_;
    std::string name_;
    std::string archive_;
    char tag_;
    int limit_;
    bool opened_ = false;
    int last_ = 0;
    std::uintmax_t live_size_ = 0;
    std::uintmax_t archive_size_ = 0;
    int live_first_ = 1;
    int archive_first_ = 0;
    int rotations_ = 0;
};

class RotationStress : public testing::Test {
protected:
    RotationStress() : cwd_(dir_.path()) { utrace_set_clock(zbt::fixed_clock); }
    ~RotationStress() override { utrace_set_clock(nullptr); }

    // Writes message n through w and checks: sizes always, contents at each
    // rotation and every kFullCheckEvery messages.
    static void step(Writer &w, int n) {
        const bool rotated = w.write(n);
        w.check_sizes();
        if (rotated || n % kFullCheckEvery == 0) w.check_contents();
    }

    zbt::TempDir dir_;
    zbt::CwdGuard cwd_;
};

TEST_F(RotationStress, HundredThousandMessagesNoneLost) {
    // About 40 bytes a line: a rotation every 300 messages or so.
    Writer w(dir_.file("t.txt"), 12000, 'M');
    ASSERT_TRUE(w.opened());
    testing::internal::CaptureStderr();
    for (int n = 1; n <= 100000; ++n) {
        step(w, n);
        if (HasFatalFailure()) break;
    }
    w.check_contents();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GT(w.rotations(), 250);
    EXPECT_LT(w.rotations(), 450);
}

TEST_F(RotationStress, TwoContextsRotateIndependently) {
    Writer a(dir_.file("a.txt"), 3000, 'A');
    Writer b(dir_.file("b.txt"), 5000, 'B');
    ASSERT_TRUE(a.opened());
    ASSERT_TRUE(b.opened());
    testing::internal::CaptureStderr();
    int nb = 0;
    for (int n = 1; n <= 30000; ++n) {
        step(a, n);
        if (n % 3 == 0) step(b, ++nb);
        if (HasFatalFailure()) break;
    }
    a.check_contents();
    b.check_contents();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Each file holds only its own lines (the contents check compares every
    // line with its tag), and each rotated at its own limit.
    EXPECT_GT(a.rotations(), 300);
    EXPECT_GT(b.rotations(), 60);
    EXPECT_LT(b.rotations(), a.rotations() / 3);
}

#ifdef _WIN32
// Path of a program beside this test binary.
std::string beside_me(const char *name) {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir = self;
    return dir.substr(0, dir.find_last_of('\\') + 1) + name;
}

// The trace file is opened so that its handle is not inherited: a child
// that the host starts while the file is open does not hold it, and the
// rotation's rename goes through. A second writer whose stream was opened
// the ordinary, inheritable way before the same child started shows the
// fault this prevents: where an inherited handle blocks a rename (Windows
// does, and so does Wine here), its rotation fails while the child runs and
// the file is reopened with all it held.
TEST_F(RotationStress, RotatesWhileAChildProcessRuns) {
    Writer w(dir_.file("t.txt"), 2000, 'C');
    Writer plain(dir_.file("plain.txt"), 200, 'P');
    ASSERT_TRUE(w.opened());
    ASSERT_TRUE(plain.opened());
    trace_context &pc = plain.ctx();
    zbt::close_trace(&pc);
    pc.trace_file = std::fopen(plain.name().c_str(), "a"); // inheritable
    ASSERT_NE(pc.trace_file, nullptr);
    pc.trace_cfg.net_cli_result_output_console.value = 1; // its rotation errors reach stderr

    const std::string stop = dir_.file("stop");
    std::string cmd = "\"" + beside_me("zb_robust_child.exe") + "\" \"" + stop + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // A start can fail for a moment under load (seen under Wine).
    bool started = false;
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt != 0) Sleep(100);
        started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
    }
    ASSERT_TRUE(started) << "cannot start " << cmd;

    testing::internal::CaptureStderr();
    int n = 0;
    while (w.rotations() < 3 && n < 10000) {
        step(w, ++n);
        if (HasFatalFailure()) break;
    }
    const std::string err = testing::internal::GetCapturedStderr();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 10; ++i) plain.write(i);
    const std::string plain_err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    const bool blocked = !plain_err.empty();

    const DWORD still = WaitForSingleObject(pi.hProcess, 0);
    zbt::write_file(stop, "stop");
    WaitForSingleObject(pi.hProcess, 30000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    EXPECT_EQ(still, static_cast<DWORD>(WAIT_TIMEOUT)) << "the child ended before the rotations";
    EXPECT_EQ(err, "");
    EXPECT_EQ(w.rotations(), 3);
    w.check_contents();
    RecordProperty("inherited_handle_blocks_rename", blocked ? "yes" : "no");
    if (blocked) {
        // Every failed rotation named the rename, on the console and in the
        // file, and nothing was lost.
        const std::string fault = "Error: Unable to rename file: " + plain.name() + " to " + plain.archive() + "\n";
        for (std::size_t at = 0; at < plain_err.size(); at += fault.size())
            ASSERT_EQ(plain_err.compare(at, fault.size(), fault), 0) << plain_err;
        std::string all;
        for (int i = 1; i <= 10; ++i) all += plain.line(i);
        std::string records;
        std::size_t said = 0;
        for (const std::string &l : zbt::lines_of(zbt::read_file(plain.name()))) {
            if (l + "\n" == zbt::kFixedStamp + fault) // the file's line carries the timestamp
                ++said;
            else
                records += l + zbt::nl();
        }
        EXPECT_EQ(records, all);
        EXPECT_EQ(said, plain_err.size() / fault.size());
    }
}
#endif

} // namespace
