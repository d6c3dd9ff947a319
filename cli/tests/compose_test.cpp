// The writing side without a server: the body sources (with a pipe for
// standard input and a short wait), the reply Draft as a table over the
// original, and the attachment files.
#include "cli/compose.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "fixture/temp_dir.h"

namespace orvanta::cli {
namespace {

namespace model = mail_core::model;
using namespace std::chrono_literals;

// A pipe whose write end is kept (or closed after `text`) for standard input.
struct Pipe {
    // -1 marks an end that is not open, which the destructor skips.
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    void write_and_close(const std::string& text) {
        // Nobody reads yet, so the text must fit into the pipe's buffer or this write would block.
        // The short bodies used here do.
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fds[1]);
        // Keeps the destructor from closing the same number again, which may by then belong to
        // another descriptor.
        fds[1] = -1;
    }
    // Passes on only the number of the read end; this object still closes it.
    BodyInput input(std::chrono::milliseconds wait = 2s) const { return {fds[0], wait}; }
};

TEST(BodySource, FirstSourceGivenWinsAndBlankInputIsRefused) {
    orvanta::testing::TempDir dir;
    // Binary mode stores the bytes unchanged. The temporary stream is closed at the end of its
    // statement, so the content is on disk before the path is returned.
    const auto file = [&](const std::string& name, const std::string& content) {
        std::ofstream(dir.path() / name, std::ios::binary) << content;
        return (dir.path() / name).string();
    };
    const std::string text_file = file("body.txt", "  file body\n");
    const std::string blank_file = file("blank.txt", "\n\n\n");
    const std::string bad_file = file("bad.txt", "\xff\xfe");

    Pipe unused;  // never read when --body or --body-file is given
    // An explicit body is taken even when empty or blank, and it wins over a file given with it.
    // The refusal of blank text concerns files and standard input.
    EXPECT_EQ(read_body_text(std::string(), std::nullopt, unused.input()).value(), "");
    EXPECT_EQ(read_body_text(std::string("  "), text_file, unused.input()).value(), "  ");
    EXPECT_EQ(read_body_text(std::nullopt, text_file, unused.input()).value(), "  file body\n");

    struct Refusal {
        std::string path;
        int code;
        std::string error;  // a prefix
    };
    const Refusal refusals[] = {
        {blank_file, 2,
         "正文为空：正文文件 " + blank_file +
             " 里没有正文内容，已取消发送。如确实要发送空正文，请显式使用 --body \"\""},
        {bad_file, 2, "读取正文文件失败 " + bad_file + "：不是有效的 UTF-8 文本"},
        {(dir.path() / "none").string(), 2, "读取正文文件失败 " + (dir.path() / "none").string()},
        {dir.path().string(), 2, "读取正文文件失败 " + dir.path().string() + "："},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.path);
        auto body = read_body_text(std::nullopt, r.path, unused.input());
        ASSERT_FALSE(body);
        EXPECT_EQ(body.error().exit_code(), r.code);
        // Only the beginning is compared, because the text of a missing file or a folder may go on
        // with the system's own reason.
        EXPECT_TRUE(body.error().text.starts_with(r.error)) << body.error().text;
    }

    Pipe piped;
    // The write end is closed before the read starts, so the end of input is already there and the
    // wait plays no part.
    piped.write_and_close("好的，收到\n");
    EXPECT_EQ(read_body_text(std::nullopt, std::nullopt, piped.input()).value(), "好的，收到\n");

    Pipe blank;
    blank.write_and_close("\n \n");
    auto refused = read_body_text(std::nullopt, std::nullopt, blank.input());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().exit_code(), 2);
    EXPECT_EQ(refused.error().text,
              "正文为空：标准输入里没有正文内容，已取消发送。如确实要发送空正文，请显式使用 --body "
              "\"\"");

    Pipe bad;
    // 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte.
    bad.write_and_close("\xc3");
    auto not_utf8 = read_body_text(std::nullopt, std::nullopt, bad.input());
    ASSERT_FALSE(not_utf8);
    // Undecodable standard input ends with 1, whereas the undecodable body file above ends with 2.
    EXPECT_EQ(not_utf8.error().exit_code(), 1);
    EXPECT_EQ(not_utf8.error().text, "读取标准输入失败：不是有效的 UTF-8 文本");
}

