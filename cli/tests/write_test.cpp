// The tool's commands that send and change mail, as the user runs them: the
// program as a child process against a data directory the engine filled from
// the fixture's Dovecot, sending through the fixture's SMTP server (which
// delivers into Dovecot), with passwords in the desktop program's vault on a
// private gnome-keyring. One Dovecot and SMTP server serve every case.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "cli/tests/tool_runner.h"
#include "commands/dispatcher.h"
#include "commands/service_options.h"
#include "credentials/keychain_vault.h"
#include "credentials/secret_service_backend.h"
#include "engine/core/engine.h"
#include "engine/drafts/outbox.h"
#include "engine/sync/sync_round.h"
#include "fixture/cutting_proxy.h"
#include "fixture/mail_server.h"
#include "fixture/temp_dir.h"
#include "fixture/test_runtime.h"
#include "model/cli_access.h"
#include "platform/testing/recording_platform.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/message_store.h"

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
using testing::Ran;
using namespace std::chrono_literals;

// Set by main from argv[0] before any case runs. WritesBesideAnotherProcessLoseNothing passes it
// to start_writer, and main has a --write-into branch for a process started from this same binary.
std::string self_path;

using testing::NoEvents;

// The mail and both accounts are filled in once for the whole suite, so what one case archives,
// marks or delivers is still there for the next. A new case should use subjects of its own, and
// compare counts of sent mail with a count taken just before the step, not with a fixed number.
class CliWrite : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Returning before anything is allocated leaves server_ null, and SetUp reads that as the
        // sign to skip. The vault speaks to the Secret Service over the session bus, so without a
        // bus no password could be stored.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
        server_ = new orvanta::testing::MailServer();
        data_ = new orvanta::testing::TempDir("orvanta-cli-write");
        files_ = new orvanta::testing::TempDir("orvanta-cli-files");
        // Runs last because it delivers through server_ and opens the engine under data_.
        fill();
    }
    static void TearDownTestSuite() {
        // Deleted in the reverse order of their creation, the server last. When the suite was
        // skipped all three are null, and deleting a null pointer does nothing.
        delete files_;
        delete data_;
        delete server_;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << "no D-Bus session";
        // Written again before each case because some cases lower the level and leave it so:
        // RefusalsSendNothing ends at organize, the archive and mark case at read.
        set_grant(CliAccess{true, {"acc-alice", "acc-bob"}, CliAccessLevel::send});
    }

    static std::string alice() { return server_->users()[0].login; }
    static std::string bob() { return server_->users()[1].login; }

    // The mail the commands act on, both accounts with their passwords in the
    // desktop program's vault, and one round of each through the engine.
    static void fill() {
        using testing::mail_message;
        // The recipients are chosen for reply --all: To holds alice and erin, Cc holds alice again
        // in capitals and Dave. Both spellings of alice have to drop out, which leaves erin and
        // dave. The References header gives the reply an older id to carry on.
        server_->deliver(alice(), mail_message("Carol <carol@example.org>", "Plan for Q3",
                                               "Mon, 01 Jan 2024 10:00:00 +0000",
                                               "First line\r\nsecond line\r\n",
                                               "Cc: ALICE@example.test, Dave <dave@example.org>\r\n"
                                               "References: <older@test>\r\n",
                                               "alice@example.test, erin@example.org"));
        // Has a prefix already in capitals and a Reply-To that differs from From, so a reply shows
        // whether the prefix is doubled and which address wins.
        server_->deliver(alice(), mail_message("Team <team@example.org>", "RE: Budget",
                                               "Tue, 02 Jan 2024 10:00:00 +0000", "numbers\r\n",
                                               "Reply-To: Desk <desk@example.org>\r\n"));
        // "Archive me" is also the start of "Archive me too". A subject search on the server
        // matches any part of the subject, so one search for the shorter text covers both.
        for (const char* subject : {"Archive me", "Archive me too", "Mark me"})
            server_->deliver(alice(), mail_message("Zed <zed@example.org>", subject,
                                                   "Wed, 03 Jan 2024 10:00:00 +0000", "x\r\n"));
        // Five is the two messages above and the three of the loop. The round below can only store
        // what has already reached the inbox, so it must not start earlier.
        ASSERT_TRUE(server_->wait_for_inbox(alice(), 5));
        // Folders the first round finds by their names: the Sent copy and the
        // archive go there.
        for (const char* folder : {"Sent", "Archive"})
            server_->doveadm({"mailbox", "create", "-u", alice(), folder});

        // One vault is shared by the engine and this function: the engine reads from it the
        // passwords that the loop below puts in.
        auto vault = std::make_shared<cred::KeychainVault>(cred::make_secret_service_backend());
        auto eng = open_desktop_engine(vault);
        ASSERT_TRUE(eng) << eng.error();
        for (const auto& user : server_->users()) {
            model::Account a;
            a.id = "acc-" + user.login.substr(0, user.login.find('@'));
            a.email = user.login;
            a.display_name = a.id == "acc-alice" ? "Alice Example" : "Bob";
            a.color = "#123456";
            a.imap = {"127.0.0.1", server_->imap_port(), model::Security::none};
            a.smtp = {"127.0.0.1", server_->smtp_plain_port(), model::Security::none};
            a.username = user.login;
            // The account and its password have to be stored before the round, which logs in to
            // IMAP with them.
            ASSERT_TRUE(store::upsert_account(*(*eng)->store, a));
            ASSERT_TRUE(vault->set_password(a.id, user.password));
            auto round = orvanta::testing::run(engine::run_sync_round(*eng, a));
            ASSERT_TRUE(round) << a.id << ": " << round.error();
        }
        // The engine is closed before the first case, so the commands meet a data directory with
        // no engine on it unless a case opens one or starts a writer itself.
        ASSERT_TRUE(engine::shutdown_engine(**eng, 10s));
    }

    // An engine over the data directory with the desktop program's vault, as
    // that program opens it.
    static mail_core::Result<std::shared_ptr<engine::Engine>> open_desktop_engine(
        std::shared_ptr<cred::KeychainVault> vault) {
        engine::EngineOptions o;
        // The engine's work runs on the fixture's runtime, the same one the outbox case hands to
        // the command environment.
        o.executor = orvanta::testing::test_runtime().get_executor();
        return engine::open_engine(data_->path(), std::move(vault), std::make_shared<NoEvents>(),
                                   std::move(o));
    }

    // A failed ASSERT inside `op` leaves only that callback; the case goes on after the call.
    // Values needed later are therefore captured by reference and filled inside.
    static void with_store(const std::function<void(store::Store&)>& op) {
        testing::with_store(data_->path(), op);
    }
    static void set_grant(const CliAccess& grant) { testing::set_grant(data_->path(), grant); }

    // Runs the tool to its end and returns its exit code and both output streams. `input` is what
    // the tool finds on standard input; when left out it is the empty string.
    static Ran orvanta(std::vector<std::string> args, const std::string& input = {}) {
        return testing::run_tool(std::move(args), data_->path(), {}, input);
    }

    // The id of alice's listed message with `subject`.
    static std::string id_of(const std::string& subject, const std::string& folder = "inbox") {
        // Goes through the tool's own list command, so the id is the one a user would copy. The
        // limit of 200 has to stay above the number of messages the suite puts in one folder, or a
        // subject could be cut off the list.
        auto listed =
            orvanta({"list", "--account", "acc-alice", "--folder", folder, "--limit", "200"});
        const json found = listed.parsed();
        // The first match wins, so a subject that is looked up should occur once in its folder.
        for (const auto& item : found["items"])
            if (item["subject"] == subject) return item["id"];
        // FAIL() returns without a value and cannot be used in a function that returns a string.
        // The failure is recorded and the empty id goes back to the case, which runs on.
        ADD_FAILURE() << "no message " << subject << ": " << listed.out;
        return {};
    }

    // A file of `content` under the test's folder.
    static std::string file(const std::string& name, const std::string& content = "data") {
        auto path = files_->path() / name;
        // The stream is a temporary, closed at the end of this statement, so the content is on
        // disk before the path reaches a command. A second call with the same name replaces the
        // file.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // doveadm's answer for alice's messages in `mailbox` matching `search`.
    static std::string fetch(const std::string& field, const std::string& mailbox,
                             const std::vector<std::string>& search) {
        // Asks the server itself, not the tool or its local store, so a change that was only noted
        // locally does not satisfy a check made with this.
        std::vector<std::string> args = {"fetch", "-u", alice(), field, "mailbox", mailbox};
        args.insert(args.end(), search.begin(), search.end());
        return server_->doveadm(args);
    }

    // Static because gtest builds a new fixture object for each case, while these have to last for
    // the whole suite.
    static orvanta::testing::MailServer* server_;
    static orvanta::testing::TempDir* data_;
    static orvanta::testing::TempDir* files_;
};

