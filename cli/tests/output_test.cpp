// The printed forms as tables: JSON key order and escaping, non-ASCII text,
// bytes that are not UTF-8, control characters from mail in the human form, and
// each command's result, plus the two time formats.
#include "cli/output.h"

#include <gtest/gtest.h>

#include "cli/times.h"

namespace orvanta::cli {
namespace {

namespace model = mail_core::model;

// Gives the tests one message with awkward text built in: quotes and a trailing backslash in the
// subject, a line break in the snippet, a sender with a name and a recipient without one. Callers
// choose id, date and seen, and overwrite other fields afterwards, so a change to a fixed value
// here also changes the exact strings expected in several tests.
model::MessageSummary summary(std::string id, std::int64_t date, bool seen = true) {
    model::MessageSummary s;
    s.id = std::move(id);
    s.account_id = "acc";
    s.folder_id = "acc:INBOX";
    s.thread_id = "t1";
    s.subject = "季度报告 \"Q1\"\\";
    s.from = model::Address{"张伟", "zhang@example.com"};
    s.to = {model::Address{std::nullopt, "me@example.com"}};
    s.date = date;
    s.snippet = "line\nnext";
    s.seen = seen;
    return s;
}

// The expected strings carry +08:00 outright and no time zone is set up here, so a formatter that
// followed the machine's zone would fail wherever that zone differs.
TEST(Times, FixedOffsetTable) {
    struct Case {
        std::int64_t millis;
        std::string display;
        std::string iso;
    };
    // Inputs are milliseconds since the epoch. -1 must round down to 07:59:59, where division
    // towards zero would give 08:00:00, and the 999 ms after 09:07:30 are dropped, not rounded up.
    // The range is years 0 to 9999 as counted at +08:00: one millisecond beyond either end gives
    // an empty string. The two INT64 limits must give the same, although adding the offset to
    // INT64_MAX would overflow.
    const Case cases[] = {
        {0, "1970-01-01 08:00", "1970-01-01T08:00:00+08:00"},
        {-1, "1970-01-01 07:59", "1970-01-01T07:59:59+08:00"},
        {1'709'600'850'999, "2024-03-05 09:07", "2024-03-05T09:07:30+08:00"},
        {951'753'600'000, "2000-02-29 00:00", "2000-02-29T00:00:00+08:00"},  // 28th 16:00 UTC
        {253'402'271'999'000, "9999-12-31 23:59", "9999-12-31T23:59:59+08:00"},
        {253'402'272'000'000, "", ""},  // year 10000
        {-62'167'248'000'000, "0000-01-01 00:00", "0000-01-01T00:00:00+08:00"},
        {-62'167'248'000'001, "", ""},
        {INT64_MIN, "", ""},
        {INT64_MAX, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.millis);
        EXPECT_EQ(format_display_time(c.millis), c.display);
        EXPECT_EQ(format_iso_time(c.millis), c.iso);
    }
}

TEST(JsonForm, SortedKeysPrettyAndEscaped) {
    auto s = summary("m1", 0);
    // Without a name the "from" object has no "name" key at all, unlike the empty name tried at
    // the end of this test.
    s.from.name.reset();
    const std::string text = render_json(summary_json(s));
    // The whole text is compared, so indentation, key order and the final line break are all
    // fixed. "date" keeps the raw milliseconds and "dateIso" is worked out from it: 0 becomes
    // 08:00 on the first day of 1970.
    EXPECT_EQ(text,
              "{\n"
              "  \"accountId\": \"acc\",\n"
              "  \"answered\": false,\n"
              "  \"cc\": [],\n"
              "  \"date\": 0,\n"
              "  \"dateIso\": \"1970-01-01T08:00:00+08:00\",\n"
              "  \"flagged\": false,\n"
              "  \"folderId\": \"acc:INBOX\",\n"
              "  \"from\": {\n"
              "    \"email\": \"zhang@example.com\"\n"
              "  },\n"
              "  \"hasAttachments\": false,\n"
              "  \"id\": \"m1\",\n"
              "  \"pinned\": false,\n"
              "  \"seen\": true,\n"
              "  \"snippet\": \"line\\nnext\",\n"
              "  \"subject\": \"季度报告 \\\"Q1\\\"\\\\\",\n"
              "  \"threadCount\": 1,\n"
              "  \"threadId\": \"t1\",\n"
              "  \"to\": [\n"
              "    {\n"
              "      \"email\": \"me@example.com\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
    // A snooze time is written only when set; an empty name stays "".
    s.snooze_until = 5;
    s.from.name = "";
    auto j = summary_json(s);
    EXPECT_EQ(j["snoozeUntil"], 5);
    EXPECT_EQ(j["from"]["name"], "");
}

TEST(JsonForm, ControlCharactersAndBytesThatAreNotUtf8) {
    struct Case {
        std::string in;
        std::string json;  // the string literal as printed
    };
    const Case cases[] = {
        {"\x1b[31mred\x07", "\"\\u001b[31mred\\u0007\""},
        {"tab\tcr\rff\fbs\b", "\"tab\\tcr\\rff\\fbs\\b\""},
        // DEL and the C1 controls (U+009B is CSI) are escaped like the C0 ones.
        {"\x7f\xc2\x80\xc2\x85\xc2\x9b"
         "2J",
         "\"\\u007f\\u0080\\u0085\\u009b2J\""},
        {"\xc2\xa0nbsp \xc2\xa9", "\"\xc2\xa0nbsp \xc2\xa9\""},  // U+00A0 on is text
        {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
        {"cut \xe4\xb8", "\"cut \xEF\xBF\xBD\""},
        {"한국어 日本語", "\"한국어 日本語\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(render_json(nlohmann::json(c.in)), c.json + "\n");
    }
    // Errors are printed compactly on a single line, not indented as render_json does, but with
    // the same escaping and replacement of bad bytes.
    EXPECT_EQ(render_error_json("坏 \xff \"x\""), "{\"error\":\"坏 \xEF\xBF\xBD \\\"x\\\"\"}\n");
    EXPECT_EQ(render_error_json("\xc2\x9b"), "{\"error\":\"\\u009b\"}\n");
    EXPECT_EQ(render_json(nlohmann::json::object()), "{}\n");
}

TEST(HumanForm, ControlCharactersFromMailAreReplaced) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string in;
        std::string line;
        std::string body;
    };
    // human_line is for text that must stay on one line, so it replaces tabs and line breaks too;
    // human_body keeps both and turns CR LF into LF. In "x\r\ny\rz" the line form replaces three
    // characters, while the body form keeps one line break and replaces just the lone CR. Each bad
    // character gives one mark, however many bytes it has. The row with U+2029, U+2065 and U+206A
    // pins the edges of the replaced bidirectional ranges: these neighbours pass unchanged.
    const Case cases[] = {
        {"\x1b]0;title\x07", r + "]0;title" + r, r + "]0;title" + r},
        {"a\tb\nc", "a" + r + "b" + r + "c", "a\tb\nc"},
        {"x\r\ny\rz", "x" + r + r + "y" + r + "z", "x\ny" + r + "z"},
        {"\xc2\x9b"
         "2J",
         r + "2J", r + "2J"},  // C1 CSI
        {"\x7f", r, r},
        {"ok \xff", "ok " + r, "ok " + r},
        // Bidirectional controls would show "gpj.exe" backwards.
        {"photo\u202egpj.exe", "photo" + r + "gpj.exe", "photo" + r + "gpj.exe"},
        {"\u202a\u202b\u202c\u202d", r + r + r + r, r + r + r + r},
        {"\u2066x\u2067\u2068\u2069", r + "x" + r + r + r, r + "x" + r + r + r},
        {"\u2029\u2065\u206a\u2029", "\u2029\u2065\u206a\u2029", "\u2029\u2065\u206a\u2029"},
        {"普通文字", "普通文字", "普通文字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(human_line(c.in), c.line);
        EXPECT_EQ(human_body(c.in), c.body);
    }
}

TEST(Outputs, Accounts) {
    model::Account a;
    a.id = "a1";
    a.email = "me@example.com";
    a.display_name = "Me\x1b";
    // The level is an argument, not part of the account: the same account is shown as "organize"
    // here and as "send" below.
    auto out = accounts_output({a}, CliAccessLevel::organize);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.human, "a1\tme@example.com\tMe\xEF\xBF\xBD\t可整理\n");
    // The control character stays in the JSON value and is escaped when dumped, while the human
    // line has it replaced. An error or sync time that is not set is written as null, not left out
    // as a missing snooze time is.
    EXPECT_EQ(out.json.dump(), R"([{"displayName":"Me)"
                               "\\u001b"
                               R"(","email":"me@example.com","id":"a1","lastError":null,)"
                               R"("lastSyncAt":null,"level":"organize","status":"ok"}])");
    a.last_error = "断开";
    a.last_sync_at = 7;
    a.status = model::AccountStatus::error;
    out = accounts_output({a}, CliAccessLevel::send);
    EXPECT_EQ(out.json[0]["lastError"], "断开");
    EXPECT_EQ(out.json[0]["lastSyncAt"], 7);
    EXPECT_EQ(out.json[0]["status"], "error");
    EXPECT_EQ(out.json[0]["level"], "send");

    // With nothing shared, JSON readers still get an array, an empty one, and the hint on where to
    // share accounts goes to the human form.
    out = accounts_output({}, CliAccessLevel::read);
    EXPECT_EQ(render_json(out.json), "[]\n");
    EXPECT_EQ(out.human, "还没有共享任何账号。请在Orvanta 设置 → AI 智能体 中勾选。\n");
}

TEST(Outputs, ListAndSearch) {
    MessageListing listing;
    // The total is larger than the two messages given, as when a limit cuts the list; "count"
    // comes from the messages themselves.
    listing.total = 12;
    listing.warnings = {"账号 a@x.com 还没有同步过，结果可能不完整。请先运行 orvanta sync"};
    listing.messages = {summary("m1", 0, true), summary("m2", 60'000, false)};
    listing.messages[1].from.name = "";
    listing.messages[1].subject = "Hi\x1b[2J";
    auto out = list_output(listing);
    EXPECT_TRUE(out.ok);
    // An empty sender name counts as none here, so the address stands without angle brackets. The
    // unread mark has its own column: for a message already seen it is empty, which leaves four
    // spaces before the id.
    EXPECT_EQ(out.human,
              "提示：账号 a@x.com 还没有同步过，结果可能不完整。请先运行 orvanta sync\n"
              "共 12 封，显示 2 封\n"
              "1970-01-01 08:00  张伟 <zhang@example.com>  季度报告 \"Q1\"\\    m1\n"
              "1970-01-01 08:01  zhang@example.com  Hi\xEF\xBF\xBD[2J  未读  m2\n");
    EXPECT_EQ(out.json["count"], 2);
    EXPECT_EQ(out.json["total"], 12);
    // What the human form prints as a hint line above the list is carried in JSON under "notices".
    EXPECT_EQ(out.json["notices"].size(), 1u);
    EXPECT_EQ(out.json["items"][1]["dateIso"], "1970-01-01T08:01:00+08:00");
    EXPECT_EQ(out.json["items"][1]["subject"], "Hi\x1b[2J");  // JSON escapes it instead

    out = list_output(MessageListing{});
    EXPECT_EQ(out.human, "共 0 封，显示 0 封\n");
    EXPECT_EQ(out.json.dump(), R"({"count":0,"items":[],"notices":[],"total":0})");
}

// The message with its body as the engine cleaned it for printing; `remote`: it
// refers to remote images.
mail_core::engine::PrintableMessage shown(const model::StoredMessage& message,
                                          std::optional<std::string> html, bool remote = false) {
    return {message, std::move(html), remote};
}

TEST(Outputs, Show) {
    model::StoredMessage m;
    m.summary = summary("m1", 0);
    m.summary.to.push_back(model::Address{"Bob", "bob@example.com"});
    m.extra.text = "第一行\r\n\x1b[1m第二行";
    // The middle attachment is inline: the human form leaves it out of its attachment line, while
    // JSON lists all three and marks it.
    m.extra.attachments = {{"0", "a.pdf", "application/pdf", 10, false, std::nullopt},
                           {"1", "logo.png", "image/png", 5, true, "logo@x"},
                           {"2", "b.txt", "text/plain", 1, false, std::nullopt}};
    m.extra.message_id_header = "m1@example.com";
    m.extra.references = {"r0@example.com"};
    auto out = show_output(shown(m, "<p>hi</p>"), false);
    // Recipients are shown by address alone, so Bob's name does not appear, while the sender keeps
    // both. The body gets a closing line break that the stored text lacks.
    EXPECT_EQ(out.human,
              "主题：季度报告 \"Q1\"\\\n"
              "发件人：张伟 <zhang@example.com>\n"
              "收件人：me@example.com, bob@example.com\n"
              "时间：1970-01-01 08:00\n"
              "ID：m1\n"
              "附件：a.pdf, b.txt\n"
              "\n"
              "第一行\n\xEF\xBF\xBD[1m第二行\n");
    // The HTML was available but not asked for, so the key is absent, as is "inReplyTo", which
    // this message never sets.
    EXPECT_FALSE(out.json.contains("html"));
    EXPECT_FALSE(out.json.contains("inReplyTo"));
    EXPECT_EQ(out.json["messageIdHeader"], "m1@example.com");
    EXPECT_EQ(out.json["attachments"][1].dump(),
              R"({"contentId":"logo@x","filename":"logo.png","id":"1","inline":true,)"
              R"("mimeType":"image/png","size":5})");
    // JSON keeps the text as stored, with its CR LF and escape character; the clean-up belongs to
    // the human form.
    EXPECT_EQ(out.json["text"], "第一行\r\n\x1b[1m第二行");
    // These keys must be there even when they have nothing to tell: the message sets neither "bcc"
    // nor "replyTo".
    for (const char* key : {"bcc", "replyTo", "references", "hasRemoteImages", "threadCount"})
        EXPECT_TRUE(out.json.contains(key)) << key;

    EXPECT_EQ(show_output(shown(m, "<p>hi</p>"), true).json["html"], "<p>hi</p>");
    EXPECT_FALSE(show_output(shown(m, std::nullopt), true).json.contains("html"));
    // The sanitiser's report, not the stored flag: the printed HTML loads them.
    EXPECT_EQ(out.json["hasRemoteImages"], false);
    m.extra.has_remote_images = true;
    EXPECT_EQ(show_output(shown(m, "<img>"), true).json["hasRemoteImages"], false);
    // The report on remote images is given even when the HTML itself is not requested.
    EXPECT_EQ(show_output(shown(m, "<img src=x>", true), false).json["hasRemoteImages"], true);

    // Only inline attachments: the label with nothing after it; no text: the notice.
    m.extra.attachments.erase(m.extra.attachments.begin());
    // With the first and last of the three removed, just the inline logo.png is left.
    m.extra.attachments.pop_back();
    m.extra.text.reset();
    out = show_output(shown(m, std::nullopt), false);
    EXPECT_TRUE(out.human.ends_with("ID：m1\n附件：\n\n（没有正文）\n")) << out.human;
    EXPECT_FALSE(out.json.contains("text"));
    // A present but empty text is an empty line.
    m.extra.text = "";
    // The three line breaks are the end of the attachment line, the blank separator and the empty
    // body's own line.
    EXPECT_TRUE(show_output(shown(m, std::nullopt), false).human.ends_with("附件：\n\n\n"));
}

TEST(Outputs, SendArchiveMarkAndSync) {
    ComposeResult sent{true, std::nullopt, "acc", {"b@x.org", "c@x.org"}, {"d@x.org"}, "周报\x1b"};
    auto out = send_output(sent, {"邮件已发出，但保存到「已发送」失败：x。请到「已发送」确认"});
    // The human text names the To recipients but not the Cc one, and does not show the warning
    // passed in, which is found in the JSON below. The hint about syncing is the output's own and
    // is counted there under "notices".
    EXPECT_EQ(
        out.human,
        "已发送：周报\xEF\xBF\xBD（收件人：b@x.org, c@x.org）\n"
        "提示：邮件已发出。本地的「已发送」列表要运行 orvanta sync（需要「可整理」权限）后才会"
        "显示，在那之前 list --folder sent 可能是空的\n");
    EXPECT_EQ(out.json["draftId"], nullptr);
    EXPECT_EQ(out.json["ok"], true);
    EXPECT_EQ(out.json["sent"], true);
    EXPECT_EQ(out.json["warnings"].size(), 1u);
    EXPECT_EQ(out.json["notices"].size(), 1u);
    EXPECT_EQ(out.json["cc"], nlohmann::json::array({"d@x.org"}));

    ComposeResult draft{false, "d-1", "acc", {}, {}, "later"};
    out = send_output(draft, {"hidden from the text"});
    EXPECT_TRUE(out.human.starts_with("已存入草稿箱：later（草稿 id：d-1）\n提示：")) << out.human;
    // Two line breaks mean the result and one hint, so the warning added no line of its own.
    EXPECT_EQ(std::count(out.human.begin(), out.human.end(), '\n'), 2);
    EXPECT_EQ(out.json["draftId"], "d-1");
    EXPECT_EQ(out.json["sent"], false);

    out = archive_output(3, {});
    EXPECT_EQ(out.human, "已归档 3 封\n");
    EXPECT_EQ(out.json.dump(), R"({"moved":3,"ok":true,"warnings":[]})");
    EXPECT_EQ(mark_output(true, 2, {"w"}).json.dump(),
              R"({"ok":true,"updated":2,"warnings":["w"]})");
    // The first argument chooses the wording, true for read and false for unread.
    EXPECT_EQ(mark_output(true, 2, {}).human, "已标为已读 2 封\n");
    EXPECT_EQ(mark_output(false, 1, {}).human, "已标为未读 1 封\n");

    model::Account a;
    a.id = "a1";
    a.email = "a@x.org";
    model::Account b = a;
    b.id = "b1";
    b.email = "b@x.org";
    // One failed account makes the whole result not ok, though the other still reports success.
    // Entries keep the order given, and "error" is written just for the account that failed.
    out = sync_output({{a, "IMAP 错误：no"}, {b, std::nullopt}}, {});
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.human, "a@x.org：同步失败：IMAP 错误：no\nb@x.org：同步完成\n");
    EXPECT_EQ(
        out.json.dump(),
        R"({"ok":false,"results":[{"accountId":"a1","email":"a@x.org","error":"IMAP 错误：no",)"
        R"("ok":false},{"accountId":"b1","email":"b@x.org","ok":true}],"warnings":[]})");
    EXPECT_TRUE(sync_output({{b, std::nullopt}}, {}).ok);
}

// The upgrade's line is redrawn in place and ended once the upgrade is done.
TEST(UpgradeProgressTextTest, RedrawsInPlaceAndEndsTheLineAtTheEnd) {
    using mail_core::store::UpgradeProgress;
    // A total of 0 must show 0% without dividing by it, and must not count as finished although 0
    // of 0 are done: no line break follows. The number is padded to three places, so every redraw
    // has the same width and covers the one before.
    EXPECT_EQ(upgrade_progress_text(UpgradeProgress{6, 8, 0, 0}),
              "\r正在升级本地数据库（版本 6 → 8）：  0%");
    EXPECT_EQ(upgrade_progress_text(UpgradeProgress{6, 8, 1, 3}),
              "\r正在升级本地数据库（版本 6 → 8）： 33%");
    // Reaching the total adds the line break, so that later output starts on a fresh line.
    EXPECT_EQ(upgrade_progress_text(UpgradeProgress{4, 8, 7, 7}),
              "\r正在升级本地数据库（版本 4 → 8）：100%\n");
}

}  // namespace
}  // namespace orvanta::cli
