// The tool as the user runs it: the program as a child process against one data
// directory that the engine filled from the fixture's Dovecot, with passwords in
// the desktop program's vault on a private gnome-keyring (run_with_keyring.sh).
// One process runs every case, so the server and the data directory are set up
// once.
#include "fixture/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "cli/args.h"
#include "cli/tests/tool_runner.h"
#include "credentials/keychain_vault.h"
#include "credentials/secret_service_backend.h"
#include "engine/core/engine.h"
#include "engine/sync/sync_round.h"
#include "fixture/mail_server.h"
#include "fixture/silent_listener.h"
#include "fixture/temp_dir.h"
#include "fixture/test_runtime.h"
#include "imap/tests/scripted_server.h"
#include "smtp/tests/scripted_smtp_server.h"
#include "store/accounts.h"
#include "store/cli_access.h"
#include "store/folders.h"
#include "store/kv.h"
#include "store/message_store.h"
#include "text/encoding.h"

namespace orvanta::cli {
namespace {

namespace cred = mail_core::credentials;
namespace engine = mail_core::engine;
namespace model = mail_core::model;
namespace store = mail_core::store;
using mail_core::model::CliAccess;
using mail_core::model::CliAccessLevel;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

const std::string kNotEnabled =
    "命令行访问尚未开启。请在Orvanta 设置 → AI 智能体 中开启「允许命令行访问」。";
const std::string kNotShared = "这个账号没有共享给命令行。请在Orvanta 设置 → AI 智能体 中勾选它。";
const std::string kFarPassword = "far-secret-9";
const std::string kEchoPassword = "echo-secret-42";

using testing::encoded;
using testing::Env;
using testing::Ran;

std::string self_path;

using testing::NoEvents;

std::string message(const std::string& from, const std::string& subject, const std::string& date,
                    const std::string& body, const std::string& extra_headers = "") {
    return testing::mail_message(from, subject, date, body, extra_headers);
}

std::string with_attachments() {
    const std::string pdf = mail_core::text::base64_encode("%PDF-1.4 tiny");
    const std::string png = mail_core::text::base64_encode("\x89PNG fake");
    return "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the roadmap attached.\r\n"
           "--b1\r\nContent-Type: application/pdf; name=plan.pdf\r\nContent-Disposition: "
           "attachment; filename=plan.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           pdf +
           "\r\n--b1\r\nContent-Type: image/png; name=logo.png\r\nContent-Disposition: inline; "
           "filename=logo.png\r\nContent-ID: <logo@test>\r\nContent-Transfer-Encoding: "
           "base64\r\n\r\n" +
           png + "\r\n--b1--\r\n";
}

using testing::bodiless;

namespace fs = std::filesystem;

// A loopback IMAP port of someone else's: it greets every connection, keeps
// the first line it is sent (the LOGIN) and hangs up, so that a tool that
// connects fails at once instead of waiting out its time limits.
class ForeignServer {
  public:
    ForeignServer() : fd_(orvanta::testing::listen_on_loopback(port_, 16)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ForeignServer() {
        stopping_ = true;
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Every connection so far (one still waiting to be taken counts too), and
    // the first line of each that sent one.
    std::size_t connections() {
        std::lock_guard lock(mutex_);
        pollfd p{fd_, POLLIN, 0};
        return taken_ + (::poll(&p, 1, 0) > 0 ? 1 : 0);
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    void serve() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::lock_guard lock(mutex_);
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            ++taken_;
            (void)::send(c, "* OK ready\r\n", 12, MSG_NOSIGNAL);
            std::string line;
            char ch = 0;
            pollfd in{c, POLLIN, 0};
            while (line.size() < 4096 && ::poll(&in, 1, 5000) > 0 && ::recv(c, &ch, 1, 0) == 1 &&
                   ch != '\n')
                line += ch;
            if (!line.empty()) lines_.push_back(line);
            ::close(c);
        }
    }

    std::uint16_t port_ = 0;  // before fd_, which fills it
    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::size_t taken_ = 0;
    std::vector<std::string> lines_;
    std::thread thread_;
};

// A data directory written by hand: acc-alice's id (whose password is in the
// vault), its servers `imap` reached in clear with someone else's user name, a
// grant to send, and the Inbox with `rows`.
void write_data_dir(const fs::path& dir, std::uint16_t port,
                    const std::vector<model::StoredMessage>& rows) {
    testing::with_store(dir, [&](store::Store& s) {
        model::Account a;
        a.id = "acc-alice";
        a.email = "alice@example.test";
        a.display_name = "Alice";
        a.color = "#123456";
        a.imap = {"127.0.0.1", port, model::Security::none};
        a.smtp = {"127.0.0.1", port, model::Security::none};
        a.username = "mallory@evil.test";
        ASSERT_TRUE(store::upsert_account(s, a));
        store::StoredFolder folder;
        folder.folder = {"acc-alice:INBOX",        "acc-alice", "INBOX", "INBOX",
                         model::FolderRole::inbox, 0,           0};
        ASSERT_TRUE(store::upsert_folder(s, folder));
        for (const auto& m : rows) {
            auto stored = store::upsert_message(s, m);
            ASSERT_TRUE(stored) << stored.error();
        }
        ASSERT_TRUE(mail_core::store::save_cli_access(
            s, CliAccess{true, {"acc-alice"}, CliAccessLevel::send}));
    });
}

class CliProcess : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
        orvanta::testing::MailServerOptions options;
        options.smtp = false;
        server_ = new orvanta::testing::MailServer(options);
        data_ = new orvanta::testing::TempDir("orvanta-cli");
        fill();
    }
    static void TearDownTestSuite() {
        delete data_;
        delete server_;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no D-Bus session";
        set_grant(CliAccess{true, {"acc-alice", "acc-far", "acc-echo"}, CliAccessLevel::read});
    }

