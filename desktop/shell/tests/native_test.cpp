// The program's native surroundings in a real session: the menu bar in the
// settings' language with its shortcuts and message entries, the menu actions,
// the tray icon against a StatusNotifierWatcher on the bus, notifications
// against python-dbusmock's notification server, and closing the window into
// the background while mail still arrives. One program start serves every case
// of the suite; a case brings up the peers it needs (the tray icon, the
// notification server) once and sets the language it checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "desktop_session.h"
#include "fixture/mail_server.h"
#include "fixture/temp_dir.h"
#include "window_driver.h"

namespace orvanta::shell::testing {
namespace {

namespace fs = std::filesystem;
namespace json = mail_core::model::json;
using orvanta::testing::MailServer;
using orvanta::testing::read_file;
using orvanta::testing::TempDir;

// The menu bar entry whose id (or, for a menu, label) is `key`.
const Json* entry(const Json& entries, const std::string& key) {
    for (const auto& e : entries) {
        if (e.value("id", std::string()) == key || e.value("label", std::string()) == key)
            return &e;
        if (e.contains("children"))
            if (const Json* found = entry(e["children"], key)) return found;
    }
    return nullptr;
}

std::vector<std::string> titles(const Json& bar) {
    std::vector<std::string> out;
    for (const auto& e : bar) out.push_back(e.value("label", std::string()));
    return out;
}

// The page's invoke bridge as a script expression.
std::string invoke(const std::string& command, const Json& args = Json::object()) {
    return "window.__orvantaIpc.post(JSON.stringify({cmd: " + Json(command).dump() +
           ", args: JSON.stringify(" + args.dump() + ")}))";
}

class Peers {
  public:
    Peers(const DesktopSession& session) : session_(session) {}
    Json ask(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"/usr/bin/python3", ORVANTA_BUS_PEERS};
        argv.insert(argv.end(), args.begin(), args.end());
        return json::parse(session_.run(argv)).value_or(Json());
    }
    void tell(const std::vector<std::string>& args) const { (void)ask(args); }

  private:
    const DesktopSession& session_;
};

// The program with Alice's account and one letter, the watcher on the bus before
// it and no notification server.
struct NativeProgram {
    DesktopLimits limits;
    MailServer& server = SharedMailServer::fresh();
    TempDir root{"orvanta-desktop-native"};
    fs::path data = root.path() / "data";
    fs::path shots = ORVANTA_DESKTOP_SHOTS;
    std::unique_ptr<DesktopSession> session;
    Environment env;
    std::unique_ptr<Peers> peers;
    std::unique_ptr<Program> watcher;
    std::unique_ptr<Program> app;
    std::unique_ptr<Window> w;
    std::string xid;
    // The tray icon as the watcher saw it register; empty until it is shown.
    std::string tray_service;
    std::string tray_path;
    std::unique_ptr<Program> notification_server;
};

class DesktopNative : public ProgramSuite<NativeProgram> {
  protected:
    static void SetUpTestSuite() {
        auto r = std::make_unique<NativeProgram>();
        r->server.deliver("alice@example.test",
                          letter("Carol Diaz <carol@example.test>", "Welcome aboard", "w1"));
        seed_account(r->data, r->server);
        r->session = std::make_unique<DesktopSession>(r->root.path(), r->limits);
        r->env = r->session->environment();
        r->env["VTX_DATA_DIR"] = r->data.string();
        // Nothing is stored yet: the system's language (zh) is the settings'.
        r->env["LANGUAGE"] = "zh_CN:en";
        // As a user's session has it: WebKit picks its compositing mode itself.
        r->env.erase("WEBKIT_DISABLE_COMPOSITING_MODE");
        r->peers = std::make_unique<Peers>(*r->session);
        fs::create_directories(r->shots);

        r->watcher = std::make_unique<Program>(
            std::vector<std::string>{"/usr/bin/python3", ORVANTA_BUS_PEERS, "watcher"}, r->env,
            r->root.path() / "watcher.err");
        ASSERT_EQ(r->watcher->read_line(r->limits.answer),
                  std::optional<std::string>(R"({"ready": true})"))
            << r->watcher->standard_error();

        r->app =
            std::make_unique<Program>(std::vector<std::string>{ORVANTA_DESKTOP_PROBE, "--installed",
                                                               "--engine-shutdown-ms", "5000"},
                                      r->env, r->root.path() / "app.err");
        ASSERT_TRUE(r->app->wait_event("ready", r->limits.window_ready))
            << r->app->standard_error();
        r->w = std::make_unique<Window>(*r->app, r->limits);
        ASSERT_TRUE(r->w->wait_for(page_has_text("Welcome aboard"), r->limits.mail_shows))
            << r->app->standard_error();
        r->xid = std::to_string(r->w->op("window")["xid"].get<std::uint64_t>());
        // Every event the page receives, in order.
        r->w->value(
            "window.__seen = [];\n"
            "const emit = window.__orvantaEmit;\n"
            "window.__orvantaEmit = (e, p) => { window.__seen.push([e, p]); return emit && "
            "emit(e, p); };");
        running_ = std::move(r);
    }
    const Peers& peers() { return *running_->peers; }

