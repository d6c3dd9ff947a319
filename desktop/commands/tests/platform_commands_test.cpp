/*
 * Runs page-facing commands through the dispatcher and checks both their answers and what they
 * leave behind. LogCapture redirects the process log into a string, so a test can compare whole
 * lines, while the platform double records badge and tray calls and supplies pasteboard contents.
 * Commands go in as JSON text, so decoding of arguments is covered along with the command itself.
 * The log sink and the environment variables are process-wide, so a test has to put them back
 * before the next one runs.
 */
#include "commands/platform_commands.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "commands_fixture.h"
#include "runtime/log.h"

namespace orvanta::commands::testing {
namespace {

// Captures every log line of the process while it lives.
class LogCapture {
  public:
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
        // Only level and message are written, with no time or thread, so a test can compare a line
        // exactly, as in "info|text".
        sink_->set_pattern("%l|%v");
        mail_core::log::set_sink(sink_);
    }
    // The sink writes into out_ by reference, so it is taken out of the logger before the members
    // are destroyed.
    ~LogCapture() { mail_core::log::set_sink(nullptr); }
    std::vector<std::string> lines() {
        // The stream is copied and not emptied, so each call returns all lines since construction.
        // Tests that look for the newest line therefore take back().
        sink_->flush();
        std::vector<std::string> lines;
        std::istringstream in(out_.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    // Declared before sink_, because members are built in declaration order and the sink is given
    // a reference to this stream.
    std::ostringstream out_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Control characters become visible escapes while printable text, including Chinese, passes
// through unchanged.
TEST(EscapeLogText, ControlCharactersCannotBreakTheLine) {
    EXPECT_EQ(escape_log_text("a\r\nb"), "a\\r\\nb");
    EXPECT_EQ(escape_log_text("x\ty\x1b[2Jz\x7f"), "x\\ty\\x1b[2Jz\\x7f");
    // The bytes C2 85 are the UTF-8 form of U+0085, a line break outside ASCII, so the escape
    // names the code point and not the two bytes.
    EXPECT_EQ(escape_log_text("next\xc2\x85line"), "next\\u{85}line");
    // A backslash already in the text is not doubled, so an escaped line cannot be turned back
    // into its source without ambiguity.
    EXPECT_EQ(escape_log_text("中文 ok \\n"), "中文 ok \\n");
    // FF can never occur in UTF-8, so it is shown as a single byte instead of a code point.
    EXPECT_EQ(escape_log_text("bad\xff"), "bad\\xff");
}

using PlatformCommandsTest = CommandsTest;

TEST_F(PlatformCommandsTest, FrontendLogWritesOneEscapedLineAndFiltersClicks) {
    ::unsetenv("VTX_CLICK_DEBUG");
    LogCapture capture;
    // The JSON decoder turns \n and \r into real control characters, so the command receives a
    // message of two lines and must log it as one.
    ok("frontend_log", R"({"message": "boom\n[前端] forged line\r"})");
    // Only the first message starts with "click:" and is dropped. The other three come close to
    // the prefix and must still be logged.
    for (const char* m : {"click:button", "click", "clicked here", "a click: b"})
        ok("frontend_log", std::string(R"({"message": ")") + m + "\"}");
    ::setenv("VTX_CLICK_DEBUG", "", 1);
    // While the variable is set, the prefix that was filtered above gets through.
    ok("frontend_log", R"({"message": "click:debug on"})");
    ::unsetenv("VTX_CLICK_DEBUG");
    // Routine progress of the page comes at info; other levels stay warnings.
    ok("frontend_log", R"({"message": "角标：未读 3", "level": "info"})");
    // An unknown level is not an error: the line falls back to warning.
    ok("frontend_log", R"({"message": "odd", "level": "loud"})");

    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "warning|[前端] boom\\n[前端] forged line\\r",
                                   "warning|[前端] click",
                                   "warning|[前端] clicked here",
                                   "warning|[前端] a click: b",
                                   "warning|[前端] click:debug on",
                                   "info|[前端] 角标：未读 3",
                                   "warning|[前端] odd",
                               }));
}

// The results are ignored on purpose, since the log must stay free of argument values whether a
// command succeeds or fails.
TEST_F(PlatformCommandsTest, ArgumentsAreNeverLogged) {
    LogCapture capture;
    const std::string secret = "s3cret-pw-4711";
    // Commands that succeed and commands that fail on their arguments.
    call("submit_auth_code", R"({"code": ")" + secret + "\"}");
    call("set_settings", R"({"settings": {"language": ")" + secret + "\"}}");
    call("add_account", R"({"password": ")" + secret + "\"}");
    call("set_menu_state", R"({"hasMessage": ")" + secret + "\"}");
    call("get_message", R"({"messageId": ")" + secret + "\"}");
    for (const auto& line : capture.lines())
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(PlatformCommandsTest, DockBadgeAndTrayTitle) {
    platform.has_tray_icon = true;
    LogCapture capture;
    // dock is the count handed to the dock, with none meaning a cleared badge; tray is the title
    // text; last is the count the badge object remembers.
    struct Case {
        std::string args;
        std::optional<std::int64_t> dock;
        std::string tray;
        std::int64_t last;
    };
    // Zero, negative, null and absent counts all clear the badge and are remembered as 0. The tray
    // text is capped, so 999 prints as is and 1000 becomes "999+", while the dock still receives
    // the full 1000.
    const std::vector<Case> cases = {
        {R"({"count": 5})", 5, "5", 5},
        {R"({"count": 0})", std::nullopt, "", 0},
        {R"({"count": -3})", std::nullopt, "", 0},
        {R"({"count": null})", std::nullopt, "", 0},
        {"{}", std::nullopt, "", 0},
        {R"({"count": 999})", 999, "999", 999},
        {R"({"count": 1000})", 1000, "999+", 1000},
    };
    for (const auto& c : cases) {
        ok("set_dock_badge", c.args);
        EXPECT_EQ(platform.log().dock_badges.back(), c.dock) << c.args;
        EXPECT_EQ(platform.log().tray_titles.back(), c.tray) << c.args;
        EXPECT_EQ(env.dock_badge->count(), c.last) << c.args;
    }
    auto lines = capture.lines();
    // One line per call, which lets the lines be matched to the cases by index.
    ASSERT_EQ(lines.size(), cases.size());
    EXPECT_EQ(lines[0], "info|未读角标已设置：Some(5)");
    EXPECT_EQ(lines[1], "info|未读角标已设置：None");

    // Posting to the main thread fails: logged, still answered with none.
    platform.dock_post_error = "main thread gone";
    ok("set_dock_badge", R"({"count": 2})");
    EXPECT_EQ(capture.lines().back(), "warning|未读角标设置失败：main thread gone");

    // Set while the dock icon shows (no tray icon), then the shell creates the
    // tray icon and applies the badge without a count: the icon shows 7.
    platform.dock_post_error.reset();
    platform.has_tray_icon = false;
    ok("set_dock_badge", R"({"count": 7})");
    platform.has_tray_icon = true;
    // Here none means "use the remembered count", unlike a null count sent to the command, which
    // resets it to 0.
    env.dock_badge->apply(platform, std::nullopt);
    EXPECT_EQ(platform.log().tray_titles.back(), "7");
}

