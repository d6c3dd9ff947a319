// The real program in a real window: orvanta-desktop (with the test probe) over a
// test data directory and the fixture's Dovecot account, under Xvfb and a private
// session bus. One window start serves every check, since WebKit is expensive.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "credentials/file_secret_store.h"
#include "desktop_session.h"
#include "fixture/mail_server.h"
#include "fixture/temp_dir.h"
#include "store/accounts.h"
#include "store/store.h"
#include "window_driver.h"

namespace orvanta::shell::testing {
namespace {

namespace fs = std::filesystem;
namespace model = mail_core::model;
namespace store = mail_core::store;
using orvanta::testing::MailServer;
using orvanta::testing::mode_of;
using orvanta::testing::read_file;
using orvanta::testing::TempDir;

// An invocation from a subframe, through that frame's own bridge: `frame` is the
// script that makes the frame element.
std::string subframe_invoke(const std::string& frame) {
    return "const f = " + frame +
           ";\n"
           "await new Promise((resolve) => { f.onload = resolve; document.body.appendChild(f); "
           "});\n"
           "try {\n"
           "  await f.contentWindow.__orvantaIpc.post(JSON.stringify({cmd: 'frontend_log', "
           "args: JSON.stringify({message: 'from a subframe'})}));\n"
           "  return 'answered';\n"
           "} catch (e) { return String(e); } finally { f.remove(); }";
}

TEST(DesktopWindow, RealWindowOverDovecot) {
    const DesktopLimits limits;
    MailServer server;
    server.deliver("alice@example.test",
                   letter("Carol Diaz <carol@example.test>", "Quarterly figures", "q1"));
    server.deliver("alice@example.test", letter("Bob <bob@example.test>", "Lunch on Friday", "l1"));
    server.deliver("alice@example.test",
                   letter("=?UTF-8?B?5byg5Lyf?= <zhang@example.test>",
                          "=?UTF-8?B?5Lya6K6u57qq6KaB?=", "z1", "the minutes"));
    TempDir root("orvanta-desktop");
    auto data = root.path() / "data";
    seed_account(data, server);
    // A data directory the test made, as others may enter it: the program leaves
    // it so and says so in the log.
    fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    DesktopSession session(root.path(), limits);
    auto env = session.environment();
    env["VTX_DATA_DIR"] = data.string();
    env["VTX_CLICK_DEBUG"] = "";

    Program app({ORVANTA_DESKTOP_PROBE, "--engine-shutdown-ms", "5000"}, env,
                root.path() / "app.err");
    ASSERT_TRUE(app.wait_event("ready", limits.window_ready)) << app.standard_error();
    Window w(app, limits);
    std::set<pid_t> children;
    auto note_children = [&] {
        for (pid_t p : app.children()) children.insert(p);
    };

    // The window carries the program's icon, also when run from the build tree.
    const auto window_xid = std::to_string(w.op("window")["xid"].get<std::uint64_t>());
    auto icon = session.run({"xprop", "-id", window_xid, "_NET_WM_ICON"});
    EXPECT_TRUE(icon.starts_with("_NET_WM_ICON(CARDINAL) = ")) << icon.substr(0, 200);

    // The unified inbox shows the account's mail, fetched by the real engine.
    ASSERT_TRUE(w.wait_for(page_has_text("Quarterly figures") + " && " +
                               page_has_text("Lunch on Friday") + " && " +
                               page_has_text("会议纪要"),
                           limits.mail_shows))
        << app.standard_error();
    note_children();
    w.snapshot("desktop-inbox.png");

    // An invocation round-trips from the page through the permission check and the
    // real dispatcher.
    auto accounts =
        w.value("return await window.__orvantaIpc.post(JSON.stringify({cmd: 'list_accounts'}));");
    ASSERT_TRUE(accounts.is_array()) << accounts.dump();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]["email"], "alice@example.test");
    EXPECT_EQ(w.value("return await window.__orvantaIpc.post(JSON.stringify({cmd: "
                      "'frontend_log', args: JSON.stringify({message: 'from the top frame'})}));"),
              Json(nullptr));
    // A bad argument is the command layer's rejection, an unknown name the
    // dispatcher's.
    EXPECT_EQ(w.value("try { await window.__orvantaIpc.post(JSON.stringify({cmd: 'no_such'})); }"
                      " catch (e) { return String(e); }"),
              Json("Command no_such not found"));

