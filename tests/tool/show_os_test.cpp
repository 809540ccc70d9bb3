// The reader's platform functions: reasons as results and counts beside
// them, and a file saved through the library's replacing rename.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "show_os.h"
#include "test_util.h"

namespace {

using zbshow::os_open_shared;
using zbshow::os_read;
using zbshow::os_seek;

// What is left of f from the read position on.
std::string rest_of(std::FILE *f) {
    std::string out;
    char buf[64];
    std::size_t got = 0;
    while (os_read(f, buf, sizeof buf, &got) == 0 && got > 0) out.append(buf, got);
    return out;
}

TEST(ShowOs, SeekAndReadGiveReasonsAndCounts) {
    zbt::TempDir dir;
    const std::string path = dir.file("trace.log");
    zbt::write_file(path, "abcdef");
    std::FILE *f = nullptr;
    ASSERT_EQ(os_open_shared(path.c_str(), &f), 0);
    EXPECT_EQ(os_seek(f, -1), EINVAL);
    EXPECT_EQ(os_seek(f, 4), 0);
    char buf[8];
    std::size_t got = 99;
    EXPECT_EQ(os_read(f, buf, sizeof buf, &got), 0);
    EXPECT_EQ(std::string(buf, got), "ef");
    got = 99;
    EXPECT_EQ(os_read(f, buf, sizeof buf, &got), 0) << "the end of the file is no error";
    EXPECT_EQ(got, 0u);
    std::fclose(f);
}

TEST(ShowOs, UnknownZoneIsAReason) {
    EXPECT_EQ(zbshow::os_set_zone(""), EINVAL);
#ifndef _WIN32
    EXPECT_EQ(zbshow::os_set_zone("No_Such/Zone_Here"), EINVAL);
#endif
}

// A reader that follows the file keeps it open; the cursor saved over it
// takes the name at once all the same, the reader goes on with what it
// holds, and nothing of the save is left beside it once the reader lets go.
TEST(ShowOs, SavedOverAFileAReaderHolds) {
    zbt::TempDir dir;
    const std::string path = dir.file("cursor");
    zbt::write_file(path, "old\n");
    std::FILE *held = nullptr;
    ASSERT_EQ(os_open_shared(path.c_str(), &held), 0);
    EXPECT_EQ(zbshow::os_replace_with(path.c_str(), "new\n"), 0);
    EXPECT_EQ(zbt::read_file(path), "new\n");
    EXPECT_EQ(rest_of(held), "old\n");
    std::fclose(held);
    std::vector<std::string> names;
    for (const auto &e : zbt::fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"cursor"});
}

} // namespace
