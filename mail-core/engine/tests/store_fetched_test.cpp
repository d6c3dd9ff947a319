/*
 * Feeds raw MIME sources to store_fetched_message_now on an opened engine, then checks the
 * returned message, the stored row and the attachment files on disk. Small builders assemble a
 * multipart source from parts, put() stores it as message "acc:INBOX|" plus the uid, and loaded()
 * and dir() look at the row and folder of that same id. Calls that share a uid build on each
 * other, because put() starts from the row already stored, so their order within a test matters.
 * The last test reads the files' paths back through find_attachment_file.
 */
#include "engine/core/store_fetched.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "engine/messages/attachments.h"
#include "engine_fixture.h"
#include "fixture/temp_dir.h"
#include "mime/html_text.h"
#include "mime/parse.h"
#include "store/accounts.h"
#include "text/files.h"

namespace mail_core::engine::testing {
namespace {

namespace fs = std::filesystem;

using orvanta::testing::mode_of;
using orvanta::testing::read_file;

struct Part {
    std::string headers;  // without the final empty line
    std::string body;
};

// The CRLF after each body belongs to the next delimiter, not to the body, so "PNGDATA" arrives as
// 7 bytes and an empty body as a part of 0 bytes. No body may hold a line starting with "--b0",
// which would end its part early.
std::string mixed(const std::vector<Part>& parts) {
    std::string out = "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
    for (const auto& p : parts) out += "--b0\r\n" + p.headers + "\r\n\r\n" + p.body + "\r\n";
    return out + "--b0--\r\n";
}

Part text_part(std::string text) {
    return {"Content-Type: text/plain; charset=utf-8", std::move(text)};
}
// The name goes between the quotes unescaped, so it must hold no quote or backslash.
Part file_part(std::string name, std::string body) {
    return {
        "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; "
        "filename=\"" +
            name + "\"",
        std::move(body)};
}
Part inline_image(std::string cid, std::string body) {
    return {"Content-Type: image/png\r\nContent-ID: <" + cid + ">\r\nContent-Disposition: inline",
            std::move(body)};
}

class StoreFetchedTest : public EngineTest {
  protected:
    // Messages built by put() name account "acc" and folder "acc:INBOX", so both rows are stored
    // before a test body runs.
    void SetUp() override {
        engine = open_or_die();
        ok(store::upsert_account(*engine->store, account("acc")));
        ok(store::upsert_folder(*engine->store, folder("acc", "INBOX", model::FolderRole::inbox)));
    }
    // Without sizes the source counts as complete; with them, they describe the attachments whose
    // bytes were left out of it.
    Result<model::StoredMessage> put(const std::string& raw,
                                     std::optional<PartSizes> sizes = std::nullopt,
                                     std::uint32_t uid = 1) {
        auto m = message("acc:INBOX", "acc", uid);
        auto stored = store::load_message(*engine->store, m.summary.id);
        // The first test is for a load that succeeded, the second for a row that exists. Carrying
        // the row over lets a second call show which old fields, such as the partial flag, the new
        // source replaces.
        if (stored && *stored) m = **stored;
        return store_fetched_message_now(*engine, m, raw, std::move(sizes));
    }
    model::StoredMessage loaded(std::uint32_t uid = 1) {
        auto m = store::load_message(*engine->store, "acc:INBOX|" + std::to_string(uid));
        EXPECT_TRUE(m && *m);
        return **m;
    }
    fs::path dir(std::uint32_t uid = 1) {
        return message_attachment_dir(*engine, "acc:INBOX|" + std::to_string(uid)).value();
    }
    std::shared_ptr<Engine> engine;
};

TEST_F(StoreFetchedTest, BodiesOfPlainHtmlAndEmptyMessages) {
    // Plain text only: the body is the text as HTML; the folder exists anyway.
    auto plain = put("Content-Type: text/plain\r\n\r\nHello <you>\r\n");
    ASSERT_TRUE(plain) << plain.error();
    // The row read back must equal the returned message in full, so callers can use the result
    // without loading it again.
    EXPECT_EQ(loaded(), *plain);
    // The source's CRLF is a single LF in the stored text.
    EXPECT_EQ(plain->extra.text, "Hello <you>\n");
    ASSERT_TRUE(plain->body_raw);
    EXPECT_NE(plain->body_raw->find("Hello &lt;you&gt;"), std::string::npos);
    EXPECT_FALSE(plain->extra.partial);
    EXPECT_FALSE(plain->summary.has_attachments);
    EXPECT_TRUE(plain->extra.attachments.empty());
    EXPECT_TRUE(fs::is_directory(dir()));
    EXPECT_EQ(mode_of(dir()), 0700u);

    // HTML only: the text is its plain-text rendering (the parser gives one).
    auto html = put("Content-Type: text/html\r\n\r\n<p>Hi <b>there</b></p>\r\n", {}, 2);
    ASSERT_TRUE(html) << html.error();
    ASSERT_TRUE(html->body_raw);
    EXPECT_NE(html->body_raw->find("<b>there</b>"), std::string::npos);
    ASSERT_TRUE(html->extra.text);
    EXPECT_NE(html->extra.text->find("Hi there"), std::string::npos);

    // Neither: both absent, and an old text is dropped.
    auto none = put(mixed({file_part("a.bin", "data")}), {}, 3);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->body_raw);
    EXPECT_FALSE(none->extra.text);
}

TEST_F(StoreFetchedTest, SkeletonSizesThenCompleteSource) {
    // Both octet-stream parts have empty bodies, as if their bytes had been left on the server,
    // while the image carries its own.
    auto skeleton = mixed({text_part("See attached"), file_part("a.pdf", ""),
                           file_part("b.zip", ""), inline_image("img1", "PNGDATA")});
    // Sizes are handed out in order to the empty parts: 3000 to a.pdf and 4000 to b.zip. The image
    // takes no entry and reports its 7 real bytes.
    auto two = put(skeleton, PartSizes{3000, 4000});
    ASSERT_TRUE(two) << two.error();
    // The text part is the body and is not listed, so ids count from "0" at a.pdf.
    ASSERT_EQ(two->extra.attachments.size(), 3u);
    EXPECT_EQ(two->extra.attachments[0].id, "0");
    EXPECT_EQ(two->extra.attachments[0].filename, "a.pdf");
    EXPECT_EQ(two->extra.attachments[0].size, 3000);
    EXPECT_EQ(two->extra.attachments[1].size, 4000);
    EXPECT_EQ(two->extra.attachments[2].size, 7);
    EXPECT_TRUE(two->extra.attachments[2].is_inline);
    EXPECT_EQ(two->extra.attachments[2].content_id, "img1");
    EXPECT_TRUE(two->extra.partial);
    EXPECT_TRUE(two->summary.has_attachments);
    // A left-out part gets no file, which keeps it distinct from an attachment that is really
    // empty.
    EXPECT_FALSE(fs::exists(dir() / "0"));
    EXPECT_FALSE(fs::exists(dir() / "1"));
    EXPECT_EQ(read_file(dir() / "2"), "PNGDATA");
    EXPECT_EQ(mode_of(dir() / "2"), 0600u);

    // One entry only: the second left-out part becomes an empty file of size 0.
    auto one = put(skeleton, PartSizes{3000});
    ASSERT_TRUE(one) << one.error();
    EXPECT_EQ(one->extra.attachments[0].size, 3000);
    EXPECT_EQ(one->extra.attachments[1].size, 0);
    EXPECT_TRUE(fs::exists(dir() / "1"));
    // a.pdf is still left out, and one such part is enough to keep the message partial.
    EXPECT_TRUE(one->extra.partial);

    // The complete source: every file, real sizes, no longer partial.
    auto full = put(mixed({text_part("See attached"), file_part("a.pdf", "PDFBYTES"),
                           file_part("b.zip", "ZIP"), inline_image("img1", "PNGDATA")}));
    ASSERT_TRUE(full) << full.error();
    EXPECT_FALSE(full->extra.partial);
    EXPECT_EQ(full->extra.attachments[0].size, 8);
    EXPECT_EQ(read_file(dir() / "0"), "PDFBYTES");
    EXPECT_EQ(read_file(dir() / "1"), "ZIP");
    // Only the final files are there: no temporary names left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 3);
}

TEST_F(StoreFetchedTest, InlineImagesOnlyDoNotCountAsAttachments) {
    auto r = put(mixed({text_part("pic"), inline_image("a", "ONE"), inline_image("b", "TWO")}));
    ASSERT_TRUE(r) << r.error();
    // Two files are written all the same; the flag ignores inline images and not their storage.
    EXPECT_FALSE(r->summary.has_attachments);
    EXPECT_EQ(read_file(dir() / "0"), "ONE");
    EXPECT_EQ(read_file(dir() / "1"), "TWO");
}

TEST_F(StoreFetchedTest, AWriteErrorStopsBeforeTheStore) {
    ok(store::upsert_message(*engine->store, message("acc:INBOX", "acc", 1)));
    const auto before = loaded();
    // A folder where the second file belongs makes its rename fail.
    ASSERT_TRUE(text::create_private_dirs(dir() / "1"));
    auto r = put(mixed({file_part("a", "A"), file_part("b", "B"), file_part("c", "C")}));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("文件读写失败：")) << r.error();
    // Files are written in list order: "0" is finished before the failure and stays, and "2" is
    // never begun.
    EXPECT_EQ(read_file(dir() / "0"), "A");
    EXPECT_FALSE(fs::exists(dir() / "2"));
    EXPECT_EQ(loaded(), before);
}