    // Subframes, of the same origin or not, are refused before the dispatcher.
    const std::string refused = "Command frontend_log not allowed by ACL";
    EXPECT_EQ(w.value(subframe_invoke(
                  "Object.assign(document.createElement('iframe'), {srcdoc: '<p>mail</p>'})")),
              Json(refused));
    EXPECT_EQ(w.value(subframe_invoke(
                  "Object.assign(document.createElement('iframe'), {src: '/logo.svg'})")),
              Json(refused));

    // A command the window's permission set does not name is refused as well.
    EXPECT_EQ(w.value("try { await window.__orvantaIpc.post(JSON.stringify({cmd: "
                      "'submit_auth_code', args: JSON.stringify({code: 'abcdefghijklmnop'})})); "
                      "return 'answered'; } catch (e) { return String(e); }"),
              Json("Command submit_auth_code not allowed by ACL"));

    // The content security policy blocks an inline script.
    auto csp = w.value(
        "const seen = new Promise((resolve) => document.addEventListener("
        "'securitypolicyviolation', (e) => resolve(e.violatedDirective), {once: true}));\n"
        "const s = document.createElement('script');\n"
        "s.textContent = 'window.__inlineRan = true';\n"
        "document.head.appendChild(s);\n"
        "const directive = await Promise.race([seen, new Promise((r) => setTimeout(() => "
        "r('none'), 3000))]);\n"
        "return {ran: window.__inlineRan === true, directive};");
    EXPECT_EQ(csp["ran"], Json(false));
    EXPECT_TRUE(csp["directive"].get<std::string>().starts_with("script-src")) << csp.dump();

    // The window never leaves the application's origin.
    auto where = w.value(
        "location.href = 'https://example.com/away';\n"
        "await new Promise((r) => setTimeout(r, 800));\n"
        "return location.href;");
    EXPECT_TRUE(where.get<std::string>().starts_with("orvanta://localhost/")) << where.dump();

    // Raw bytes go as a POST to a one-time address the permission check handed out.
    auto upload = w.value(
        "const t = await window.__orvantaIpc.post(JSON.stringify({cmd: 'save_pasted_file', "
        "upload: {headers: {'x-filename': 'probe.bin'}}}));\n"
        "const first = await fetch(t.url, {method: 'POST', body: new Uint8Array([0, 1, 2, 250, "
        "255])});\n"
        "const path = await first.json();\n"
        "const again = await fetch(t.url, {method: 'POST', body: new Uint8Array([1])});\n"
        "return {status: first.status, path, again: again.status};");
    EXPECT_EQ(upload["status"], Json(200)) << upload.dump();
    EXPECT_EQ(upload["again"], Json(403));
    ASSERT_TRUE(upload["path"].is_string()) << upload.dump();
    auto pasted = fs::path(upload["path"].get<std::string>());
    EXPECT_TRUE(pasted.string().starts_with(data.string())) << pasted;
    EXPECT_EQ(read_file(pasted), std::string("\x00\x01\x02\xfa\xff", 5));

