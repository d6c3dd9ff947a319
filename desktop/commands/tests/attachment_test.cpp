// Opening and saving received attachments and storing pasted files: what is
// refused, where the copies go, and which folders only the user can enter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <fstream>

#include "commands/file_choice.h"
#include "commands_fixture.h"
#include "mime/parse.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/message_store.h"

namespace orvanta::commands::testing {
namespace {

namespace fs = std::filesystem;
namespace model = mail_core::model;
namespace store = mail_core::store;
namespace et = mail_core::engine::testing;

// Runs the open, save and paste commands over real files below a temporary directory and inspects
// the copies they leave: name, parent folder, mode and bytes. SetUp points XDG_RUNTIME_DIR and
// VTX_DATA_DIR into that directory, so opened copies land under run and pasted files under data.
// store_attachments puts message m1 into the store and its files into the engine's attachment
// directory, and has to run before a test opens or saves an attachment. Each stored file contains
// its own name, which lets a test tell from the bytes which attachment a copy came from.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file type, so results compare
// directly with 0700. A failed stat is recorded without stopping the test; st starts zeroed, so
// the result is then 0.
mode_t mode_of(const fs::path& p) {
    struct ::stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class AttachmentTest : public CommandsTest {
  protected:
    // The base SetUp goes first because it opens the engine whose store receives the account and
    // folder below. Message m1 later refers to both, as a1 and a1:INBOX.
    void SetUp() override {
        CommandsTest::SetUp();
        ::setenv("XDG_RUNTIME_DIR", (dir.path() / "run").c_str(), 1);
        ::setenv("VTX_DATA_DIR", (dir.path() / "data").c_str(), 1);
        fs::create_directories(dir.path() / "run");
        et::ok(store::upsert_account(*engine->store, et::account("a1")));
        et::ok(store::upsert_folder(*engine->store,
                                    et::folder("a1", "INBOX", model::FolderRole::inbox)));
    }
    // The variables belong to the whole process, so leaving them set would carry this test's
    // temporary paths into the next one. They are cleared, not put back to an earlier value.
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("VTX_DATA_DIR");
        CommandsTest::TearDown();
    }

    // Stores the message "m1" with one attachment per name, each file holding
    // its own name.
    void store_attachments(const std::vector<std::string>& names) {
        auto m = et::message("a1:INBOX", "a1", 1);
        m.summary.id = "m1";
        m.summary.has_attachments = true;
        m.extra.message_id_header = "m1@example.test";
        const fs::path folder =
            engine->attachments_dir / mail_core::mime::attachment_dir_name("m1").value();
        fs::create_directories(folder);
        // The index is both the attachment id and the file name on disk, which keeps open_args(i)
        // and stored_file(i) on the same attachment. For {"a.txt"} this records id "0" with size 5
        // and writes the five bytes "a.txt" to a file called 0.
        for (std::size_t i = 0; i < names.size(); ++i) {
            m.extra.attachments.push_back({std::to_string(i), names[i], "application/octet-stream",
                                           static_cast<std::int64_t>(names[i].size()), false,
                                           std::nullopt});
            // The stream is a temporary, closed at the end of the statement, so the bytes are on
            // disk before a command reads them.
            std::ofstream(folder / std::to_string(i)) << names[i];
        }
        et::ok(store::upsert_message(*engine->store, m));
    }
    fs::path stored_file(std::size_t i) {
        return engine->attachments_dir / mail_core::mime::attachment_dir_name("m1").value() /
               std::to_string(i);
    }
    static std::string open_args(std::size_t i) {
        return R"({"messageId": "m1", "attachmentId": ")" + std::to_string(i) + "\"}";
    }
    fs::path opened_root() { return dir.path() / "run" / "orvanta-attachments"; }