TEST(BodySource, APipeThatStaysOpenIsGivenUpAfterTheWait) {
    Pipe open;
    // Nothing is written and the write end stays open, so only the time limit can end this call.
    // The 1000 ms appear in the message as 1 second.
    auto body = read_body_text(std::nullopt, std::nullopt, open.input(1000ms));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().exit_code(), 2);
    EXPECT_EQ(body.error().text,
              "标准输入 1 秒内没有关闭，已放弃读取正文，未发送任何邮件。请改用 --body \"…\" 或 "
              "--body-file <文件>；用管道时确保它会结束（如 echo \"…\" | orvanta …）");
    // The detached reader still holds the read end: let it see the end of input.
    ::close(open.fds[1]);
    open.fds[1] = -1;
}

// A body file that is not a regular file gets the time limit of standard
// input: a FIFO nobody writes to (or that never closes) is given up, one that
// is written and closed is read.
TEST(BodySource, ABodyFileThatIsNotARegularFileIsGivenUpAfterTheWait) {
    orvanta::testing::TempDir dir;
    const std::string fifo = (dir.path() / "body.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Pipe unused;
    // Opening a FIFO for reading blocks until a writer opens it, so the limit has to cover the
    // open as well as the reading.
    auto body = read_body_text(std::nullopt, fifo, unused.input(1000ms));
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().exit_code(), 2);
    EXPECT_EQ(
        body.error().text,
        "读取正文文件失败 " + fifo +
            "：1 秒内没有读到结尾（它不是普通文件，可能是一直没有关闭的管道），已放弃读取正文，"
            "未发送任何邮件");
    // The detached reader waits in open(): a writer that opens and closes ends it.
    ::close(::open(fifo.c_str(), O_WRONLY));

    const std::string written = (dir.path() / "written.fifo").string();
    ASSERT_EQ(::mkfifo(written.c_str(), 0600), 0);
    // The writer needs its own thread: its open blocks until the reader has opened the FIFO. For
    // the same reason the join comes after the read; joining first would leave both sides waiting.
    std::thread writer([&] {
        const int w = ::open(written.c_str(), O_WRONLY);
        // Six characters of three bytes each and the line feed make 19 bytes.
        EXPECT_EQ(::write(w, "管道里的正文\n", 19), 19);
        ::close(w);
    });
    EXPECT_EQ(read_body_text(std::nullopt, written, unused.input(20s)).value(), "管道里的正文\n");
    writer.join();

    Pipe open;  // /dev/fd/N of a pipe that stays open, as with --body-file /dev/stdin
    const std::string dev_fd = "/dev/fd/" + std::to_string(open.fds[0]);
    auto stuck = read_body_text(std::nullopt, dev_fd, unused.input(300ms));
    ASSERT_FALSE(stuck);
    // The message counts whole seconds, so a wait of 300 ms reads as 0.
    EXPECT_TRUE(stuck.error().text.starts_with("读取正文文件失败 " + dev_fd + "：0 秒内"))
        << stuck.error().text;
    ::close(open.fds[1]);
    open.fds[1] = -1;
}

// The message that the reply tests start from. Its lists overlap on purpose of the table: the
// account's own address is in To and, in other case, in Cc; the Reply-To address is in Cc in
// capitals; Erin is in both lists.
model::StoredMessage original() {
    model::StoredMessage m;
    auto& s = m.summary;
    s.id = "m1";
    s.account_id = "acc";
    s.subject = "  Plan  ";
    s.from = model::Address{"Carol", "carol@example.org"};
    s.to = {{std::nullopt, "me@example.org"}, {"Erin", "erin@example.org"}};
    s.cc = {{std::nullopt, "ME@Example.ORG"},
            {"Desk", "DESK@example.org"},
            {std::nullopt, "erin@example.org"},
            {"Dave", "dave@example.org"}};
    s.date = 1'704'103'200'000;  // 2024-01-01 10:00 UTC
    m.extra.reply_to = {{"Desk", "desk@example.org"}};
    m.extra.message_id_header = "orig@test";
    m.extra.references = {"a@test", "b@test"};
    // Mixes CRLF and LF and holds an empty line, to exercise the quoting.
    m.extra.text = "one\r\ntwo\n\nthree\n";
    return m;
}