    // A press on the window while another program has the focus activates the
    // window and reaches the page: the link it lands on goes to the system opener.
    auto xid = std::to_string(w.op("window")["xid"].get<std::uint64_t>());
    Program other({"xmessage", "-geometry", "+1050+720", "another program"}, env,
                  root.path() / "xmessage.err");
    auto other_window = session.run({"xdotool", "search", "--sync", "--classname", "xmessage"});
    ASSERT_FALSE(other_window.empty());
    other_window = other_window.substr(0, other_window.find('\n'));
    w.value(
        "for (const [id, href, top] of [['probe-web', 'https://example.com/from-click', 0], "
        "['probe-file', 'file:///etc/passwd', 120]]) {\n"
        "  const a = Object.assign(document.createElement('a'), {id, href, target: '_blank', "
        "textContent: id});\n"
        "  a.style.cssText = `position:fixed;left:0;top:${top}px;width:240px;height:80px;"
        "z-index:2147483647;background:#fc0;display:block`;\n"
        "  document.body.appendChild(a);\n"
        "}");
    session.run({"xdotool", "windowfocus", "--sync", other_window});
    EXPECT_EQ(w.op("window")["active"], Json(false));
    session.run({"xdotool", "mousemove", "--window", xid, "100", "40", "click", "1"});
    auto opened_by_click = [&](const std::string& uri) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            auto opened = w.op("opened")["value"];
            if (std::ranges::find(opened, Json(uri)) != opened.end()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    };
    EXPECT_TRUE(opened_by_click("https://example.com/from-click"));
    EXPECT_EQ(w.op("window")["active"], Json(true));
    session.run({"xdotool", "mousemove", "--window", xid, "100", "160", "click", "1"});
    EXPECT_FALSE(opened_by_click("file:///etc/passwd"));
    w.value(
        "document.getElementById('probe-web').remove(); "
        "document.getElementById('probe-file').remove();");