TEST_F(PlatformCommandsTest, DockBadgeFromAWebviewThatIsNotAWindowsOwnIsRefused) {
    Pending pending;
    auto inv = invocation("set_dock_badge", R"({"count": 3})", pending, std::nullopt);
    // Dispatch still accepts the call; the refusal arrives through the pending answer, and the
    // platform is not touched.
    ASSERT_TRUE(dispatch_command(inv, env));
    auto answer = wait(pending);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(platform.log().dock_badges.empty());
}

TEST_F(PlatformCommandsTest, ClipboardFilePathsKeepsExistingRegularFilesOnly) {
    // The space in the name forces a percent-encoded URL, so the test also covers decoding.
    const auto file = dir.path() / "a file.txt";
    std::ofstream(file) << "x";
    const auto folder = dir.path() / "folder";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(ok("clipboard_file_paths"), Json::array());  // no item list
    platform.pasteboard = std::vector<std::optional<std::string>>{
        std::nullopt,                                            // copied text
        "file://" + folder.string(),                             // a folder
        "file://localhost" + (dir.path() / "missing").string(),  // gone
        "https://example.com/a.txt",                             // not a file URL
        "file://" + dir.path().string() + "/a%20file.txt",       // the file
        "file://other-host" + file.string(),                     // another host
    };
    // The %20 comes back as a space and the answer is a plain path. The last entry names the same
    // existing file, so its host alone rules it out.
    EXPECT_EQ(ok("clipboard_file_paths"), Json::array({file.string()}));
}

}  // namespace
}  // namespace orvanta::commands::testing