TEST_F(StoreFetchedTest, AttachmentIdsReachAPathOnlyAsDecimalDigits) {
    ok(put(mixed({text_part("t"), file_part("a", "A")})));
    // A row whose list names an id that is not a file index (a damaged or
    // foreign row): refused before any path is built.
    auto m = loaded();
    // The bad id is really in the row's list, so a lookup in the list alone would accept it; the
    // check of its form has to refuse it.
    m.extra.attachments.push_back({"../../secrets.json", "x", "text/plain", 1, false, {}});
    ok(store::upsert_message(*engine->store, m));
    auto find = [&](std::string id) {
        return runtime.block_on(find_attachment_file(engine, "acc:INBOX|1", std::move(id)));
    };
    // The NUL case needs the explicit length, or the string would shrink to the valid "0". The
    // last id is all digits, but its 21 digits exceed a 64-bit number.
    for (const std::string& bad :
         std::vector<std::string>{"../../secrets.json", "", "0/", "+0", " 0", "1a", "-1",
                                  std::string("0\0", 2), "123456789012345678901"}) {
        auto r = find(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "附件不存在") << bad;
    }
    EXPECT_TRUE(mime::is_attachment_file_id("0"));
    EXPECT_TRUE(mime::is_attachment_file_id("17"));

    auto good = find("0");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(*good, dir() / "0");
    // "5" is well formed but not listed, and gets the same answer as a malformed id.
    EXPECT_EQ(find("5").error(), "附件不存在");
    EXPECT_EQ(runtime.block_on(find_attachment_file(engine, "acc:INBOX|9", "0")).error(),
              "邮件不存在");
    // The row still lists the attachment, so the error now speaks of the missing file.
    fs::remove(dir() / "0");
    EXPECT_EQ(find("0").error(), "附件缓存缺失，请重新打开邮件后再试");
}

}  // namespace
}  // namespace mail_core::engine::testing
