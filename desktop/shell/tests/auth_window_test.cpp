// The authorisation-code window in a real session, against stand-ins of the
// providers' webmail pages (auth_pages.py) that the test's web context reaches
// through a loopback proxy with a certificate of the test's own: the guide bar in
// each language, a shown code delivered to the main window, frames embedded from
// other hosts, and what is refused: the page's script at the clipboard, a code
// from a subframe, from a sign-in host, from the page's own scripts or with no
// request awaited, and navigation of the top document to a foreign host.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop_session.h"
#include "fixture/temp_dir.h"
#include "window_driver.h"

namespace orvanta::shell::testing {
namespace {

namespace fs = std::filesystem;
namespace json = mail_core::model::json;
using orvanta::testing::TempDir;

std::string post(const std::string& command, const Json& args) {
    return "window.__orvantaIpc.post(JSON.stringify({cmd: " + Json(command).dump() +
           ", args: JSON.stringify(" + args.dump() + ")}))";
}

// The outcome of a call as a text: "ok" or the rejection's text.
std::string outcome(const std::string& call) {
    return "try { await " + call + "; return 'ok'; } catch (e) { return String(e); }";
}

TEST(DesktopAuthWindow, GuideCodeAndRefusals) {
    const DesktopLimits limits;
    TempDir root("orvanta-desktop-auth");
    DesktopSession session(root.path(), limits);
    auto env = session.environment();
    env["VTX_DATA_DIR"] = (root.path() / "data").string();
    const fs::path shots = ORVANTA_DESKTOP_SHOTS;
    fs::create_directories(shots);

    // One certificate for every host the pages stand in for.
    const auto cert = root.path() / "pages.pem";
    const auto key = root.path() / "pages.key";
    session.run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                 "/CN=mail.qq.com", "-keyout", key.string(), "-out", cert.string(), "-addext",
                 "subjectAltName=DNS:mail.qq.com,DNS:wx.mail.qq.com,DNS:mail.163.com,"
                 "DNS:mail.126.com,DNS:xui.ptlogin2.qq.com,DNS:graph.qq.com,DNS:other.test"});
    ASSERT_TRUE(fs::exists(cert));
    Program pages({"/usr/bin/python3", ORVANTA_AUTH_PAGES, cert.string(), key.string()}, env,
                  root.path() / "pages.err");
    auto ready = pages.read_line(limits.answer);
    ASSERT_TRUE(ready) << pages.standard_error();
    const auto port = json::parse(*ready).value_or(Json())["port"].get<int>();

    Program app({ORVANTA_DESKTOP_PROBE, "--proxy", "http://127.0.0.1:" + std::to_string(port),
                 "--trust-cert", cert.string()},
                env, root.path() / "app.err");
    ASSERT_TRUE(app.wait_event("ready", limits.window_ready)) << app.standard_error();
    Window w(app, limits);
    ASSERT_TRUE(w.wait_for("window.__orvantaEmit", limits.answer));
    w.value(
        "window.__seen = [];\n"
        "const emit = window.__orvantaEmit;\n"
        "window.__orvantaEmit = (e, p) => { window.__seen.push([e, p]); return emit && emit(e, p); "
        "};");
    auto count = [&](const std::string& event) {
        return w
            .value("return window.__seen.filter(([e]) => e === " + Json(event).dump() + ").length;")
            .get<int>();
    };
    auto auth = [&](const std::string& js, const std::string& world = "") {
        auto r =
            app.request(Json{{"op", "auth-eval"}, {"js", js}, {"world", world}}, limits.answer);
        EXPECT_TRUE(r.value("ok", false)) << js << "\n" << r.dump();
        return r.value("value", Json());
    };
    auto window_state = [&] { return w.op("auth-window"); };
    auto eventually = [&](const std::function<bool()>& ready) {
        return testing::eventually(ready, limits.answer);
    };
    // The states the authorisation window reported to the main window, in order.
    auto auth_window_states = [&] {
        return w.value(
            "return window.__seen.filter(([e]) => e === 'mail://auth-window')"
            ".map(([, p]) => p.state).join();");
    };
    auto closed_count = [&] {
        return w
            .value(
                "return window.__seen.filter(([e, p]) => e === 'mail://auth-window' && "
                "p.state === 'closed').length;")
            .get<int>();
    };
    // Whether the program logged that it refused a navigation to `where` (scheme
    // and host).
    auto refused = [&](const std::string& where) {
        return log_gets(session, "外部页面的导航被拒绝：" + where + "\n", limits.answer);
    };
    auto bar_text = [&] {
        return auth(
            "const bar = document.getElementById('__orvanta_guide');\n"
            "return bar && bar.shadowRoot ? bar.shadowRoot.textContent : '';");
    };
    auto go = [&](const std::string& address) {
        auth("location.href = " + Json(address).dump() + ";");
        return eventually([&] { return window_state()["uri"] == address; });
    };

    EXPECT_EQ(w.value(outcome(post("open_auth_window", Json{{"provider", "QQ"}}))),
              "不支持的邮箱服务商：QQ");