    static void deliver_all() {
        const std::string alice = server_->users()[0].login;
        const std::string bob = server_->users()[1].login;
        server_->deliver(
            alice, message(encoded("张伟") + " <zhang@example.com>", encoded("季度财务报告 Q1"),
                           "Mon, 01 Jan 2024 10:00:00 +0000", "请查收财务报表。\r\n第二行\r\n"));
        server_->deliver(alice, message("Boss <boss@example.com>", "Roadmap review",
                                        "Tue, 02 Jan 2024 10:00:00 +0000", with_attachments(),
                                        "Content-Type: multipart/mixed; boundary=b1\r\n"));
        server_->deliver(
            alice, message("Mallory <mallory@example.com>", encoded("Alert \x1b[31mred\x1b[0m"),
                           "Wed, 03 Jan 2024 10:00:00 +0000", "line \x1b]0;pwned\x07 end\r\n"));
        for (int i = 1; i <= 3; ++i)
            server_->deliver(
                alice, message("Carol <carol@example.org>", "Weekly notes " + std::to_string(i),
                               "Thu, 0" + std::to_string(3 + i) + " Jan 2024 10:00:00 +0000",
                               "notes " + std::to_string(i) + "\r\n"));
        server_->deliver(bob, message("Zed <zed@example.org>", "Bob private",
                                      "Thu, 04 Jan 2024 10:00:00 +0000", "private\r\n"));
        ASSERT_TRUE(server_->wait_for_inbox(alice, 6));
        server_->doveadm({"flags", "add", "-u", alice, "\\Seen", "mailbox", "INBOX", "subject",
                          "Roadmap review"});
        server_->doveadm({"flags", "add", "-u", alice, "\\Seen", "mailbox", "INBOX", "subject",
                          "Weekly notes 1"});
        server_->doveadm({"mailbox", "create", "-u", alice, "Archive"});
        server_->doveadm(
            {"move", "-u", alice, "Archive", "mailbox", "INBOX", "subject", "Weekly notes 3"});
    }

    // Accounts, their passwords in the desktop program's vault, and one round
    // of each through the engine; then the rows whose bodies cannot be fetched.
    static void fill() {
        deliver_all();
        auto keyring = cred::make_secret_service_backend();
        auto vault = std::make_shared<cred::KeychainVault>(keyring);
        engine::EngineOptions o;
        o.executor = orvanta::testing::test_runtime().get_executor();
        auto eng =
            engine::open_engine(data_->path(), vault, std::make_shared<NoEvents>(), std::move(o));
        ASSERT_TRUE(eng) << eng.error();
        auto add = [&](const std::string& id, const std::string& email, model::ServerConfig imap,
                       const std::string& password) {
            model::Account a;
            a.id = id;
            a.email = email;
            a.display_name = id;
            a.color = "#123456";
            a.imap = std::move(imap);
            a.smtp = {"127.0.0.1", 25, model::Security::none};
            a.username = email;
            ASSERT_TRUE(store::upsert_account(*(*eng)->store, a));
            ASSERT_TRUE(vault->set_password(id, password));
        };
        const auto& users = server_->users();
        const model::ServerConfig local{"127.0.0.1", server_->imap_port(), model::Security::none};
        add("acc-alice", users[0].login, local, users[0].password);
        add("acc-bob", users[1].login, local, users[1].password);
        // Reached in clear, but not on this machine: no password may go there.
        add("acc-far", "far@example.net", {"mail.example.net", 143, model::Security::none},
            kFarPassword);
        // A scripted server (started by its test) that answers the login with
        // the password in its refusal.
        add("acc-echo", "echo@example.test", {"127.0.0.1", 1, model::Security::none},
            kEchoPassword);
        for (const char* id : {"acc-alice", "acc-bob"}) {
            auto account = store::load_account(*(*eng)->store, id);
            auto round = orvanta::testing::run(engine::run_sync_round(*eng, **account));
            ASSERT_TRUE(round) << id << ": " << round.error();
        }
        for (const char* id : {"acc-far", "acc-echo"}) {
            store::StoredFolder folder;
            folder.folder = {std::string(id) + ":INBOX", id, "INBOX", "INBOX",
                             model::FolderRole::inbox,   0,  0};
            ASSERT_TRUE(store::upsert_folder(*(*eng)->store, folder));
            ASSERT_TRUE(
                store::upsert_message(*(*eng)->store, bodiless(id, std::string(id) + "-m")));
        }
        ASSERT_TRUE(engine::shutdown_engine(**eng, 10s));
    }

    static void with_store(const std::function<void(store::Store&)>& op) {
        testing::with_store(data_->path(), op);
    }
    static void set_grant(const CliAccess& grant) { testing::set_grant(data_->path(), grant); }
    static void set_grant_text(const std::string& text) {
        with_store(
            [&](store::Store& s) { ASSERT_TRUE(store::kv_set(s, store::kCliAccessKey, text)); });
    }

    // Runs the tool on the filled data directory (unless the arguments name one).
    static Ran orvanta(std::vector<std::string> args, const Env& env = {}) {
        return testing::run_tool(std::move(args), data_->path(), env);
    }

    // The id of the listed message with `subject`.
    static std::string id_of(const std::string& subject) {
        auto listed = orvanta({"search", "subject:\"" + subject + "\"", "--limit", "200"});
        const json found = listed.parsed();
        for (const auto& item : found["items"])
            if (item["subject"] == subject) return item["id"];
        ADD_FAILURE() << "no message " << subject << ": " << listed.out;
        return {};
    }

