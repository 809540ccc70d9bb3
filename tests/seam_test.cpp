// The platform seam's contracts: an open stream is read as the file it
// writes, whatever its name holds now; a write's count comes back beside
// its reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "test_util.h"
#include "zbos.h"

namespace {

// What is done to the stream's name once the bytes are written: the file
// moved aside, as a rotation by another process leaves it, and another file
// put there; moved aside alone; deleted.
enum class at_name { other_file, nothing, deleted };

struct last_byte_case {
    const char *label;
    const char *written; // through the stream
    at_name then;
    const char *other; // the other file's bytes, ending otherwise
    int reason;
    unsigned char byte;
};
std::ostream &operator<<(std::ostream &os, const last_byte_case &c) { return os << c.label; }

const last_byte_case kLastByte[] = {
    {"EmptyWhileTheNameHoldsALine", "", at_name::other_file, "x\n", ENODATA, 0},
    {"LineFeedWhileTheNameHoldsACutLine", "abc\n", at_name::other_file, "xyz", 0, '\n'},
    {"CutLineWhileTheNameHoldsALineFeed", "abc", at_name::other_file, "xy\n", 0, 'c'},
    {"LineFeedWithNothingAtTheName", "abc\n", at_name::nothing, "", 0, '\n'},
    {"CutLineOfADeletedFile", "ab", at_name::deleted, "", 0, 'b'},
};

class LastByte : public testing::TestWithParam<last_byte_case> {};

TEST_P(LastByte, ReadsTheStreamNotTheName) {
    const last_byte_case &c = GetParam();
    zbt::TempDir dir;
    const std::string path = dir.file("trace.log");
    std::FILE *stream = zbos_open_append(path.c_str(), 0);
    ASSERT_NE(stream, nullptr);
    const std::size_t n = std::strlen(c.written);
    std::size_t written = 0;
    int unlocked = 0;
    ASSERT_EQ(zbos_write(stream, c.written, n, &written, &unlocked), 0);
    ASSERT_EQ(written, n);
    if (c.then == at_name::deleted) {
        ASSERT_EQ(zbos_unlink(path.c_str()), 0);
    } else {
        ASSERT_EQ(zbos_rename(path.c_str(), dir.file("trace.old").c_str()), 0);
        if (c.then == at_name::other_file) zbt::write_file(path, c.other);
    }
    unsigned char byte = 0;
    EXPECT_EQ(zbos_last_byte(stream, &byte), c.reason);
    if (c.reason == 0) {
        EXPECT_EQ(byte, c.byte);
    }
    std::fclose(stream);
}

INSTANTIATE_TEST_SUITE_P(Seam, LastByte, testing::ValuesIn(kLastByte),
                         [](const testing::TestParamInfo<last_byte_case> &i) { return std::string(i.param.label); });

// The count comes back beside the reason: every byte of a record, none of
// one the device has no room for.
TEST(SeamWrite, CountBesideTheReason) {
    zbt::TempDir dir;
    const std::string path = dir.file("trace.log");
    std::FILE *stream = zbos_open_append(path.c_str(), 0);
    ASSERT_NE(stream, nullptr);
    std::size_t written = 99;
    int unlocked = 0;
    EXPECT_EQ(zbos_write(stream, "record\n", 7, &written, &unlocked), 0);
    EXPECT_EQ(written, 7u);
    EXPECT_EQ(zbos_write(stream, "", 0, &written, &unlocked), 0);
    EXPECT_EQ(written, 0u);
    std::fclose(stream);
    EXPECT_EQ(zbt::read_file(path), "record\n");

    if (zbos_sep != '/' || !zbt::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    std::FILE *full = zbos_open_append("/dev/full", 0);
    ASSERT_NE(full, nullptr);
    written = 99;
    EXPECT_EQ(zbos_write(full, "record\n", 7, &written, &unlocked), ENOSPC);
    EXPECT_EQ(written, 0u);
    std::fclose(full);
}

} // namespace
