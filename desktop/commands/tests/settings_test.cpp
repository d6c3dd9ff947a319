/*
 * Drives the settings and CLI-access commands with JSON and compares their answers with a later
 * read. A set command replaces the whole record, fills absent fields with defaults and answers
 * with the record as saved, so a following get has to return the same value. The platform double
 * records each settings record applied to the shell, which lets the tests tell a refused call from
 * an accepted one. The last test also makes the store fail, to check the error text and that the
 * earlier grant survives.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "store/accounts.h"

namespace orvanta::commands::testing {
namespace {

using SettingsTest = CommandsTest;

TEST_F(SettingsTest, DefaultsThenRoundTripWithMissingKeysAtTheirDefaults) {
    auto defaults = ok("get_settings");
    // Comparing the dumped text fixes the key order as well as the values. The language is spliced
    // in from the answer itself, so this check leaves its default open.
    EXPECT_EQ(defaults.dump(),
              R"({"undoSendSeconds":0,"threaded":true,"loadRemoteImages":"ask","theme":"system",)"
              R"("language":")" +
                  defaults["language"].get<std::string>() +
                  R"(","markReadOnOpen":true,"notifications":true,"uiScale":"standard",)"
                  R"("blockAction":"trash","showSenderIcons":true,"replyView":"quick",)"
                  R"("hideDockIcon":false,"autoCheckUpdate":true})");

    // The unknown key is ignored, not refused.
    auto saved = ok("set_settings", R"({"settings": {"threaded": false, "language": "fr",
                                         "hideDockIcon": true, "unknownKey": 1}})");
    EXPECT_EQ(saved["threaded"], false);
    EXPECT_EQ(saved["language"], "fr");
    EXPECT_EQ(ok("get_settings"), saved);
    // One save applies the settings to the platform exactly once; the get calls add nothing.
    ASSERT_EQ(platform.log().applied_settings.size(), 1u);
    EXPECT_TRUE(platform.log().applied_settings[0].hide_dock_icon);

    // Only theme: every other field goes back to its default.
    auto dark = ok("set_settings", R"({"settings": {"theme": "dark"}})");
    EXPECT_EQ(dark["theme"], "dark");
    EXPECT_EQ(dark["threaded"], true);
    // A record saved without a language gets "zh", even though "fr" was stored a moment ago.
    EXPECT_EQ(dark["language"], "zh");
    EXPECT_EQ(dark["hideDockIcon"], false);
    EXPECT_EQ(ok("get_settings"), dark);
}

TEST_F(SettingsTest, RefusedRecordsChangeNothing) {
    // A value other than the default is saved first, so that a refused call falling back to
    // defaults would be noticed.
    auto before = ok("set_settings", R"({"settings": {"theme": "light"}})");
    // The cases are an unknown choice, null for a boolean, a fraction for a whole number, and a
    // repeated key. The repeated key ends on "light", the stored value, so only the error and the
    // apply count can show that it was refused.
    for (const char* args :
         {R"({"settings": {"uiScale": "huge"}})", R"({"settings": {"threaded": null}})",
          R"({"settings": {"undoSendSeconds": 1.5}})",
          R"({"settings": {"theme": "dark", "theme": "light"}})"}) {
        auto error = rejected("set_settings", args);
        EXPECT_TRUE(error.starts_with("invalid args `settings` for command `set_settings`: "))
            << error;
        // Picks out the repeated-key case by its text, since only that one has its reason checked.
        if (std::string_view(args).find("\"theme\": \"dark\", \"theme\"") != std::string::npos) {
            EXPECT_NE(error.find("duplicate field `theme`"), std::string::npos) << error;
        }
    }
    EXPECT_EQ(ok("get_settings"), before);
    // The single entry comes from the first save; refused records never reach the platform.
    EXPECT_EQ(platform.log().applied_settings.size(), 1u);
}

TEST_F(SettingsTest, ArrayFormTakesDefaultsForTheMissingTail) {
    // Positions follow the key order of the dumped record: undoSendSeconds, threaded,
    // loadRemoteImages, theme, and so on.
    auto saved = ok("set_settings", R"({"settings": [5, false, "always", "dark"]})");
    EXPECT_EQ(saved["undoSendSeconds"], 5);
    EXPECT_EQ(saved["threaded"], false);
    EXPECT_EQ(saved["loadRemoteImages"], "always");
    EXPECT_EQ(saved["theme"], "dark");
    EXPECT_EQ(saved["language"], "zh");
    EXPECT_EQ(saved["autoCheckUpdate"], true);
    // The record has 13 fields, so the 14th element makes the array too long. A short array is
    // filled up, but a long one is refused.
    auto error = rejected("set_settings", R"({"settings": [0, true, "ask", "system", "zh", true,
        true, "standard", "trash", true, "quick", false, true, "extra"]})");
    EXPECT_TRUE(error.starts_with("invalid args `settings` for command `set_settings`: ")) << error;
}

TEST_F(SettingsTest, CliAccessRoundTrip) {
    EXPECT_EQ(ok("get_cli_access").dump(), R"({"enabled":false,"accounts":[],"level":"read"})");
    auto saved = ok("set_cli_access",
                    R"({"access": {"enabled": true, "accounts": ["a1"], "level": "send"}})");
    EXPECT_EQ(ok("get_cli_access"), saved);
    EXPECT_EQ(saved["level"], "send");
}

// The grant keeps only stored accounts, once each and in byte order; the store's
// failure is its own text, and the earlier grant stays.
TEST_F(SettingsTest, CliAccessKeepsStoredAccountsOnceInOrder) {
    // The accounts must exist before the grant is saved, because unknown ids are dropped from it.
    for (const char* id : {"acc-a", "acc-b"})
        ASSERT_TRUE(mail_core::store::upsert_account(*engine->store,
                                                     mail_core::engine::testing::account(id)));
    // The four ids shrink to two: "nope" is not stored, the second "acc-a" is a repeat, and the
    // rest are sorted.
    auto saved = ok("set_cli_access", R"({"access": {"enabled": true, "level": "organize",
        "accounts": ["acc-b", "acc-a", "acc-a", "nope"]}})");
    EXPECT_EQ(saved.dump(), R"({"enabled":true,"accounts":["acc-a","acc-b"],"level":"organize"})");
    EXPECT_EQ(ok("get_cli_access"), saved);
    // An empty record is valid and withdraws the grant, since absent fields take their defaults
    // instead of their former values.
    EXPECT_EQ(ok("set_cli_access", R"({"access": {}})").dump(),
              R"({"enabled":false,"accounts":[],"level":"read"})");
    auto earlier = ok("set_cli_access", R"({"access": {"enabled": true, "accounts": ["acc-b"]}})");
    ASSERT_EQ(ok("get_cli_access"), earlier);

    // The trigger aborts updates of this one row, so the write fails while reads still work. The
    // row already exists from the saves above, which makes the next save an update. Being
    // temporary, the trigger belongs to the connection that created it.
    mail_core::store::testing::store_exec(
        *engine->store,
        "CREATE TEMP TRIGGER refuse_grant BEFORE UPDATE ON kv WHEN NEW.key = 'cli_access' "
        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    // The text passed to RAISE comes back behind the store's own prefix.
    EXPECT_EQ(rejected("set_cli_access", R"({"access": {"enabled": false}})"),
              "本地数据库错误：disk I/O error");
    mail_core::store::testing::store_exec(*engine->store, "DROP TRIGGER temp.refuse_grant");
    // The failed call tried to disable the grant, so finding "acc-b" shows that nothing of it was
    // written.
    EXPECT_EQ(ok("get_cli_access")["accounts"], Json::array({"acc-b"}));
}

}  // namespace
}  // namespace orvanta::commands::testing
