// The real program in a real window: orvanta-desktop (with the test probe) over a
// test data directory and the fixture's Dovecot account, under Xvfb and a private
// session bus. One window start serves every case of the suite, since WebKit is
// expensive; each case waits for the state it checks and leaves the page as it
// found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "desktop_session.h"
#include "fixture/mail_server.h"
#include "fixture/temp_dir.h"
#include "window_driver.h"

namespace orvanta::shell::testing {
namespace {

namespace fs = std::filesystem;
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

std::string frontend_log(const std::string& message) {
    return "return await window.__orvantaIpc.post(JSON.stringify({cmd: 'frontend_log', args: "
           "JSON.stringify({message: " +
           Json(message).dump() + "})}));";
}

// The program over Alice's account with three letters, in a data directory that
// others may enter.
struct WindowProgram {
    DesktopLimits limits;
    MailServer& server = SharedMailServer::fresh();
    TempDir root{"orvanta-desktop"};
    fs::path data = root.path() / "data";
    std::unique_ptr<DesktopSession> session;
    Environment env;
    std::unique_ptr<Program> app;
    std::unique_ptr<Window> w;
    std::string xid;
    std::set<pid_t> children;

    void note_children() {
        for (pid_t p : app->children()) children.insert(p);
    }
};

class DesktopWindow : public ProgramSuite<WindowProgram> {
  protected:
    static void SetUpTestSuite() {
        auto r = std::make_unique<WindowProgram>();
        r->server.deliver("alice@example.test",
                          letter("Carol Diaz <carol@example.test>", "Quarterly figures", "q1"));
        r->server.deliver("alice@example.test",
                          letter("Bob <bob@example.test>", "Lunch on Friday", "l1"));
        r->server.deliver("alice@example.test",
                          letter("=?UTF-8?B?5byg5Lyf?= <zhang@example.test>",
                                 "=?UTF-8?B?5Lya6K6u57qq6KaB?=", "z1", "the minutes"));
        seed_account(r->data, r->server);
        // A data directory the test made, as others may enter it: the program
        // leaves it so and says so in the log.
        fs::permissions(r->data, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        r->session = std::make_unique<DesktopSession>(r->root.path(), r->limits);
        r->env = r->session->environment();
        r->env["VTX_DATA_DIR"] = r->data.string();
        r->env["VTX_CLICK_DEBUG"] = "";
        r->app = std::make_unique<Program>(
            std::vector<std::string>{ORVANTA_DESKTOP_PROBE, "--engine-shutdown-ms", "5000"}, r->env,
            r->root.path() / "app.err");
        ASSERT_TRUE(r->app->wait_event("ready", r->limits.window_ready))
            << r->app->standard_error();
        r->w = std::make_unique<Window>(*r->app, r->limits);
        r->xid = std::to_string(r->w->op("window")["xid"].get<std::uint64_t>());
        r->note_children();
        running_ = std::move(r);
    }
    // The unified inbox with the account's three letters, fetched by the real
    // engine.
    void wait_for_inbox() {
        ASSERT_TRUE(w().wait_for(page_has_text("Quarterly figures") + " && " +
                                     page_has_text("Lunch on Friday") + " && " +
                                     page_has_text("会议纪要"),
                                 r().limits.mail_shows))
            << r().app->standard_error();
        r().note_children();
    }
    // Whether the probe's system opener got `uri` at least `times` times.
    bool opened(const std::string& uri, std::size_t times = 1) {
        return eventually(
            [&] {
                auto all = w().op("opened")["value"];
                return static_cast<std::size_t>(std::ranges::count(all, Json(uri))) >= times;
            },
            r().limits.answer);
    }
};

TEST_F(DesktopWindow, InboxShowsTheAccountsMailUnderTheProgramsIcon) {
    // The window carries the program's icon, also when run from the build tree.
    auto icon = session().run({"xprop", "-id", r().xid, "_NET_WM_ICON"});
    EXPECT_TRUE(icon.starts_with("_NET_WM_ICON(CARDINAL) = ")) << icon.substr(0, 200);
    wait_for_inbox();
    w().snapshot("desktop-inbox.png");
}

TEST_F(DesktopWindow, StartLogNamesTestModeAndTheOpenDataDirectory) {
    const auto& data = r().data;
    EXPECT_TRUE(log_gets(session(),
                         "  WARN orvanta_lib: 测试模式：数据目录 " + data.string() +
                             "，密码存 secrets.json，不使用钥匙串\n",
                         r().limits.answer));
    EXPECT_TRUE(log_gets(session(),
                         "  WARN orvanta_lib: 数据目录 " + data.string() +
                             " 其他用户也能访问（权限 0755），secrets.json 里的密码是明文\n",
                         r().limits.answer))
        << read_file(session().log_file());
    auto log = read_file(session().log_file());
    std::regex start(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO orvanta_lib: Orvanta启动 v0\.1\.21$)");
    EXPECT_TRUE(std::regex_match(log.substr(0, log.find('\n')), start)) << log;
    // The log's folder and file are the owner's only; the data directory keeps
    // what it had.
    EXPECT_EQ(mode_of(session().log_file().parent_path()), 0700u);
    EXPECT_EQ(mode_of(session().log_file()), 0600u);
    EXPECT_EQ(mode_of(data), 0755u);
    EXPECT_EQ(mode_of(data / "secrets.json"), 0600u);
}

TEST_F(DesktopWindow, InvocationsPassThePermissionCheck) {
    // An invocation round-trips from the page through the permission check and the
    // real dispatcher.
    auto accounts =
        w().value("return await window.__orvantaIpc.post(JSON.stringify({cmd: 'list_accounts'}));");
    ASSERT_TRUE(accounts.is_array()) << accounts.dump();
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]["email"], "alice@example.test");
    EXPECT_EQ(w().value(frontend_log("from the top frame")), Json(nullptr));
    // A bad argument is the command layer's rejection, an unknown name the
    // dispatcher's.
    EXPECT_EQ(w().value("try { await window.__orvantaIpc.post(JSON.stringify({cmd: 'no_such'})); }"
                        " catch (e) { return String(e); }"),
              Json("Command no_such not found"));

