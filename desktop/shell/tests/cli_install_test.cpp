// The command-line tool's link over a temporary home folder: where the tool is
// found, what the status says, and what installing does with what it finds at
// ~/.local/bin/orvanta.
#include "shell/cli_install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fixture/temp_dir.h"

namespace orvanta::shell {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::TempDir;

// Missing parent folders are made first, so one call can place a file at a nested path; an
// existing file is replaced. The stream is a temporary, so the text is flushed and the file closed
// before the function returns.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CliInstall, FindsTheToolInTheResourcesThenBesideTheProgram) {
    TempDir root("orvanta-cli-find");
    const auto resources = root.path() / "share";
    const auto bin = root.path() / "bin";
    CliLocations locations{resources, bin};
    // Neither folder exists yet: the lookup must answer with nothing instead of failing on the
    // absent paths.
    EXPECT_EQ(find_cli_executable(locations), std::nullopt);
    write(bin / "orvanta", "beside");
    EXPECT_EQ(find_cli_executable(locations), bin / "orvanta");
    // A folder of that name does not count; a link to a file does.
    fs::create_directories(resources / "bin" / "orvanta");
    EXPECT_EQ(find_cli_executable(locations), bin / "orvanta");
    // The folder has to go first, as create_symlink fails when its name is taken.
    fs::remove(resources / "bin" / "orvanta");
    fs::create_symlink(bin / "orvanta", resources / "bin" / "orvanta");
    // Both places now hold the tool, so this shows that the resources win. The answer is the path
    // of the link itself, not the file it points to.
    EXPECT_EQ(find_cli_executable(locations), resources / "bin" / "orvanta");
    EXPECT_EQ(find_cli_executable(CliLocations{std::nullopt, bin}), bin / "orvanta");
    EXPECT_EQ(find_cli_executable(CliLocations{}), std::nullopt);
}