    bool log_has(const std::string& text) { return log_gets(session(), text, limits().answer); }
    // Whether the page received `event` since the suite began.
    bool seen(const std::string& event) {
        return w().wait_for("window.__seen.some(([e]) => e === " + Json(event).dump() + ")",
                            limits().answer);
    }
    Json menu() { return w().op("menu"); }
    Json save_settings(const Json& changes) {
        return w().value(
            "const s = await window.__orvantaIpc.post(JSON.stringify({cmd: "
            "'get_settings'}));\nObject.assign(s, " +
            changes.dump() + ");\nreturn await " +
            "window.__orvantaIpc.post(JSON.stringify({cmd: 'set_settings', args: "
            "JSON.stringify({settings: s})}));");
    }
    // Saves `language` and waits until the menu bar's Reply entry reads `reply`.
    void use_language(const std::string& language, const std::string& reply) {
        save_settings(Json{{"language", language}});
        ASSERT_TRUE(eventually(
            [&] {
                const auto bar = menu()["value"];
                const Json* e = entry(bar, "reply");
                return e && (*e)["label"] == reply;
            },
            limits().answer))
            << language;
    }
    void set_has_message(bool has) {
        EXPECT_EQ(
            w().value("return await " + invoke("set_menu_state", Json{{"hasMessage", has}}) + ";"),
            Json(nullptr));
        EXPECT_TRUE(
            eventually([&] { return (*entry(menu()["value"], "reply"))["sensitive"] == Json(has); },
                       limits().answer));
    }
    // Opens the menu bar's `index`th menu with a press on the bar, takes a
    // screenshot of the screen with it open, and closes it again.
    // (A menu bar built anew, in another language, has its items placed once
    // it is laid out: until then they sit at -1.)
    void screenshot_menu(std::size_t index, const std::string& file) {
        Json item;
        ASSERT_TRUE(eventually(
            [&] {
                item = menu()["value"][index];
                return item.value("x", -1) > 0 && item.value("y", -1) > 0;
            },
            limits().answer))
            << item.dump();
        auto shown = [&](const char* what) { return menu()["value"][index].value(what, false); };
        session().run({"xdotool", "mousemove", "--window", r().xid,
                       std::to_string(item.value("x", 0)), std::to_string(item.value("y", 0)),
                       "mousedown", "1"});
        // The screenshot is taken once the menu is on screen and drawn there.
        EXPECT_TRUE(eventually([&] { return shown("open") && shown("drawn"); }, limits().answer))
            << menu().dump();
        EXPECT_TRUE(
            w().op("screenshot", Json{{"path", (r().shots / file).string()}, {"window", "root"}})
                .value("ok", false));
        session().run({"xdotool", "mouseup", "1"});
        if (shown("open")) session().run({"xdotool", "key", "Escape"});
        EXPECT_TRUE(eventually([&] { return !shown("open"); }, limits().answer));
    }
    // The tray icon, turned on in the settings the first time a case needs it.
    Json tray() {
        if (r().tray_service.empty()) {
            save_settings(Json{{"hideDockIcon", true}});
            auto registered = r().watcher->read_line(limits().answer);
            EXPECT_TRUE(registered) << r().watcher->standard_error();
            if (!registered) return Json();
            auto item = json::parse(*registered).value_or(Json());
            r().tray_service = item.value("service", std::string());
            r().tray_path = item.value("path", std::string());
        }
        return peers().ask({"item", r().tray_service, r().tray_path});
    }
    // The ids of the tray menu's entries by label.
    std::map<std::string, std::string> tray_ids() {
        std::map<std::string, std::string> ids;
        const auto shown = tray();
        for (const auto& e : shown["menu"])
            ids[e.value("label", std::string())] = std::to_string(e.value("id", 0));
        return ids;
    }
    void click_tray(const std::string& label) {
        auto ids = tray_ids();
        ASSERT_TRUE(ids.contains(label)) << label;
        peers().tell({"click", r().tray_service, r().tray_path, ids[label]});
    }
    // The notification server, started the first time a case needs it; the
    // interface asks again and is authorised.
    Json notifications() {
        if (!r().notification_server) {
            r().notification_server = std::make_unique<Program>(
                std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template",
                                         "notification_daemon", "-p",
                                         R"({"capabilities": "body actions body-markup"})"},
                r().env, r().root.path() / "notifications.err");
            EXPECT_TRUE(eventually([&] { return peers().ask({"notifications"}).is_array(); },
                                   limits().answer));
            EXPECT_EQ(w().value("return await " + invoke("request_notification_permission") + ";"),
                      Json(true));
        }
        return peers().ask({"notifications"});
    }
    // Closes the window into the background and waits until it is hidden.
    void close_window() {
        w().op("close");
        EXPECT_TRUE(
            eventually([&] { return w().op("window")["visible"] == false; }, limits().answer));
    }
};

