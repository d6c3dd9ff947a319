#include "engine/drafts/outgoing_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fixture/temp_dir.h"

namespace mail_core::engine {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
}

TEST(OutgoingFilesTest, OnlyFilesUnderTheDataFoldersOrChosenByTheUserGoOut) {
    orvanta::testing::TempDir tmp;
    auto data = tmp.path() / "data";
    auto pasted = data / "pasted" / "shot.png";
    auto downloaded = data / "attachments" / "m1" / "a1";
    auto home_file = tmp.path() / "home" / "notes.txt";
    auto secret = tmp.path() / "home" / ".ssh" / "id_ed25519";
    for (const auto& p : {pasted, downloaded, home_file, secret}) write(p);
    fs::create_symlink(secret, data / "pasted" / "link");
    fs::create_directories(tmp.path() / "home" / "dir");
    ASSERT_EQ(::mkfifo((tmp.path() / "home" / "fifo").c_str(), 0600), 0);

    OutgoingFiles files(data);
    EXPECT_EQ(files.check(pasted.string(), "shot.png").value(), fs::canonical(pasted));
    EXPECT_EQ(files.check(downloaded.string(), "a").value(), fs::canonical(downloaded));

    struct Case {
        fs::path path;
        const char* why;
    };
    const Case refused[] = {
        {home_file, "只能附加你自己选择、拖入或粘贴的文件"},
        {secret, "只能附加你自己选择、拖入或粘贴的文件"},
        {data / "pasted" / "link", "不能附加符号链接"},
        {data / "pasted" / ".." / ".." / "home" / "notes.txt",
         "只能附加你自己选择、拖入或粘贴的文件"},
        {tmp.path() / "home" / "dir", "只能附加普通文件"},
        {tmp.path() / "home" / "fifo", "只能附加普通文件"},
        {"relative.txt", "附件的路径必须是完整路径"},
        {"", "附件的路径必须是完整路径"},
    };
    for (const auto& c : refused) {
        auto r = files.check(c.path.string(), "f");
        ASSERT_FALSE(r) << c.path;
        EXPECT_EQ(r.error(), std::string("读取附件失败 f：") + c.why) << c.path;
    }

    // A file the user chose is accepted, in this run and after a restart.
    files.record_choice(home_file);
    EXPECT_TRUE(files.check(home_file.string(), "notes.txt"));
    EXPECT_FALSE(files.check(secret.string(), "id"));
    OutgoingFiles reopened(data);
    EXPECT_TRUE(reopened.check(home_file.string(), "notes.txt"));

    // A file allowed for this run only is accepted now and forgotten after it.
    auto named = tmp.path() / "home" / "named.pdf";
    write(named);
    files.allow_for_this_run(named);
    EXPECT_TRUE(files.check(named.string(), "named.pdf"));
    EXPECT_FALSE(OutgoingFiles(data).check(named.string(), "named.pdf"));
    EXPECT_TRUE(OutgoingFiles(data).check(home_file.string(), "notes.txt"));

    // Two programs over one data directory: what one records while the other
    // runs counts for the other at once, and neither drops the other's choice.
    auto by_tool = tmp.path() / "home" / "by-tool.txt";
    auto by_desktop = tmp.path() / "home" / "by-desktop.txt";
    write(by_tool);
    write(by_desktop);
    OutgoingFiles desktop(data);
    OutgoingFiles tool(data);
    tool.record_choice(by_tool);
    EXPECT_TRUE(desktop.check(by_tool.string(), "by-tool.txt"));
    desktop.record_choice(by_desktop);
    for (const auto& p : {by_tool, by_desktop, home_file})
        EXPECT_TRUE(OutgoingFiles(data).check(p.string(), "f")) << p;

    // A missing file fails with the system's text.
    auto gone = files.check((tmp.path() / "home" / "gone").string(), "gone");
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().text.starts_with("读取附件失败 gone："));
}

}  // namespace
}  // namespace mail_core::engine
