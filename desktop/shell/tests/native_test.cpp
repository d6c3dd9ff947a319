// The program's native surroundings in a real session: the menu bar in the
// settings' language with its shortcuts and message entries, the menu actions,
// the tray icon against a StatusNotifierWatcher on the bus, notifications
// against python-dbusmock's notification server, and closing the window into
// the background while mail still arrives. One program start serves them all.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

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
using Clock = std::chrono::steady_clock;

// Polls `ready` until it is true or `limit` passed.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ready();
}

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

TEST(DesktopNative, MenuBarTrayNotificationsAndClosing) {
    const DesktopLimits limits;
    MailServer server;
    server.deliver("alice@example.test",
                   letter("Carol Diaz <carol@example.test>", "Welcome aboard", "w1"));
    TempDir root("orvanta-desktop-native");
    auto data = root.path() / "data";
    seed_account(data, server);
    DesktopSession session(root.path(), limits);
    auto env = session.environment();
    env["VTX_DATA_DIR"] = data.string();
    // Nothing is stored yet: the system's language (zh) is the settings'.
    env["LANGUAGE"] = "zh_CN:en";
    // As a user's session has it: WebKit picks its compositing mode itself.
    env.erase("WEBKIT_DISABLE_COMPOSITING_MODE");
    const Peers peers(session);
    const fs::path shots = ORVANTA_DESKTOP_SHOTS;
    fs::create_directories(shots);

    // The watcher is on the bus before the program; no notification server is.
    Program watcher({"/usr/bin/python3", ORVANTA_BUS_PEERS, "watcher"}, env,
                    root.path() / "watcher.err");
    ASSERT_EQ(watcher.read_line(limits.answer), std::optional<std::string>(R"({"ready": true})"))
        << watcher.standard_error();

    Program app({ORVANTA_DESKTOP_PROBE, "--installed", "--engine-shutdown-ms", "5000"}, env,
                root.path() / "app.err");
    ASSERT_TRUE(app.wait_event("ready", limits.window_ready)) << app.standard_error();
    Window w(app, limits);
    ASSERT_TRUE(w.wait_for(page_has_text("Welcome aboard"), limits.mail_shows))
        << app.standard_error();
    const auto xid = std::to_string(w.op("window")["xid"].get<std::uint64_t>());
    auto log_has = [&](const std::string& text) {
        return eventually(
            [&] { return read_file(session.log_file()).find(text) != std::string::npos; },
            limits.answer);
    };
    // Every event the page receives, in order.
    w.value(
        "window.__seen = [];\n"
        "const emit = window.__orvantaEmit;\n"
        "window.__orvantaEmit = (e, p) => { window.__seen.push([e, p]); return emit && emit(e, p); "
        "};");
    auto seen = [&](const std::string& event) {
        return w.wait_for("window.__seen.some(([e]) => e === " + Json(event).dump() + ")",
                          limits.answer);
    };
    auto menu = [&] { return w.op("menu"); };

    // The settings page names this platform's surroundings (the taskbar and the
    // tray), not the Dock and the menu bar: switched to English there and back.
    auto pick_language = [&](const std::string& label) {
        w.value(
            "[...document.querySelectorAll('[data-setting=language] .seg')].find((b) => "
            "b.textContent === " +
            Json(label).dump() + ").click();");
    };
    w.op("activate", Json{{"item", "settings"}});
    ASSERT_TRUE(
        w.wait_for("document.querySelector('.settings-tab[data-tab=general]')", limits.answer));
    w.value("document.querySelector('.settings-tab[data-tab=general]').click();");
    ASSERT_TRUE(
        w.wait_for("document.querySelector('[data-setting=language] .seg')", limits.answer));
    pick_language("English");
    ASSERT_TRUE(w.wait_for(page_has_text("Hide taskbar icon"), limits.answer));
    const auto row = w.value(
                          "const row = document.querySelector('[data-setting=hideDockIcon]');\n"
                          "row.scrollIntoView({block: 'center'});\nreturn row.innerText;")
                         .get<std::string>();
    EXPECT_NE(row.find("system tray"), std::string::npos) << row;
    for (const char* mac : {"Dock", "menu bar", "Mac"})
        EXPECT_EQ(row.find(mac), std::string::npos) << row;
    w.snapshot("settings-general-en.png");
    pick_language("中文");
    ASSERT_TRUE(w.wait_for(page_has_text("隐藏任务栏图标"), limits.answer));
    w.value("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}));");
    ASSERT_TRUE(w.wait_for("!document.querySelector('.settings-tabs')", limits.answer));
    EXPECT_TRUE(
        eventually([&] { return titles(menu()["value"]).front() == "Orvanta"; }, limits.answer));

    // No notification server: not authorised, and a new-mail notification is
    // not posted.
    EXPECT_TRUE(log_has("通知授权（启动时）：未允许，退回插件通知（NSUserNotificationCenter）"));
    w.op("new-mail", Json{{"count", 1}, {"items", 1}});
    EXPECT_TRUE(log_has("WARN orvanta_lib::notify: 通知交给插件失败："));

    // The menu bar in the stored language (zh), message entries disabled.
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

    // Look at it: the File menu opened with a click on the bar.
    session.run({"xdotool", "mousemove", "--window", xid, std::to_string(bar[1].value("x", 0)),
                 std::to_string(bar[1].value("y", 0)), "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(
        w.op("screenshot", Json{{"path", (shots / "menu-bar-zh.png").string()}, {"window", "root"}})
            .value("ok", false));
    session.run({"xdotool", "key", "Escape"});
    // What the menu covered shows the page again at once: Xvfb has no compositing
    // manager, so the view paints without accelerated compositing.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(
        w.op("screenshot", Json{{"path", (shots / "menu-closed.png").string()}, {"window", "root"}})
            .value("ok", false));
    EXPECT_EQ(w.op("window")["accelerated"], false);

    // A disabled entry's shortcut does nothing; an enabled one reaches the page.
    session.run({"xdotool", "windowfocus", "--sync", xid});
    session.run({"xdotool", "key", "--clearmodifiers", "shift+ctrl+u"});
    session.run({"xdotool", "key", "--clearmodifiers", "ctrl+k"});
    EXPECT_TRUE(seen("menu://command-palette"));
    EXPECT_EQ(w.value("return window.__seen.some(([e]) => e === 'menu://mark-unread');"), false);
    session.run({"xdotool", "key", "Escape"});
    // With a message open the message entries follow.
    EXPECT_EQ(w.value("return await " + invoke("set_menu_state", Json{{"hasMessage", true}}) + ";"),
              Json(nullptr));
    EXPECT_TRUE(eventually([&] { return (*entry(menu()["value"], "reply"))["sensitive"] == true; },
                           limits.answer));
    EXPECT_EQ((*entry(menu()["value"], "block-domain"))["sensitive"], true);
    session.run({"xdotool", "windowfocus", "--sync", xid});
    session.run({"xdotool", "key", "--clearmodifiers", "shift+ctrl+u"});
    EXPECT_TRUE(seen("menu://mark-unread"));

    // The natively handled items.
    w.op("activate", Json{{"item", "check-update"}});
    EXPECT_TRUE(seen("update://check"));
    w.op("activate", Json{{"item", "view-unread"}});
    EXPECT_TRUE(seen("menu://view-unread"));
    w.op("activate", Json{{"item", "help"}});
    w.op("activate", Json{{"item", "feedback"}});
    EXPECT_TRUE(eventually([&] { return w.op("opened")["value"].size() == 2; }, limits.answer));
    auto opened = w.op("opened")["value"];
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_TRUE(opened[0].get<std::string>().ends_with("#readme")) << opened.dump();
    EXPECT_TRUE(opened[1].get<std::string>().ends_with("/issues")) << opened.dump();
    w.op("activate", Json{{"item", "diagnostics"}});
    std::string clipboard;
    EXPECT_TRUE(eventually(
        [&] {
            clipboard = session.run({"sh", "-c", "xclip -o -selection clipboard; echo"});
            return clipboard.starts_with("Orvanta诊断信息\n");
        },
        limits.answer))
        << clipboard;
    EXPECT_NE(clipboard.find("账号: 1\n- a***@example.test | 同步状态: "), std::string::npos)
        << clipboard;
    EXPECT_TRUE(clipboard.ends_with("不含邮件内容与密码\n")) << clipboard;
    EXPECT_EQ(clipboard.find("alice@"), std::string::npos);
    EXPECT_EQ(clipboard.find("alice-pw"), std::string::npos);
    EXPECT_EQ(clipboard.find("127.0.0.1"), std::string::npos);

    w.op("activate", Json{{"item", "about"}});
    auto about =
        session.run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "关于Orvanta"});
    ASSERT_FALSE(about.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(w.op("screenshot",
                     Json{{"path", (shots / "about.png").string()}, {"window", "关于Orvanta"}})
                    .value("ok", false));
    // The tagline follows the version closely.
    const auto about_labels = w.op("labels", Json{{"window", "关于Orvanta"}})["value"];
    const Json* version = nullptr;
    const Json* tagline = nullptr;
    for (const auto& l : about_labels) {
        if (l["text"] == "0.1.21") version = &l;
        if (l["text"].get<std::string>().starts_with("开源、本地优先的邮件客户端")) tagline = &l;
    }
    ASSERT_TRUE(version && tagline) << about_labels.dump();
    EXPECT_LT(
        (*tagline)["y"].get<int>() - (*version)["y"].get<int>() - (*version)["height"].get<int>(),
        32)
        << about_labels.dump();
    session.run({"xdotool", "windowfocus", "--sync", about.substr(0, about.find('\n'))});
    session.run({"xdotool", "key", "Escape"});

    // Settings saved from the page: the menu bar in English, the tray icon on.
    auto save_settings = [&](const Json& changes) {
        return w.value(
            "const s = await window.__orvantaIpc.post(JSON.stringify({cmd: "
            "'get_settings'}));\nObject.assign(s, " +
            changes.dump() + ");\nreturn await " +
            "window.__orvantaIpc.post(JSON.stringify({cmd: 'set_settings', args: "
            "JSON.stringify({settings: s})}));");
    };
    save_settings(Json{{"language", "en"}, {"hideDockIcon", true}});
    EXPECT_TRUE(
        eventually([&] { return titles(menu()["value"]).front() == "orvanta"; }, limits.answer));
    bar = menu()["value"];
    EXPECT_EQ((*entry(bar, "reply"))["label"], "Reply (R)");
    EXPECT_EQ((*entry(bar, "reply"))["sensitive"], true);
    EXPECT_EQ((*entry(bar, "help"))["label"], "orvanta Help");
    session.run({"xdotool", "mousemove", "--window", xid, std::to_string(bar[5].value("x", 0)),
                 std::to_string(bar[5].value("y", 0)), "click", "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(
        w.op("screenshot", Json{{"path", (shots / "menu-bar-en.png").string()}, {"window", "root"}})
            .value("ok", false));
    session.run({"xdotool", "key", "Escape"});

    auto registered = watcher.read_line(limits.answer);
    ASSERT_TRUE(registered) << watcher.standard_error();
    auto item = json::parse(*registered).value_or(Json());
    const auto service = item.value("service", std::string());
    const auto path = item.value("path", std::string());
    auto tray = [&] { return peers.ask({"item", service, path}); };
    auto shown = tray();
    EXPECT_EQ(shown["Title"], "Orvanta orvanta") << shown.dump();
    EXPECT_EQ(shown["Status"], "Active");
    std::vector<std::string> labels;
    std::map<std::string, std::string> tray_ids;
    for (const auto& e : shown["menu"]) {
        auto label = e.value("label", std::string());
        labels.push_back(e.value("type", std::string()) == "separator" ? "-" : label);
        tray_ids[label] = std::to_string(e.value("id", 0));
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Open orvanta", "-", "New Message", "Fetch Now",
                                                "Settings…", "-", "Quit orvanta"}))
        << shown.dump();
    // Its label is the unread count.
    for (const auto& [count, label] : std::vector<std::pair<int, std::string>>{
             {5, "5"}, {999, "999"}, {1234, "999+"}, {0, ""}}) {
        w.value("return await " + invoke("set_dock_badge", Json{{"count", count}}) + ";");
        EXPECT_TRUE(eventually([&] { return tray()["XAyatanaLabel"] == label; }, limits.answer))
            << count;
    }
    peers.tell({"click", service, path, tray_ids["Fetch Now"]});
    EXPECT_TRUE(seen("menu://sync"));

    // Closing the window hides it and takes it off the task bar; the program runs.
    w.op("close");
    EXPECT_TRUE(eventually([&] { return w.op("window")["visible"] == false; }, limits.answer));
    EXPECT_EQ(menu()["skipTaskbar"], true);
    EXPECT_TRUE(log_has("INFO orvanta_lib: 主窗口已隐藏，Orvanta在后台继续收信"));
    EXPECT_TRUE(log_has("INFO orvanta_lib::tray: 窗口已关，隐藏程序坞图标"));

    // A notification server comes; the interface asks again and is authorised.
    Program daemon({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-p",
                    R"({"capabilities": "body actions body-markup"})"},
                   env, root.path() / "notifications.err");
    ASSERT_TRUE(eventually([&] { return peers.ask({"notifications"}).is_array(); }, limits.answer));
    EXPECT_EQ(w.value("return await " + invoke("request_notification_permission") + ";"),
              Json(true));
    auto notifications = [&] { return peers.ask({"notifications"}); };

    // Mail delivered while the window is hidden reaches the store and is
    // notified; a click on the notification shows the window on that message.
    server.deliver("alice@example.test",
                   letter("Dana <dana@example.test>", "Arrived while hidden", "h1"));
    Json posted;
    ASSERT_TRUE(eventually(
        [&] {
            posted = notifications();
            return posted.size() == 1;
        },
        limits.mail_shows))
        << app.standard_error();
    EXPECT_EQ(posted[0]["summary"], "Dana");
    EXPECT_TRUE(posted[0]["body"].get<std::string>().starts_with("<b>Arrived while hidden</b>"))
        << posted.dump();
    EXPECT_EQ(posted[0]["actions"][0], "default");
    EXPECT_EQ(w.op("window")["visible"], false);
    peers.tell({"invoke", "1", "default"});
    EXPECT_TRUE(eventually([&] { return w.op("window")["visible"] == true; }, limits.answer));
    EXPECT_TRUE(seen("mail://open-message"));
    auto open = w.value("return window.__seen.find(([e]) => e === 'mail://open-message')[1];");
    EXPECT_EQ(open["accountId"], "alice-account") << open.dump();
    EXPECT_TRUE(open["messageId"].is_string() && !open["messageId"].get<std::string>().empty());
    EXPECT_TRUE(w.wait_for(page_has_text("Arrived while hidden"), limits.mail_shows));
    EXPECT_EQ(menu()["skipTaskbar"], false);
    w.snapshot("shown-from-notification.png");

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
            eventually([&] { return notifications().size() >= before + more; }, limits.answer));
        auto all = notifications();
        Json added(Json::array());
        for (std::size_t i = before; i < all.size(); ++i) added.push_back(all[i]);
        before = all.size();
        EXPECT_EQ(added.size(), more) << added.dump();
        return added;
    };
    w.op("new-mail", Json{{"count", 1}, {"items", 1}});
    auto one = posted_after(1);
    EXPECT_EQ(one[0]["summary"], "Sender 0");
    EXPECT_EQ(one[0]["body"], "<b>Subject 0</b>\nSnippet 0");
    w.op("new-mail", Json{{"count", 3}, {"items", 3}});
    auto three = posted_after(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three[i]["summary"], "Sender " + std::to_string(i));
    for (const auto& t : texts) {
        SCOPED_TRACE(t.language);
        save_settings(Json{{"language", t.language}});
        // The menu bar and the tray menu follow the saved language.
        EXPECT_TRUE(eventually(
            [&] { return (*entry(menu()["value"], "reply"))["label"] == t.reply; }, limits.answer));
        EXPECT_TRUE(
            eventually([&] { return tray()["menu"][0]["label"] == t.open; }, limits.answer));
        w.op("new-mail", Json{{"count", 5}, {"items", 3}});
        auto five = posted_after(4);
        if (five.size() != 4) continue;
        EXPECT_EQ(five[3]["summary"], t.title);
        EXPECT_EQ(five[3]["body"], t.more);
    }
    // The tray menu was renewed: its entries have new ids.
    tray_ids.clear();
    const auto renewed = tray();
    for (const auto& e : renewed["menu"])
        tray_ids[e.value("label", std::string())] = std::to_string(e.value("id", 0));

    // Hidden again, the tray's compose shows the window and asks the page to
    // compose; its quit ends the program.
    w.op("close");
    EXPECT_TRUE(eventually([&] { return w.op("window")["visible"] == false; }, limits.answer));
    peers.tell({"click", service, path, tray_ids["写邮件"]});
    EXPECT_TRUE(seen("menu://compose"));
    EXPECT_TRUE(eventually([&] { return w.op("window")["visible"] == true; }, limits.answer));
    peers.tell({"click", service, path, tray_ids["退出Orvanta"]});
    EXPECT_EQ(app.wait_exit(limits.exit), std::optional<int>(0)) << app.standard_error();
    auto err = app.standard_error();
    EXPECT_EQ(err.find("菜单栏"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvanta::shell::testing
