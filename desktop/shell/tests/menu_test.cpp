// The menu bar and tray menu as data (ids, labels in each language, shortcuts,
// the entries that need an open message), the shortcut notation, the menu
// actions' texts (diagnostics, the About panel's links) and the notification
// center's identifiers, which keys paste and how long a paste counts. None of these
// needs a display.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "mime/text_util.h"
#include "platform/gtk/gtk_platform.h"
#include "shell/menu_actions.h"
#include "shell/menu_model.h"
#include "shell/notify.h"
#include "shell/translations.h"
#include "shell/web_window.h"

namespace orvanta::shell {
namespace {

using Kind = MenuEntry::Kind;
namespace store = mail_core::store;

// Visits depth first, each entry before its own children, so an order collected through it is the
// order a user reads: a menu, then its items, then the next menu.
void walk(const std::vector<MenuEntry>& entries, const std::function<void(const MenuEntry&)>& f) {
    for (const auto& e : entries) {
        f(e);
        walk(e.children, f);
    }
}

// Language, threading and the open-message flag are the inputs varied here; the other settings
// keep their defaults. The model comes back by value, so keep it in a variable when a pointer into
// it must outlive the statement.
std::vector<MenuEntry> model(std::string language, bool threaded = true, bool has = false) {
    mail_core::model::Settings s;
    s.language = std::move(language);
    s.threaded = threaded;
    return menu_bar_model(s, has);
}

// Entries without an id, such as submenus, are looked up by label key instead. The search doesn't
// stop at a hit, so the last match wins if a key occurs twice. The result points into `entries`
// and is valid only as long as that vector lives and is not changed; null means no match.
const MenuEntry* find(const std::vector<MenuEntry>& entries, std::string_view id) {
    const MenuEntry* found = nullptr;
    walk(entries, [&](const MenuEntry& e) {
        if (e.id == id || (e.id.empty() && e.label_key == id)) found = &e;
    });
    return found;
}

TEST(MenuModel, EightMenusWithTheirIdsShortcutsAndMessageEntries) {
    auto menus = model("en");
    std::vector<std::string> titles;
    for (const auto& m : menus) titles.push_back(m.label_key);
    EXPECT_EQ(titles, (std::vector<std::string>{"app.name", "file.name", "edit.name", "view.name",
                                                "mailbox.name", "message.name", "window.name",
                                                "help.name"}));
    // Every plain item's id in order, and each one is handled by the menu actions:
    // forwarded to the interface or one of the five native ones.
    std::vector<std::string> ids;
    // Submenus, separators and standard items such as Quit are left out, so the count below covers
    // only plain and check items.
    walk(menus, [&](const MenuEntry& e) {
        if (e.kind == Kind::item || e.kind == Kind::check) ids.push_back(e.id);
    });
    EXPECT_EQ(ids.size(), 46u);
    const std::set<std::string> native{"about", "check-update", "diagnostics", "help", "feedback"};
    // An id added to the model that is neither forwarded nor listed as native fails here, which
    // catches a menu item that would do nothing when chosen.
    for (const auto& id : ids) EXPECT_TRUE(is_forwarded_menu_id(id) || native.contains(id)) << id;
    EXPECT_EQ(ids.front(), "about");
    EXPECT_EQ(ids.back(), "feedback");

    // A sample of the bindings rather than the full list. In "CmdOrCtrl++" the last plus is the
    // key itself, and an empty string means the entry must have no shortcut.
    const std::pair<const char*, const char*> shortcuts[] = {
        {"settings", "CmdOrCtrl+,"},
        {"command-palette", "CmdOrCtrl+K"},
        {"compose", "CmdOrCtrl+N"},
        {"sync", "CmdOrCtrl+R"},
        {"print", "CmdOrCtrl+P"},
        {"find", "CmdOrCtrl+F"},
        {"toggle-theme", "Shift+CmdOrCtrl+L"},
        {"zoom-in", "CmdOrCtrl++"},
        {"zoom-out", "CmdOrCtrl+-"},
        {"zoom-reset", "CmdOrCtrl+0"},
        {"toggle-sidebar", "Alt+CmdOrCtrl+S"},
        {"go-inbox", "CmdOrCtrl+1"},
        {"go-archive", "CmdOrCtrl+5"},
        {"mark-unread", "Shift+CmdOrCtrl+U"},
        {"reply", ""},
        {"go-trash", ""},
    };
    for (const auto& [id, shortcut] : shortcuts) {
        // Fatal on purpose, because the next check dereferences the result.
        ASSERT_NE(find(menus, id), nullptr) << id;
        EXPECT_EQ(find(menus, id)->shortcut, shortcut) << id;
    }

    // Twenty message entries (17 items, the Block, Export and Message menus), all
    // disabled without an open message and enabled with one; nothing else is.
    for (bool has : {false, true}) {
        // Names are gathered afresh in each round, so the set of message entries has to be the
        // same with and without an open message, and only `enabled` may differ.
        std::set<std::string> message;
        walk(model("zh", true, has), [&](const MenuEntry& e) {
            if (e.message_entry) {
                // The three submenus among them have no id, so they appear by label key, as in
                // "message.block". That keeps them distinct in the set instead of merging under
                // one empty string.
                message.insert(e.id.empty() ? e.label_key : e.id);
                EXPECT_EQ(e.enabled, has) << e.label_key;
            } else {
                EXPECT_TRUE(e.enabled) << e.label_key;
            }
        });
        // Comparing the whole set finds both a message entry that lost its flag and an ordinary
        // one that gained it.
        EXPECT_EQ(message, (std::set<std::string>{
                               "reply",       "reply-all",     "forward",      "archive",
                               "delete",      "mark-unread",   "pin",          "star",
                               "snooze",      "block-sender",  "block-domain", "mark-spam",
                               "move-to",     "print",         "export-eml",   "export-pdf",
                               "export-html", "message.block", "message.name", "file.export"}));
    }
    // The check item follows the threaded setting.
    EXPECT_EQ(find(model("en", true), "view-threaded")->kind, Kind::check);
    // Here the temporary model lives until the end of the full statement, so the pointer from
    // `find` is still good when it is read.
    EXPECT_TRUE(find(model("en", true), "view-threaded")->checked);
    EXPECT_FALSE(find(model("en", false), "view-threaded")->checked);
}

TEST(MenuModel, LabelsInEachLanguage) {
    struct Case {
        const char* language;
        const char* app;
        const char* quit;
        const char* reply;
        const char* help;
    };
    // The Chinese table capitalises the program's name and the others don't, so the name can't be
    // one shared constant put into every label.
    const Case cases[] = {
        {"zh", "Orvanta", "退出Orvanta", "回复（R）", "Orvanta帮助"},
        {"en", "orvanta", "Quit orvanta", "Reply (R)", "orvanta Help"},
        {"ja", "orvanta", "orvanta を終了", "返信（R）", "orvanta ヘルプ"},
        {"ko", "orvanta", "orvanta 종료", "답장 (R)", "orvanta 도움말"},
        // Any other code reads the Chinese table.
        {"fr", "Orvanta", "退出Orvanta", "回复（R）", "Orvanta帮助"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        auto menus = model(c.language);
        EXPECT_EQ(menus.front().label, c.app);
        EXPECT_EQ(find(menus, "reply")->label, c.reply);
        EXPECT_EQ(find(menus, "help")->label, c.help);
        // Quit is recognised by its standard role, not by an id. The pointer refers into `menus`,
        // which lasts for this round of the loop.
        const MenuEntry* quit = nullptr;
        walk(menus, [&](const MenuEntry& e) {
            if (e.kind == Kind::standard && e.standard == StandardItem::quit) quit = &e;
        });
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(quit->label, c.quit);
        // Every label is a text of the table, never its key.
        walk(menus, [&](const MenuEntry& e) {
            // Separators are exempt from the comparison. For the rest, a label equal to its key
            // would mean that the language's table has no text for it.
            if (e.kind != Kind::separator) {
                EXPECT_NE(e.label, e.label_key) << e.label_key;
            }
        });
    }
}

TEST(MenuModel, TrayMenuEntriesAndLabels) {
    auto tray = tray_menu_model("en");
    std::vector<std::string> ids, labels;
    for (const auto& e : tray) {
        // Separators are recorded as "-" so that their positions are checked along with the ids.
        ids.push_back(e.kind == Kind::separator ? "-" : e.id);
        if (e.kind != Kind::separator) labels.push_back(e.label);
        EXPECT_TRUE(e.enabled);
        EXPECT_TRUE(e.shortcut.empty());
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"tray-open", "-", "tray-compose", "tray-sync",
                                             "tray-settings", "-", "tray-quit"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"Open orvanta", "New Message", "Fetch Now",
                                                "Settings…", "Quit orvanta"}));
    EXPECT_EQ(tray_menu_model("zh").front().label, "打开Orvanta");
    EXPECT_EQ(tray_menu_model("ja").back().label, "orvanta を終了");
    // Separators count as positions: 0 is open, 1 a separator, 2 compose, and so 3 is the sync
    // entry.
    EXPECT_EQ(tray_menu_model("ko")[3].label, "지금 받기");
}

TEST(MenuModel, ShortcutsAsGtkAccelerators) {
    // Letters become lower case, while punctuation turns into GDK key names such as "comma".
    // Modifiers come out in a fixed order, Shift, Primary, Alt, whatever the input order:
    // "Alt+CmdOrCtrl+S" gives "<Primary><Alt>s". "CmdOrCtrl++" shows that the text can't simply be
    // split at each plus, as the key would be lost. An empty shortcut, an unknown modifier or an
    // unknown key gives no accelerator at all.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"CmdOrCtrl+N", "<Primary>n"},
        {"CmdOrCtrl+,", "<Primary>comma"},
        {"CmdOrCtrl++", "<Primary>plus"},
        {"CmdOrCtrl+-", "<Primary>minus"},
        {"CmdOrCtrl+0", "<Primary>0"},
        {"Shift+CmdOrCtrl+L", "<Shift><Primary>l"},
        {"Alt+CmdOrCtrl+S", "<Primary><Alt>s"},
        {"CmdOrCtrl+F12", "<Primary>F12"},
        {"", std::nullopt},
        {"Hyper+K", std::nullopt},
        {"CmdOrCtrl+Nope", std::nullopt},
    };
    for (const auto& [shortcut, accelerator] : cases)
        EXPECT_EQ(gtk_accelerator(shortcut), accelerator) << shortcut;
}