    // Subframes, of the same origin or not, are refused before the dispatcher,
    // and so is a command the window's permission set does not name.
    const std::string refused = "Command frontend_log not allowed by ACL";
    for (const auto& [script, answer] : std::vector<std::pair<std::string, std::string>>{
             {subframe_invoke(
                  "Object.assign(document.createElement('iframe'), {srcdoc: '<p>mail</p>'})"),
              refused},
             {subframe_invoke(
                  "Object.assign(document.createElement('iframe'), {src: '/logo.svg'})"),
              refused},
             {"try { await window.__orvantaIpc.post(JSON.stringify({cmd: "
              "'submit_auth_code', args: JSON.stringify({code: 'abcdefghijklmnop'})})); "
              "return 'answered'; } catch (e) { return String(e); }",
              "Command submit_auth_code not allowed by ACL"}}) {
        EXPECT_EQ(w().value(script), Json(answer)) << script;
    }

    // The page's own calls are logged, the refused ones not: a call made after
    // them is in the log, and theirs are not before it.
    EXPECT_EQ(w().value(frontend_log("after the refusals")), Json(nullptr));
    ASSERT_TRUE(log_gets(session(), "[前端] after the refusals", r().limits.answer));
    auto log = read_file(session().log_file());
    EXPECT_NE(log.find("[前端] from the top frame"), std::string::npos);
    EXPECT_EQ(log.find("from a subframe"), std::string::npos);
}

TEST_F(DesktopWindow, ContentSecurityPolicyBlocksAnInlineScript) {
    auto csp = w().value(
        "const seen = new Promise((resolve) => document.addEventListener("
        "'securitypolicyviolation', (e) => resolve(e.violatedDirective), {once: true}));\n"
        "const s = document.createElement('script');\n"
        "s.textContent = 'window.__inlineRan = true';\n"
        "document.head.appendChild(s);\n"
        "const directive = await seen;\n"
        "return {ran: window.__inlineRan === true, directive};");
    EXPECT_EQ(csp["ran"], Json(false));
    ASSERT_TRUE(csp["directive"].is_string()) << csp.dump();
    EXPECT_TRUE(csp["directive"].get<std::string>().starts_with("script-src")) << csp.dump();
}

TEST_F(DesktopWindow, TheWindowNeverLeavesTheApplicationsOrigin) {
    // A script's navigation out is refused; a link followed out goes to the system
    // opener instead. The link is decided after the script's navigation, so once
    // the opener has it the window has had both.
    w().value("location.href = 'https://example.com/away';");
    w().value(
        "const a = Object.assign(document.createElement('a'), {href: "
        "'https://example.com/followed'});\n"
        "document.body.appendChild(a); a.click(); a.remove();");
    EXPECT_TRUE(opened("https://example.com/followed"));
    auto where = w().value("return location.href;");
    EXPECT_TRUE(where.get<std::string>().starts_with("orvanta://localhost/")) << where.dump();
}

TEST_F(DesktopWindow, UploadAddressesServeOnePost) {
    // Raw bytes go as a POST to a one-time address the permission check handed out.
    auto upload = w().value(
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
    EXPECT_TRUE(pasted.string().starts_with(r().data.string())) << pasted;
    EXPECT_EQ(read_file(pasted), std::string("\x00\x01\x02\xfa\xff", 5));
}

TEST_F(DesktopWindow, FirstClickActivatesTheWindowAndReachesThePage) {
    // A press on the window while another program has the focus activates the
    // window and reaches the page: the link it lands on goes to the system opener.
    Program other({"xmessage", "-geometry", "+1050+720", "another program"}, r().env,
                  r().root.path() / "xmessage.err");
    auto other_window = session().run({"xdotool", "search", "--sync", "--classname", "xmessage"});
    ASSERT_FALSE(other_window.empty());
    other_window = other_window.substr(0, other_window.find('\n'));
    w().value(
        "for (const [id, href, top] of [['probe-web', 'https://example.com/from-click', 0], "
        "['probe-file', 'file:///etc/passwd', 120]]) {\n"
        "  const a = Object.assign(document.createElement('a'), {id, href, target: '_blank', "
        "textContent: id});\n"
        "  a.style.cssText = `position:fixed;left:0;top:${top}px;width:240px;height:80px;"
        "z-index:2147483647;background:#fc0;display:block`;\n"
        "  document.body.appendChild(a);\n"
        "}");
    session().run({"xdotool", "windowfocus", "--sync", other_window});
    EXPECT_TRUE(
        eventually([&] { return w().op("window")["active"] == Json(false); }, r().limits.answer));
    session().run({"xdotool", "mousemove", "--window", r().xid, "100", "40", "click", "1"});
    EXPECT_TRUE(opened("https://example.com/from-click"));
    EXPECT_EQ(w().op("window")["active"], Json(true));
    // A file address is not opened: the web link clicked after it is, and the file
    // is not there before it.
    session().run({"xdotool", "mousemove", "--window", r().xid, "100", "160", "click", "1"});
    session().run({"xdotool", "mousemove", "--window", r().xid, "100", "40", "click", "1"});
    EXPECT_TRUE(opened("https://example.com/from-click", 2));
    auto all = w().op("opened")["value"];
    EXPECT_EQ(std::ranges::find(all, Json("file:///etc/passwd")), all.end()) << all.dump();
    w().value(
        "document.getElementById('probe-web').remove(); "
        "document.getElementById('probe-file').remove();");

    // The log has the monitor, the activation and the input-method state.
    EXPECT_TRUE(log_gets(session(), "  INFO orvanta_lib::first_click: 已安装首次点击激活监听",
                         r().limits.answer));
    EXPECT_TRUE(log_gets(session(),
                         "  INFO orvanta_lib::first_click: "
                         "首次点击：窗口在后台，先激活应用，这次点击照常生效\n",
                         r().limits.answer));
    EXPECT_TRUE(log_gets(session(),
                         "  WARN orvanta_lib::first_click: click:native 按下：未上屏文字 false\n",
                         r().limits.answer))
        << read_file(session().log_file());
}

TEST_F(DesktopWindow, TheSaveDialogGrantsTheConfirmedPathOnce) {
    wait_for_inbox();
    // The native save dialog: the path the user confirms there, and only that, is
    // one a command may write to, once.
    const auto dest = (r().data / "exported.html").string();
    w().value(
        "window.__saved = window.__orvantaIpc.post(JSON.stringify({cmd: 'plugin:dialog|save', "
        "args: JSON.stringify({defaultPath: " +
        Json(dest).dump() + "})}));");
    // The program's window that is not the main one, confirmed with Return.
    const auto confirm_dialog = [&] {
        std::string dialog;
        ASSERT_TRUE(eventually(
            [&] {
                std::istringstream ids(session().run({"xdotool", "search", "--onlyvisible", "--pid",
                                                      std::to_string(r().app->pid())}));
                for (std::string id; std::getline(ids, id);)
                    if (!id.empty() && id != r().xid) dialog = id;
                return !dialog.empty();
            },
            r().limits.answer));
        session().run({"xdotool", "windowfocus", "--sync", dialog});
        session().run({"xdotool", "key", "--clearmodifiers", "Return"});
    };
    confirm_dialog();
    EXPECT_EQ(w().value("return await window.__saved;"), Json(dest));
    const std::string export_js =
        "try { return await window.__orvantaIpc.post(JSON.stringify({cmd: 'export_message', "
        "args: JSON.stringify({messageId: document.querySelector('.msg-row').dataset.id, "
        "format: 'html', destPath: " +
        Json(dest).dump() + "})})); } catch (e) { return String(e); }";
    EXPECT_EQ(w().value(export_js), Json(nullptr));
    EXPECT_NE(read_file(dest).find("<html"), std::string::npos);
    EXPECT_EQ(w().value(export_js), Json("保存失败：只能保存到在保存对话框里选定的位置"));

    // A bare file name (Save As of an attachment) starts in the user's Downloads
    // folder, not in the folder the program was started in.
    fs::create_directories(session().home() / "Downloads");
    w().value(
        "window.__saved = window.__orvantaIpc.post(JSON.stringify({cmd: 'plugin:dialog|save', "
        "args: JSON.stringify({defaultPath: 'report.pdf'})}));");
    confirm_dialog();
    EXPECT_EQ(w().value("return await window.__saved;"),
              Json((session().home() / "Downloads" / "report.pdf").string()));
}

TEST_F(DesktopWindow, ClipboardTextReachesTheNativeSide) {
    w().value(
        "const t = document.createElement('textarea');\n"
        "t.value = '  abcdefghijklmnop ';\n"
        "document.body.appendChild(t); t.select(); document.execCommand('copy'); t.remove();");
    EXPECT_EQ(w().value("return await window.__orvantaIpc.post(JSON.stringify({cmd: "
                        "'read_clipboard_auth_code'}));"),
              Json("abcdefghijklmnop"));
}

TEST_F(DesktopWindow, ClipboardFilesGoOutOnlyOnceTheUserPasted) {
    // Files on the clipboard may go out with a draft only once the user pasted
    // them: the page reading the clipboard by itself does not choose them.
    const auto copied = r().root.path() / "copied.txt";
    {
        std::ofstream(copied) << "copied";
        std::ofstream(r().root.path() / "uris") << "file://" << copied.string() << "\r\n";
    }
    Program clip({"xclip", "-quiet", "-selection", "clipboard", "-t", "text/uri-list", "-i",
                  (r().root.path() / "uris").string()},
                 r().env, r().root.path() / "xclip.err");
    const std::string read_paths =
        "return await window.__orvantaIpc.post(JSON.stringify({cmd: 'clipboard_file_paths'}));";
    const Json copied_paths = Json::array({copied.string()});
    ASSERT_TRUE(
        eventually([&] { return w().value(read_paths) == copied_paths; }, r().limits.answer));
    const std::string save_copied =
        "try { return await window.__orvantaIpc.post(JSON.stringify({cmd: 'save_draft', args: "
        "JSON.stringify({draft: {accountId: 'alice-account', subject: 'Pasted', attachments: "
        "[{path: " +
        Json(copied.string()).dump() +
        ", filename: 'copied.txt', size: 6}]}})})); } catch (e) { return 'refused: ' + e; }";
    EXPECT_TRUE(w().value(save_copied).get<std::string>().starts_with("refused: 读取附件失败"));
    // The user presses Control-V in an editor of the page.
    w().value(
        "const ed = Object.assign(document.createElement('div'), {id: 'probe-paste', "
        "contentEditable: 'true'});\n"
        "ed.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:60px;"
        "z-index:2147483647;background:#fff';\n"
        "ed.addEventListener('paste', (e) => { e.preventDefault(); window.__pasted = "
        "window.__orvantaIpc.post(JSON.stringify({cmd: 'clipboard_file_paths'})); });\n"
        "document.body.appendChild(ed); ed.focus();");
    session().run({"xdotool", "windowfocus", "--sync", r().xid});
    session().run({"xdotool", "key", "--clearmodifiers", "ctrl+v"});
    ASSERT_TRUE(w().wait_for("window.__pasted", r().limits.answer));
    EXPECT_EQ(w().value("return await window.__pasted;"), copied_paths);
    EXPECT_EQ(w().value(save_copied).get<std::string>().size(), 36u);
    w().value("document.getElementById('probe-paste').remove(); delete window.__pasted;");
}

TEST_F(DesktopWindow, MailDeliveredLaterShowsInTheList) {
    // An engine event reaches the page: mail delivered over LMTP shows in the list.
    wait_for_inbox();
    r().server.deliver("alice@example.test",
                       letter("Dana <dana@example.test>", "Fresh from LMTP", "f1"));
    EXPECT_TRUE(w().wait_for(page_has_text("Fresh from LMTP"), r().limits.mail_shows));
    r().note_children();
    w().snapshot("desktop-new-mail.png");
}

TEST_F(DesktopWindow, TheComposeWindowCoversTheListAndItsScrollbar) {
    wait_for_inbox();
    // A list long enough to scroll, scrolled down a little, then a new message
    // over it.
    w().value(
        "const body = document.querySelector('.list-body');\n"
        "const pad = document.createElement('div'); pad.id = 'probe-pad';\n"
        "pad.style.height = '6000px'; body.appendChild(pad); body.scrollTop = 160;");
    ASSERT_TRUE(w().op("activate", Json{{"item", "compose"}}).value("ok", false));
    ASSERT_TRUE(w().wait_for("document.querySelector('.compose')", r().limits.answer));
    // Two frames drawn with the dialog, then the screen as the window shows it
    // (a snapshot of the page would leave out what WebKit draws above it).
    w().value("await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    const std::string shot = std::string(ORVANTA_DESKTOP_SHOTS) + "/desktop-compose-over-list.png";
    ASSERT_TRUE(w().op("screenshot", Json{{"path", shot}, {"window", ""}}).value("ok", false));
    // Down the list's scrollbar where the dialog lies over it, the screen shows
    // what the dialog shows 24 pixels to the left (its own plain rows).
    const Json points = w().value(
        "const list = document.querySelector('.list-body').getBoundingClientRect();\n"
        "const dialog = document.querySelector('.compose').getBoundingClientRect();\n"
        "const x = Math.round(list.right) - 3, points = [];\n"
        "for (let y = Math.ceil(dialog.top) + 2; y < Math.min(list.bottom, dialog.bottom) - 2; y "
        "+= 3)\n"
        "  points.push([x, y], [x - 24, y]);\n"
        "return points;");
    const Json shown = w().op("pixels", Json{{"points", points}})["value"];
    ASSERT_EQ(shown.size(), points.size());
    ASSERT_GT(shown.size(), 100u);
    for (std::size_t i = 0; i + 1 < shown.size(); i += 2)
        EXPECT_EQ(shown[i], shown[i + 1]) << "at " << points[i].dump() << " in " << shot;
    w().value("document.querySelector('.cw-close').click();");
    EXPECT_TRUE(w().wait_for("!document.querySelector('.compose')", r().limits.answer));
    w().value("document.getElementById('probe-pad').remove();");
}

TEST_F(DesktopWindow, OpeningTheProgramAgainShowsTheRunningWindow) {
    w().op("hide");
    EXPECT_EQ(w().op("window")["visible"], Json(false));
    Program second({ORVANTA_DESKTOP}, r().env, r().root.path() / "second.err");
    EXPECT_EQ(second.wait_exit(r().limits.exit), std::optional<int>(0)) << second.standard_error();
    EXPECT_TRUE(
        eventually([&] { return w().op("window")["visible"] == Json(true); }, r().limits.answer));
    // The second launch only showed this program's window: the log has one
    // start line.
    auto log = read_file(session().log_file());
    std::regex start(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO orvanta_lib: Orvanta启动 v0\.1\.21$)");
    std::size_t starts = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, start)) ++starts;
    EXPECT_EQ(starts, 1u) << log;
}

// Runs last: it ends the suite's program.
TEST_F(DesktopWindow, QuitEndsTheProgramAndItsWebKitProcesses) {
    wait_for_inbox();
    r().note_children();
    EXPECT_GE(r().children.size(), 2u);
    w().op("quit");
    EXPECT_EQ(r().app->wait_exit(r().limits.exit), std::optional<int>(0))
        << r().app->standard_error();
    EXPECT_TRUE(
        wait_gone({r().children.begin(), r().children.end()}, r().limits.children_gone).empty());
    EXPECT_TRUE(webkit_processes_of(session().home()).empty());
}

}  // namespace
}  // namespace orvanta::shell::testing