    // The guide bar and the window title in each language.
    struct Texts {
        const char* lang;
        const char* title;
        const char* brand;
        const char* hint;
    };
    const Texts texts[] = {
        {"zh", "QQ 邮箱 · 获取授权码", "Orvanta · 获取授权码",
         "请用手机 QQ 扫码，或使用账号登录QQ 邮箱"},
        {"en", "QQ Mail · Get authorization code", "orvanta · Get authorization code",
         "Scan with the QQ app or sign in to QQ Mail"},
        {"ja", "QQ Mail · 認可コードの取得", "orvanta · 認可コードの取得", "QQ Mail のアカウント"},
        {"ko", "QQ Mail · 인증 코드 받기", "orvanta · 인증 코드 받기", "QQ Mail 계정으로"},
    };
    int opened = 0;
    for (const auto& t : texts) {
        SCOPED_TRACE(t.lang);
        EXPECT_EQ(
            w.value(outcome(post("open_auth_window", Json{{"provider", "qq"}, {"lang", t.lang}}))),
            "ok");
        ++opened;
        EXPECT_TRUE(eventually([&] {
            auto s = window_state();
            return s["uri"] == "https://mail.qq.com/" && s["title"] == t.title;
        })) << window_state().dump();
        EXPECT_TRUE(eventually([&] {
            auto text = bar_text();
            return text.is_string() && text.get<std::string>().find(t.brand) != std::string::npos &&
                   text.get<std::string>().find(t.hint) != std::string::npos;
        })) << bar_text().dump();
        if (std::string(t.lang) == "zh" || std::string(t.lang) == "en") {
            // The screenshot shows the bar: the page's process painted the frame
            // that holds it (two animation frames later; its picture reaches the
            // window before this answer), and the mapped window drew its content
            // after that.
            auth(
                "await new Promise(done => requestAnimationFrame(() => "
                "requestAnimationFrame(done)));",
                "guide");
            const int draws = window_state()["draws"].get<int>();
            EXPECT_TRUE(eventually([&] {
                auto s = window_state();
                return s["mapped"] == true && s["draws"].get<int>() > draws;
            })) << window_state().dump();
            auto shot =
                w.op("screenshot",
                     Json{{"path", (shots / ("auth-" + std::string(t.lang) + ".png")).string()},
                          {"window", t.title}});
            EXPECT_TRUE(shot.value("ok", false)) << shot.dump();
        }
    }
    EXPECT_EQ(count("mail://auth-window"), opened);

    // The provider's page cannot read or replace what the user copied; the user's
    // own paste key still pastes there.
    const std::string copied = "copied by the user: s3cret-pw";
    std::ofstream(root.path() / "clip.txt") << copied;
    Program clip(
        {"xclip", "-quiet", "-selection", "clipboard", "-i", (root.path() / "clip.txt").string()},
        env, root.path() / "xclip.err");
    // (Read as lines: a line feed ends the text.)
    auto clipboard = [&] {
        return session.run({"sh", "-c", "xclip -o -selection clipboard; echo"});
    };
    ASSERT_TRUE(eventually([&] { return clipboard() == copied + "\n"; })) << clipboard();
    ASSERT_TRUE(go("https://mail.qq.com/clip"));
    ASSERT_TRUE(eventually([&] { return auth("return !!window.__clip;") == true; }));
    const auto by_script = auth("return window.__clip;");
    EXPECT_EQ(by_script["read"], "") << by_script.dump();
    EXPECT_EQ(by_script["pasted"], false) << by_script.dump();
    EXPECT_EQ(by_script["copied"], false) << by_script.dump();
    EXPECT_EQ(clipboard(), copied + "\n");
    auth(
        "const t = Object.assign(document.createElement('textarea'), {id: 'probe-paste'});\n"
        "t.style.cssText = 'position:fixed;left:0;top:60px;width:300px;height:80px;"
        "z-index:2147483646';\n"
        "document.body.appendChild(t); t.focus();");
    auto auth_xid = session.run({"xdotool", "search", "--onlyvisible", "--name", "인증 코드 받기"});
    ASSERT_FALSE(auth_xid.empty());
    session.run({"xdotool", "windowfocus", "--sync", auth_xid.substr(0, auth_xid.find('\n'))});
    session.run({"xdotool", "key", "--clearmodifiers", "ctrl+v"});
    EXPECT_TRUE(eventually([&] {
        return auth("return document.getElementById('probe-paste').value;") == copied;
    })) << auth("return document.getElementById('probe-paste').value;").dump();
    ASSERT_TRUE(go("https://mail.qq.com/"));

    // The page's own scripts see neither the guide's state nor a bridge that may
    // hand in a code.
    EXPECT_EQ(auth("return typeof window.__orvantaAuthGuide;"), "undefined");
    EXPECT_EQ(auth("return typeof window.__orvantaAuthGuide;", "guide"), "boolean");
    auto from_page = auth(outcome(post("submit_auth_code", Json{{"code", "abcdefghijklmnop"}})));
    EXPECT_NE(from_page, "ok");
    // Navigation stays on the provider's hosts over https: the foreign host's
    // answer is not shown (the page stops loading once it is refused), and plain
    // http is not even asked for.
    auth("location.href = 'https://other.test/';");
    EXPECT_TRUE(refused("https://other.test"));
    EXPECT_TRUE(eventually([&] { return window_state()["loading"] == false; }));
    auth("location.href = 'http://mail.qq.com/code';");
    EXPECT_TRUE(refused("http://mail.qq.com"));
    EXPECT_EQ(window_state()["uri"], "https://mail.qq.com/");

