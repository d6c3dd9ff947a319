/*
 * Tests the file-backed secret store together with parse_string_map, which reads its text. Each
 * test works in a temporary folder and compares either what the store returns or the exact bytes
 * and permissions of secrets.json. They cover opening good and damaged files, error texts that
 * leave secrets out, the rewrite on each change, and a save that fails.
 */
#include "credentials/file_secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture/temp_dir.h"

namespace fs = std::filesystem;
using namespace mail_core::credentials;

namespace {

using orvanta::testing::mode_of;
using orvanta::testing::read_file;
using orvanta::testing::TempDir;

// Binary mode keeps the bytes as given, and the stream closes on return, so the content is on disk
// before the store opens it.
void write_file(const fs::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

}  // namespace

// What the file holds -> what opening the store gives.
TEST(FileSecretStore, OpenTable) {
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file
        std::optional<StringMap> expected;   // none: failure
        const char* error_start = "密钥数据损坏：";
    };
    const Case cases[] = {
        {"missing", std::nullopt, StringMap{}},
        {"empty", "", std::nullopt},
        {"white space only", " \n", std::nullopt},
        {"array", "[]", std::nullopt},
        {"number value", R"({"pw:a":5})", std::nullopt},
        {"nested object value", R"({"pw:a":{"x":"y"}})", std::nullopt},
        {"unterminated", R"({"pw:a":"x")", std::nullopt},
        {"trailing text", R"({"pw:a":"x"} x)", std::nullopt},
        {"two objects", R"({}{})", std::nullopt},
        {"empty object", " {} \r\n\t", StringMap{}},
        {"repeated name keeps the later", R"({"pw:a":"1","pw:a":"2"})", StringMap{{"pw:a", "2"}}},
        {"escapes", R"({"rt:\u0062":"a\"\\\/\n\u00e9\ud83d\ude00"})",
         StringMap{{"rt:b", "a\"\\/\n\xc3\xa9\xf0\x9f\x98\x80"}}},
        {"two members", R"({"pw:a":"x","rt:a":"y"})", StringMap{{"pw:a", "x"}, {"rt:a", "y"}}},
        {"not UTF-8", "{\"pw:a\":\"\xff\"}", std::nullopt, "文件读写失败："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.content) write_file(dir.path() / "secrets.json", *c.content);
        auto store = open_file_secret_store(dir.path());
        if (c.expected) {
            ASSERT_TRUE(store) << store.error();
            // For an empty expected map this loop does nothing, so those rows check only that
            // opening succeeds.
            for (const auto& [name, value] : *c.expected) {
                // Drops the three characters of "pw:" or "rt:", leaving the account id the getters
                // take.
                auto id = name.substr(3);
                auto got = name.starts_with("pw:") ? (*store)->get_password(id)
                                                   : (*store)->get_refresh_token(id);
                ASSERT_TRUE(got);
                // The fallback makes an absent secret show up as a readable mismatch.
                EXPECT_EQ(got->value_or("<none>"), value);
            }
        } else {
            ASSERT_FALSE(store);
            EXPECT_TRUE(store.error().text.starts_with(c.error_start)) << store.error();
        }
    }
}

// Parser faults carry a position and never the bytes that were read.
TEST(FileSecretStore, FaultsGivePositionNotContent) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {R"({"pw:a":"hunter2",)"
         "\n"
         R"("pw:b":12345})",
         "成员的值不是字符串（第 2 行第 13 列）"},
        {R"({"pw:a":hunter2})", "JSON 语法错误（第 1 行第 9 列）"},
        {R"({"pw:a":"hunter2"} hunter2)", "对象之后还有多余的内容（第 1 行第 20 列）"},
        {R"(["hunter2"])", "顶层不是 JSON 对象（第 1 行第 1 列）"},
        {R"({"pw:a":"hunter2)", "JSON 文本不完整（第 1 行第 17 列）"},
        {"", "JSON 文本不完整（第 1 行第 1 列）"},
        {R"({"pw:a":{"x":"hunter2","x":"hunter2"}})", "成员名重复（第 1 行第 26 列）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_string_map(c.text);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.expected);
        // The inputs carry these two markers, so finding either one would mean that file content
        // leaked into the message.
        EXPECT_EQ(r.error().text.find("hunter"), std::string::npos);
        EXPECT_EQ(r.error().text.find("12345"), std::string::npos);
    }
}