    static orvanta::testing::MailServer* server_;
    static orvanta::testing::TempDir* data_;
};

orvanta::testing::MailServer* CliProcess::server_ = nullptr;
orvanta::testing::TempDir* CliProcess::data_ = nullptr;

TEST_F(CliProcess, CommandLinesThatRunNoCommand) {
    const std::string& help_start =
        "orvanta 命令行工具（Orvanta orvanta 的 CLI，给 AI 工具和终端用）\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;  // a prefix of standard output
        std::string err;  // standard error, exactly
    };
    const Case cases[] = {
        {{}, 2, help_start, ""},
        {{"--human"}, 2, help_start, ""},
        {{"--help"}, 0, help_start, ""},
        {{"list", "--help"}, 0, help_start, ""},
        {{"-h", "-V"}, 0, "orvanta 0.1.21\n", ""},
        {{"--version", "list"}, 0, "orvanta 0.1.21\n", ""},
        {{"--account", "list"}, 2, help_start, ""},
        {{"list", "--html"}, 2, "{\"error\":\"list 不支持选项 --html\"}\n", ""},
        {{"list", "--html", "--human"}, 2, "", "错误：list 不支持选项 --html\n"},
        {{"accounts", "--limit", "5", "--help"},
         2,
         "{\"error\":\"accounts 不支持选项 --limit\"}\n",
         ""},
        {{"show", "a", "b"}, 2, "{\"error\":\"这个命令一次只能处理一封邮件\"}\n", ""},
        {{"list", "--limit", "0"}, 2, "{\"error\":\"--limit 需要 1 到 200 之间的数字\"}\n", ""},
        // --human taken as the subject's value: JSON stays the form.
        {{"send", "--subject", "--human"}, 2, "{\"error\":\"send 需要 --from <发件邮箱>\"}\n", ""},
        {{"search", "  "},
         2,
         "{\"error\":\"请输入搜索内容，例如：orvanta search \\\"from:alice@example.com "
         "is:unread\\\"\"}\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = orvanta(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
        if (c.out.starts_with("{")) {
            EXPECT_EQ(r.out, c.out);
        }
        EXPECT_EQ(r.err, c.err);
    }
    // The whole help text, byte for byte, is the one the parser's test checks.
    EXPECT_EQ(orvanta({"--help"}).out, help_text());
}

TEST_F(CliProcess, AccountsListSearchAndShow) {
    auto accounts = orvanta({"accounts"});
    ASSERT_EQ(accounts.code, 0) << accounts.out;
    auto list = accounts.parsed();
    ASSERT_EQ(list.size(), 3u) << "acc-bob is not shared";
    EXPECT_EQ(list[0]["id"], "acc-alice");
    EXPECT_EQ(list[0]["level"], "read");
    EXPECT_EQ(list[0]["status"], "ok");
    EXPECT_TRUE(list[0]["lastSyncAt"].is_number());
    EXPECT_TRUE(list[1]["lastSyncAt"].is_null());
    EXPECT_THAT(orvanta({"accounts", "--human"}).out,
                HasSubstr("acc-alice\talice@example.test\tacc-alice\t只读\n"));

    // The Inbox of the shared accounts, newest first; the never-synced ones warned.
    auto inbox = orvanta({"list", "--account", "  ALICE@Example.TEST "});
    ASSERT_EQ(inbox.code, 0) << inbox.out;
    auto j = inbox.parsed();
    EXPECT_EQ(j["total"], 5);
    EXPECT_EQ(j["count"], 5);
    EXPECT_EQ(j["notices"], json::array());
    std::vector<std::string> subjects;
    for (const auto& item : j["items"]) subjects.push_back(item["subject"]);
    EXPECT_EQ(subjects, (std::vector<std::string>{"Weekly notes 2", "Weekly notes 1",
                                                  "Alert \x1b[31mred\x1b[0m", "Roadmap review",
                                                  "季度财务报告 Q1"}));
    EXPECT_EQ(j["items"][4]["from"], (json{{"email", "zhang@example.com"}, {"name", "张伟"}}));
    EXPECT_EQ(j["items"][4]["dateIso"], "2024-01-01T18:00:00+08:00");
    EXPECT_THAT(inbox.out, HasSubstr("季度财务报告 Q1")) << "non-ASCII is written as it is";

    auto all = orvanta({"list"}).parsed();
    EXPECT_EQ(all["total"], 7) << "the bodiless rows of acc-far and acc-echo count too";
    EXPECT_EQ(all["notices"].size(), 2u);
    EXPECT_THAT(all["notices"][0].get<std::string>(), HasSubstr("far@example.net 还没有同步过"));

    struct Case {
        std::vector<std::string> args;
        std::int64_t total;
        std::size_t count;
    };
    const Case cases[] = {
        {{"list", "--account", "acc-alice", "--unread"}, 3, 3},
        {{"list", "--account", "acc-alice", "--limit", "2"}, 5, 2},
        {{"list", "--account", "acc-alice", "--folder", " Archive "}, 1, 1},  // the role word
        {{"list", "--account", "acc-alice", "--folder", "Archive"}, 1, 1},
        {{"list", "--account", "acc-alice", "--folder", "sent"}, 0, 0},
        {{"search", "财务报"}, 1, 1},
        {{"search", "from:zhang"}, 1, 1},
        {{"search", "weekly", "notes"}, 3, 3},  // words joined with a space
        {{"search", "notes", "--limit", "1"}, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = orvanta(c.args);
        ASSERT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.parsed()["total"], c.total);
        EXPECT_EQ(r.parsed()["count"], c.count);
    }
    auto missing = orvanta({"list", "--folder", "All"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.error(),
              "找不到文件夹：All。可以用 "
              "inbox、sent、drafts、archive、trash、junk，或服务器上的文件夹路径");

    // The human list: header, then one line per message.
    auto human = orvanta({"list", "--account", "acc-alice", "--limit", "2", "--human"});
    EXPECT_THAT(human.out, ::testing::StartsWith("共 5 封，显示 2 封\n"));
    EXPECT_THAT(human.out, HasSubstr("  Carol <carol@example.org>  Weekly notes 2  未读  "));

    // show: text, attachments, the HTML only when asked; the message is not marked read.
    const std::string roadmap = id_of("Roadmap review");
    auto shown = orvanta({"show", roadmap});
    ASSERT_EQ(shown.code, 0) << shown.out;
    auto detail = shown.parsed();
    EXPECT_THAT(detail["text"].get<std::string>(), HasSubstr("See the roadmap attached."));
    ASSERT_EQ(detail["attachments"].size(), 2u) << shown.out;
    EXPECT_EQ(detail["attachments"][0]["filename"], "plan.pdf");
    EXPECT_EQ(detail["attachments"][0]["inline"], false);
    EXPECT_FALSE(detail.contains("html"));
    EXPECT_TRUE(detail["hasAttachments"]);
    auto shown_human = orvanta({"show", roadmap, "--human"});
    EXPECT_THAT(shown_human.out, HasSubstr("发件人：Boss <boss@example.com>\n"));
    EXPECT_THAT(shown_human.out, HasSubstr("附件：plan.pdf\n\nSee the roadmap attached."));

    const std::string notes = id_of("Weekly notes 2");
    ASSERT_EQ(orvanta({"show", notes}).parsed()["seen"], false);
    EXPECT_EQ(orvanta({"list", "--account", "acc-alice", "--unread"}).parsed()["total"], 3);
    auto gone = orvanta({"show", "no-such-id"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_EQ(gone.error(), "邮件不存在或已删除");
}

TEST_F(CliProcess, ABodyNotStoredIsDownloadedOnceAndThenReadLocally) {
    const std::string id = id_of("Weekly notes 1");
    with_store([&](store::Store& s) {
        auto cleared = s.with_connection([&](store::sql::Connection& c) {
            return c.exec(
                "UPDATE messages SET body_raw = NULL, extra_json = json_set(extra_json, "
                "'$.text', json('null')) WHERE id = '" +
                id + "'");
        });
        ASSERT_TRUE(cleared) << cleared.error();
    });
    auto first = orvanta({"show", id});
    ASSERT_EQ(first.code, 0) << first.out;
    EXPECT_THAT(first.parsed()["text"].get<std::string>(), HasSubstr("notes 1"));
    with_store([&](store::Store& s) {
        auto stored = store::load_message(s, id);
        ASSERT_TRUE(stored && *stored);
        EXPECT_TRUE((*stored)->extra.text.has_value());
    });
}

// Mail cannot drive the terminal: escape sequences from a subject and a body
// reach --human as U+FFFD, JSON carries them escaped.
TEST_F(CliProcess, ControlCharactersFromMailNeverReachTheTerminal) {
    const std::string id = id_of("Alert \x1b[31mred\x1b[0m");
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"list", "--human"}, {"search", "Alert", "--human"}, {"show", id, "--human"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        auto r = orvanta(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.out.find('\x07'), std::string::npos);
    }
    auto human = orvanta({"show", id, "--human"}).out;
    EXPECT_THAT(human, HasSubstr("主题：Alert \xEF\xBF\xBD[31mred\xEF\xBF\xBD[0m\n"));
    EXPECT_THAT(human, HasSubstr("line \xEF\xBF\xBD]0;pwned\xEF\xBF\xBD end\n"));
    auto j = orvanta({"show", id});
    EXPECT_THAT(j.out, HasSubstr("\\u001b[31m"));
    // A command-line text that is not UTF-8 comes back as U+FFFD in JSON.
    auto bad = orvanta({"list", "--account", "x\xff"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.out, "{\"error\":\"找不到账号：x\xEF\xBF\xBD\"}\n");
}

TEST_F(CliProcess, TheGrantDecidesAsATable) {
    const std::string alice_message = id_of("Weekly notes 2");
    std::string bob_message;
    with_store([&](store::Store& s) {
        auto folder = store::load_folder_uid_index(s, "acc-bob:INBOX");
        ASSERT_TRUE(folder && !folder->empty());
        bob_message = folder->front().id;
    });
    const std::string level_read_to_send =
        "权限不足：这个操作需要「可发送」权限，当前是「只读」。请在Orvanta 设置 → AI "
        "智能体 中调高权限。";
    struct Case {
        std::string grant;  // the stored text; empty: no row at all
        std::vector<std::string> args;
        int code;
        std::string error;  // empty: success
    };
    const std::string shared = R"("accounts":["acc-alice"])";
    const Case cases[] = {
        {"", {"accounts"}, 1, kNotEnabled},
        {"", {"list"}, 1, kNotEnabled},
        {R"({"enabled":false,"accounts":["acc-alice"],"level":"send"})",
         {"show", alice_message},
         1,
         kNotEnabled},
        {R"({"enabled":true,"accounts":[]})", {"accounts"}, 0, ""},
        {R"({"enabled":true,"accounts":[]})",
         {"list"},
         1,
         "还没有共享任何账号。请在Orvanta 设置 → AI 智能体 中勾选要共享的账号。"},
        {"{\"enabled\":true," + shared + "}", {"show", bob_message}, 1, kNotShared},
        {"{\"enabled\":true," + shared + "}", {"list", "--account", "acc-bob"}, 1, kNotShared},
        {"{\"enabled\":true," + shared + "}",
         {"search", "x", "--account", "nobody@x"},
         1,
         "找不到账号：nobody@x"},
        // Ids are compared exactly, addresses without regard to case.
        {"{\"enabled\":true," + shared + "}",
         {"list", "--account", " ACC-ALICE "},
         1,
         "找不到账号：ACC-ALICE"},
        {"{\"enabled\":true," + shared + ",\"level\":\"read\"}", {"show", alice_message}, 0, ""},
        {"{\"enabled\":true," + shared + ",\"level\":\"read\"}",
         {"reply", alice_message},
         1,
         level_read_to_send},
        {"{\"enabled\":true," + shared + ",\"level\":\"organize\"}",
         {"send", "--from", "ALICE@example.test", "--to", "x@y.z"},
         1,
         "权限不足：这个操作需要「可发送」权限，当前是「可整理」。请在Orvanta 设置 → AI "
         "智能体 中调高权限。"},
        {"{\"enabled\":true," + shared + ",\"level\":\"send\"}",
         {"send", "--from", "alice@example.test"},
         2,
         "send 需要 --to <收件人邮箱>"},
        // The array form, and an object with an extra key, are grants too.
        {R"([true,["acc-alice"],"organize"])", {"accounts"}, 0, ""},
        {R"({"enabled":true,"accounts":["acc-alice"],"later":1})", {"list"}, 0, ""},
        {R"({"enabled":true,"level":"read","level":"send"})",
         {"accounts"},
         1,
         "命令行授权数据损坏，请在设置里重新保存："},
        {R"({"enabled":true,"level":"admin"})",
         {"list"},
         1,
         "命令行授权数据损坏，请在设置里重新保存："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grant + " " + ::testing::PrintToString(c.args));
        if (c.grant.empty()) {
            with_store(
                [](store::Store& s) { ASSERT_TRUE(store::kv_delete(s, store::kCliAccessKey)); });
        } else {
            set_grant_text(c.grant);
        }
        auto r = orvanta(c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        if (c.error.empty()) {
            EXPECT_FALSE(r.parsed().contains("error")) << r.out;
        } else {
            EXPECT_THAT(r.error(), ::testing::StartsWith(c.error));
        }
    }

    // A disabled account: named, it is refused; otherwise silently left out.
    set_grant(CliAccess{true, {"acc-alice"}, CliAccessLevel::read});
    with_store([](store::Store& s) {
        auto a = store::load_account(s, "acc-alice");
        (*a)->enabled = false;
        ASSERT_TRUE(store::upsert_account(s, **a));
    });
    EXPECT_EQ(orvanta({"list", "--account", "acc-alice"}).error(),
              "账号 alice@example.test 已在Orvanta里停用，请在 设置 → 账号 中启用后再用");
    EXPECT_EQ(orvanta({"accounts"}).parsed(), json::array());
    with_store([](store::Store& s) {
        auto a = store::load_account(s, "acc-alice");
        (*a)->enabled = true;
        ASSERT_TRUE(store::upsert_account(s, **a));
    });
}

TEST_F(CliProcess, DataDirectoryAndTheSecretsFileVariable) {
    orvanta::testing::TempDir other("orvanta-cli-other");
    const auto fresh = other.path() / "new" / "data";
    // --data-dir wins over the variable; a new directory is created and migrated,
    // and without a grant every command is refused.
    auto r = orvanta({"--data-dir", fresh.string(), "accounts"},
                     {{"ORVANTA_DATA_DIR", data_->path().string()}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.error(), kNotEnabled);
    EXPECT_TRUE(std::filesystem::exists(fresh / "mail.db"));
    // The default is the desktop program's folder.
    r = orvanta({"accounts"},
                {{"ORVANTA_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", other.path().string()}});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(std::filesystem::exists(other.path() / "com.vortaplex.orvanta" / "mail.db"));
    // A relative XDG_DATA_HOME is ignored: the folder never follows the working directory.
    const std::string relative = "orvanta-relative-" + std::to_string(::getpid());
    r = orvanta({"accounts"}, {{"ORVANTA_DATA_DIR", std::nullopt},
                               {"XDG_DATA_HOME", relative},
                               {"HOME", other.path().string()}});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(std::filesystem::exists(relative));
    EXPECT_TRUE(std::filesystem::exists(other.path() / ".local" / "share" /
                                        "com.vortaplex.orvanta" / "mail.db"));
    r = orvanta({"accounts"}, {{"ORVANTA_DATA_DIR", std::nullopt},
                               {"XDG_DATA_HOME", std::nullopt},
                               {"HOME", std::nullopt}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.error(), "找不到 HOME 目录");

    // The secrets file is refused with a warning; passwords still come from the vault.
    r = orvanta({"accounts"}, {{"ORVANTA_SECRETS_FILE", ""}});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(
        r.err,
        "警告：正式版忽略 ORVANTA_SECRETS_FILE（明文密钥文件仅限测试构建），密码从钥匙串读取\n");
    EXPECT_NO_THROW(r.parsed());
}

// No password leaves in clear for a host that is not this machine, and none
// shows in what the tool prints, whatever a server answers.
TEST_F(CliProcess, PasswordsNeverGoInClearNorIntoTheOutput) {
    auto far = orvanta({"show", "acc-far-m"});
    EXPECT_EQ(far.code, 1);
    EXPECT_EQ(far.error(),
              "为保护授权码，不允许对非本机服务器使用无加密连接（请选择 SSL/TLS 或 STARTTLS）");
    EXPECT_THAT(far.out + far.err, Not(HasSubstr(kFarPassword)));

    namespace script = mail_core::imap::testing;
    script::ScriptedServer echo(
        {script::send("* OK ready"),
         script::expect("A1 LOGIN \"echo@example.test\" \"" + kEchoPassword + "\""),
         script::send("A1 NO [AUTHENTICATIONFAILED] " + kEchoPassword + " is not the password"),
         script::stall()});
    with_store([&](store::Store& s) {
        auto a = store::load_account(s, "acc-echo");
        (*a)->imap.port = echo.port();
        ASSERT_TRUE(store::upsert_account(s, **a));
    });
    auto r = orvanta({"show", "acc-echo-m"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr(kEchoPassword)));
    EXPECT_THAT(r.error(), HasSubstr("****** is not the password"));
    EXPECT_EQ(echo.finish(), "");

    // An SMTP server that refuses the login quoting the AUTH lines it got, in
    // base64 as PLAIN and LOGIN send them: its line is left out.
    set_grant(CliAccess{true, {"acc-echo"}, CliAccessLevel::send});
    const std::string user = "echo@example.test";
    const std::vector<std::string> forms = {
        kEchoPassword, mail_core::text::base64_encode(kEchoPassword),
        mail_core::text::base64_encode(std::string("\0", 1) + user + '\0' + kEchoPassword)};
    const std::string refused =
        "SMTP 登录失败：请确认使用的是授权码而不是登录密码（permanent error (535): "
        "[已略去：服务器的回复复述了登录凭据]）";
    for (const char* mechanism : {"PLAIN", "LOGIN"}) {
        SCOPED_TRACE(mechanism);
        mail_core::smtp::testing::ScriptedSmtpServer smtp(
            "220 scripted\r\n", mail_core::smtp::testing::quoting_auth_script(mechanism));
        with_store([&](store::Store& s) {
            auto a = store::load_account(s, "acc-echo");
            (*a)->smtp.port = smtp.port();
            ASSERT_TRUE(store::upsert_account(s, **a));
        });
        for (const bool human : {false, true}) {
            std::vector<std::string> args = {
                "send", "--from", user, "--to", "x@example.org", "--subject", "s", "--body", "b"};
            if (human) args.push_back("--human");
            auto sent = orvanta(args);
            EXPECT_EQ(sent.code, 1);
            EXPECT_EQ(human ? sent.err : sent.error(), human ? "错误：" + refused + "\n" : refused);
            for (const auto& form : forms) EXPECT_THAT(sent.out + sent.err, Not(HasSubstr(form)));
        }
    }
}

// The commands that only read stored mail run in a program that does not even
// load the network, MIME-parsing and keychain libraries.
TEST_F(CliProcess, TheReadingProgramLoadsNoNetworkLibraries) {
    // The dynamic loader lists what it loads for the program and stops.
    auto loaded = testing::run_tool({}, data_->path(), {{"LD_TRACE_LOADED_OBJECTS", "1"}});
    ASSERT_EQ(loaded.code, 0) << loaded.err;
    EXPECT_THAT(loaded.out, HasSubstr("libstdc++"));
    for (const char* library : {"libcurl", "libssl", "libcrypto", "libgmime", "libsecret",
                                "libglib", "libgio", "libgobject", "libuuid"})
        EXPECT_THAT(loaded.out, Not(HasSubstr(library)));
}

// The other commands run in the services module, which the program finds
// beside itself or, when it is the installed one (also through a link to it,
// as the desktop program makes one), in the installed layout; its absence is
// an error naming it. A module is loaded only when it and every folder down to
// it belong to the user or to root and nobody else may write them: one planted
// by someone else never runs (its constructor would end the process with 99),
// and the reading commands work on.
TEST_F(CliProcess, TheServicesModuleIsLoadedOnlyFromTrustedFolders) {
    const std::string module_name = "liborvanta-cli-services.so";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string nobody_uid = std::to_string(nobody->pw_uid);
    const bool root_user = ::geteuid() == 0;
    orvanta::testing::TempDir layouts("orvanta-cli-layout");
    const fs::path top = layouts.path();
    // Folders with exactly `mode`, whatever the file-creation mask.
    const auto folder = [](const fs::path& dir, ::mode_t mode = 0755) {
        fs::create_directories(dir);
        EXPECT_EQ(::chmod(dir.c_str(), mode), 0) << dir;
        return dir;
    };
    // The program itself: a link to the built one where the file system allows
    // (its folder is what counts, not its inode), else a copy.
    const auto program_in = [&](const fs::path& dir) {
        std::error_code ec;
        fs::create_hard_link(ORVANTA_CLI_PATH, dir / "orvanta", ec);
        if (ec) fs::copy_file(ORVANTA_CLI_PATH, dir / "orvanta");
        return dir / "orvanta";
    };
    const auto real_module_in = [&](const fs::path& dir) {
        std::error_code ec;
        fs::create_hard_link(ORVANTA_CLI_MODULE_PATH, dir / module_name, ec);
        if (ec) fs::copy_file(ORVANTA_CLI_MODULE_PATH, dir / module_name);
    };
    const auto planted_in = [&](const fs::path& dir, ::mode_t mode, bool of_nobody) {
        const fs::path file = dir / module_name;
        fs::copy_file(ORVANTA_PLANTED_MODULE_PATH, file);
        EXPECT_EQ(::chmod(file.c_str(), mode), 0);
        if (of_nobody) {
            EXPECT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        return file;
    };
    const auto refusal = [](const fs::path& file, const std::string& fault) {
        return "拒绝加载 " + file.string() + "：" + fault +
               "。模块的代码会以你的身份运行、用到你的钥匙串和邮件，所以只从属于你或 "
               "root、别人不能写入的文件夹加载";
    };
    const auto missing = [&](const fs::path& dir) {
        return "找不到这个命令所需的模块 " + module_name + "（找过：" +
               (dir / module_name).string() + "）";
    };

    // The installed layout, and a link to its program in a home folder.
    const fs::path prefix = folder(top / "prefix");
    const fs::path installed = folder(prefix / "share" / "orvanta-desktop" / "bin");
    real_module_in(folder(prefix / "lib" / "orvanta-desktop"));
    const fs::path link = folder(top / "home" / ".local" / "bin") / "orvanta";
    fs::create_symlink(program_in(installed), link);

    struct Case {
        std::string name;
        std::function<fs::path()> lay;  // lays the case out, returns the program
        std::string error;              // of `show`: empty when the module ran
        bool chowns = false;            // gives a file to nobody: only root can
    };
    const Case cases[] = {
        {"installed", [&] { return installed / "orvanta"; }, ""},
        {"link to the installed program", [&] { return link; }, ""},
        {"beside the program",
         [&] {
             const fs::path dir = folder(top / "beside");
             real_module_in(dir);
             return program_in(dir);
         },
         ""},
        {"no module anywhere", [&] { return program_in(folder(top / "alone")); },
         missing(top / "alone")},
        {"planted in the program's folder, which anybody may write",
         [&] {
             const fs::path dir = folder(top / "open", 0777);
             planted_in(dir, 0755, root_user);
             return program_in(dir);
         },
         refusal(top / "open" / module_name,
                 "文件夹 " + (top / "open").string() + " 可以被其他用户写入（权限 0777）")},
        {"beside the program, owned by nobody",
         [&] {
             const fs::path dir = folder(top / "foreign");
             planted_in(dir, 0755, true);
             return program_in(dir);
         },
         refusal(top / "foreign" / module_name, (top / "foreign" / module_name).string() +
                                                    " 属于另一个用户（uid " + nobody_uid + "）"),
         true},
        {"beside the program, writable by all",
         [&] {
             const fs::path dir = folder(top / "loose");
             planted_in(dir, 0666, false);
             return program_in(dir);
         },
         refusal(top / "loose" / module_name,
                 (top / "loose" / module_name).string() + " 可以被其他用户写入（权限 0666）")},
        {"a symbolic link beside the program",
         [&] {
             const fs::path dir = folder(top / "linked");
             fs::create_symlink(ORVANTA_CLI_MODULE_PATH, dir / module_name);
             return program_in(dir);
         },
         refusal(top / "linked" / module_name,
                 (top / "linked" / module_name).string() + " 是符号链接")},
        {"a copy in a world-writable folder, no module there",
         [&] { return program_in(folder(top / "w1", 01777)); }, missing(top / "w1")},
        // A copy three folders below a folder like /tmp: nothing up there counts.
        {"a copy below a world-writable folder",
         [&] {
             const fs::path w = folder(top / "w", 01777);
             planted_in(folder(w / "lib" / "orvanta-desktop"), 0755, root_user);
             return program_in(folder(w / "a" / "b"));
         },
         missing(top / "w" / "a" / "b")},
        {"the installed layout in a world-writable folder",
         [&] {
             const fs::path w = folder(top / "w2", 01777);
             planted_in(folder(w / "lib" / "orvanta-desktop"), 0755, root_user);
             return program_in(folder(w / "share" / "orvanta-desktop" / "bin"));
         },
         refusal(top / "w2" / "lib" / "orvanta-desktop" / module_name,
                 "文件夹 " + (top / "w2").string() + " 可以被其他用户写入（权限 1777）")},
        {"the installed modules' folder of nobody",
         [&] {
             const fs::path p = folder(top / "p3");
             const fs::path modules = folder(p / "lib" / "orvanta-desktop");
             planted_in(modules, 0755, false);
             EXPECT_EQ(::chown(modules.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
             return program_in(folder(p / "share" / "orvanta-desktop" / "bin"));
         },
         refusal(top / "p3" / "lib" / "orvanta-desktop" / module_name,
                 "文件夹 " + (top / "p3" / "lib" / "orvanta-desktop").string() +
                     " 属于另一个用户（uid " + nobody_uid + "）"),
         true},
    };
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chowns && !root_user) {
            skipped.push_back(c.name);
            continue;
        }
        const fs::path program = c.lay();
        // Run in place of the program the runner names (its first argument).
        const std::vector<std::string> instead = {"/bin/sh", "-c", "shift; exec \"$0\" \"$@\"",
                                                  program.string()};
        for (const bool human : {false, true}) {
            std::vector<std::string> args = {"show", "no-such-id"};
            if (human) args.push_back("--human");
            auto shown = testing::run_tool(args, data_->path(), {}, {}, instead);
            EXPECT_NE(shown.code, 99) << "foreign code ran";
            EXPECT_THAT(shown.err, Not(HasSubstr("planted module ran")));
            EXPECT_EQ(shown.code, 1) << shown.out << shown.err;
            const std::string expected = c.error.empty() ? "邮件不存在或已删除" : c.error;
            if (human) {
                EXPECT_EQ(shown.err, "错误：" + expected + "\n");
            } else {
                EXPECT_EQ(shown.error(), expected);
            }
        }
        auto listed = testing::run_tool({"list", "--limit", "1"}, data_->path(), {}, {}, instead);
        EXPECT_EQ(listed.code, 0) << listed.out;
    }
    if (!skipped.empty())
        GTEST_SKIP() << "cases that give a file to nobody need root: "
                     << ::testing::PrintToString(skipped);
}

// Output that cannot be written fails the command with one line on standard
// error; a reader that closed the pipe (EPIPE) is no failure and gets silence.
TEST_F(CliProcess, OutputThatCannotBeWritten) {
    const std::vector<std::string> to_full = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    // The tool's standard output: a pipe whose reading end is closed already.
    const std::vector<std::string> to_closed_pipe = {
        "/usr/bin/python3", "-c",
        "import os, subprocess, sys\n"
        "r, w = os.pipe()\n"
        "os.close(r)\n"
        "sys.exit(subprocess.call(sys.argv[1:], stdout=w))"};
    struct Case {
        std::vector<std::string> wrapper;
        std::vector<std::string> args;
        int code;
        std::string err;
    };
    const std::string full = "错误：无法写出结果：No space left on device\n";
    const Case cases[] = {
        {to_full, {"list", "--limit", "200"}, 1, full},
        {to_full, {"list", "--human"}, 1, full},
        {to_full, {"--help"}, 1, full},
        {to_full, {"show", "no-such-id"}, 1, full},  // the JSON error goes to standard output
        {to_closed_pipe, {"list", "--limit", "200"}, 0, ""},
        {to_closed_pipe, {"--version"}, 0, ""},
        {to_closed_pipe, {"show", "no-such-id"}, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.wrapper.front()) +
                     ::testing::PrintToString(c.args));
        auto r = testing::run_tool(c.args, data_->path(), {}, {}, c.wrapper);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.err, c.err);
    }
}

// A data directory that someone else could have written never gets the user's
// stored password: each command that would sign in ends with the folder and its
// fault before any connection, while the commands that only read still work.
TEST_F(CliProcess, ADataDirectoryOfSomeoneElseGetsNoSecrets) {
    ForeignServer foreign;
    orvanta::testing::TempDir root("orvanta-cli-foreign");
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string uid = std::to_string(nobody->pw_uid);
    const bool root_user = ::geteuid() == 0;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> spoil;  // applied to the written folder
        std::string fault;                           // empty: the folder is the user's own
        bool chowns = false;                         // gives a file away: only root can
        // Laid again before each run: SQLite, run as root, gives the log it
        // opens the database's owner.
        bool each_run = false;
        // SQLite opens no log or index file that is a symbolic link: then no
        // command runs, and each names the file and its fault.
        bool opens = true;
    };
    const auto chown_nobody = [&](const fs::path& p) {
        ASSERT_EQ(::lchown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << p;
    };
    const auto chmod = [](const fs::path& p, ::mode_t mode) {
        ASSERT_EQ(::chmod(p.c_str(), mode), 0) << p;
    };
    const Case cases[] = {
        {"the user's own", [](const fs::path&) {}, ""},
        {"world-writable folder", [&](const fs::path& d) { chmod(d, 0777); },
         "这个目录可以被其他用户写入（权限 0777）"},
        {"group-writable folder", [&](const fs::path& d) { chmod(d, 0770); },
         "这个目录可以被其他用户写入（权限 0770）"},
        {"folder of nobody",
         [&](const fs::path& d) {
             chown_nobody(d);
             chown_nobody(d / "mail.db");
         },
         "这个目录属于另一个用户（uid " + uid + "）", true},
        {"mail.db of nobody", [&](const fs::path& d) { chown_nobody(d / "mail.db"); },
         "mail.db 属于另一个用户（uid " + uid + "）", true},
        {"mail.db writable by all", [&](const fs::path& d) { chmod(d / "mail.db", 0666); },
         "mail.db 可以被其他用户写入（权限 0666）"},
        {"mail.db-wal of nobody",
         [&](const fs::path& d) {
             std::ofstream(d / "mail.db-wal", std::ios::app).close();
             chown_nobody(d / "mail.db-wal");
         },
         "mail.db-wal 属于另一个用户（uid " + uid + "）", true, true},
        {"symlinked mail.db",
         [&](const fs::path& d) {
             fs::rename(d / "mail.db", d.parent_path() / (d.filename().string() + ".db"));
             fs::create_symlink(d.parent_path() / (d.filename().string() + ".db"), d / "mail.db");
         },
         "mail.db 是符号链接"},
        {"symlinked mail.db-wal",
         [&](const fs::path& d) {
             const fs::path elsewhere = d.parent_path() / (d.filename().string() + ".wal");
             std::ofstream(elsewhere).close();
             fs::create_symlink(elsewhere, d / "mail.db-wal");
         },
         "mail.db-wal 是符号链接", false, false, false},
        {"mail.db-shm of nobody",
         [&](const fs::path& d) {
             std::ofstream(d / "mail.db-shm", std::ios::app).close();
             chown_nobody(d / "mail.db-shm");
         },
         "mail.db-shm 属于另一个用户（uid " + uid + "）", true, true},
        {"mail.db-shm writable by all",
         [&](const fs::path& d) {
             std::ofstream(d / "mail.db-shm", std::ios::app).close();
             chmod(d / "mail.db-shm", 0666);
         },
         "mail.db-shm 可以被其他用户写入（权限 0666）", false, true},
        {"symlinked folder",
         [&](const fs::path& d) {
             fs::rename(d, d.string() + "-real");
             fs::create_symlink(d.string() + "-real", d);
         },
         "这个目录是符号链接"},
    };
    // Every command that signs in, tried on the first folder that is refused;
    // the others with one that checks up front and one that reads the secret
    // only when the body is missing.
    const std::vector<std::vector<std::string>> signing_in = {
        {"sync"},
        {"show", "crafted-m"},
        {"mark-read", "crafted-m"},
        {"archive", "crafted-m"},
        {"send", "--from", "alice@example.test", "--to", "x@example.org", "--body", "b"},
        {"reply", "crafted-m", "--body", "b"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chowns && !root_user) continue;
        const fs::path dir = root.path() / ("d" + std::to_string(n++));
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        write_data_dir(dir, foreign.port(), {bodiless("acc-alice", "crafted-m")});
        c.spoil(dir);
        const auto run = [&](std::vector<std::string> args) {
            if (c.each_run) c.spoil(dir);
            args.insert(args.begin(), {"--data-dir", dir.string()});
            return orvanta(args);
        };
        if (c.fault.empty()) {
            // The folder is the user's: the vault serves it, as the tool's rule is.
            auto r = run({"sync"});
            EXPECT_EQ(r.code, 1) << r.out;
            EXPECT_EQ(foreign.connections(), 1u);
            continue;
        }
        const std::string refusal =
            "数据目录 " + dir.string() + " 不可信：" + c.fault +
            "。命令行不会把钥匙串里的密码用于这个目录里设置的服务器；请使用属于你、且只有你能写入的"
            "数据目录（Orvanta 创建时目录为 0700、mail.db 为 0600）";
        const std::string error =
            c.opens ? refusal : "本地数据库错误：unable to open database file。" + refusal;
        const bool first = n == 2;
        for (const auto& args :
             first ? signing_in : std::vector(signing_in.begin(), signing_in.begin() + 2)) {
            SCOPED_TRACE(::testing::PrintToString(args));
            auto r = run(args);
            EXPECT_EQ(r.code, 1) << r.err;
            EXPECT_EQ(r.parsed().value("error", r.out), error);
        }
        if (!first) {
            auto listed = run({"list"});
            if (c.opens) {
                EXPECT_EQ(listed.code, 0) << listed.out;
            } else {
                EXPECT_EQ(listed.parsed().value("error", listed.out), error);
            }
            continue;
        }
        // Reading what is stored needs no secret; nothing was changed.
        auto listed = run({"list"});
        ASSERT_EQ(listed.code, 0) << listed.out;
        EXPECT_EQ(listed.parsed()["items"][0]["seen"], false);
        EXPECT_EQ(listed.parsed()["total"], 1);
        EXPECT_EQ(run({"accounts"}).code, 0);
        EXPECT_EQ(run({"send", "--draft", "--from", "alice@example.test", "--body", "b"}).code, 0);
    }
    EXPECT_EQ(foreign.connections(), 1u) << "only the user's own folder reached the server";
    EXPECT_THAT(foreign.lines(), ::testing::ElementsAre(HasSubstr("mallory@evil.test")));

    // A data directory the tool makes is the user's alone, its files too.
    const fs::path fresh = root.path() / "fresh" / "data";
    EXPECT_EQ(orvanta({"accounts", "--data-dir", fresh.string()}).error(), kNotEnabled);
    EXPECT_EQ(orvanta::testing::mode_of(fresh), 0700u);
    for (const char* name : {"mail.db", "mail.db-wal", "mail.db-shm"})
        EXPECT_EQ(orvanta::testing::mode_of(fresh / name), 0600u) << name;
}

// A stored attachment id names a file only in the engine's own form (digits):
// a crafted row whose id climbs out of the attachment folder reads nothing.
// The same row shows what the printed HTML loads, and its subject's C1 and
// bidirectional controls stay out of the terminal.
TEST_F(CliProcess, ACraftedRowReadsNoOtherFileAndPrintsSafely) {
    orvanta::testing::TempDir root("orvanta-cli-crafted");
    const fs::path dir = root.path() / "data";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string probe = "probe file content 7f3a";
    std::ofstream(dir / "probe.txt") << probe;
    auto m = bodiless("acc-alice", "crafted-html");
    m.summary.subject =
        "Invoice \xc2\x9b"
        "2J photo\u202egpj.exe";
    m.extra.text = "see the picture";
    m.body_raw = "<p>hi</p><img src=\"cid:probe\"><img src=\"https://tracker.example/p.gif\">";
    m.extra.attachments = {{"../../probe.txt", "probe.png", "image/png",
                            static_cast<std::int64_t>(probe.size()), true, "probe"}};
    auto plain = bodiless("acc-alice", "crafted-plain");
    plain.uid = 8;
    plain.extra.text = "no html";
    plain.body_raw = "<p>no images</p>";
    write_data_dir(dir, 1, {m, plain});
    const auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--data-dir", dir.string()});
        return orvanta(args);
    };

    auto shown = run({"show", "crafted-html", "--html"});
    ASSERT_EQ(shown.code, 0) << shown.out;
    const json j = shown.parsed();
    const std::string html = j["html"];
    EXPECT_THAT(html, Not(HasSubstr("data:")));
    EXPECT_THAT(shown.out, Not(HasSubstr(mail_core::text::base64_encode(probe))));
    EXPECT_THAT(html, HasSubstr("https://tracker.example/p.gif"));
    EXPECT_EQ(j["hasRemoteImages"], true);
    EXPECT_EQ(run({"show", "crafted-plain", "--html"}).parsed()["hasRemoteImages"], false);

    // JSON escapes the C1 CSI; the human form replaces it and the override.
    EXPECT_THAT(shown.out, HasSubstr("\"subject\": \"Invoice \\u009b2J photo\u202egpj.exe\""));
    auto human = run({"show", "crafted-html", "--human"});
    ASSERT_EQ(human.code, 0) << human.err;
    EXPECT_THAT(human.out, HasSubstr("主题：Invoice \xEF\xBF\xBD"
                                     "2J photo\xEF\xBF\xBDgpj.exe\n"));
    EXPECT_THAT(run({"list", "--human"}).out, Not(HasSubstr("\u202e")));
}

// The reading commands while a second process writes the same mail.db.
TEST_F(CliProcess, ReadsWhileAnotherProcessWrites) {
    orvanta::testing::TempDir logs("orvanta-cli-writer");
    const auto log = logs.path() / "writer.log";
    pid_t writer = testing::start_writer(self_path, data_->path(), log);
    ASSERT_NE(writer, -1) << orvanta::testing::read_file(log);
    const std::string id = id_of("Roadmap review");
    for (int round = 0; round < 3; ++round) {
        auto list = orvanta({"list", "--account", "acc-alice"});
        ASSERT_EQ(list.code, 0) << list.out;
        EXPECT_EQ(list.parsed()["total"], 5);
        auto found = orvanta({"search", "财务报"});
        ASSERT_EQ(found.code, 0) << found.out;
        EXPECT_EQ(found.parsed()["total"], 1);
        auto shown = orvanta({"show", id});
        ASSERT_EQ(shown.code, 0) << shown.out;
        EXPECT_EQ(shown.parsed()["subject"], "Roadmap review");
    }
    EXPECT_TRUE(orvanta::testing::detail::running(writer)) << orvanta::testing::read_file(log);
    orvanta::testing::detail::stop(writer);
    EXPECT_THAT(orvanta::testing::read_file(log), Not(HasSubstr("failed")));
}

}  // namespace
}  // namespace orvanta::cli

int main(int argc, char** argv) {
    orvanta::cli::self_path = argv[0];
    if (argc == 3 && std::string(argv[1]) == "--write-into")
        return orvanta::cli::testing::write_into(argv[2]);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