TEST(PasteKeys, ControlVAndShiftInsertOnly) {
    struct Case {
        guint key;
        int state;
        bool paste;
    };
    // Held as int because combining GDK's flags with | yields an int in C++; the loop below casts
    // the result back for the call.
    const int ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK, alt = GDK_MOD1_MASK;
    // Num Lock (Mod2) is on for many keyboards and changes nothing.
    const int num_lock = GDK_MOD2_MASK;
    // Shift turns the key value into a capital V, so both cases of the letter must be accepted
    // with Control. An extra Alt or Super makes it a different shortcut, and Insert pastes with
    // Shift alone: adding Control refuses it.
    const std::vector<Case> cases{
        {GDK_KEY_v, ctrl, true},
        {GDK_KEY_V, ctrl | shift, true},
        {GDK_KEY_v, ctrl | num_lock, true},
        {GDK_KEY_Insert, shift, true},
        {GDK_KEY_KP_Insert, shift | num_lock, true},
        {GDK_KEY_v, 0, false},
        {GDK_KEY_V, shift, false},
        {GDK_KEY_v, ctrl | alt, false},
        {GDK_KEY_v, ctrl | GDK_SUPER_MASK, false},
        {GDK_KEY_Insert, 0, false},
        {GDK_KEY_Insert, ctrl, false},
        {GDK_KEY_Insert, ctrl | shift, false},
        {GDK_KEY_c, ctrl, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_paste_key(c.key, static_cast<GdkModifierType>(c.state)), c.paste)
            << gdk_keyval_name(c.key) << " state " << c.state;
}

// The user's paste counts for one read of the clipboard's files, and only for a
// short time: a text paste that read no files gives nothing to a later read.
TEST(PasteKeys, AUserPasteCountsOnceAndBriefly) {
    // The clock is shared through a pointer because the hook is copied into the platform; moving
    // the time here is then seen there, and no test has to sleep.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    platform::gtk::GtkPlatformHooks hooks;
    hooks.user_paste_life = std::chrono::seconds(5);
    hooks.steady_now = [now] { return *now; };
    platform::gtk::GtkPlatform platform(hooks);
    // Nothing has been noted yet, so there is nothing to take.
    EXPECT_FALSE(platform.take_user_paste());
    platform.note_user_paste();
    *now += std::chrono::seconds(5);
    // An age of exactly five seconds still counts, so the limit is inclusive. Taking the paste
    // also uses it up, which is why the second call on the next line gets false at the same
    // instant.
    EXPECT_TRUE(platform.take_user_paste());
    EXPECT_FALSE(platform.take_user_paste());
    platform.note_user_paste();
    *now += std::chrono::milliseconds(5'001);
    // One millisecond past the limit the paste has expired, although nobody took it.
    EXPECT_FALSE(platform.take_user_paste());
    // A new paste counts again.
    platform.note_user_paste();
    EXPECT_TRUE(platform.take_user_paste());
}

TEST(MenuActions, MaskedAddressesAndEscapedHtml) {
    // The first character of the local part stays, three stars follow, and everything from the
    // first @ on is kept. With no @ the whole text is hidden, and an empty local part leaves just
    // the stars.
    EXPECT_EQ(mask_address("alice@example.test"), "a***@example.test");
    EXPECT_EQ(mask_address("no-at-sign"), "***");
    EXPECT_EQ(mask_address("@example.test"), "***@example.test");
    // The first character is a whole code point: 张 takes three bytes in UTF-8, and keeping only
    // one byte would produce invalid text.
    EXPECT_EQ(mask_address("张三@例子.cn"), "张***@例子.cn");
    // Splitting at the first @ keeps "@b@c"; splitting at the last would give "a***@c".
    EXPECT_EQ(mask_address("a@b@c"), "a***@b@c");
    // Escaping works on raw text and doesn't recognise existing entities, so "&amp;" becomes
    // "&amp;amp;" and will display exactly as it was written. The ampersands of the new "&lt;"
    // must not be escaped a second time.
    EXPECT_EQ(mail_core::mime::html_escape("a & <b> &amp;"), "a &amp; &lt;b&gt; &amp;amp;");
}

TEST(MenuActions, AboutLinks) {
    // Chinese and Japanese use the full-width colon with no space after it; Korean and English use
    // a plain colon and a space.
    EXPECT_EQ(about_separator("zh"), "：");
    EXPECT_EQ(about_separator("ja"), "：");
    EXPECT_EQ(about_separator("ko"), ": ");
    EXPECT_EQ(about_separator("en"), ": ");
    // The visible text drops the scheme even when it is repeated, as with the two in a row here,
    // while the link target keeps the address as given.
    EXPECT_EQ(about_link_html("en", ": ", "about.website", "https://https://x.test/a?b&c"),
              "Website: <a href=\"https://https://x.test/a?b&c\">x.test/a?b&c</a>");
    EXPECT_EQ(about_link_html("ja", "：", "about.source", "https://src.test"),
              "ソースコード：<a href=\"https://src.test\">src.test</a>");
    auto credits = about_credits_markup("ko");
    EXPECT_NE(credits.find("오픈소스, 로컬 우선 이메일 클라이언트"), std::string::npos);
    // The expected addresses come from the same functions the markup uses, so changing an address
    // doesn't break this test.
    EXPECT_NE(credits.find("소스 코드: <a href=\"" + std::string(source_page_address()) + "\">"),
              std::string::npos)
        << credits;
    EXPECT_NE(credits.find("웹사이트: <a href=\"" + std::string(web_site_address()) + "\">"),
              std::string::npos);
}

TEST(MenuActions, DiagnosticsText) {
    // Without accounts: the header lines, "none" and the note.
    EXPECT_EQ(diagnostics_text("en", "Debian GNU/Linux 12 (x86_64)", {}),
              "orvanta Diagnostics\nVersion: 0.1.21\nSystem: Debian GNU/Linux 12 (x86_64)\n"
              "Accounts: 0\nnone\nContains no message content or passwords");
    // An empty language code falls back to the Chinese table, as an unknown code does in the
    // menus.
    EXPECT_EQ(diagnostics_text("", "S", {}),
              "Orvanta诊断信息\n版本: 0.1.21\n系统: S\n账号: 0\n无\n不含邮件内容与密码");

    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Sync times are milliseconds since the epoch: 1'773'065'100 seconds is 20521 days and 50700
    // seconds, which is 14:05 on 2026-03-09 in UTC. The zone is fixed above because the report's
    // time would otherwise shift with the machine's own. Carol's empty error and Dave's absent one
    // must both leave out the "Last error" line, and a missing sync time reads "never".
    const DiagnosticsAccount accounts[] = {
        {"bob@example.test", mail_core::model::AccountStatus::error, 1'773'065'100'000,
         "login refused"},
        {"carol@example.test", mail_core::model::AccountStatus::ok, std::nullopt, ""},
        {"dave@example.test", mail_core::model::AccountStatus::syncing, std::nullopt, std::nullopt},
    };
    EXPECT_EQ(diagnostics_text("en", "S", accounts),
              "orvanta Diagnostics\nVersion: 0.1.21\nSystem: S\nAccounts: 3\n"
              "- b***@example.test | Sync status: Error | Last sync: 2026-03-09 14:05\n"
              "  Last error: login refused\n"
              "- c***@example.test | Sync status: OK | Last sync: never\n"
              "- d***@example.test | Sync status: Syncing | Last sync: never\n"
              "Contains no message content or passwords");
}

TEST(MenuActions, DiagnosticsHoldNoSecretNorServerNames) {
    mail_core::model::Account a;
    a.id = "acc";
    a.email = "bob@example.test";
    a.username = "bob.login";
    a.imap = {"imap.mailhost.test", 993, mail_core::model::Security::tls};
    a.smtp = {"smtp.mailhost.test", 465, mail_core::model::Security::tls};
    a.status = mail_core::model::AccountStatus::error;
    a.last_sync_at = 5;
    // One message mixes everything a server might echo back: its host name, the login, a password
    // that itself contains an @, a token, the account's own address and a stranger's.
    a.last_error =
        "认证失败：imap.mailhost.test said: LOGIN bob.login hunter2@x rejected for "
        "bob@example.test (token ya29.secret-token); mail from eve@evil.test.";
    // Passwords and tokens have no recognisable form, so the caller passes in the exact strings to
    // remove.
    const std::string secrets[] = {"hunter2@x", "ya29.secret-token"};
    auto d = diagnostics_account(a, secrets);
    // The address is still complete at this stage; `diagnostics_text` masks it when it writes the
    // report.
    EXPECT_EQ(d.email, a.email);
    EXPECT_EQ(d.status, a.status);
    EXPECT_EQ(d.last_sync_at, a.last_sync_at);
    ASSERT_TRUE(d.last_error);
    // Fragments such as "hunter2" are searched for rather than whole secrets, so a secret removed
    // only in part fails too.
    for (const char* hidden : {"hunter2", "ya29", "imap.mailhost.test", "bob.login",
                               "bob@example.test", "eve@evil.test"})
        EXPECT_EQ(d.last_error->find(hidden), std::string::npos) << hidden << ": " << *d.last_error;
    // Addresses are masked rather than removed, and the text around them survives, such as the
    // closing full stop and the opening words, so the error remains useful.
    EXPECT_NE(d.last_error->find("b***@example.test"), std::string::npos) << *d.last_error;
    EXPECT_NE(d.last_error->find("e***@evil.test."), std::string::npos) << *d.last_error;
    EXPECT_NE(d.last_error->find("认证失败："), std::string::npos);

    // An account without an error keeps none.
    a.last_error.reset();
    EXPECT_EQ(diagnostics_account(a, secrets).last_error, std::nullopt);
}

TEST(MenuActions, SystemDescriptionFromOsRelease) {
    // The name comes from NAME and VERSION_ID, which is why "(bookworm)" is absent. PRETTY_NAME
    // stands first and also contains "NAME=", so a plain substring search would pick up the wrong
    // value.
    EXPECT_EQ(system_description("PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                 "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
                                 "x86_64"),
              "Debian GNU/Linux 12 (x86_64)");
    // Single quotes are stripped like double ones. A missing version becomes "?", and a missing
    // name becomes "Linux".
    EXPECT_EQ(system_description("NAME='Arch'\n", "aarch64"), "Arch ? (aarch64)");
    EXPECT_EQ(system_description("", "x86_64"), "Linux ? (x86_64)");
}

TEST(NotificationCenterIds, IdentifiersAndTheirTargets) {
    const std::string uuid = "123e4567-e89b-42d3-a456-426614174000";
    // The message id contains the separator on purpose. Reading the identifier back must split off
    // the UUID and the account and take all the rest, "msg|7", as the message id.
    auto single = notification_identifier(uuid, NotificationTarget{"acc-1", "msg|7"});
    EXPECT_EQ(single, uuid + "|acc-1|msg|7");
    EXPECT_EQ(single.size(), 36u + 1 + 5 + 1 + 5);
    EXPECT_EQ(notification_identifier(uuid, std::nullopt), uuid);
    EXPECT_EQ(identifier_target(single), (NotificationTarget{"acc-1", "msg|7"}));
    // A target needs both parts: no account, no message id, an empty message id or an empty
    // account each yield none, so such an identifier leads to no message.
    for (const std::string& summary : {uuid, uuid + "|acc-1", uuid + "|acc-1|", uuid + "||m"})
        EXPECT_EQ(identifier_target(summary), std::nullopt) << summary;

    NativeNotification n{"T", "Subject", "Line one\nline two", std::nullopt};
    // Subtitle and body are joined by a line break, and the title "T" is not part of the result.
    // When either one is empty the break goes too, so no blank line is shown.
    EXPECT_EQ(combined_body(n), "Subject\nLine one\nline two");
    n.body.clear();
    EXPECT_EQ(combined_body(n), "Subject");
    n.subtitle.clear();
    n.body = "2 more";
    EXPECT_EQ(combined_body(n), "2 more");
}

}  // namespace
}  // namespace orvanta::shell
