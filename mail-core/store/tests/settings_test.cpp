/*
 * Exercises settings storage from plain key-value rows up to the language fallback. Settings are
 * one JSON text under the key settings, and a second key, mig_undo_send_0, records that the
 * one-time change of a stored delay of 10 to 0 is done with. The store tests seed these rows with
 * kv_set, call a loader, then read the rows back, because a load can write as well as read. A
 * failed load must leave both rows as they were.
 */
#include "store/settings.h"

#include <gtest/gtest.h>

#include "store/kv.h"
#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

// Adjacent raw strings join into one text without line breaks. It is compared byte for byte, so
// key order and spacing count, and a changed default must be entered here too.
constexpr std::string_view kDefaultsJson =
    R"({"undoSendSeconds":0,"threaded":true,"loadRemoteImages":"ask","theme":"system",)"
    R"("language":"zh","markReadOnOpen":true,"notifications":true,"uiScale":"standard",)"
    R"("blockAction":"trash","showSenderIcons":true,"replyView":"quick","hideDockIcon":false,)"
    R"("autoCheckUpdate":true})";

TEST(KvTest, GetAndSet) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // Two layers are checked: value() takes the result of a read that worked, and the nullopt
    // inside it says that the key has no row.
    EXPECT_EQ(kv_get(*store, "never").value(), std::nullopt);
    ASSERT_TRUE(kv_set(*store, "k", "one"));
    ASSERT_TRUE(kv_set(*store, "k", "two"));
    EXPECT_EQ(kv_get(*store, "k").value(), "two");
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM kv WHERE key = 'k'"), 1);
}

TEST(SettingsJsonTest, ExactTextAndEveryEnumeration) {
    EXPECT_EQ(*model::encode_settings(model::Settings{}), kDefaultsJson);
    model::Settings s;
    s.undo_send_seconds = 30;
    s.threaded = false;
    s.load_remote_images = model::RemoteImagePolicy::always;
    s.theme = model::Theme::dark;
    s.language = "ja";
    s.ui_scale = model::UiScale::large;
    s.block_action = model::BlockAction::delete_;
    s.reply_view = model::ReplyView::window;
    s.hide_dock_icon = true;
    auto text = *model::encode_settings(s);
    EXPECT_EQ(
        text,
        R"({"undoSendSeconds":30,"threaded":false,"loadRemoteImages":"always","theme":"dark",)"
        R"("language":"ja","markReadOnOpen":true,"notifications":true,"uiScale":"large",)"
        R"("blockAction":"delete","showSenderIcons":true,"replyView":"window",)"
        R"("hideDockIcon":true,"autoCheckUpdate":true})");
    EXPECT_EQ(*model::decode_settings(text), s);
}

