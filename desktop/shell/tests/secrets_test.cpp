// The secret store of the setup step: test mode keeps secrets.json owner-only, in
// a data directory made owner-only when the program makes it; its failures carry
// the setup step's texts.
#include "shell/secrets.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <sys/stat.h>

#include <fstream>

#include "fixture/temp_dir.h"
#include "runtime/log.h"

namespace orvanta::shell {
namespace {

using orvanta::testing::mode_of;
using orvanta::testing::read_file;
using orvanta::testing::TempDir;

TEST(Secrets, TestModeDirectoryAndFileAreOwnerOnly) {
    TempDir tmp;
    // A new data directory (and its new parents) is made 0700 whatever the umask.
    auto fresh = tmp.path() / "new" / "data";
    ::umask(0);
    ASSERT_TRUE(prepare_data_dir(fresh, true));
    ::umask(022);
    EXPECT_EQ(mode_of(tmp.path() / "new"), 0700u);
    EXPECT_EQ(mode_of(fresh), 0700u);
    // One the user named keeps its permissions; in test mode the log says when
    // others may enter it.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    sink->set_pattern("%l %v");
    mail_core::log::set_sink(sink);
    auto open_dir = tmp.path() / "open";
    std::filesystem::create_directory(open_dir);
    ::chmod(open_dir.c_str(), 0755);
    ASSERT_TRUE(prepare_data_dir(open_dir, true));
    EXPECT_EQ(mode_of(open_dir), 0755u);
    ASSERT_TRUE(prepare_data_dir(open_dir, false));
    ::chmod(open_dir.c_str(), 0700);
    ASSERT_TRUE(prepare_data_dir(open_dir, true));
    mail_core::log::set_sink(nullptr);
    EXPECT_EQ(sink->last_formatted(),
              std::vector<std::string>{"warning 数据目录 " + open_dir.string() +
                                       " 其他用户也能访问（权限 0755），secrets.json "
                                       "里的密码是明文\n"});

    auto store = open_secret_store(fresh, true);
    ASSERT_TRUE(store);
    // No file until a secret is stored.
    EXPECT_FALSE(std::filesystem::exists(fresh / "secrets.json"));
    ::umask(0);
    ASSERT_TRUE((*store)->set_password("acc", "s3cret"));
    ::umask(022);
    EXPECT_EQ(mode_of(fresh / "secrets.json"), 0600u);
    EXPECT_EQ(read_file(fresh / "secrets.json"), R"({"pw:acc":"s3cret"})");
    // Written through a temporary file and a rename: nothing else is left behind.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fresh)) ++files;
    EXPECT_EQ(files, 1u);
    auto again = open_secret_store(fresh, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(*(*again)->get_password("acc"), std::optional<std::string>("s3cret"));
}

TEST(Secrets, FailuresOfTestMode) {
    TempDir tmp;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::string prefix;
    };
    const Case cases[] = {
        {"unreadable",
         [](const auto& dir) { std::filesystem::create_directories(dir / "secrets.json"); },
         "文件读写失败："},
        {"not UTF-8",
         [](const auto& dir) { std::ofstream(dir / "secrets.json") << "{\"a\":\"\xff\"}"; },
         "文件读写失败："},
        {"not an object of texts",
         [](const auto& dir) { std::ofstream(dir / "secrets.json") << R"({"pw:a": 5})"; },
         "密钥数据损坏："},
        {"not JSON", [](const auto& dir) { std::ofstream(dir / "secrets.json") << "{"; },
         "密钥数据损坏："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = tmp.path() / c.name;
        std::filesystem::create_directories(dir);
        c.make(dir);
        auto store = open_secret_store(dir, true);
        ASSERT_FALSE(store);
        EXPECT_TRUE(store.error().text.starts_with(c.prefix)) << store.error();
    }
    // A data directory that cannot be made.
    std::ofstream(tmp.path() / "file") << "x";
    auto made = prepare_data_dir(tmp.path() / "file" / "data", true);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().text.starts_with("文件读写失败：")) << made.error();
}

TEST(Secrets, TestModeFromTheEnvironment) {
    ::unsetenv("VTX_DATA_DIR");
    EXPECT_FALSE(test_mode());
    ::setenv("VTX_DATA_DIR", "", 1);
    EXPECT_FALSE(test_mode());
    ::setenv("VTX_DATA_DIR", "/tmp/x", 1);
    EXPECT_TRUE(test_mode());
    ::unsetenv("VTX_DATA_DIR");
}

}  // namespace
}  // namespace orvanta::shell