    // Builds its own invocation because call() sends a JSON body; here the body is replaced with
    // raw bytes and the name travels in the x-filename header. With nullopt the header is absent
    // altogether.
    Answer paste(std::optional<std::string> filename, std::string bytes) {
        Pending pending;
        auto inv = invocation("save_pasted_file", "{}", pending);
        inv.body = RawBody{std::move(bytes)};
        if (filename) inv.headers["x-filename"] = *filename;
        EXPECT_TRUE(dispatch_command(inv, env));
        return wait(pending);
    }
};

// The list mixes upper and lower case with names that have no extension, such as tool and
// Terminal. A missing extension alone is not the criterion: Makefile opens in the next test.
TEST_F(AttachmentTest, TypesThatRunCodeAreRefused) {
    const std::vector<std::string> refused{"Setup.DMG", "run.command", "start.JS",  "tool",
                                           "Terminal",  ".sh",         "x.desktop", "a.AppImage",
                                           "i.deb",     "p.rpm",       "s.run",     "t.jar"};
    store_attachments(refused);
    for (std::size_t i = 0; i < refused.size(); ++i) {
        // The message shows the name without its leading dot, yet the file is still refused as a
        // shell script.
        const std::string shown = refused[i] == ".sh" ? "sh" : refused[i];
        EXPECT_EQ(rejected("open_attachment", open_args(i)),
                  "出于安全考虑，不直接打开「" + shown +
                      "」这类可执行文件。请使用「另存为」保存后再确认来源");
    }
    // The refusal has to come before any copying: the platform was not asked to open anything and
    // the folder for opened copies was not even created.
    EXPECT_TRUE(platform.opened().empty());
    EXPECT_FALSE(fs::exists(opened_root()));
}

TEST_F(AttachmentTest, OpeningCopiesIntoAFolderOfItsOwn) {
    // One entry more than expected: script.txt, index 5, stays out of the loop and serves the
    // execute-bit case below. In the fifth name everything up to the last slash or backslash is
    // dropped and the colon becomes an underscore, giving evil_name.txt.
    const std::vector<std::string> names{"report.pdf", "archive.tar.gz",          "Makefile",
                                         "notes.",     "../a\\..\\evil:name.txt", "script.txt"};
    store_attachments(names);
    const std::vector<std::string> expected{"report.pdf", "archive.tar.gz", "Makefile", "notes.",
                                            "evil_name.txt"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(ok("open_attachment", open_args(i)).is_null());
        const auto opened = platform.opened().back();
        EXPECT_EQ(opened.filename(), expected[i]);
        // Two levels up, because the layout is root, then a folder for this one opening, then the
        // file.
        EXPECT_EQ(opened.parent_path().parent_path(), opened_root());
        EXPECT_EQ(read_file(opened), names[i]);
        EXPECT_EQ(mode_of(opened) & 0111, 0u);
    }
    EXPECT_EQ(mode_of(opened_root()), 0700u);

    // The same attachment twice: two folders, one copy each.
    ok("open_attachment", open_args(0));
    // Entry 0 is the copy of report.pdf made in the loop; the last entry is the one just opened.
    const auto a = platform.opened().at(0);
    const auto b = platform.opened().back();
    EXPECT_NE(a.parent_path(), b.parent_path());
    EXPECT_EQ(std::distance(fs::directory_iterator(b.parent_path()), fs::directory_iterator()), 1);

    // A stored file with an execute bit is treated as a program.
    fs::permissions(stored_file(5), fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_TRUE(rejected("open_attachment", open_args(5)).starts_with("出于安全考虑"));

    // The platform's own error text is passed on unchanged as the rejection.
    platform.open_error = "no application for this type";
    EXPECT_EQ(rejected("open_attachment", open_args(0)), "no application for this type");

    EXPECT_EQ(rejected("open_attachment", R"({"messageId": "m1", "attachmentId": "9"})"),
              "附件不存在");
    EXPECT_EQ(rejected("open_attachment", R"({"messageId": "zz", "attachmentId": "0"})"),
              "邮件不存在");
    // Attachment 1 stays recorded in the store and only its file disappears, which is answered
    // differently from the unknown attachment and unknown message above.
    fs::remove(stored_file(1));
    EXPECT_EQ(rejected("open_attachment", open_args(1)), "附件缓存缺失，请重新打开邮件后再试");
}

TEST_F(AttachmentTest, FoldersOlderThanADayAreCleanedUp) {
    store_attachments({"a.txt"});
    fs::create_directories(opened_root() / "old");
    fs::create_directories(opened_root() / "recent");
    const auto now = ::time(nullptr);
    // Sets access and modification time alike. A failed ASSERT_EQ leaves only this lambda, not the
    // test.
    auto age = [](const fs::path& p, time_t when) {
        struct ::utimbuf t {
            when, when
        };
        ASSERT_EQ(::utime(p.c_str(), &t), 0);
    };
    // The limit is 86400 seconds. "old" is one second past it; "recent" is 86339 seconds old,
    // which leaves 61 seconds of slack so that a slow run does not push it over the limit.
    age(opened_root() / "old", now - 86401);
    age(opened_root() / "recent", now - 86399 + 60);
    // Opening an attachment is what triggers the cleanup; the test does nothing else to start it.
    ok("open_attachment", open_args(0));
    EXPECT_FALSE(fs::exists(opened_root() / "old"));
    EXPECT_TRUE(fs::exists(opened_root() / "recent"));
}

TEST_F(AttachmentTest, SavingWritesOnlyWhereTheUserChose) {
    store_attachments({"a.txt"});
    const auto target = dir.path() / "saved.txt";
    const std::string args =
        R"({"messageId": "m1", "attachmentId": "0", "destPath": ")" + target.string() + "\"}";
    // A destPath in the arguments is not enough by itself: without a choice reported by the
    // platform the command is rejected and writes nothing.
    EXPECT_EQ(rejected("save_attachment", args), kSaveChoiceOnlyText);
    EXPECT_FALSE(fs::exists(target));

    // Longer than the five bytes that replace it, so a write that did not truncate the file would
    // leave a visible tail.
    std::ofstream(target) << "an older and longer content";
    // The choice reaches the engine through connect_file_choices, which the base fixture wires up
    // in its constructor.
    platform.choose_save_path(target);
    EXPECT_TRUE(ok("save_attachment", args).is_null());
    EXPECT_EQ(read_file(target), "a.txt");
    // Used once.
    EXPECT_EQ(rejected("save_attachment", args), kSaveChoiceOnlyText);
}

TEST_F(AttachmentTest, PastedFilesGetSafeNamesInPrivateFolders) {
    struct Case {
        std::optional<std::string> header;
        std::string saved;
    };
    // The header is percent-decoded, and a raw ampersand ends the name: a%26b.txt gives a&b.txt,
    // while a&b.txt gives just a. Decoded slashes count as path separators, so %2F..%2Fx.txt gives
    // x.txt. A missing header or raw non-ASCII bytes fall back to "file", and a name of dots alone
    // gets a numbered one.
    const std::vector<Case> cases{{"%E5%9B%BE%20a.png", "图 a.png"},
                                  {std::nullopt, "file"},
                                  {"a%26b.txt", "a&b.txt"},
                                  {"a&b.txt", "a"},
                                  {"...", "附件1"},
                                  {"%2F..%2Fx.txt", "x.txt"},
                                  {"caf\xc3\xa9", "file"}};
    for (const auto& c : cases) {
        auto answer = paste(c.header, "bytes");
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        const fs::path saved(answer.value.get<std::string>());
        EXPECT_EQ(saved.filename(), c.saved) << c.header.value_or("(none)");
        EXPECT_EQ(saved.parent_path().parent_path(), dir.path() / "data" / "pasted");
        EXPECT_EQ(read_file(saved), "bytes");
        EXPECT_EQ(mode_of(saved.parent_path()), 0700u);
    }
    EXPECT_EQ(mode_of(dir.path() / "data" / "pasted"), 0700u);
    // Empty content is accepted, whereas a JSON body in place of raw bytes is rejected.
    EXPECT_EQ(paste("empty.txt", "").ok, true);
    EXPECT_EQ(rejected("save_pasted_file", R"({"name": "x"})"), "粘贴的文件内容无效");
    // 67108865 bytes, one more than 64 MiB.
    auto big = paste("big.bin", std::string((64u << 20) + 1, 'x'));
    EXPECT_FALSE(big.ok);

    // A pasted file may go out with a draft.
    const std::string path = paste("note.txt", "note").value.get<std::string>();
    // The draft names the path that the paste returned; ok() fails the test if the command turns
    // that path down.
    ok("save_draft", R"({"draft": {"accountId": "a1", "attachments": [{"path": ")" + path +
                         R"(", "filename": "note.txt", "size": 4}]}})");
}

}  // namespace
}  // namespace orvanta::commands::testing