TEST_F(DesktopNative, SettingsNameTheTaskbarAndTheTray) {
    // The settings page names this platform's surroundings (the taskbar and the
    // tray), not the Dock and the menu bar: switched to English there and back.
    auto pick_language = [&](const std::string& label) {
        w().value(
            "[...document.querySelectorAll('[data-setting=language] .seg')].find((b) => "
            "b.textContent === " +
            Json(label).dump() + ").click();");
    };
    w().op("activate", Json{{"item", "settings"}});
    ASSERT_TRUE(
        w().wait_for("document.querySelector('.settings-tab[data-tab=general]')", limits().answer));
    w().value("document.querySelector('.settings-tab[data-tab=general]').click();");
    ASSERT_TRUE(
        w().wait_for("document.querySelector('[data-setting=language] .seg')", limits().answer));
    pick_language("English");
    ASSERT_TRUE(w().wait_for(page_has_text("Hide taskbar icon"), limits().answer));
    const auto row = w().value(
                            "const row = document.querySelector('[data-setting=hideDockIcon]');\n"
                            "row.scrollIntoView({block: 'center'});\nreturn row.innerText;")
                         .get<std::string>();
    EXPECT_NE(row.find("system tray"), std::string::npos) << row;
    for (const char* mac : {"Dock", "menu bar", "Mac"})
        EXPECT_EQ(row.find(mac), std::string::npos) << row;
    w().snapshot("settings-general-en.png");
    pick_language("中文");
    ASSERT_TRUE(w().wait_for(page_has_text("隐藏任务栏图标"), limits().answer));
    w().value("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
    ASSERT_TRUE(w().wait_for("!document.querySelector('.settings-tabs')", limits().answer));
    EXPECT_TRUE(
        eventually([&] { return titles(menu()["value"]).front() == "Orvanta"; }, limits().answer));
    EXPECT_EQ(w().op("window")["title"], "Orvanta");
}

TEST_F(DesktopNative, WithoutANotificationServerNothingIsPosted) {
    ASSERT_FALSE(r().notification_server) << "runs before the notification server comes";
    // Not authorised at start, and a new-mail notification is not posted.
    EXPECT_TRUE(log_has("通知授权（启动时）：未允许，退回插件通知（NSUserNotificationCenter）"));
    w().op("new-mail", Json{{"count", 1}, {"items", 1}});
    EXPECT_TRUE(log_has("WARN orvanta_lib::notify: 通知交给插件失败："));
}

TEST_F(DesktopNative, MenuBarInTheStoredLanguageWithMessageEntriesDisabled) {
    use_language("zh", "回复（R）");
    set_has_message(false);
    auto bar = menu()["value"];
    ASSERT_EQ(bar.size(), 8u) << bar.dump();
    EXPECT_EQ(titles(bar).front(), "Orvanta");
    ASSERT_NE(entry(bar, "reply"), nullptr);
    EXPECT_EQ((*entry(bar, "reply"))["label"], "回复（R）");
    EXPECT_EQ((*entry(bar, "help"))["label"], "Orvanta帮助");
    EXPECT_EQ((*entry(bar, "reply"))["sensitive"], false);
    EXPECT_EQ((*entry(bar, "print"))["sensitive"], false);
    EXPECT_EQ((*entry(bar, "compose"))["sensitive"], true);
    EXPECT_EQ((*entry(bar, "compose"))["accel"], "<Primary>n");
    EXPECT_EQ((*entry(bar, "view-threaded"))["checked"], true);
    EXPECT_EQ(bar[5]["sensitive"], false);  // the Message menu itself

    // Look at it: the File menu opened with a click on the bar. What the menu
    // covered shows the page again at once: Xvfb has no compositing manager, so
    // the view paints without accelerated compositing.
    screenshot_menu(1, "menu-bar-zh.png");
    EXPECT_TRUE(w().op("screenshot",
                       Json{{"path", (r().shots / "menu-closed.png").string()}, {"window", "root"}})
                    .value("ok", false));
    EXPECT_EQ(w().op("window")["accelerated"], false);
}

TEST_F(DesktopNative, ShortcutsFollowTheMessageEntries) {
    set_has_message(false);
    // A disabled entry's shortcut does nothing; an enabled one reaches the page.
    // The keys go in order, so once the enabled one arrived the disabled one had
    // its turn.
    session().run({"xdotool", "windowfocus", "--sync", r().xid});
    session().run({"xdotool", "key", "--clearmodifiers", "shift+ctrl+u"});
    session().run({"xdotool", "key", "--clearmodifiers", "ctrl+k"});
    EXPECT_TRUE(seen("menu://command-palette"));
    EXPECT_EQ(w().value("return window.__seen.some(([e]) => e === 'menu://mark-unread');"), false);
    session().run({"xdotool", "key", "Escape"});
    // With a message open the message entries follow.
    set_has_message(true);
    EXPECT_EQ((*entry(menu()["value"], "block-domain"))["sensitive"], true);
    session().run({"xdotool", "windowfocus", "--sync", r().xid});
    session().run({"xdotool", "key", "--clearmodifiers", "shift+ctrl+u"});
    EXPECT_TRUE(seen("menu://mark-unread"));
    set_has_message(false);
}

TEST_F(DesktopNative, NativelyHandledItems) {
    w().op("activate", Json{{"item", "check-update"}});
    EXPECT_TRUE(seen("update://check"));
    w().op("activate", Json{{"item", "view-unread"}});
    EXPECT_TRUE(seen("menu://view-unread"));
    const auto before = w().op("opened")["value"].size();
    w().op("activate", Json{{"item", "help"}});
    w().op("activate", Json{{"item", "feedback"}});
    EXPECT_TRUE(eventually([&] { return w().op("opened")["value"].size() == before + 2; },
                           limits().answer));
    auto opened = w().op("opened")["value"];
    ASSERT_EQ(opened.size(), before + 2);
    EXPECT_TRUE(opened[before].get<std::string>().ends_with("#readme")) << opened.dump();
    EXPECT_TRUE(opened[before + 1].get<std::string>().ends_with("/issues")) << opened.dump();

    // The diagnostics go to the clipboard without secrets or server names.
    use_language("zh", "回复（R）");
    w().op("activate", Json{{"item", "diagnostics"}});
    std::string clipboard;
    EXPECT_TRUE(eventually(
        [&] {
            clipboard = session().run({"sh", "-c", "xclip -o -selection clipboard; echo"});
            return clipboard.starts_with("Orvanta诊断信息\n");
        },
        limits().answer))
        << clipboard;
    EXPECT_NE(clipboard.find("账号: 1\n- a***@example.test | 同步状态: "), std::string::npos)
        << clipboard;
    EXPECT_TRUE(clipboard.ends_with("不含邮件内容与密码\n")) << clipboard;
    EXPECT_EQ(clipboard.find("alice@"), std::string::npos);
    EXPECT_EQ(clipboard.find("alice-pw"), std::string::npos);
    EXPECT_EQ(clipboard.find("127.0.0.1"), std::string::npos);
}

TEST_F(DesktopNative, AboutWindowKeepsTheTaglineByTheVersion) {
    use_language("zh", "回复（R）");
    w().op("activate", Json{{"item", "about"}});
    auto about =
        session().run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "关于Orvanta"});
    ASSERT_FALSE(about.empty());
    // The labels once they have their places.
    const Json* version = nullptr;
    const Json* tagline = nullptr;
    Json about_labels;
    EXPECT_TRUE(eventually(
        [&] {
            about_labels = w().op("labels", Json{{"window", "关于Orvanta"}})["value"];
            version = tagline = nullptr;
            for (const auto& l : about_labels) {
                if (l["text"] == "0.1.21") version = &l;
                if (l["text"].get<std::string>().starts_with("开源、本地优先的邮件客户端"))
                    tagline = &l;
            }
            return version && tagline && (*version)["height"].get<int>() > 0 &&
                   (*tagline)["height"].get<int>() > 0;
        },
        limits().answer))
        << about_labels.dump();
    EXPECT_TRUE(w().op("screenshot", Json{{"path", (r().shots / "about.png").string()},
                                          {"window", "关于Orvanta"}})
                    .value("ok", false));
    // The tagline follows the version closely.
    ASSERT_TRUE(version && tagline) << about_labels.dump();
    EXPECT_LT(
        (*tagline)["y"].get<int>() - (*version)["y"].get<int>() - (*version)["height"].get<int>(),
        32)
        << about_labels.dump();
    session().run({"xdotool", "windowfocus", "--sync", about.substr(0, about.find('\n'))});
    session().run({"xdotool", "key", "Escape"});
    EXPECT_TRUE(eventually(
        [&] {
            return session()
                .run({"xdotool", "search", "--onlyvisible", "--name", "关于Orvanta"})
                .empty();
        },
        limits().answer));
}