// Null until SetUpTestSuite finds a session bus; SetUp depends on this starting value.
orvanta::testing::MailServer* CliWrite::server_ = nullptr;
orvanta::testing::TempDir* CliWrite::data_ = nullptr;
orvanta::testing::TempDir* CliWrite::files_ = nullptr;

// `text` as a regular expression that matches only itself.
std::string literal(const std::string& text) {
    // Puts a backslash before each character that has a meaning in a pattern; in the replacement,
    // $& stands for the matched character. "plan.PDF" becomes "plan\.PDF", so its dot no longer
    // matches just any character.
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The headers of a message as sent: everything before the first empty line.
std::string headers_of(const std::string& data) {
    // The + 2 keeps the line end of the last header and drops the empty line: in "A:
    // b\r\n\r\nbody" the search gives 4, so the result is the 6 characters "A: b\r\n". The text
    // must contain an empty line.
    return data.substr(0, data.find("\r\n\r\n") + 2);
}

// Follows one message to four places that must agree: the tool's JSON answer, the SMTP envelope,
// the copy in the server's Sent folder and the local entry for that copy. The blind recipient may
// appear in the envelope but not in the headers or in either copy.
TEST_F(CliWrite, SendGoesOutWithTheEnvelopeAndASentCopy) {
    struct Attachment {
        std::string name;
        std::string type;
    };
    // Each name is paired with the type the tool must give it. The table covers endings in
    // capitals, a double ending (archive.tar.gz) and a name with no ending at all; the last two
    // are expected to fall back to application/octet-stream.
    const std::vector<Attachment> attachments = {
        {"plan.PDF", "application/pdf"},
        {"logo.png", "image/png"},
        {"photo.JPEG", "image/jpeg"},
        {"anim.gif", "image/gif"},
        {"notes.txt", "text/plain"},
        {"page.htm", "text/html"},
        {"bundle.zip", "application/zip"},
        {"report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"archive.tar.gz", "application/octet-stream"},
        {"Makefile", "application/octet-stream"},
    };
    // The sender is in another case than the stored address and still has to find acc-alice. The
    // two Cc addresses come as one argument split by a semicolon.
    std::vector<std::string> args = {"send",
                                     "--from",
                                     "ALICE@example.test",
                                     "--to",
                                     bob(),
                                     "--cc",
                                     "Carol@example.org; dave@example.org",
                                     "--bcc",
                                     "hidden@example.org",
                                     "--subject",
                                     "周报 with files",
                                     "--body",
                                     "见附件，谢谢"};
    for (const auto& a : attachments) {
        args.push_back("--attach");
        args.push_back(file(a.name, "content of " + a.name));
    }
    // Earlier cases have sent through the same server, so only the difference to this count says
    // what this command did.
    const auto before = server_->smtp_received().size();
    auto r = orvanta(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const json out = r.parsed();
    EXPECT_EQ(out["sent"], true);
    // draftId is filled only for --draft; a message that was sent leaves no draft to name.
    EXPECT_TRUE(out["draftId"].is_null());
    EXPECT_EQ(out["accountId"], "acc-alice");
    EXPECT_EQ(out["to"], json::array({bob()}));
    // The single --cc argument becomes two entries, without the space after the semicolon and with
    // the capital C of Carol kept.
    EXPECT_EQ(out["cc"], json::array({"Carol@example.org", "dave@example.org"}));
    EXPECT_EQ(out["warnings"], json::array());
    ASSERT_EQ(out["notices"].size(), 1u);

    auto received = server_->smtp_received();
    ASSERT_EQ(received.size(), before + 1);
    const auto& sent = received.back();
    // Login and envelope sender are the account's stored spelling, not the ALICE@ typed after
    // --from.
    EXPECT_EQ(sent.auth_login, alice());
    EXPECT_EQ(sent.mail_from, alice());
    // The envelope lists all four recipients, the blind one too, since the server delivers by RCPT
    // TO and not by the headers.
    EXPECT_THAT(sent.rcpt_to,
                ::testing::UnorderedElementsAre(bob(), "Carol@example.org", "dave@example.org",
                                                "hidden@example.org"));
    const std::string headers = headers_of(sent.data);
    EXPECT_THAT(headers, Not(HasSubstr("hidden@example.org")));
    EXPECT_THAT(headers, Not(HasSubstr("Bcc")));
    // The local part has to be a random (version 4) UUID: its third group starts with 4 and its
    // fourth with 8, 9, a or b. Either spelling of the header name, ID or Id, is accepted.
    EXPECT_TRUE(std::regex_search(
        headers,
        std::regex("Message-I[Dd]: <[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                   "[0-9a-f]{12}@orvanta\\.local>")))
        << headers;
    for (const auto& a : attachments) {
        SCOPED_TRACE(a.name);
        // A long header may be folded, so \s* lets a line break stand between the type and the
        // name, and the quote before the name is optional.
        EXPECT_TRUE(std::regex_search(sent.data, std::regex("Content-Type: " + literal(a.type) +
                                                                ";\\s*name=\"?" + literal(a.name),
                                                            std::regex::icase)))
            << sent.data.substr(0, 4000);
    }

    // The copy in Sent, appended by the tool itself, carries no Bcc either.
    const std::string copy = fetch("hdr", "Sent", {"subject", "周报 with files"});
    EXPECT_THAT(copy, HasSubstr("Message-I"));
    EXPECT_THAT(copy, Not(HasSubstr("hidden@example.org")));
    // The local placeholder in the Sent folder has no Bcc recipient either.
    const std::string placeholder = id_of("周报 with files", "sent");
    auto shown = orvanta({"show", placeholder});
    ASSERT_EQ(shown.code, 0) << shown.out;
    EXPECT_EQ(shown.parsed()["bcc"], json::array());
    EXPECT_THAT(shown.out, Not(HasSubstr("hidden@example.org")));
}

// What the tool prints of mail is never changed for a password it read: only
// error texts are kept free of secrets.
TEST_F(CliWrite, MailThatSpellsAPasswordIsPrintedAsItIs) {
    // The subject begins with the very password the tool reads from the vault for this send, so
    // any masking of output would change it.
    const std::string subject = server_->users()[0].password + " 2024-01-02 report";
    auto r = orvanta({"send", "--from", "alice@example.test", "--to", bob(), "--subject", subject,
                      "--body", "x"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.parsed()["subject"], subject);
}

TEST_F(CliWrite, BodiesFromAFileAndFromStandardInput) {
    const std::string path = file("body.md", "正文来自文件\n");
    auto from_file = orvanta({"send", "--from", "alice@example.test", "--to", bob(), "--subject",
                              "from a file", "--body-file", path, "--human"});
    ASSERT_EQ(from_file.code, 0) << from_file.out << from_file.err;
    // Only the start is compared: the line with subject and recipient, then the beginning of the
    // notice. What follows the notice is left open.
    EXPECT_THAT(from_file.out, ::testing::StartsWith("已发送：from a file（收件人：" + bob() +
                                                     "）\n提示：邮件已发出。"));
    EXPECT_THAT(server_->smtp_received().back().data, HasSubstr("from a file"));

    // With neither --body nor --body-file the text is taken from standard input.
    auto from_stdin =
        orvanta({"send", "--from", "alice@example.test", "--to", bob(), "--subject", "from a pipe"},
                "正文来自管道\n");
    ASSERT_EQ(from_stdin.code, 0) << from_stdin.out << from_stdin.err;
    const auto& data = server_->smtp_received().back().data;
    EXPECT_THAT(data, HasSubstr("from a pipe"));
    // The text part carries the piped text (in some transfer encoding).
    EXPECT_THAT(data, HasSubstr("text/plain"));

    // Only white space on the pipe is refused, and nothing is sent.
    const auto before = server_->smtp_received().size();
    // A blank pipe ends with status 2, which tells it apart from the refusals of addresses and
    // files, which end with 1. The message names --body "" as the way to ask for an empty text on
    // purpose.
    auto blank = orvanta({"send", "--from", "alice@example.test", "--to", bob()}, "\n\n");
    EXPECT_EQ(blank.code, 2);
    EXPECT_EQ(blank.error(),
              "正文为空：标准输入里没有正文内容，已取消发送。如确实要发送空正文，请显式使用 "
              "--body \"\"");
    EXPECT_EQ(server_->smtp_received().size(), before);
}

TEST_F(CliWrite, ReplyAndReplyAllAnswerTheSenderThreadedAndMarkItAnswered) {
    const std::string plan = id_of("Plan for Q3");
    auto r = orvanta({"reply", plan, "--body", "Sounds good.\n\n\n"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.parsed()["to"], json::array({"carol@example.org"}));
    EXPECT_EQ(r.parsed()["cc"], json::array());
    EXPECT_EQ(r.parsed()["subject"], "Re: Plan for Q3");
    auto sent = server_->smtp_received().back();
    EXPECT_THAT(sent.rcpt_to, ::testing::ElementsAre("carol@example.org"));
    // The Message-ID the delivered mail carries, worked out again from its subject. std::hash has
    // no value fixed by the standard, so it cannot be written as a constant, and this formula has
    // to stay in step with the one in mail_message.
    const std::string original_id =
        "<" + std::to_string(std::hash<std::string>{}("Plan for Q3")) + "@test>";
    const std::string headers = headers_of(sent.data);
    EXPECT_THAT(headers, HasSubstr("In-Reply-To: " + original_id));
    // The order counts: the ids the original already referred to come first, then the original's
    // own id. \s+ allows the header to be folded between them.
    EXPECT_TRUE(std::regex_search(
        headers, std::regex("References: <older@test>\\s+" + literal(original_id))))
        << headers;
    // The reply command has to set the flag on the server before it ends; no sync runs in between.
    EXPECT_THAT(fetch("flags", "INBOX", {"subject", "Plan for Q3"}), HasSubstr("\\Answered"));

    // --all: the other recipients, but not the account itself in another case.
    auto all = orvanta({"reply", plan, "--all", "--body", "All of you"});
    ASSERT_EQ(all.code, 0) << all.out << all.err;
    EXPECT_EQ(all.parsed()["to"], json::array({"carol@example.org"}));
    // The original's other To recipients come first, then its Cc. To was alice and erin, Cc was
    // ALICE and dave, so with both forms of alice removed the list is erin, dave.
    EXPECT_EQ(all.parsed()["cc"], json::array({"erin@example.org", "dave@example.org"}));
    EXPECT_THAT(server_->smtp_received().back().rcpt_to,
                ::testing::UnorderedElementsAre("carol@example.org", "erin@example.org",
                                                "dave@example.org"));

    // Reply-To wins over the sender; a subject with RE: keeps it; the draft
    // holds the quote below the text.
    auto desk = orvanta({"reply", id_of("RE: Budget"), "--draft", "--body", "Noted"});
    ASSERT_EQ(desk.code, 0) << desk.out << desk.err;
    EXPECT_EQ(desk.parsed()["to"], json::array({"desk@example.org"}));
    EXPECT_EQ(desk.parsed()["subject"], "RE: Budget");
    with_store([&](store::Store& s) {
        auto d = store::load_draft(s, desk.parsed()["draftId"].get<std::string>());
        ASSERT_TRUE(d && *d);
        // The mail is dated 10:00 +0000 and the quote says 18:00, so the expected text holds for a
        // tool that shows times eight hours ahead of UTC. The mail's CRLF line end becomes a plain
        // newline.
        EXPECT_EQ((*d)->draft.text, "Noted\n\n2024-01-02 18:00 Team 写道：\n> numbers\n");
        // This is the id the tool lists the message under, not the Message-ID header.
        EXPECT_EQ((*d)->draft.reply_to_message_id, id_of("RE: Budget"));
    });
}

TEST_F(CliWrite, ADraftIsStoredLocallyAndNothingIsSent) {
    const auto before = server_->smtp_received().size();
    std::vector<std::string> ids;
    // The same command runs twice to show that each run stores a draft of its own and does not
    // replace an equal one. There is no --to, because a draft may still lack its recipients.
    for (int i = 0; i < 2; ++i) {
        auto r = orvanta({"send", "--draft", "--from", "alice@example.test", "--subject", "Not yet",
                          "--body", "later", "--human"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        std::smatch m;
        // 36 characters is the length of a written UUID: 32 hex digits and 4 hyphens. The captured
        // id is used below to load the draft from the store.
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("草稿 id：([0-9a-f-]{36})）"))) << r.out;
        ids.push_back(m[1]);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(server_->smtp_received().size(), before);
    with_store([&](store::Store& s) {
        for (const auto& id : ids) {
            auto d = store::load_draft(s, id);
            ASSERT_TRUE(d && *d) << id;
            EXPECT_EQ((*d)->draft.account_id, "acc-alice");
            // An empty server_uid means that no copy of the draft was put on the server.
            EXPECT_FALSE((*d)->server_uid);
            EXPECT_EQ((*d)->draft.subject, "Not yet");
        }
    });
}

// A draft saved by the tool with --attach is sent by the desktop program's own
// `send` command, also while that program was running when the draft was saved:
// the file is the user's choice, recorded as such.
TEST_F(CliWrite, ADraftWithAttachmentsIsSentFromTheDesktopProgram) {
    // Opened before the tool saves the draft and kept open to the end, so this engine has to pick
    // up a draft that another process wrote beside it.
    auto desktop = open_desktop_engine(
        std::make_shared<cred::KeychainVault>(cred::make_secret_service_backend()));
    ASSERT_TRUE(desktop) << desktop.error();

    const std::string report = file("quarterly.pdf", "%PDF-1.4 the report");
    auto saved =
        orvanta({"send", "--draft", "--from", "alice@example.test", "--to", bob(), "--subject",
                 "Draft with a file", "--body", "see attached", "--attach", report});
    ASSERT_EQ(saved.code, 0) << saved.out << saved.err;
    const std::string id = saved.parsed()["draftId"];
    std::string draft;
    with_store([&](store::Store& s) {
        auto d = store::load_draft(s, id);
        ASSERT_TRUE(d && *d);
        EXPECT_EQ((*d)->draft.attachments.at(0).filename, "quarterly.pdf");
        // Kept as JSON text outside the callback, because it becomes part of the command's body
        // below.
        draft = mail_core::model::json::to_json((*d)->draft).dump();
    });

    // The interface hands the stored draft to `send`, due now.
    commands::AppStateSlot states;
    states.manage(commands::AppState{*desktop});
    platform::testing::RecordingPlatform platform;
    commands::CommandEnv env{states, platform, orvanta::testing::test_runtime().get_executor(),
                             commands::offline_services()};
    // A promise cannot be copied, so the reply callback holds it through a shared pointer, which
    // also keeps it alive until the answer comes.
    auto answer = std::make_shared<std::promise<std::pair<bool, commands::Json>>>();
    commands::Invocation send;
    send.name = "send";
    // `draft` is already JSON and goes in unquoted. A sendAt of 0 lies in the past, so the message
    // is due at once.
    send.body = commands::JsonBody{"{\"draft\": " + draft + ", \"sendAt\": 0}"};
    send.window_label = "main";
    send.webview_label = "main";
    send.reply = commands::Reply([answer](bool ok, commands::Json value) {
        answer->set_value({ok, std::move(value)});
    });
    ASSERT_TRUE(commands::dispatch_command(send, env));
    auto queued = answer->get_future();
    // The limit makes a reply that does not come a failure instead of a hang; get() below would
    // wait without end.
    ASSERT_EQ(queued.wait_for(20s), std::future_status::ready);
    const auto [ok, value] = queued.get();
    ASSERT_TRUE(ok) << value.dump();

    // Counted after the command has answered, so the one additional message is the work of the
    // outbox pass below: the command queues, the pass delivers.
    const auto before = server_->smtp_received().size();
    orvanta::testing::run(engine::run_outbox_pass(*desktop));
    auto received = server_->smtp_received();
    ASSERT_EQ(received.size(), before + 1);
    EXPECT_THAT(received.back().data, HasSubstr("Draft with a file"));
    EXPECT_THAT(received.back().data, HasSubstr("quarterly.pdf"));
    EXPECT_TRUE(engine::shutdown_engine(**desktop, 10s));
}

// Recipients and attachment files are checked before the body is read: a
// command they refuse leaves standard input alone (here a blank body, which
// would be refused too, with another text).
TEST_F(CliWrite, RecipientsAndFilesAreCheckedBeforeTheBody) {
    // Only the path is made up; no file is written there.
    const std::string missing = (files_->path() / "gone.txt").string();
    struct Case {
        std::vector<std::string> more;
        std::string error;  // a prefix
    };
    // The last row has --draft and no recipient: a draft may lack recipients, but its attachment
    // still has to exist.
    const Case cases[] = {
        {{"--to", "bad"}, "收件人地址不对：bad"},
        {{"--to", bob(), "--cc", "nobody@"}, "收件人地址不对：nobody@"},
        {{"--to", bob(), "--attach", missing}, "找不到附件 " + missing + "："},
        {{"--draft", "--attach", missing}, "找不到附件 " + missing + "："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.more));
        std::vector<std::string> args = {"send", "--from", "alice@example.test"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        // The blank input would end with status 2, as BodiesFromAFileAndFromStandardInput shows.
        // Status 1 together with the row's own text therefore proves that the other check came
        // first.
        auto r = orvanta(args, "\n\n");
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_THAT(r.error(), ::testing::StartsWith(c.error));
    }
}

TEST_F(CliWrite, RefusalsSendNothing) {
    const std::string dir = (files_->path() / "a-dir").string();
    std::filesystem::create_directories(dir);
    // Opening a FIFO for reading waits until someone writes to it, so the tool has to look at the
    // kind of file before it opens it, or the command would hang here.
    const std::string fifo = (files_->path() / "a-fifo").string();
    ::mkfifo(fifo.c_str(), 0600);
    const std::string missing = (files_->path() / "gone.pdf").string();
    const std::vector<std::string> base = {"send", "--from", "alice@example.test", "--body", "b"};
    // Copies `base` and appends the options of one case. `base` already has a --body, so none of
    // these commands depends on standard input.
    auto with = [&](std::vector<std::string> more) {
        auto args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string error;  // a prefix
        // Rows that give no level run with the full grant; only the last row lowers it.
        CliAccessLevel level = CliAccessLevel::send;
    };
    // Status 2 marks a subject that cannot be accepted as an option, status 1 the refusals of
    // addresses, files and rights. In the first row the text after the line break would read as a
    // Bcc header of its own if it reached the message.
    const Case cases[] = {
        {with({"--to", bob(), "--subject", "two\r\nBcc: x@evil.example"}), 2,
         "--subject 不能包含换行：主题只能写在一行里"},
        {with({"--to", bob(), "--subject", "line\nbreak"}), 2, "--subject 不能包含换行"},
        {with({"--to", "bob@example"}), 1, "收件人地址不对：bob@example"},
        {with({"--to", bob(), "--attach", missing}), 1, "找不到附件 " + missing + "："},
        {with({"--to", bob(), "--attach", dir}), 1, "附件不是文件：" + dir},
        {with({"--to", bob(), "--attach", fifo}), 1, "附件不是文件：" + fifo},
        {with({"--to", ""}), 1, "请至少填写一个收件人（--to）"},
        {with({"--to", bob()}), 1, "权限不足：这个操作需要「可发送」权限，当前是「可整理」。",
         CliAccessLevel::organize},
    };
    // Taken once for all rows; the comparison after the loop fails if any of them sent something.
    const auto before = server_->smtp_received().size();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        set_grant(CliAccess{true, {"acc-alice", "acc-bob"}, c.level});
        auto r = orvanta(c.args);
        EXPECT_EQ(r.code, c.code) << r.out;
        EXPECT_THAT(r.error(), ::testing::StartsWith(c.error));
    }
    EXPECT_EQ(server_->smtp_received().size(), before);
}

TEST_F(CliWrite, ARefusedLoginAndADroppedConnectionFailTheSend) {
    // Sent from bob's account, so the port changed below is not the one that alice's cases use.
    const std::vector<std::string> send = {"send",      "--from", "bob@example.test",
                                           "--to",      alice(),  "--subject",
                                           "will fail", "--body", "x"};
    // The refusal is lifted right after the command and before any check, so that the following
    // sends can log in again.
    server_->smtp_reject({"auth", 535, "5.7.8 Credentials refused"});
    auto refused = orvanta(send);
    server_->smtp_accept_all();
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.error(),
              "SMTP 登录失败：请确认使用的是授权码而不是登录密码（permanent error (535): 5.7.8 "
              "Credentials refused）");

    orvanta::testing::CuttingProxy proxy(server_->smtp_plain_port());
    // 354 is the SMTP server's go-ahead after DATA. Cutting there breaks the connection when login
    // and recipients are already accepted and only the message itself is still to come.
    proxy.cut_after_marker("354");
    // The tool is a new process for each command and takes the port from the stored account, so
    // changing the store is enough to lead the next send through the proxy.
    with_store([&](store::Store& s) {
        auto a = store::load_account(s, "acc-bob");
        (*a)->smtp.port = proxy.port();
        ASSERT_TRUE(store::upsert_account(s, **a));
    });
    auto dropped = orvanta(send);
    // Put back before the results are checked, so that a failed check cannot leave bob's account
    // pointing at a proxy that is gone.
    with_store([&](store::Store& s) {
        auto a = store::load_account(s, "acc-bob");
        (*a)->smtp.port = server_->smtp_plain_port();
        ASSERT_TRUE(store::upsert_account(s, **a));
    });
    EXPECT_EQ(dropped.code, 1);
    EXPECT_THAT(dropped.error(), ::testing::StartsWith("SMTP 错误："));
    // Covers both streams of both failures: the password was read for each attempt and must not
    // turn up in the error texts.
    EXPECT_THAT(refused.out + dropped.out + refused.err + dropped.err,
                Not(HasSubstr(server_->users()[1].password)));
    for (const auto& m : server_->smtp_received()) EXPECT_THAT(m.data, Not(HasSubstr("will fail")));
}

TEST_F(CliWrite, ArchiveAndMarkChangeTheServerBeforeTheyAnswer) {
    const std::string mark = id_of("Mark me");
    // The id is given twice on purpose: the expected count is 2, so `updated` counts the ids
    // given, not the different messages.
    auto read = orvanta({"mark-read", mark, mark});
    ASSERT_EQ(read.code, 0) << read.out << read.err;
    EXPECT_EQ(read.parsed(), json({{"ok", true}, {"updated", 2}, {"warnings", json::array()}}));
    EXPECT_THAT(fetch("flags", "INBOX", {"subject", "Mark me"}), HasSubstr("\\Seen"));
    auto unread = orvanta({"mark-unread", mark, "--human"});
    ASSERT_EQ(unread.code, 0) << unread.out << unread.err;
    EXPECT_EQ(unread.out, "已标为未读 1 封\n");
    EXPECT_THAT(fetch("flags", "INBOX", {"subject", "Mark me"}), Not(HasSubstr("\\Seen")));

    // One id that does not exist refuses the whole command; nothing moves.
    const std::string one = id_of("Archive me");
    const std::string two = id_of("Archive me too");
    // The unknown id stands between two good ones, so a tool that worked through its list one by
    // one would already have moved the first. The next command still finds both in the inbox and
    // moves 2.
    auto refused = orvanta({"archive", one, "no-such-id", two});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.error(), "邮件不存在或已删除");
    auto archived = orvanta({"archive", one, two});
    ASSERT_EQ(archived.code, 0) << archived.out << archived.err;
    EXPECT_EQ(archived.parsed()["moved"], 2);
    // The search matches "Archive me too" as well, so an empty answer shows that both messages
    // have left the inbox.
    EXPECT_EQ(
        server_->doveadm({"search", "-u", alice(), "mailbox", "INBOX", "subject", "Archive me"}),
        "");
    EXPECT_THAT(fetch("hdr", "Archive", {"subject", "Archive me"}), HasSubstr("Archive me too"));

    // Below the level organize nothing is marked.
    set_grant(CliAccess{true, {"acc-alice", "acc-bob"}, CliAccessLevel::read});
    auto low = orvanta({"mark-read", mark});
    EXPECT_EQ(low.code, 1);
    EXPECT_THAT(low.error(), ::testing::StartsWith("权限不足：这个操作需要「可整理」权限"));
    EXPECT_THAT(fetch("flags", "INBOX", {"subject", "Mark me"}), Not(HasSubstr("\\Seen")));
}

TEST_F(CliWrite, SyncPicksUpNewMailAccountByAccount) {
    server_->deliver(alice(), testing::mail_message("New <new@example.org>", "Arrived later",
                                                    "Thu, 04 Jan 2024 10:00:00 +0000", "hi\r\n"));
    auto r = orvanta({"sync"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const json out = r.parsed();
    EXPECT_EQ(out["ok"], true);
    ASSERT_EQ(out["results"].size(), 2u);
    // Compared as a whole object, so an account that succeeded must carry no further field, such
    // as an error.
    EXPECT_EQ(out["results"][0],
              json({{"accountId", "acc-alice"}, {"email", alice()}, {"ok", true}}));
    EXPECT_EQ(out["results"][1]["accountId"], "acc-bob");
    // --account takes the address here, where other cases give the account id.
    EXPECT_THAT(orvanta({"list", "--account", alice()}).out, HasSubstr("Arrived later"));

    // A round that fails is reported with the others, and the status is 1.
    with_store([&](store::Store& s) {
        // Port 1 stands for an address where no IMAP server answers, so alice's round fails while
        // bob's account stays as it was.
        auto a = store::load_account(s, "acc-alice");
        (*a)->imap.port = 1;
        ASSERT_TRUE(store::upsert_account(s, **a));
    });
    auto failed = orvanta({"sync", "--human"});
    // Restored before the checks, because later cases sync this account again.
    with_store([&](store::Store& s) {
        auto a = store::load_account(s, "acc-alice");
        (*a)->imap.port = server_->imap_port();
        ASSERT_TRUE(store::upsert_account(s, **a));
    });
    EXPECT_EQ(failed.code, 1);
    EXPECT_THAT(failed.out, ::testing::StartsWith(alice() + "：同步失败："));
    // Bob's line comes after alice's failure: one account that fails does not stop the rest.
    EXPECT_THAT(failed.out, ::testing::EndsWith("\n" + bob() + "：同步完成\n"));
    // The failed round left the account in error with its text, as both
    // programs show it; the other account is fine.
    const std::string error =
        failed.out.substr((alice() + "：同步失败：").size(),
                          failed.out.find('\n') - (alice() + "：同步失败：").size());
    const json accounts = orvanta({"accounts"}).parsed();
    ASSERT_EQ(accounts.size(), 2u);
    EXPECT_EQ(accounts[0]["status"], "error");
    EXPECT_EQ(accounts[0]["lastError"], error);
    EXPECT_EQ(accounts[1]["status"], "ok");
    EXPECT_TRUE(accounts[1]["lastError"].is_null());
    // A round that works clears the error state again, which the next line reads back.
    ASSERT_EQ(orvanta({"sync", "--account", "acc-alice"}).code, 0);
    EXPECT_EQ(orvanta({"accounts"}).parsed()[0]["status"], "ok");
}

// The counts are of messages the server changed: a message the server no
// longer has is not counted, and the job that could not change it is a warning
// (its stored state put back).
TEST_F(CliWrite, CountsAreOfWhatTheServerChanged) {
    for (const char* subject : {"Lost after rebuild", "Gone before archive"})
        server_->deliver(alice(),
                         testing::mail_message("Zed <zed@example.org>", subject,
                                               "Fri, 05 Jan 2024 10:00:00 +0000", "x\r\n"));
    server_->doveadm({"mailbox", "create", "-u", alice(), "Rebuilt"});
    // Only the later deletion of this folder makes the message vanish, so the message is moved
    // there and synced first; the local store then knows it under Rebuilt.
    server_->doveadm(
        {"move", "-u", alice(), "Rebuilt", "mailbox", "INBOX", "subject", "Lost after rebuild"});
    ASSERT_EQ(orvanta({"sync", "--account", "acc-alice"}).code, 0);
    const std::string lost = id_of("Lost after rebuild", "Rebuilt");
    const std::string gone = id_of("Gone before archive");

    // Deleted and made again behind the tool's back: a new UIDVALIDITY, and the
    // message is not there any more.
    server_->doveadm({"mailbox", "delete", "-u", alice(), "Rebuilt"});
    server_->doveadm({"mailbox", "create", "-u", alice(), "Rebuilt"});
    // The local store still lists the message, so the command accepts the id and learns only from
    // the server that it is gone. That is status 0 with a warning, not a refusal like the one for
    // an unknown id.
    auto read = orvanta({"mark-read", lost});
    ASSERT_EQ(read.code, 0) << read.out << read.err;
    const json out = read.parsed();
    EXPECT_EQ(out["updated"], 0);
    ASSERT_EQ(out["warnings"].size(), 1u) << read.out;
    EXPECT_THAT(out["warnings"][0].get<std::string>(), HasSubstr("「Lost after rebuild」"));
    with_store([&](store::Store& s) {
        auto m = store::load_message(s, lost);
        ASSERT_TRUE(m && *m);
        // The message is unread again locally, so the store does not claim a change the server
        // never made.
        EXPECT_FALSE((*m)->summary.seen);
    });

    // Removed on the server without a sync, so the tool still has an id for a message that is no
    // longer in the inbox.
    server_->doveadm(
        {"expunge", "-u", alice(), "mailbox", "INBOX", "subject", "Gone before archive"});
    auto archived = orvanta({"archive", gone});
    ASSERT_EQ(archived.code, 0) << archived.out << archived.err;
    EXPECT_EQ(archived.parsed()["moved"], 0);
}

// A folder path is found as the server spells it and as the user reads it.
TEST_F(CliWrite, FolderPathsAsTypedOrAsRead) {
    server_->deliver(alice(), testing::mail_message("Zed <zed@example.org>", "In the project",
                                                    "Fri, 05 Jan 2024 11:00:00 +0000", "x\r\n"));
    server_->doveadm({"mailbox", "create", "-u", alice(), "项目"});
    server_->doveadm(
        {"move", "-u", alice(), "项目", "mailbox", "INBOX", "subject", "In the project"});
    ASSERT_EQ(orvanta({"sync", "--account", "acc-alice"}).code, 0);
    // The second spelling is the same name in the modified UTF-7 that IMAP uses for mailbox names:
    // the two characters are U+9879 and U+76EE, and their bytes 98 79 76 EE in base 64 give mHl27g
    // between & and -.
    for (const char* folder : {"项目", "&mHl27g-"}) {
        SCOPED_TRACE(folder);
        auto r = orvanta({"list", "--account", "acc-alice", "--folder", folder});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        ASSERT_EQ(r.parsed()["count"], 1);
        EXPECT_EQ(r.parsed()["items"][0]["subject"], "In the project");
    }
    // Only the first character of the folder's name: part of a name must not be taken for a match.
    auto missing = orvanta({"list", "--account", "acc-alice", "--folder", "项"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_THAT(missing.error(), ::testing::StartsWith("找不到文件夹：项。"));
}

// The tool writes while another process (standing in for the desktop program's
// engine) writes the same mail.db: neither loses anything.
TEST_F(CliWrite, WritesBesideAnotherProcessLoseNothing) {
    // The log has a directory of its own, apart from the data directory both processes write to.
    orvanta::testing::TempDir logs("orvanta-cli-writer");
    const auto log = logs.path() / "writer.log";
    // The child must be writing before the first command starts, or nothing would run side by
    // side. The log is shown when it could not be started.
    pid_t writer = testing::start_writer(self_path, data_->path(), log);
    ASSERT_NE(writer, -1) << orvanta::testing::read_file(log);
    std::vector<std::string> drafts;
    for (int i = 0; i < 3; ++i) {
        auto r = orvanta({"send", "--draft", "--from", "bob@example.test", "--subject",
                          "beside " + std::to_string(i), "--body", "x"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        drafts.push_back(r.parsed()["draftId"]);
    }
    const std::string mark = id_of("Mark me");
    auto marked = orvanta({"mark-read", mark});
    ASSERT_EQ(marked.code, 0) << marked.out << marked.err;
    // Stopped before the log is read and the store is checked, so neither changes any more while
    // the two are compared.
    orvanta::testing::detail::stop(writer);
    const std::string written = orvanta::testing::read_file(log);
    EXPECT_THAT(written, Not(HasSubstr("failed")));
    with_store([&](store::Store& s) {
        for (const auto& id : drafts) {
            auto d = store::load_draft(s, id);
            EXPECT_TRUE(d && *d) << id;
        }
        auto m = store::load_message(s, mark);
        ASSERT_TRUE(m && *m);
        EXPECT_TRUE((*m)->summary.seen);
        // Every batch the writer reported is stored.
        const auto batches = std::count(written.begin(), written.end(), '+');
        // The log has one + for each batch and batches are numbered from 0, so after 3 batches the
        // id looked for is w2-19: the message numbered 19 of the last batch reported.
        auto last = store::load_message(s, "w" + std::to_string(batches - 1) + "-19");
        EXPECT_TRUE(last && *last) << batches;
    });
}

}  // namespace
}  // namespace orvanta::cli

int main(int argc, char** argv) {
    // Set before the branch below and before any case can need it.
    orvanta::cli::self_path = argv[0];
    // A process started with --write-into and a path is the writer, not a test run. The branch
    // comes before the test framework is set up, so that process runs no cases and returns the
    // writer's own status.
    if (argc == 3 && std::string(argv[1]) == "--write-into")
        return orvanta::cli::testing::write_into(argv[2]);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
