// The log: the filter's directives as a table, the line format, the log folder and
// the size rule, and GLib's records in the same file.
#include "shell/log.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fixture/temp_dir.h"

namespace orvanta::shell::logging {
namespace {

using orvanta::testing::mode_of;
using orvanta::testing::read_file;
using orvanta::testing::TempDir;

struct FilterCase {
    const char* env;  // nullptr: unset
    const char* target;
    Level level;
    bool passes;
};

TEST(LogFilter, DirectivesPrefixesAndSpecificity) {
    const FilterCase cases[] = {
        // The default: info from everything, debug from the mail core.
        {nullptr, "orvanta_lib", Level::info, true},
        {nullptr, "orvanta_lib", Level::debug, false},
        {nullptr, "mail_core::engine", Level::debug, true},
        {nullptr, "mail_core::imap", Level::trace, false},
        {nullptr, "Gtk", Level::warn, true},
        // A bare level applies to every target.
        {"debug", "orvanta_lib::notify", Level::debug, true},
        {"debug", "WebKit", Level::trace, false},
        // A target alone passes every level of it and matches by prefix.
        {"mail_core", "mail_core::engine", Level::trace, true},
        {"mail_core", "orvanta_lib", Level::error, false},
        {"mail", "mail_core::imap", Level::trace, true},
        // The longest matching target wins, wherever it stands; a bare level is
        // the least specific.
        {"mail_core::imap=off,mail_core=trace", "mail_core::imap", Level::error, false},
        {"mail_core=trace,mail_core::imap=off", "mail_core::engine", Level::trace, true},
        {"mail_core=error,warn", "mail_core::engine", Level::warn, false},
        {"warn,mail_core=error", "orvanta_lib", Level::warn, true},
        // Letter case of levels, empty pieces.
        {",,WARN,,", "orvanta_lib", Level::warn, true},
        {"orvanta_lib=Debug", "orvanta_lib", Level::debug, true},
        // Any directive that does not parse sends the whole value to the default.
        {"debug,mail_core=loud", "orvanta_lib", Level::debug, false},
        {"debug,mail_core=loud", "mail_core::engine", Level::debug, true},
        {"mail_core=2", "orvanta_lib", Level::info, true},
        {"mail_core[span]=debug", "orvanta_lib", Level::debug, false},
        {"=debug", "mail_core::engine", Level::trace, false},
        // Text that is not UTF-8: the default.
        {"\xff", "orvanta_lib", Level::info, true},
        // The empty value: nothing passes.
        {"", "orvanta_lib", Level::error, false},
        // "off" stops a target.
        {"info,orvanta_lib=off", "orvanta_lib::first_click", Level::error, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + c.target);
        EXPECT_EQ(LogFilter::from_env(c.env).enabled(c.target, c.level), c.passes);
    }
}

TEST(LogFilter, ParseIsAllOrNothing) {
    EXPECT_FALSE(LogFilter::parse("info,bogus=chatty"));
    auto parsed = LogFilter::parse("info,mail_core=debug,orvanta_lib");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->directives(),
              (std::vector<Directive>{
                  {"", Level::info}, {"mail_core", Level::debug}, {"orvanta_lib", Level::trace}}));
    ASSERT_TRUE(LogFilter::parse(""));
    EXPECT_TRUE(LogFilter::parse("")->directives().empty());
}

TEST(LogFormat, LineWithTimeLevelTargetMessageAndFields) {
    timespec t{};
    t.tv_sec = 1772352930;  // 2026-03-01T08:15:30Z
    t.tv_nsec = 123456789;
    EXPECT_EQ(format_record(t, Level::info, "orvanta_lib", "Orvanta启动 v0.1.21"),
              "2026-03-01T08:15:30.123456Z  INFO orvanta_lib: Orvanta启动 v0.1.21\n");
    EXPECT_EQ(format_record(t, Level::error, "x", "m"), "2026-03-01T08:15:30.123456Z ERROR x: m\n");
    EXPECT_EQ(format_record(t, Level::debug, "x", "m"), "2026-03-01T08:15:30.123456Z DEBUG x: m\n");
    EXPECT_EQ(format_record(t, Level::trace, "x", "m"), "2026-03-01T08:15:30.123456Z TRACE x: m\n");
    EXPECT_EQ(format_record(t, Level::warn, "x", "m"), "2026-03-01T08:15:30.123456Z  WARN x: m\n");
    std::vector<Field> fields{{"URI", "orvanta://localhost/"}, {"NOTE", "a \"b\"\n\x1b[31m"}};
    EXPECT_EQ(format_record(t, Level::warn, "GLib-GIO", "x", fields),
              "2026-03-01T08:15:30.123456Z  WARN GLib-GIO: x URI=\"orvanta://localhost/\" "
              "NOTE=\"a \\\"b\\\"\\n\\u001b[31m\"\n");
    EXPECT_EQ(format_record(std::nullopt, Level::info, "x", "m"), "<unknown time>  INFO x: m\n");
}

TEST(LogFile, FolderFromTheEnvironment) {
    EXPECT_FALSE(log_directory(nullptr, nullptr));
    EXPECT_FALSE(log_directory(nullptr, "relative/state"));
    EXPECT_EQ(*log_directory("/home/u", nullptr), "/home/u/.local/state/orvanta");
    EXPECT_EQ(*log_directory("/home/u", "/xdg/state"), "/xdg/state/orvanta");
    EXPECT_EQ(*log_directory("/home/u", ""), "/home/u/.local/state/orvanta");
}

// The size rule is applied once at open: exactly the limit stays, one byte more
// starts a new file; folder and file are the owner's only.
TEST(LogFile, SizeRuleAndModes) {
    TempDir tmp;
    auto dir = tmp.path() / "state" / "orvanta";
    auto path = dir / kLogFileName;
    for (std::uintmax_t size : {kLogSizeLimit, kLogSizeLimit + 1}) {
        SCOPED_TRACE(size);
        std::filesystem::create_directories(dir);
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << std::string(size, 'x');
        }
        auto file = open_log_file(dir);
        ASSERT_TRUE(file);
        file->write("next\n");
        file.reset();
        auto content = read_file(path);
        if (size == kLogSizeLimit) {
            EXPECT_EQ(content.size(), kLogSizeLimit + 5);
            EXPECT_TRUE(content.ends_with("xnext\n"));
        } else {
            EXPECT_EQ(content, "next\n");
        }
    }
    std::filesystem::remove_all(tmp.path() / "state");
    ::umask(0);
    auto file = open_log_file(dir);
    ::umask(022);
    ASSERT_TRUE(file);
    EXPECT_EQ(mode_of(tmp.path() / "state"), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(path), 0600u);
    // A folder that cannot be made: no log.
    std::ofstream(tmp.path() / "blocker") << "x";
    EXPECT_FALSE(open_log_file(tmp.path() / "blocker" / "orvanta"));
}