TEST(ReplyDraft, RecipientsSubjectThreadingAndQuoteAsATable) {
    model::Account account;
    account.id = "acc";
    account.email = "me@example.org";

    auto all = build_reply_draft(account, original(), "m1", "Thanks!\n\n\n", true);
    ASSERT_EQ(all.to.size(), 1u);
    EXPECT_EQ(all.to[0], (model::Address{"Desk", "desk@example.org"}));
    // Not the account itself, not the Reply-To again, no repeats.
    std::vector<std::string> cc;
    for (const auto& a : all.cc) cc.push_back(a.email);
    // To and then Cc give me, erin, ME, DESK, erin, dave. Comparing without regard to case drops
    // both forms of the account, DESK as the Reply-To and the second erin.
    EXPECT_EQ(cc, (std::vector<std::string>{"erin@example.org", "dave@example.org"}));
    EXPECT_EQ(all.subject, "Re: Plan");
    EXPECT_EQ(all.in_reply_to, "orig@test");
    // The original's own id goes after the ids it already referred to, oldest first.
    EXPECT_EQ(all.references, (std::vector<std::string>{"a@test", "b@test", "orig@test"}));
    EXPECT_EQ(all.reply_to_message_id, "m1");
    EXPECT_EQ(all.html, "");
    // The line feeds ending the reply shrink to one blank line before the quote. CRLF becomes LF,
    // an empty line is quoted as "> ", and the final line feed adds no further quoted line. The
    // time shown is eight hours ahead of the UTC date.
    EXPECT_EQ(all.text, "Thanks!\n\n2024-01-01 18:00 Carol 写道：\n> one\n> two\n> \n> three\n");
    EXPECT_TRUE(all.bcc.empty());

    struct Case {
        std::string subject;
        std::string reply_subject;
    };
    // A leading "re:" in any of these cases is kept and not doubled, after the blanks around the
    // subject are cut. The full-width colon does not count as that prefix. CR and LF each become a
    // space, hence two spaces in the last row.
    const Case subjects[] = {
        {"RE: Budget", "RE: Budget"},       {" re:x ", "re:x"},
        {"Re：中文", "Re: Re：中文"},       {"回复：会议", "Re: 回复：会议"},
        {"Fwd: note", "Re: Fwd: note"},     {"", "Re: "},
        {"two\r\nlines", "Re: two  lines"},
    };
    for (const auto& c : subjects) {
        auto m = original();
        m.summary.subject = c.subject;
        EXPECT_EQ(build_reply_draft(account, m, "m1", "x", false).subject, c.reply_subject)
            << c.subject;
    }

    // Without --all: the sender when there is no Reply-To, and no Cc.
    auto m = original();
    m.extra.reply_to.clear();
    m.extra.message_id_header.reset();
    m.extra.text.reset();
    // An empty name counts as none, so the quote's heading shows the address instead.
    m.summary.from.name = "";
    auto plain = build_reply_draft(account, m, "m1", "", false);
    ASSERT_EQ(plain.to.size(), 1u);
    EXPECT_EQ(plain.to[0].email, "carol@example.org");
    EXPECT_TRUE(plain.cc.empty());
    EXPECT_FALSE(plain.in_reply_to);
    // Without a message id there is nothing to append, and the earlier references pass through as
    // they are.
    EXPECT_EQ(plain.references, (std::vector<std::string>{"a@test", "b@test"}));
    EXPECT_EQ(plain.text, "\n\n2024-01-01 18:00 carol@example.org 写道：\n");
}

TEST(AttachmentFiles, RegularFilesByTheirCanonicalPath) {
    orvanta::testing::TempDir dir;
    const auto target = dir.path() / "real.pdf";
    std::ofstream(target) << "12345";
    std::filesystem::create_symlink(target, dir.path() / "link.pdf");
    std::filesystem::create_directories(dir.path() / "sub");
    // No writer ever opens this FIFO, so a check that opened it for reading in the ordinary way
    // would hang.
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    auto files = check_attachment_files({(dir.path() / "link.pdf").string()});
    ASSERT_TRUE(files) << files.error();
    ASSERT_EQ(files->size(), 1u);
    // The link is resolved: both the path and the file name come from its target, so the
    // attachment is called real.pdf and not link.pdf.
    EXPECT_EQ((*files)[0].path, std::filesystem::canonical(target).string());
    EXPECT_EQ((*files)[0].filename, "real.pdf");
    EXPECT_EQ((*files)[0].size, 5);
    EXPECT_TRUE(check_attachment_files({})->empty());

    const std::string sub = (dir.path() / "sub").string();
    // One unsuitable entry refuses the whole list, and the error names that entry, not the good
    // file before it.
    EXPECT_EQ(check_attachment_files({target.string(), sub}).error(), "附件不是文件：" + sub);
    const std::string fifo = (dir.path() / "fifo").string();
    EXPECT_EQ(check_attachment_files({fifo}).error(), "附件不是文件：" + fifo);
    const std::string gone = (dir.path() / "gone").string();
    EXPECT_TRUE(
        check_attachment_files({gone}).error().text.starts_with("找不到附件 " + gone + "："));
}

}  // namespace
}  // namespace orvanta::cli
