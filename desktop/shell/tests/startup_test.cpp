// The program's start where it must not get far: setup failures end it with their
// text and no window, and without a display it says how to do without one.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop_session.h"
#include "fixture/temp_dir.h"

namespace orvanta::shell::testing {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::TempDir;

// Each case prepares a data directory that setup must reject, starts the real program on it
// through VTX_DATA_DIR, then checks exit code, error text and what is left running. All cases
// share one session, so a window or process left by one would show up in a later one.
TEST(DesktopStart, SetupFailuresEndTheProgramWithTheirText) {
    const DesktopLimits limits;
    TempDir root("orvanta-desktop-start");
    DesktopSession session(root.path(), limits);
    struct Case {
        const char* name;
        // Gets a directory of the case's own and returns the path to give the program, which need
        // not be the same: the last case returns dir/file/data.
        std::function<fs::path(const fs::path&)> data_dir;
        std::string text;
    };
    const Case cases[] = {
        {"secrets.json cannot be read",
         [](const fs::path& dir) {
             // A directory in the file's place makes the read fail whatever user runs the test,
             // which permission bits would not do for root.
             fs::create_directories(dir / "secrets.json");
             return dir;
         },
         "文件读写失败："},
        {"secrets.json is not a map of texts",
         [](const fs::path& dir) {
             fs::create_directories(dir);
             // Well-formed JSON of the wrong shape, an array instead of an object, so the text
             // expected is the one for damaged data.
             std::ofstream(dir / "secrets.json") << R"(["pw:a", "x"])";
             return dir;
         },
         "密钥数据损坏："},
        {"the data directory cannot be made",
         [](const fs::path& dir) {
             fs::create_directories(dir);
             // No directory can be made beneath a regular file.
             std::ofstream(dir / "file") << "x";
             return dir / "file" / "data";
         },
         "文件读写失败："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = session.environment();
        env["VTX_DATA_DIR"] = c.data_dir(root.path() / c.name).string();
        Program app({ORVANTA_DESKTOP}, env, root.path() / "app.err");
        EXPECT_EQ(app.wait_exit(limits.exit), std::optional<int>(1));
        auto err = app.standard_error();
        EXPECT_NE(err.find(c.text), std::string::npos) << err;
        // This heading belongs to the failure without a display, which exits with 101 instead of
        // 1.
        EXPECT_EQ(err.find("Orvanta启动失败"), std::string::npos) << err;
        // No window of the program is left on the display, nor any WebKit process.
        EXPECT_EQ(session.run({"xdotool", "search", "--name", "Orvanta"}), "");
        EXPECT_TRUE(wait_gone(webkit_processes_of(session.home()), limits.children_gone).empty());
    }
}

TEST(DesktopStart, WithoutADisplayItNamesTheCommandLineTool) {
    TempDir root("orvanta-desktop-nodisplay");
    // Built from empty rather than from a session, so that no display variable is set in it.
    Environment env;
    env["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    env["HOME"] = root.path().string();
    env["VTX_DATA_DIR"] = (root.path() / "data").string();
    Program app({ORVANTA_DESKTOP}, env, root.path() / "app.err");
    EXPECT_EQ(app.wait_exit(DesktopLimits{}.exit), std::optional<int>(101));
    auto err = app.standard_error();
    EXPECT_NE(err.find("Orvanta启动失败"), std::string::npos) << err;
    // The search is case-sensitive, so the capitalised heading above cannot satisfy it.
    EXPECT_NE(err.find("orvanta"), std::string::npos) << err;
    // The log was written all the same.
    EXPECT_NE(orvanta::testing::read_file(root.path() / ".local/state/orvanta/orvanta.log")
                  .find("Orvanta启动 v0.1.21"),
              std::string::npos);
}

}  // namespace
}  // namespace orvanta::shell::testing