TEST(CliInstall, StatusAndInstallOverAHomeFolder) {
    struct Case {
        const char* name;
        // Prepares what lies at the link path (the home folder is empty before).
        std::function<void(const fs::path& link, const fs::path& tool)> before;
        // What cli_status must say before installing: true just for the row whose link already
        // points to the tool.
        bool installed_before;
        // The error install_cli answers with; empty when it installs.
        std::string refused;
    };
    // The rows with an empty `refused` must end with a link to the tool, replacing a link that
    // pointed elsewhere. The last two hold a user's own data, which must survive the refusal.
    const Case cases[] = {
        {"no .local/bin folder", [](const fs::path&, const fs::path&) {}, false, ""},
        {"an empty .local/bin",
         [](const fs::path& link, const fs::path&) { fs::create_directories(link.parent_path()); },
         false, ""},
        {"a link whose target is gone",
         [](const fs::path& link, const fs::path& tool) {
             // "gone" is not created, so a check that follows links would see nothing here
             // although the name is taken.
             fs::create_directories(link.parent_path());
             fs::create_symlink(tool.parent_path() / "gone", link);
         },
         false, ""},
        {"a link to something else",
         [](const fs::path& link, const fs::path&) {
             fs::create_directories(link.parent_path());
             fs::create_symlink("/bin/true", link);
         },
         false, ""},
        {"the link already made",
         [](const fs::path& link, const fs::path& tool) {
             fs::create_directories(link.parent_path());
             fs::create_symlink(tool, link);
         },
         true, ""},
        {"a regular file in the way",
         [](const fs::path& link, const fs::path&) { write(link, "the user's own"); }, false,
         "{link} 已经存在，而且不是Orvanta的链接。请先把它删除后再安装"},
        {"a folder in the way",
         [](const fs::path& link, const fs::path&) { write(link / "keep", "kept"); }, false,
         "{link} 已经存在，而且不是Orvanta的链接。请先把它删除后再安装"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row, so that nothing left by one case reaches the next.
        TempDir root("orvanta-cli-install");
        const auto home = root.path() / "home";
        fs::create_directories(home);
        const auto tool = root.path() / "app" / "orvanta";
        write(tool, "#!/bin/sh\n");
        const CliLocations locations{std::nullopt, tool.parent_path()};
        const auto link = home / ".local" / "bin" / "orvanta";
        c.before(link, tool);
        // The PATH entry ends in a slash and, in the first row, names a folder that does not exist
        // yet; "inPath" must be true all the same.
        const CliEnvironment env{home.string(), "/usr/bin:" + (home / ".local/bin/").string()};

        auto status = cli_status(locations, env);
        ASSERT_TRUE(status) << status.error();
        EXPECT_EQ((*status)["bundled"], true);
        EXPECT_EQ((*status)["binaryPath"], tool.string());
        EXPECT_EQ((*status)["linkPath"], link.string());
        EXPECT_EQ((*status)["installed"], c.installed_before);
        EXPECT_EQ((*status)["inPath"], true);
        EXPECT_EQ((*status)["example"], "orvanta list --unread --limit 5");

        ::umask(0);
        // With the umask at 0 a new folder gets exactly the mode the code settles on, so one left
        // open to others shows up in the check below. The umask is set to 022 before the first
        // assertion that could leave the test.
        auto installed = install_cli(locations, env);
        ::umask(022);
        if (c.refused.empty()) {
            ASSERT_TRUE(installed) << installed.error();
            EXPECT_EQ((*installed)["installed"], true);
            // The stored target is compared, which also proves that a dangling or foreign link was
            // replaced.
            EXPECT_EQ(fs::read_symlink(link), tool);
            // The folder it made is no one else's to write in.
            struct stat st {};
            ASSERT_EQ(::stat(link.parent_path().c_str(), &st), 0);
            // The mask keeps the bits outside 0755: a mode of 0755 gives 0, while 0777 would leave
            // 022, the write bits of group and others.
            EXPECT_EQ(st.st_mode & 07777 & ~0755, 0u);
        } else {
            auto text = c.refused;
            // The message holds the link's path, known only once the temporary folder exists; 6 is
            // the length of "{link}".
            text.replace(text.find("{link}"), 6, link.string());
            EXPECT_EQ(installed.error(), text);
            EXPECT_FALSE(fs::is_symlink(link));
            // The refused path must still be what it was, a folder or a file, with its content
            // unchanged.
            if (fs::is_directory(link))
                EXPECT_EQ(read(link / "keep"), "kept");
            else
                EXPECT_EQ(read(link), "the user's own");
        }
    }
}

TEST(CliInstall, WithoutTheToolOrAHome) {
    TempDir root("orvanta-cli-none");
    const auto home = root.path() / "home";
    const CliLocations none{root.path() / "share", root.path() / "bin"};
    auto status = cli_status(none, CliEnvironment{home.string(), std::nullopt});
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ((*status)["bundled"], false);
    EXPECT_EQ((*status)["binaryPath"], nullptr);
    EXPECT_EQ((*status)["installed"], false);
    EXPECT_EQ((*status)["inPath"], false);
    // A missing tool is reported before anything is created: the home folder, absent so far, must
    // still be absent afterwards.
    EXPECT_EQ(install_cli(none, CliEnvironment{home.string(), "/usr/bin"}).error(),
              "这个版本里没有带命令行工具，请使用正式打包的Orvanta");
    EXPECT_FALSE(fs::exists(home));

    // With the tool in place for the same locations, the missing home is the one reason left to
    // fail.
    write(root.path() / "bin" / "orvanta", "tool");
    // An unset HOME and an empty one are refused alike, by the status as well as by the
    // installation.
    for (const auto& env : {CliEnvironment{}, CliEnvironment{"", "/usr/bin"}}) {
        EXPECT_EQ(cli_status(none, env).error(), "找不到 HOME 目录");
        EXPECT_EQ(install_cli(none, env).error(), "找不到 HOME 目录");
    }
}

TEST(CliInstall, LinkFolderOnPathAsWritten) {
    // Entries are compared as text, apart from extra slashes: "/h//.local/bin" counts as
    // "/h/.local/bin", but "~" is not expanded and ".." is not resolved, even where a shell would
    // reach the same folder. Empty entries between colons match nothing.
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {"/usr/bin:/h/.local/bin", true},
        {"/h/.local/bin/", true},
        {"::/h//.local/bin::", true},
        {"~/.local/bin", false},
        {"/h/.local/bin/../bin", false},
        {"/usr/bin", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& [path, in] : cases) {
        auto status = cli_status(CliLocations{}, CliEnvironment{"/h", path});
        ASSERT_TRUE(status);
        EXPECT_EQ((*status)["inPath"], in) << path.value_or("(unset)");
    }
    EXPECT_TRUE(same_path("/a//b/", "/a/b"));
    // A relative path differs from the absolute one with the same parts.
    EXPECT_FALSE(same_path("a/b", "/a/b"));
}

}  // namespace
}  // namespace orvanta::shell