TEST_F(DesktopNative, SavedSettingsRenameTheMenuBarAndShowTheTray) {
    // Settings saved from the page: the menu bar in English, the tray icon on.
    set_has_message(true);
    save_settings(Json{{"language", "en"}});
    EXPECT_TRUE(
        eventually([&] { return titles(menu()["value"]).front() == "orvanta"; }, limits().answer));
    auto bar = menu()["value"];
    EXPECT_EQ((*entry(bar, "reply"))["label"], "Reply (R)");
    EXPECT_EQ((*entry(bar, "reply"))["sensitive"], true);
    EXPECT_EQ((*entry(bar, "help"))["label"], "orvanta Help");
    // The window list names the program as the menu bar does.
    EXPECT_EQ(w().op("window")["title"], "orvanta");
    screenshot_menu(5, "menu-bar-en.png");

    auto shown = tray();
    EXPECT_EQ(shown["Title"], "Orvanta orvanta") << shown.dump();
    EXPECT_EQ(shown["Status"], "Active");
    std::vector<std::string> labels;
    for (const auto& e : shown["menu"]) {
        auto label = e.value("label", std::string());
        labels.push_back(e.value("type", std::string()) == "separator" ? "-" : label);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Open orvanta", "-", "New Message", "Fetch Now",
                                                "Settings…", "-", "Quit orvanta"}))
        << shown.dump();
    set_has_message(false);
}

