/*
 * Drives the commands that show a message, going through their JSON arguments and answers:
 * opening, threads, remote images, raw source, export and bodies fetched on demand. A test puts
 * mail in place with deliver or writes rows straight into the store, runs a command through ok or
 * rejected, and then compares the answer with what the store, the event sink or the disk holds.
 * The sink keeps its events for the whole test, so the counts of Changed events are running
 * totals. Where a test must tell a real fetch from an answer out of the local row, it expunges the
 * message on the server with doveadm first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "mail_fixture.h"
#include "store/drafts.h"
#include "text/encoding.h"

namespace orvanta::commands::testing {
namespace {

namespace store = mail_core::store;
using mail_core::engine::EngineEvent;

using DetailTest = MailCommandsTest;

// Walks one message through three situations: first opening, opening again once read, and opening
// with marking switched off. The order matters, because the later event counts build on the single
// event of the first step.
TEST_F(DetailTest, GetMessageMarksReadOnOpenAndSanitisesForTheRequest) {
    deliver("open1");
    // The stored id is the delivered name behind "m-", so deliver("open1") is asked for as
    // m-open1.
    auto d = ok("get_message", R"({"messageId": "m-open1"})");
    EXPECT_EQ(d["seen"], true);
    // The flag reports images that were held back, not images that are present: here it is true
    // while the image host is absent from the HTML, and under "always" below it is false while the
    // image address is there.
    EXPECT_EQ(d["hasRemoteImages"], true);
    EXPECT_EQ(d["html"].get<std::string>().find("script"), std::string::npos);
    EXPECT_EQ(d["html"].get<std::string>().find("images.example"), std::string::npos);
    EXPECT_EQ(d["messageIdHeader"], "open1@example.test");
    // A header the message lacks is left out of the object altogether; it is not sent as null.
    EXPECT_FALSE(d.contains("inReplyTo"));
    // Comparing against a vector pins the order of the keys as well as their names. A Json type
    // that sorted its keys would put accountId before id and fail here, and so would a field
    // added, dropped or moved.
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "accountId",
                                              "folderId",
                                              "threadId",
                                              "subject",
                                              "from",
                                              "to",
                                              "cc",
                                              "date",
                                              "snippet",
                                              "seen",
                                              "flagged",
                                              "pinned",
                                              "answered",
                                              "hasAttachments",
                                              "threadCount",
                                              "replyTo",
                                              "bcc",
                                              "messageIdHeader",
                                              "references",
                                              "html",
                                              "text",
                                              "hasRemoteImages",
                                              "attachments"}));
    // The seen flag in the answer could have been set in the reply alone; reading the row back
    // shows that it was stored too.
    EXPECT_TRUE((*store::load_message(*engine->store, "m-open1"))->summary.seen);
    EXPECT_EQ(sink->of<EngineEvent::Changed>(),
              (std::vector<EngineEvent::Changed>{{"a1", {"a1:INBOX"}}}));
    // The hook may run after the command has answered, so the job is waited for instead of being
    // counted once.
    ASSERT_TRUE(hooks->wait_until([&] { return hooks->jobs.size() == 1; }));

    // Opening it again (read now) queues nothing; "always" keeps network images.
    settings(R"({"loadRemoteImages": "always"})");
    d = ok("get_message", R"({"messageId": "m-open1"})");
    EXPECT_EQ(d["hasRemoteImages"], false);
    EXPECT_NE(d["html"].get<std::string>().find("https://images.example/a.png"), std::string::npos);
    // Still the one event from the first opening: a message that is already read causes no new
    // change.
    EXPECT_EQ(sink->of<EngineEvent::Changed>().size(), 1u);

    // With markReadOnOpen off an unread message stays unread.
    settings(R"({"markReadOnOpen": false})");
    deliver("open2");
    EXPECT_EQ(ok("get_message", R"({"messageId": "m-open2"})")["seen"], false);
    EXPECT_FALSE((*store::load_message(*engine->store, "m-open2"))->summary.seen);
    EXPECT_EQ(sink->of<EngineEvent::Changed>().size(), 1u);

    // An unknown id is an error with a text for the user, not a null answer.
    EXPECT_EQ(rejected("get_message", R"({"messageId": "nope"})"), "邮件不存在或已删除");
}

// A draft is addressed as "local:" plus its draft id, and the same string works as a message id
// and as a thread id. Its HTML can quote foreign mail, so it has to pass the same kind of cleaning
// as received mail.
TEST_F(DetailTest, LocalDraftsAreShownThroughTheDisplaySanitiser) {
    auto draft = et::draft("a1", "Re: hi");
    draft.html =
        R"(<p>reply</p><blockquote><img src="http://tracker.example/p.gif">)"
        R"(<script>steal()</script><iframe src="https://evil.example"></iframe></blockquote>)";
    // The two nullopt values are the server folder and uid, so this draft has no copy on the
    // server and can only be answered from the local row.
    et::ok(store::upsert_draft(*engine->store, "d1", "a1", draft, std::nullopt, std::nullopt, 5));

    auto d = ok("get_message", R"({"messageId": "local:d1"})");
    const auto html = d["html"].get<std::string>();
    // The wanted text is checked first, because an empty HTML string would pass each of the
    // searches below.
    EXPECT_NE(html.find("reply"), std::string::npos);
    for (const char* bad : {"script", "iframe", "tracker.example", "evil.example"})
        EXPECT_EQ(html.find(bad), std::string::npos) << bad << " in " << html;
    EXPECT_EQ(d["id"], "local:d1");
    // The header is made from the draft id and a fixed domain.
    EXPECT_EQ(d["messageIdHeader"], "d1@orvanta.draft");

    // A local draft forms a thread of one, and its HTML must match the single view exactly, so
    // neither route can skip the sanitiser.
    auto thread = ok("get_thread", R"({"threadId": "local:d1"})");
    ASSERT_EQ(thread.size(), 1u);
    EXPECT_EQ(thread[0]["html"], d["html"]);

    // A missing draft is an error when opened as a message but an empty list when asked for as a
    // thread. Loading remote images does not accept local ids at all: d1 exists and is still
    // reported as a missing message.
    EXPECT_EQ(rejected("get_message", R"({"messageId": "local:zz"})"), "草稿不存在或已删除");
    EXPECT_EQ(ok("get_thread", R"({"threadId": "local:zz"})"), Json::array());
    EXPECT_EQ(rejected("load_remote_images", R"({"messageId": "local:d1"})"), "邮件不存在或已删除");
}

TEST_F(DetailTest, ThreadIsOldestFirstAndMarksNothingRead) {
    deliver("t1");
    deliver("t2");
    // Both deliveries share the thread id "a1|thread", which is how one call returns the two of
    // them.
    auto thread = ok("get_thread", R"({"threadId": "a1|thread"})");
    ASSERT_EQ(thread.size(), 2u);
    EXPECT_EQ(thread[0]["id"], "m-t1");
    EXPECT_EQ(thread[1]["id"], "m-t2");
    // Marking on open belongs to get_message. The setting has not been touched here, and listing
    // the thread still leaves the message unread and emits no change.
    EXPECT_EQ(thread[1]["seen"], false);
    EXPECT_TRUE(sink->of<EngineEvent::Changed>().empty());
    EXPECT_EQ(ok("get_thread", R"({"threadId": "unknown"})"), Json::array());
}

TEST_F(DetailTest, LoadRemoteImagesAllowsNetworkImages) {
    deliver("img");
    deliver("plain", false, std::nullopt);
    auto html = ok("load_remote_images", R"({"messageId": "m-img"})").get<std::string>();
    EXPECT_NE(html.find("https://images.example/a.png"), std::string::npos);
    // Allowing images loosens that one rule; scripts are still removed.
    EXPECT_EQ(html.find("script"), std::string::npos);
    // A message with no HTML to show answers with an empty string instead of null or an error.
    EXPECT_EQ(ok("load_remote_images", R"({"messageId": "m-plain"})"), "");
    // Loading the images does not count as opening, so the stored row stays unread.
    EXPECT_FALSE((*store::load_message(*engine->store, "m-img"))->summary.seen);
}

TEST_F(DetailTest, RawMessageComesFromTheServerEveryTime) {
    // The returned row is kept for its uid, which the expunge below needs.
    auto m = deliver("raw1");
    auto encoded = ok("get_raw_message", R"({"messageId": "m-raw1"})").get<std::string>();
    // The base64 must be one unbroken line. Once decoded, the message has to keep its CRLF line
    // ends and the blank line between headers and body.
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    auto raw = mail_core::text::base64_decode(encoded);
    ASSERT_TRUE(raw);
    EXPECT_NE(raw->find("Subject: raw1\r\n"), std::string::npos);
    EXPECT_NE(raw->find("\r\n\r\nBody of raw1\r\n"), std::string::npos);

    // Deleted on the server by another client: the local copy does not answer.
    server().doveadm(
        {"expunge", "-u", alice().login, "mailbox", "INBOX", "uid", std::to_string(m.uid)});
    EXPECT_EQ(rejected("get_raw_message", R"({"messageId": "m-raw1"})"),
              "服务器没有返回邮件正文（可能已被其他客户端删除）");
}

// Follows one save permission from the dialog to the written file. Refusals for a wrong format or
// a wrong path must leave the permission in place, while a successful export uses it up.
TEST_F(DetailTest, ExportWritesOnlyToThePathChosenInTheSaveDialog) {
    deliver("exp");
    const auto target = dir.path() / "out.eml";
    // Builds the JSON by joining strings, so format and path must not contain quotes or
    // backslashes.
    auto args = [&](const std::string& format, const std::filesystem::path& path) {
        return R"({"messageId": "m-exp", "format": ")" + format + R"(", "destPath": ")" +
               path.string() + "\"}";
    };
    // Binary mode keeps the CRLF pairs that the checks below look for.
    auto read = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // Stands for the user picking this path in the dialog. It is set once, and the export that
    // succeeds further down still relies on it after five refusals.
    platform.choose_save_path(target);
    // Format names are matched exactly, including case, so "EML" and "Html" are refused although
    // "eml" and "html" work.
    for (const char* format : {"EML", "pdf", "", "Html"})
        EXPECT_EQ(rejected("export_message", args(format, target)), "不支持的导出格式");
    EXPECT_FALSE(std::filesystem::exists(target));

    // A path the page names without the user having chosen it is refused.
    const auto elsewhere = dir.path() / "elsewhere.eml";
    EXPECT_EQ(rejected("export_message", args("eml", elsewhere)),
              "保存失败：只能保存到在保存对话框里选定的位置");
    EXPECT_FALSE(std::filesystem::exists(elsewhere));

    // The target already has content, so the export has to replace the file as a whole; leftover
    // old text would show up in the search below.
    std::ofstream(target) << "old content that is longer than nothing";
    EXPECT_TRUE(ok("export_message", args("eml", target)).is_null());
    const auto eml = read(target);
    EXPECT_TRUE(eml.find("Subject: exp\r\n") != std::string::npos) << eml;
    EXPECT_EQ(eml.find("old content"), std::string::npos);
    // The choice was used once; exporting there again needs a new choice.
    EXPECT_EQ(rejected("export_message", args("html", target)),
              "保存失败：只能保存到在保存对话框里选定的位置");

    const auto page = dir.path() / "out.html";
    platform.choose_save_path(page);
    ok("export_message", args("html", page));
    const auto html = read(page);
    EXPECT_NE(html.find("<title>exp</title>"), std::string::npos) << html;
    EXPECT_EQ(html.find("images.example"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // No temporary file ("out.eml.XXXXXX" and the like) is left beside them.
    std::set<std::string> exported;
    // Only names starting with "out." are collected, which leaves aside whatever else lives in the
    // test directory. A leftover such as "out.eml.XXXXXX" would make the set larger than two.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (e.path().filename().string().starts_with("out."))
            exported.insert(e.path().filename().string());
    EXPECT_EQ(exported, (std::set<std::string>{"out.eml", "out.html"}));

    // A directory that does not exist cannot be written.
    const auto missing = dir.path() / "no-such-dir" / "x.html";
    // The path is chosen first so that the permission check passes and the failure comes from
    // writing. The expected text takes the system's own wording for ENOENT, which may differ
    // between platforms.
    platform.choose_save_path(missing);
    EXPECT_EQ(rejected("export_message", args("html", missing)),
              "保存失败：" + std::system_category().message(ENOENT));
}

TEST_F(DetailTest, MissingBodyIsFetchedOnOpening) {
    auto m = deliver("nobody");
    // Both the raw source and the extracted text are cleared, and the upsert writes that over the
    // delivered row, so the text in the answer can only come from the server.
    m.body_raw.reset();
    m.extra.text.reset();
    et::ok(store::upsert_message(*engine->store, m));
    auto d = ok("get_message", R"({"messageId": "m-nobody"})");
    EXPECT_NE(d["text"].get<std::string>().find("Body of nobody"), std::string::npos) << d.dump();
    // The body is kept: the row now answers without the server.
    auto stored = *store::load_message(*engine->store, "m-nobody");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->extra.text);

    // Gone from the server: opening fails with the engine's text, and the thread
    // lists the message without a body.
    auto gone = deliver("gone");
    gone.body_raw.reset();
    gone.extra.text.reset();
    et::ok(store::upsert_message(*engine->store, gone));
    server().doveadm(
        {"expunge", "-u", alice().login, "mailbox", "INBOX", "uid", std::to_string(gone.uid)});
    // Loading images needs the body as well, so it goes through the same fetch and passes on its
    // failure.
    EXPECT_EQ(rejected("load_remote_images", R"({"messageId": "m-gone"})"),
              "服务器没有返回邮件正文（可能已被其他客户端删除）");
    // One body that cannot be fetched must not spoil the thread: both messages are listed, and the
    // failed one simply lacks the html and text keys.
    auto thread = ok("get_thread", R"({"threadId": "a1|thread"})");
    ASSERT_EQ(thread.size(), 2u);
    EXPECT_EQ(thread[1]["id"], "m-gone");
    EXPECT_FALSE(thread[1].contains("html"));
    EXPECT_FALSE(thread[1].contains("text"));
}

TEST_F(DetailTest, OpeningAMessageStoredWithoutItsAttachmentsFetchesThemInTheBackground) {
    // The attachment's base64, JVBERi0x, is eight characters without padding and decodes to six
    // bytes, which is the size given in the stored attachment below.
    const std::string raw =
        "From: Sender <sender@example.org>\r\nTo: " + alice().login +
        "\r\nSubject: att1\r\nMessage-ID: <att1@example.test>\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "See the file\r\n--b\r\nContent-Type: application/pdf\r\nContent-Disposition: "
        "attachment; filename=a.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0x\r\n"
        "--b--\r\n";
    server().deliver(alice().login, raw);
    // The row carries the uid the server gave the message, so the background download can find the
    // real one.
    auto m = et::message("a1:INBOX", "a1", server_uid("INBOX", "att1"));
    m.summary.id = "m-att1";
    m.summary.has_attachments = true;
    m.extra.message_id_header = "att1@example.test";
    m.extra.text = "See the file";
    // The row has its text but is marked partial, which is the state that makes opening answer at
    // once and still start a download.
    m.extra.partial = true;
    m.extra.attachments = {{"0", "a.pdf", "application/pdf", 6, false, std::nullopt}};
    et::ok(store::upsert_message(*engine->store, m));

    auto d = ok("get_message", R"({"messageId": "m-att1"})");
    EXPECT_EQ(d["text"], "See the file");
    // The answer did not wait; the download stores the message whole soon after.
    bool whole = false;
    // Polls up to 200 times with 50 ms between tries, about ten seconds at worst, and stops as
    // soon as the row is no longer partial.
    for (int i = 0; i < 200 && !whole; ++i) {
        auto stored = *store::load_message(*engine->store, "m-att1");
        whole = stored && !stored->extra.partial;
        if (!whole) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(whole);
}

}  // namespace
}  // namespace orvanta::commands::testing