    // A subframe's bridge is refused.
    ASSERT_TRUE(go("https://mail.qq.com/frame"));
    EXPECT_TRUE(eventually(
        [&] { return auth("return !!(frames[0] && frames[0].__orvantaIpc);") == true; }));
    EXPECT_NE(auth("try { await frames[0]." +
                   post("submit_auth_code", Json{{"code", "abcdefghijklmnop"}}) +
                   "; return 'ok'; } catch (e) { return String(e); }"),
              "ok");
    // Frames the provider embeds from other hosts load (over https), while the
    // top document goes to none of them.
    ASSERT_TRUE(go("https://mail.qq.com/embed"));
    EXPECT_TRUE(eventually([&] {
        return auth("return (window.__widgets || []).join();") == "https://other.test";
    })) << auth("return document.documentElement.outerHTML;").dump();
    // So is a code from the sign-in host the window may go to.
    ASSERT_TRUE(go("https://xui.ptlogin2.qq.com/"));
    EXPECT_NE(auth(outcome(post("submit_auth_code", Json{{"code", "abcdefghijklmnop"}})), "guide"),
              "ok");
    // A code with its word too far above it is not taken.
    // (Once the guide has looked at the page: a code it took would have reached
    // the main window before the guide's world answers.)
    ASSERT_TRUE(go("https://mail.qq.com/far"));
    EXPECT_TRUE(eventually([&] {
        return auth("return location.pathname === '/far' && window.__orvantaAuthGuideScans > 0;",
                    "guide") == true;
    }));
    EXPECT_EQ(count("mail://auth-code"), 0);

    // The shown code reaches the main window and the window closes.
    auth("location.href = 'https://mail.qq.com/code';");
    EXPECT_TRUE(eventually([&] { return count("mail://auth-code") == 1; }));
    auto delivered = w.value("return window.__seen.find(([e]) => e === 'mail://auth-code')[1];");
    EXPECT_EQ(delivered["code"], "abcdefghijklmnop");
    EXPECT_EQ(delivered["provider"], "qq");
    EXPECT_EQ(delivered.size(), 2u);
    EXPECT_TRUE(eventually([&] { return window_state()["open"] == false; }));
    EXPECT_TRUE(eventually([&] {
        return auth_window_states() == "opened,opened,opened,opened,closed";
    })) << w.value("return JSON.stringify(window.__seen);").dump();

    // One awaited code is taken once: the same code again finds none awaited.
    EXPECT_EQ(w.value(outcome(post("open_auth_window", Json{{"provider", "163"}}))), "ok");
    EXPECT_TRUE(eventually([&] {
        return window_state()["uri"] == "https://mail.163.com/" &&
               auth("return location.href;") == "https://mail.163.com/" &&
               !bar_text().get<std::string>().empty();
    }));
    EXPECT_EQ(auth(outcome(post("submit_auth_code", Json{{"code", "abcdefghijklmnoP"}})), "guide"),
              "授权码格式不对");
    // Two calls at once: the first takes the awaited code (trimmed), the second
    // finds none awaited; the window closes before either answer is read.
    // (Its own answer may be lost with the closing window.)
    app.request(Json{{"op", "auth-eval"},
                     {"world", "guide"},
                     {"js", "const call = () => " +
                                post("submit_auth_code", Json{{"code", " abcdefghijklmnop\n"}}) +
                                ";\nwindow.__both = Promise.allSettled([call(), call()]);"}},
                limits.answer);
    // Once the main window heard the window closed, nothing of it is left to
    // hand in a code.
    EXPECT_TRUE(eventually([&] { return count("mail://auth-code") == 2; }));
    EXPECT_TRUE(eventually([&] { return window_state()["open"] == false; }));
    EXPECT_TRUE(eventually([&] { return closed_count() == 2; })) << auth_window_states().dump();
    EXPECT_EQ(count("mail://auth-code"), 2);

    // Closing from the interface reports "closed".
    EXPECT_EQ(w.value(outcome(post("open_auth_window", Json{{"provider", "126"}}))), "ok");
    EXPECT_TRUE(eventually([&] { return window_state()["open"] == true; }));
    const int closed_before = closed_count();
    EXPECT_EQ(w.value(outcome(post("close_auth_window", Json::object()))), "ok");
    EXPECT_TRUE(eventually([&] { return closed_count() == closed_before + 1; }));
    w.op("quit");
    EXPECT_EQ(app.wait_exit(limits.exit), std::optional<int>(0)) << app.standard_error();
    // The code never reaches the log.
    EXPECT_EQ(orvanta::testing::read_file(session.log_file()).find("abcdefghijklmnop"),
              std::string::npos);
}

}  // namespace
}  // namespace orvanta::shell::testing