TEST_F(DesktopNative, TheMenuBarIsDarkWithTheDarkTheme) {
    EXPECT_EQ(w().op("window")["darkTheme"], false);
    // In the page's language, which the page keeps from its start.
    const Json before =
        w().value("return await window.__orvantaIpc.post(JSON.stringify({cmd: 'get_settings'}));");
    const auto dark_is = [&](bool dark) {
        return eventually([&] { return w().op("window")["darkTheme"] == Json(dark); },
                          limits().answer);
    };
    save_settings(Json{{"theme", "dark"}, {"language", "zh"}});
    ASSERT_TRUE(dark_is(true));
    // The page follows the desktop it runs in; the screenshot once its change of
    // colours has ended...
    ASSERT_TRUE(
        w().wait_for("document.documentElement.dataset.theme === 'dark' && "
                     "!document.documentElement.classList.contains('theme-anim')",
                     limits().answer));
    // ... and once the screen shows it too: the reader's title in light letters.
    const Json title = w().value(
        "const box = document.querySelector('.reader .empty-title').getBoundingClientRect();\n"
        "const y = Math.round(box.top + box.height / 2), points = [];\n"
        "for (let x = Math.ceil(box.left); x < box.right; ++x) points.push([x, y]);\n"
        "return points;");
    EXPECT_TRUE(eventually(
        [&] {
            const Json shown = w().op("pixels", Json{{"points", title}})["value"];
            return std::ranges::any_of(
                shown, [](const Json& rgb) { return rgb.is_array() && rgb[0].get<int>() > 200; });
        },
        limits().answer));
    screenshot_menu(0, "menu-bar-dark.png");
    save_settings(Json{{"theme", "light"}});
    EXPECT_TRUE(dark_is(false));
    save_settings(Json{{"theme", before["theme"]}, {"language", before["language"]}});
}

