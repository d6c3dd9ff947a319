// The first start over a mail.db written by an older build: the window shows at
// once and says that the local database is being upgraded, the page's commands
// wait for the engine, and the mailbox follows when the upgrade is done; an
// upgrade that fails ends the program with its error.
#include <gtest/gtest.h>

#include <regex>

#include "desktop_session.h"
#include "fixture/temp_dir.h"
#include "store/schema.h"
#include "store/tests/test_util.h"
#include "window_driver.h"

namespace orvanta::shell::testing {
namespace {

namespace fs = std::filesystem;
namespace store = mail_core::store;
using orvanta::testing::TempDir;

// A mail.db as a build of schema `version` left it.
void make_version(const fs::path& data, int version) {
    fs::create_directories(data);
    auto conn = store::testing::raw_connection(data);
    for (int n = 1; n <= version; ++n)
        store::testing::exec_or_throw(conn, std::string(store::kMigrations[n - 1]));
    store::testing::exec_or_throw(conn, "PRAGMA user_version = " + std::to_string(version));
}

// Makes the last upgrade step fail: an object of another kind (an index for a
// table, a table for an index) already holds the name of the first object the
// step creates.
void block_last_step(const fs::path& data) {
    const std::string step(store::kMigrations[store::kSchemaVersion - 1]);
    std::smatch created;
    const std::regex pattern(
        R"(CREATE\s+(?:VIRTUAL\s+)?(TABLE|INDEX)\s+(?:IF\s+NOT\s+EXISTS\s+)?(\w+))");
    ASSERT_TRUE(std::regex_search(step, created, pattern)) << step;
    auto conn = store::testing::raw_connection(data);
    store::testing::exec_or_throw(
        conn, created[1] == "INDEX" ? "CREATE TABLE " + created[2].str() + " (x)"
                                    : "CREATE INDEX " + created[2].str() + " ON accounts(id)");
}

std::int64_t schema_version(const fs::path& data) {
    auto conn = store::testing::raw_connection(data);
    auto stmt = store::sql::prepare(conn, "PRAGMA user_version");
    return **store::sql::first_row(*stmt,
                                   [](store::sql::Statement& s) { return s.column_int64(0); });
}

// The probe over the data directory `data`, which holds the upgrade after its
// first step until the test lets it go on; `ready` once its window shows.
struct HeldUpgrade {
    HeldUpgrade(const fs::path& root, const fs::path& data, const DesktopLimits& limits)
        : session(root, limits),
          app({ORVANTA_DESKTOP_PROBE, "--hold-upgrade"}, environment(data), root / "app.err"),
          ready(app.wait_event("ready", limits.window_ready)),
          w(app, limits) {}
    Environment environment(const fs::path& data) {
        auto env = session.environment();
        env["VTX_DATA_DIR"] = data.string();
        return env;
    }
    DesktopSession session;
    Program app;
    bool ready;
    Window w;
};

TEST(DesktopUpgrade, TheWindowShowsTheUpgradeThenTheMailbox) {
    const DesktopLimits limits;
    TempDir root("orvanta-desktop-upgrade");
    const fs::path data = root.path() / "data";
    make_version(data, 4);
    HeldUpgrade held(root.path(), data, limits);
    auto& app = held.app;
    auto& w = held.w;
    ASSERT_TRUE(held.ready) << app.standard_error();
    EXPECT_EQ(w.op("window")["visible"], Json(true));

    // The window is there while the upgrade runs, and says what happens.
    // Held after its first step: some of the way, not all of it.
    ASSERT_TRUE(
        w.wait_for("Number(document.querySelector('.boot-upgrade [role=progressbar]')"
                   "?.getAttribute('aria-valuenow')) > 0",
                   limits.answer))
        << app.standard_error();
    EXPECT_LT(w.value("return Number(document.querySelector('.boot-upgrade "
                      "[role=progressbar]').getAttribute('aria-valuenow'));")
                  .get<int>(),
              100);
    const auto shown = w.value("return document.querySelector('.boot-upgrade').innerText;");
    EXPECT_TRUE(shown.get<std::string>().find("正在升级本地数据库") != std::string::npos ||
                shown.get<std::string>().find("Upgrading the local database") != std::string::npos)
        << shown.dump();
    w.snapshot("desktop-upgrade.png");
    EXPECT_TRUE(w.op("screenshot", Json{{"path", std::string(ORVANTA_DESKTOP_SHOTS) +
                                                     "/desktop-upgrade-window.png"},
                                        {"window", ""}})
                    .value("ok", false));

    // A command the page sends meanwhile is answered once the engine is open.
    w.value(
        "window.__accounts = window.__orvantaIpc.post(JSON.stringify({cmd: 'list_accounts'}));");
    EXPECT_TRUE(w.op("release-upgrade").value("ok", false));
    EXPECT_EQ(w.value("return await window.__accounts;"), Json::array());
    // Then the mailbox: with no account yet, the welcome card over the list.
    ASSERT_TRUE(
        w.wait_for("document.querySelector('.welcome-card') && "
                   "!document.querySelector('.boot')",
                   limits.mail_shows))
        << app.standard_error();
    EXPECT_EQ(schema_version(data), store::kSchemaVersion);
    EXPECT_TRUE(log_gets(held.session, "本地数据库升级完成", limits.answer));

    const auto children = app.children();
    w.op("quit");
    EXPECT_EQ(app.wait_exit(limits.exit), std::optional<int>(0)) << app.standard_error();
    EXPECT_TRUE(wait_gone(children, limits.children_gone).empty());
}

TEST(DesktopUpgrade, AFailedUpgradeEndsTheProgramWithItsError) {
    const DesktopLimits limits;
    TempDir root("orvanta-desktop-upgrade-fails");
    const fs::path data = root.path() / "data";
    make_version(data, store::kSchemaVersion - 2);
    block_last_step(data);
    HeldUpgrade held(root.path(), data, limits);
    auto& app = held.app;
    auto& w = held.w;
    ASSERT_TRUE(held.ready) << app.standard_error();
    ASSERT_TRUE(w.wait_for("document.querySelector('.boot-upgrade')", limits.answer))
        << app.standard_error();
    const auto children = app.children();
    // The last step fails once the upgrade goes on: the start fails as a failed
    // setup step does, with the store's error and no window left.
    EXPECT_TRUE(w.op("release-upgrade").value("ok", false));
    EXPECT_EQ(app.wait_exit(limits.exit), std::optional<int>(1)) << app.standard_error();
    EXPECT_NE(app.standard_error().find("本地数据库错误："), std::string::npos)
        << app.standard_error();
    EXPECT_TRUE(wait_gone(children, limits.children_gone).empty());
    EXPECT_EQ(schema_version(data), store::kSchemaVersion - 1);
}

}  // namespace
}  // namespace orvanta::shell::testing