// load_settings over every kind of stored state: the settings row (none = no
// row), whether the one-time marker exists, what the read gives, and the row
// afterwards.
TEST(SettingsStoreTest, DecodeTable) {
    struct Case {
        const char* name;
        std::optional<std::string> row;
        bool marker;
        std::optional<model::Settings> expected;  // none: the read fails
        std::string error_part;                   // for failures
        std::optional<std::string> row_after;     // none: as before
    };
    model::Settings ten;
    ten.undo_send_seconds = 10;
    model::Settings ko;
    ko.language = "ko";
    ko.threaded = false;
    model::Settings five;
    five.undo_send_seconds = 5;
    model::Settings day;
    day.undo_send_seconds = model::kMaxUndoSendSeconds;
    // A delay of 10 appears with and without the marker. Without it the load gives 0 and rewrites
    // the row with all the keys; with it the 10 is kept and the row stays untouched.
    const Case cases[] = {
        {"no row", std::nullopt, false, model::Settings{}, "", std::nullopt},
        {"empty object", "{}", true, model::Settings{}, "", std::nullopt},
        {"old default without marker", R"({"undoSendSeconds":10})", false, model::Settings{}, "",
         std::string(kDefaultsJson)},
        {"ten chosen after the fix", R"({"undoSendSeconds":10})", true, ten, "", std::nullopt},
        {"other keys kept", R"({"threaded":false,"language":"ko"})", false, ko, "", std::nullopt},
        {"unknown key", R"({"undoSendSeconds":5,"futureKey":[1,2]})", false, five, "",
         std::nullopt},
        {"bad enum", R"({"theme":"neon"})", false, std::nullopt, "neon", std::nullopt},
        {"enum in capitals", R"({"uiScale":"Large"})", true, std::nullopt, "Large", std::nullopt},
        {"null value", R"({"threaded":null})", true, std::nullopt, "threaded", std::nullopt},
        {"fraction", R"({"undoSendSeconds":1.5})", true, std::nullopt, "undoSendSeconds",
         std::nullopt},
        {"beyond 64 bits", R"({"undoSendSeconds":9223372036854775808})", true, std::nullopt,
         "undoSendSeconds", std::nullopt},
        {"repeated key", R"({"theme":"dark","theme":"light"})", true, std::nullopt, "theme",
         std::nullopt},
        {"not JSON", "settings", true, std::nullopt, "", std::nullopt},
        // Reading clamps the delay so that now + seconds × 1000 cannot overflow.
        {"largest delay", R"({"undoSendSeconds":9223372036854775807})", true, day, "",
         std::nullopt},
        {"negative delay", R"({"undoSendSeconds":-9223372036854775808})", true, model::Settings{},
         "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh database per case keeps the marker set by one load from deciding the next.
        TempDir dir;
        auto store = testing::open_or_die(dir.path());
        if (c.row) {
            ASSERT_TRUE(kv_set(*store, "settings", *c.row));
        }
        if (c.marker) {
            ASSERT_TRUE(kv_set(*store, "mig_undo_send_0", "1"));
        }

        auto s = load_settings(*store);
        if (c.expected) {
            ASSERT_TRUE(s) << s.error();
            EXPECT_EQ(*s, *c.expected);
            // Success leaves the marker set even where there was no row or nothing to change, so a
            // 10 saved later counts as chosen.
            EXPECT_EQ(kv_get(*store, "mig_undo_send_0").value(), "1");
        } else {
            ASSERT_FALSE(s);
            EXPECT_TRUE(s.error().text.starts_with("本地数据库错误：")) << s.error();
            EXPECT_TRUE(s.error().text.contains(c.error_part)) << s.error();
            // A failed read must not set the marker, or a later load of a readable row would skip
            // the change.
            EXPECT_EQ(kv_get(*store, "mig_undo_send_0").value().has_value(), c.marker);
        }
        // Without a row_after the stored text must be exactly the seeded one, and an absent row
        // must still be absent: loading does not write the defaults out.
        EXPECT_EQ(kv_get(*store, "settings").value(), c.row_after ? c.row_after : c.row);
    }
}

TEST(SettingsStoreTest, FixRunsOnceAndSaveDropsUnknownKeys) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    ASSERT_TRUE(kv_set(*store, "settings", R"({"undoSendSeconds":10,"gone":true})"));
    // The first load turns 10 into 0 and sets the marker, so the 10 saved next survives the second
    // load.
    EXPECT_EQ(load_settings(*store)->undo_send_seconds, 0);
    model::Settings chosen;
    chosen.undo_send_seconds = 10;
    ASSERT_TRUE(save_settings(*store, chosen));
    EXPECT_EQ(load_settings(*store)->undo_send_seconds, 10);
    auto text = kv_get(*store, "settings").value();
    // Saving replaces the whole row with the encoded struct, so a key the struct does not hold is
    // lost with the old text.
    EXPECT_FALSE(text->contains("gone"));
    EXPECT_EQ(*text, *model::encode_settings(chosen));
}

TEST(SettingsStoreTest, EffectiveLanguage) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // Passed in as the source of the system language, so the result does not depend on the machine
    // running the test.
    auto japanese = [] { return std::string("ja"); };
    // Never saved: the system language.
    auto s = load_effective_settings(*store, japanese);
    ASSERT_TRUE(s) << s.error();
    model::Settings expected;
    expected.language = "ja";
    EXPECT_EQ(*s, expected);
    // The system language goes into the returned value only: no row is written, and a plain load
    // still gives "zh".
    EXPECT_EQ(kv_get(*store, "settings").value(), std::nullopt);
    EXPECT_EQ(load_settings(*store)->language, "zh");

    // A stored object without a language gives "zh" whatever the system says.
    ASSERT_TRUE(kv_set(*store, "settings", "{}"));
    EXPECT_EQ(load_effective_settings(*store, japanese)->language, "zh");
    model::Settings english;
    english.language = "en";
    ASSERT_TRUE(save_settings(*store, english));
    EXPECT_EQ(load_effective_settings(*store, japanese)->language, "en");

    // A number where a name is expected makes the row unreadable; the error must come through and
    // not be hidden by the fallback to the system language.
    ASSERT_TRUE(kv_set(*store, "settings", R"({"theme":1})"));
    auto bad = load_effective_settings(*store, japanese);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().text.starts_with("本地数据库错误：")) << bad.error();
}

// The desktop application and the command-line tool meet an old file at once:
// the fix is applied once, and a save by one is never overwritten by the other.
TEST(SettingsStoreTest, FixAgainstTheOtherProgram) {
    TempDir dir;
    auto first = testing::open_or_die(dir.path());
    auto second = open_store(dir.path(), StoreTimings{std::chrono::milliseconds(5000)});
    ASSERT_TRUE(second) << second.error();
    ASSERT_TRUE(kv_set(*first, "settings", R"({"undoSendSeconds":10})"));
    EXPECT_EQ(load_settings(**second)->undo_send_seconds, 0);
    model::Settings chosen;
    chosen.undo_send_seconds = 10;
    ASSERT_TRUE(save_settings(**second, chosen));
    // This store has not loaded settings before, so it must find the marker in the shared file.
    // Otherwise it would take the chosen 10 for the old default and turn it into 0.
    EXPECT_EQ(load_settings(*first)->undo_send_seconds, 10);
}

}  // namespace
}  // namespace mail_core::store