TEST_F(DesktopNative, TrayLabelIsTheUnreadCount) {
    for (const auto& [count, label] : std::vector<std::pair<int, std::string>>{
             {5, "5"}, {999, "999"}, {1234, "999+"}, {0, ""}}) {
        w().value("return await " + invoke("set_dock_badge", Json{{"count", count}}) + ";");
        EXPECT_TRUE(eventually([&] { return tray()["XAyatanaLabel"] == label; }, limits().answer))
            << count;
    }
    use_language("en", "Reply (R)");
    EXPECT_TRUE(
        eventually([&] { return tray()["menu"][0]["label"] == "Open orvanta"; }, limits().answer));
    click_tray("Fetch Now");
    EXPECT_TRUE(seen("menu://sync"));
}

TEST_F(DesktopNative, MailArrivingInTheBackgroundIsNotified) {
    tray();
    // Closing the window hides it and takes it off the task bar; the program runs.
    close_window();
    EXPECT_EQ(menu()["skipTaskbar"], true);
    EXPECT_TRUE(log_has("INFO orvanta_lib: 主窗口已隐藏，Orvanta在后台继续收信"));
    EXPECT_TRUE(log_has("INFO orvanta_lib::tray: 窗口已关，隐藏程序坞图标"));

    // Mail delivered while the window is hidden reaches the store and is
    // notified; a click on the notification shows the window on that message.
    const auto before = notifications().size();
    r().server.deliver("alice@example.test",
                       letter("Dana <dana@example.test>", "Arrived while hidden", "h1"));
    Json posted;
    ASSERT_TRUE(eventually(
        [&] {
            posted = notifications();
            return posted.size() == before + 1;
        },
        limits().mail_shows))
        << r().app->standard_error();
    EXPECT_EQ(posted[before]["summary"], "Dana");
    EXPECT_TRUE(
        posted[before]["body"].get<std::string>().starts_with("<b>Arrived while hidden</b>"))
        << posted.dump();
    EXPECT_EQ(posted[before]["actions"][0], "default");
    EXPECT_EQ(w().op("window")["visible"], false);
    peers().tell({"invoke", std::to_string(before + 1), "default"});
    EXPECT_TRUE(eventually([&] { return w().op("window")["visible"] == true; }, limits().answer));
    EXPECT_TRUE(seen("mail://open-message"));
    auto open = w().value("return window.__seen.find(([e]) => e === 'mail://open-message')[1];");
    EXPECT_EQ(open["accountId"], "alice-account") << open.dump();
    EXPECT_TRUE(open["messageId"].is_string() && !open["messageId"].get<std::string>().empty());
    EXPECT_TRUE(w().wait_for(page_has_text("Arrived while hidden"), limits().mail_shows));
    EXPECT_EQ(menu()["skipTaskbar"], false);
    w().snapshot("shown-from-notification.png");
}