// Follows one store through its changes and compares the whole file after most of them, so a
// change in escaping, member order or white space fails here.
TEST(FileSecretStore, SetAndDeleteRewriteCompactOwnerOnlyFile) {
    TempDir dir;
    auto data = dir.path() / "nested" / "data";
    auto store = open_file_secret_store(data);
    ASSERT_TRUE(store) << store.error();
    auto file = data / "secrets.json";
    // Opening alone writes nothing; the first change creates the file.
    EXPECT_FALSE(fs::exists(file));

    // The value mixes the escaping cases: a quote, a newline, a control character without a short
    // form, and a two-byte UTF-8 letter that has to stay as it is.
    ASSERT_TRUE((*store)->set_password("acc", "p\"w\n\x01\xc3\xa9"));
    EXPECT_EQ(read_file(file), "{\"pw:acc\":\"p\\\"w\\n\\u0001\xc3\xa9\"}");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(data), 0700u);
    // Both missing folder levels are created, and both have to be private to the owner.
    EXPECT_EQ(mode_of(dir.path() / "nested"), 0700u);

    ASSERT_TRUE((*store)->set_refresh_token("acc", "tok"));
    EXPECT_EQ(read_file(file), R"({"pw:acc":"p\"w\n\u0001)"
                               "\xc3\xa9"
                               R"(","rt:acc":"tok"})");

    // An existing file with loose permissions is replaced by an owner-only one.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    // Deleting a name that is not there still rewrites the file, which is what brings the mode
    // from 0744 back to 0600.
    ASSERT_TRUE((*store)->delete_password("never-stored"));
    EXPECT_EQ(mode_of(file), 0600u);
    ASSERT_TRUE((*store)->delete_password("acc"));
    EXPECT_EQ(read_file(file), R"({"rt:acc":"tok"})");
    ASSERT_TRUE((*store)->delete_refresh_token("acc"));
    // Removing the last secret leaves an empty object, not a missing file.
    EXPECT_EQ(read_file(file), "{}");

    // No temporary file is left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(data)) ++entries;
    // The one entry is secrets.json.
    EXPECT_EQ(entries, 1u);

    // What was written opens again.
    ASSERT_TRUE((*store)->set_password("b", "\t\\"));
    // A second store on the same folder has to get the value from disk, not from the first one's
    // memory.
    auto again = open_file_secret_store(data);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->get_password("b").value(), std::optional<std::string>("\t\\"));
}

// A failed save reports the error but does not roll back: the new value stays readable and goes
// out with the next save that works.
TEST(FileSecretStore, FailedSaveKeepsChangeInMemory) {
    TempDir dir;
    // Opened before the obstacle is put in place, so only the saves run into it.
    auto store = open_file_secret_store(dir.path());
    ASSERT_TRUE(store);
    // A folder where the file belongs makes every save fail, even for root.
    fs::create_directories(dir.path() / "secrets.json" / "blocker");
    auto r = (*store)->set_password("a", "new-secret");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("文件读写失败：")) << r.error();
    EXPECT_EQ(r.error().text.find("new-secret"), std::string::npos);
    EXPECT_EQ((*store)->get_password("a").value(), std::optional<std::string>("new-secret"));
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
    // The one entry is the blocking folder itself.
    EXPECT_EQ(entries, 1u) << "the temporary file was not removed";

    fs::remove_all(dir.path() / "secrets.json");
    ASSERT_TRUE((*store)->set_refresh_token("a", "t"));
    // Only the token was set after the obstacle went, yet the password is there too, because a
    // save writes the whole map.
    EXPECT_EQ(read_file(dir.path() / "secrets.json"), R"({"pw:a":"new-secret","rt:a":"t"})");
}