    // The native save dialog: the path the user confirms there, and only that, is
    // one a command may write to, once.
    const auto dest = (data / "exported.html").string();
    w.value(
        "window.__saved = window.__orvantaIpc.post(JSON.stringify({cmd: 'plugin:dialog|save', "
        "args: JSON.stringify({defaultPath: " +
        Json(dest).dump() + "})}));");
    std::string dialog;
    for (int i = 0; i < 100 && dialog.empty(); ++i) {
        std::istringstream ids(session.run(
            {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app.pid())}));
        for (std::string id; std::getline(ids, id);)
            if (!id.empty() && id != xid) dialog = id;
        if (dialog.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_FALSE(dialog.empty());
    session.run({"xdotool", "windowfocus", "--sync", dialog});
    session.run({"xdotool", "key", "--clearmodifiers", "Return"});
    EXPECT_EQ(w.value("return await window.__saved;"), Json(dest));
    const std::string export_js =
        "try { return await window.__orvantaIpc.post(JSON.stringify({cmd: 'export_message', "
        "args: JSON.stringify({messageId: document.querySelector('.msg-row').dataset.id, "
        "format: 'html', destPath: " +
        Json(dest).dump() + "})})); } catch (e) { return String(e); }";
    EXPECT_EQ(w.value(export_js), Json(nullptr));
    EXPECT_NE(read_file(dest).find("<html"), std::string::npos);
    EXPECT_EQ(w.value(export_js), Json("保存失败：只能保存到在保存对话框里选定的位置"));

    // The clipboard: text the page copied is what the native side reads.
    w.value(
        "const t = document.createElement('textarea');\n"
        "t.value = '  abcdefghijklmnop ';\n"
        "document.body.appendChild(t); t.select(); document.execCommand('copy'); t.remove();");
    EXPECT_EQ(w.value("return await window.__orvantaIpc.post(JSON.stringify({cmd: "
                      "'read_clipboard_auth_code'}));"),
              Json("abcdefghijklmnop"));

    // Files on the clipboard may go out with a draft only once the user pasted
    // them: the page reading the clipboard by itself does not choose them.
    const auto copied = root.path() / "copied.txt";
    {
        std::ofstream(copied) << "copied";
        std::ofstream(root.path() / "uris") << "file://" << copied.string() << "\r\n";
    }
    Program clip({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i",
                  (root.path() / "uris").string()},
                 env, root.path() / "xclip.err");
    const std::string read_paths =
        "return await window.__orvantaIpc.post(JSON.stringify({cmd: 'clipboard_file_paths'}));";
    const Json copied_paths = Json::array({copied.string()});
    Json read_alone;
    for (int i = 0; i < 50 && read_alone != copied_paths; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        read_alone = w.value(read_paths);
    }
    ASSERT_EQ(read_alone, copied_paths);
    const std::string save_copied =
        "try { return await window.__orvantaIpc.post(JSON.stringify({cmd: 'save_draft', args: "
        "JSON.stringify({draft: {accountId: 'alice-account', subject: 'Pasted', attachments: "
        "[{path: " +
        Json(copied.string()).dump() +
        ", filename: 'copied.txt', size: 6}]}})})); } catch (e) { return 'refused: ' + e; }";
    EXPECT_TRUE(w.value(save_copied).get<std::string>().starts_with("refused: 读取附件失败"));
    // The user presses Control-V in an editor of the page.
    w.value(
        "const ed = Object.assign(document.createElement('div'), {id: 'probe-paste', "
        "contentEditable: 'true'});\n"
        "ed.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:60px;"
        "z-index:2147483647;background:#fff';\n"
        "ed.addEventListener('paste', (e) => { e.preventDefault(); window.__pasted = "
        "window.__orvantaIpc.post(JSON.stringify({cmd: 'clipboard_file_paths'})); });\n"
        "document.body.appendChild(ed); ed.focus();");
    session.run({"xdotool", "windowfocus", "--sync", xid});
    session.run({"xdotool", "key", "--clearmodifiers", "ctrl+v"});
    ASSERT_TRUE(w.wait_for("window.__pasted", std::chrono::seconds(10)));
    EXPECT_EQ(w.value("return await window.__pasted;"), copied_paths);
    EXPECT_EQ(w.value(save_copied).get<std::string>().size(), 36u);
    w.value("document.getElementById('probe-paste').remove();");

    // An engine event reaches the page: mail delivered over LMTP shows in the list.
    server.deliver("alice@example.test",
                   letter("Dana <dana@example.test>", "Fresh from LMTP", "f1"));
    EXPECT_TRUE(w.wait_for(page_has_text("Fresh from LMTP"), limits.mail_shows));
    note_children();
    w.snapshot("desktop-new-mail.png");

    // Opening the program again shows the running one's window.
    w.op("hide");
    EXPECT_EQ(w.op("window")["visible"], Json(false));
    Program second({ORVANTA_DESKTOP}, env, root.path() / "second.err");
    EXPECT_EQ(second.wait_exit(limits.exit), std::optional<int>(0)) << second.standard_error();
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (w.op("window")["visible"] != Json(true) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(w.op("window")["visible"], Json(true));

    // The program ends cleanly, and so do its WebKit processes.
    note_children();
    EXPECT_GE(children.size(), 2u);
    w.op("quit");
    EXPECT_EQ(app.wait_exit(limits.exit), std::optional<int>(0)) << app.standard_error();
    EXPECT_TRUE(wait_gone({children.begin(), children.end()}, limits.children_gone).empty());
    EXPECT_TRUE(webkit_processes_of(session.home()).empty());

    // The log: one start line (the second launch only showed this program's
    // window), the test mode and the open data directory, first-click activation
    // with the input-method state, the page's own call, and nothing of the
    // refused ones; the log's folder and file are the owner's only, and the data
    // directory keeps what it had.
    auto log = read_file(session.log_file());
    std::regex start(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO orvanta_lib: Orvanta启动 v0\.1\.21$)");
    std::size_t starts = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, start)) ++starts;
    EXPECT_EQ(starts, 1u) << log;
    EXPECT_TRUE(std::regex_match(log.substr(0, log.find('\n')), start)) << log;
    EXPECT_NE(log.find("  WARN orvanta_lib: 测试模式：数据目录 " + data.string() +
                       "，密码存 secrets.json，不使用钥匙串\n"),
              std::string::npos);
    EXPECT_NE(log.find("  WARN orvanta_lib: 数据目录 " + data.string() +
                       " 其他用户也能访问（权限 0755），secrets.json 里的密码是明文\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  INFO orvanta_lib::first_click: 已安装首次点击激活监听"),
              std::string::npos);
    EXPECT_NE(log.find("  INFO orvanta_lib::first_click: "
                       "首次点击：窗口在后台，先激活应用，这次点击照常生效\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  WARN orvanta_lib::first_click: click:native 按下：未上屏文字 false\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[前端] from the top frame"), std::string::npos);
    EXPECT_EQ(log.find("from a subframe"), std::string::npos);
    EXPECT_EQ(mode_of(session.log_file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(session.log_file()), 0600u);
    EXPECT_EQ(mode_of(data), 0755u);
    EXPECT_EQ(mode_of(data / "secrets.json"), 0600u);
}

}  // namespace
}  // namespace orvanta::shell::testing