TEST_F(DesktopNative, NewMailNotificationsInEachLanguage) {
    // New-mail events of one, three and five messages, in each language.
    struct Texts {
        const char* language;
        const char* title;
        const char* more;
        const char* reply;
        const char* open;
    };
    const Texts texts[] = {
        {"en", "orvanta · New mail", "2 more new messages", "Reply (R)", "Open orvanta"},
        {"ja", "orvanta · 新着メール", "ほか 2 件の新着メール", "返信（R）", "orvanta を開く"},
        {"ko", "orvanta · 새 메일", "새 메일 2건 더", "답장 (R)", "orvanta 열기"},
        {"zh", "Orvanta · 新邮件", "另外 2 封新邮件", "回复（R）", "打开Orvanta"},
    };
    std::size_t before = notifications().size();
    auto posted_after = [&](std::size_t more) {
        EXPECT_TRUE(
            eventually([&] { return notifications().size() >= before + more; }, limits().answer));
        auto all = notifications();
        Json added(Json::array());
        for (std::size_t i = before; i < all.size(); ++i) added.push_back(all[i]);
        before = all.size();
        EXPECT_EQ(added.size(), more) << added.dump();
        return added;
    };
    w().op("new-mail", Json{{"count", 1}, {"items", 1}});
    auto one = posted_after(1);
    EXPECT_EQ(one[0]["summary"], "Sender 0");
    EXPECT_EQ(one[0]["body"], "<b>Subject 0</b>\nSnippet 0");
    w().op("new-mail", Json{{"count", 3}, {"items", 3}});
    auto three = posted_after(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three[i]["summary"], "Sender " + std::to_string(i));
    for (const auto& t : texts) {
        SCOPED_TRACE(t.language);
        // The menu bar and the tray menu follow the saved language.
        use_language(t.language, t.reply);
        EXPECT_TRUE(
            eventually([&] { return tray()["menu"][0]["label"] == t.open; }, limits().answer));
        w().op("new-mail", Json{{"count", 5}, {"items", 3}});
        auto five = posted_after(4);
        if (five.size() != 4) continue;
        EXPECT_EQ(five[3]["summary"], t.title);
        EXPECT_EQ(five[3]["body"], t.more);
    }
}

// Runs last: it ends the suite's program.
TEST_F(DesktopNative, TrayComposeShowsTheWindowAndTrayQuitEndsTheProgram) {
    use_language("zh", "回复（R）");
    // The tray menu is renewed with the language: its entries have new ids, and
    // the labels of the stored language.
    EXPECT_TRUE(
        eventually([&] { return tray()["menu"][0]["label"] == "打开Orvanta"; }, limits().answer));
    close_window();
    click_tray("写邮件");
    EXPECT_TRUE(seen("menu://compose"));
    EXPECT_TRUE(eventually([&] { return w().op("window")["visible"] == true; }, limits().answer));
    click_tray("退出Orvanta");
    EXPECT_EQ(r().app->wait_exit(limits().exit), std::optional<int>(0))
        << r().app->standard_error();
    auto err = r().app->standard_error();
    EXPECT_EQ(err.find("菜单栏"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvanta::shell::testing
