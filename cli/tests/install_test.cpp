// The install step as a packager runs it, from the build folder the tests were
// built in: `cmake --install` into a temporary prefix, and into a staging
// folder (DESTDIR) for another prefix. Each lays out exactly the README's files
// under the prefix and nothing elsewhere, with a desktop entry that starts the
// program installed there, and the installed tool finds and runs its services
// module. The install runs with a group-writable file-creation mask, as many
// users have one: the folders it makes must still be the user's alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "fixture/process.h"
#include "fixture/temp_dir.h"

namespace orvanta::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::set<std::string> kLayout = {
    "bin/orvanta-desktop",
    "lib/orvanta-desktop/liborvanta-cli-services.so",
    "lib/orvanta-desktop/liborvanta-web-extension.so",
    "share/applications/com.vortaplex.orvanta.desktop",
    "share/icons/hicolor/scalable/apps/com.vortaplex.orvanta.svg",
    "share/orvanta-desktop/bin/orvanta",
};

// Every file (and link) below `dir`, relative to it.
std::set<std::string> files_below(const fs::path& dir) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), dir).string());
    return files;
}

// The paths the install reports it wrote.
std::vector<std::string> written(const std::string& output) {
    std::vector<std::string> paths;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        for (const std::string prefix : {"-- Installing: ", "-- Up-to-date: "})
            if (line.starts_with(prefix)) paths.push_back(line.substr(prefix.size()));
    return paths;
}

TEST(Install, LaysOutTheReadmesFilesUnderThePrefixAlone) {
    testing::TempDir tmp("orvanta-install");
    struct Case {
        std::string name;
        fs::path prefix;   // as the install is given it
        fs::path destdir;  // none: empty
    };
    const Case cases[] = {
        {"a temporary prefix", tmp.path() / "prefix", {}},
        {"a staging folder", "/opt/orvanta-install-check", tmp.path() / "stage"},
    };
    const ::mode_t mask = ::umask(002);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = c.destdir.empty() ? c.prefix : c.destdir / c.prefix.relative_path();
        std::vector<std::string> command = {"env"};
        command.push_back(c.destdir.empty() ? "-uDESTDIR" : "DESTDIR=" + c.destdir.string());
        for (const char* arg : {ORVANTA_CMAKE, "--install", ORVANTA_BUILD_DIR, "--prefix"})
            command.push_back(arg);
        command.push_back(c.prefix.string());
        const auto installed = testing::detail::run(command);
        ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
        const auto paths = written(installed.out);
        EXPECT_EQ(paths.size(), kLayout.size()) << installed.out;
        for (const auto& path : paths)
            EXPECT_TRUE(path.starts_with(root.string() + "/")) << path << " is outside the prefix";
        EXPECT_EQ(files_below(root), kLayout);
        if (!c.destdir.empty()) {
            EXPECT_EQ(files_below(c.destdir).size(), kLayout.size()) << "only the prefix is staged";
        }

        // The desktop entry is valid and starts the program of this prefix.
        const fs::path entry = root / "share/applications/com.vortaplex.orvanta.desktop";
        const auto validated = testing::detail::run({"desktop-file-validate", entry.string()});
        EXPECT_EQ(validated.exit_code, 0) << validated.out << validated.err;
        EXPECT_EQ(validated.out + validated.err, "");
        EXPECT_THAT(testing::read_file(entry),
                    HasSubstr("\nExec=" + (c.prefix / "bin/orvanta-desktop").string() + "\n"));

        // A command of the services module: its answer (no grant in a new data
        // directory) shows that the installed tool loaded it.
        const auto ran =
            testing::detail::run({(root / "share/orvanta-desktop/bin/orvanta").string(), "sync",
                                  "--data-dir", (tmp.path() / "data").string()});
        EXPECT_EQ(ran.exit_code, 1) << ran.out << ran.err;
        EXPECT_THAT(ran.out, HasSubstr("命令行访问尚未开启")) << ran.out << ran.err;
    }
    ::umask(mask);
}

}  // namespace
}  // namespace orvanta::cli
