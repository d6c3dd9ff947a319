/*
 * Exercises the private folders, atomic replacement and name joining on real temporary folders,
 * checking modes, contents and the number of directory entries left behind. The join test works on
 * paths alone and touches no disk.
 */
#include "text/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "fixture/temp_dir.h"

namespace mail_core::text {
namespace {

namespace fs = std::filesystem;

using orvanta::testing::mode_of;
using orvanta::testing::read_file;

TEST(FilesTest, PrivateFoldersAndAtomicOwnerOnlyReplace) {
    orvanta::testing::TempDir tmp;
    auto dir = tmp.path() / "a" / "b";
    ASSERT_TRUE(create_private_dirs(dir));
    EXPECT_EQ(mode_of(tmp.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);

    auto file = dir / "0";
    // The explicit length keeps the NUL byte and the "x" after it. The second, shorter write must
    // leave no tail of the first.
    ASSERT_TRUE(replace_file(file, std::string("first\0x", 7)));
    ASSERT_TRUE(replace_file(file, "second"));
    EXPECT_EQ(read_file(file), "second");
    EXPECT_EQ(mode_of(file), 0600u);
    // Nothing but the final file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(FilesTest, FailuresCarryTheFileErrorTextAndLeaveNoTemporary) {
    orvanta::testing::TempDir tmp;
    auto plain = tmp.path() / "plain";
    ASSERT_TRUE(replace_file(plain, "x"));
    // A plain file stands where a parent folder is needed, so the recursion fails on it before
    // trying "sub".
    auto r = create_private_dirs(plain / "sub");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("文件读写失败：")) << r.error();

    // Renaming onto a folder fails: the temporary file is removed again.
    auto dir = tmp.path() / "d";
    ASSERT_TRUE(create_private_dirs(dir / "target"));
    auto w = replace_file(dir / "target", "content");
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().text.starts_with("文件读写失败：")) << w.error();
    // The one remaining entry is "target" itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(FilesTest, JoinedNamesStayInsideTheirFolder) {
    const fs::path folder = "/data/attachments/m1";
    EXPECT_EQ(join_path_name(folder, "report.pdf").value(), folder / "report.pdf");
    // Two dots inside a component are harmless to the join: only a component that equals ".." or
    // "." is refused.
    EXPECT_EQ(join_path_name(folder, "sub/a..b.txt").value(), folder / "sub" / "a..b.txt");
    for (std::string_view bad : {"", "/etc/passwd", "..", "../x", "a/../../x", ".", "a/./b"}) {
        auto r = join_path_name(folder, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "文件名不合法：" + std::string(bad));
    }
}

}  // namespace
}  // namespace mail_core::text