TEST(LogSetup, WithoutHomeNothingIsInstalled) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_FALSE(setup_logging());
}

// GLib's records (and so GTK's and WebKit's) go through the same filter into the
// same file, under their domains as targets; writing twice appends.
TEST(LogSetup, StartLineAndGlibRecordsInOneFile) {
    TempDir tmp;
    ::setenv("HOME", tmp.path().c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("VTX_LOG", "info,Gtk=off", 1);
    ASSERT_TRUE(setup_logging());
    log_start_line();
    g_log("GLib-GIO", G_LOG_LEVEL_WARNING, "a warning of %s", "GIO");
    g_log_structured("WebKit", G_LOG_LEVEL_MESSAGE, "URI", "orvanta://localhost/", "MESSAGE",
                     "a message");
    g_log("Gtk", G_LOG_LEVEL_WARNING, "dropped by Gtk=off");
    g_debug("dropped at debug");
    auto log = read_file(tmp.path() / ".local/state/orvanta/orvanta.log");
    EXPECT_NE(log.find("  INFO orvanta_lib: Orvanta启动 v0.1.21\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  WARN GLib-GIO: a warning of GIO\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  INFO WebKit: a message URI=\"orvanta://localhost/\"\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    ::unsetenv("VTX_LOG");
}

// VTX_LOG set to the empty text: the file is opened but stays empty.
TEST(LogSetup, EmptyFilterLeavesTheFileEmpty) {
    TempDir tmp;
    ::setenv("HOME", tmp.path().c_str(), 1);
    ::setenv("VTX_LOG", "", 1);
    ASSERT_TRUE(setup_logging());
    g_warning("nothing passes");
    auto path = tmp.path() / ".local/state/orvanta/orvanta.log";
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(read_file(path), "");
    ::unsetenv("VTX_LOG");
}

}  // namespace
}  // namespace orvanta::shell::logging
