/*
 * Checks how the command-line access grant is kept as one key-value row in the store. A missing
 * row yields the default grant, a readable row the decoded grant, and an unreadable row an error
 * asking the user to save the settings again. The last test follows a grant through
 * save_cli_access into the raw row and back.
 */
#include "store/cli_access.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/kv.h"
#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using model::CliAccess;
using model::CliAccessLevel;
using testing::TempDir;

TEST(CliAccessTest, WithoutARowTheDefault) {
    TempDir dir;
    auto st = testing::open_or_die(dir.path());
    auto access = load_cli_access(*st);
    ASSERT_TRUE(access) << access.error();
    EXPECT_EQ(*access, CliAccess{});
}

// A row is read as model::decode_cli_access reads it (model/tests/cli_access_test.cpp
// has its table); one that does not decode gives the reader's text after the
// corrupted-grant prefix.
TEST(CliAccessTest, LoadsTheStoredRow) {
    struct Case {
        std::string row;
        std::optional<CliAccess> expected;  // none: the corrupted-grant error
    };
    // In the array form, values fill the fields by position, so [true] sets enabled and leaves the
    // rest at their defaults, while a fourth element is one too many. The object form ignores the
    // unknown key "later". An empty row is corrupt, unlike a missing one.
    const Case cases[] = {
        {R"({"level":"send","accounts":["x"],"enabled":true,"later":{}})",
         CliAccess{true, {"x"}, CliAccessLevel::send}},
        {R"([true])", CliAccess{true, {}, CliAccessLevel::read}},
        {R"({"level":"admin"})", std::nullopt},
        {R"([true,[],"read",1])", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        TempDir dir;
        auto st = testing::open_or_die(dir.path());
        ASSERT_TRUE(kv_set(*st, kCliAccessKey, c.row));
        auto access = load_cli_access(*st);
        if (c.expected) {
            ASSERT_TRUE(access) << access.error();
            EXPECT_EQ(*access, *c.expected);
        } else {
            ASSERT_FALSE(access);
            // The expected text comes from decoding the same row directly, so this test pins the
            // prefix and leaves the decoder's wording free to change.
            EXPECT_EQ(access.error().text, "命令行授权数据损坏，请在设置里重新保存：" +
                                               model::decode_cli_access(c.row).error().text);
        }
    }
}

TEST(CliAccessTest, SaveAndLoad) {
    TempDir dir;
    auto st = testing::open_or_die(dir.path());
    CliAccess grant{true, {"a1"}, CliAccessLevel::send};
    ASSERT_TRUE(save_cli_access(*st, grant));
    EXPECT_EQ(*load_cli_access(*st), grant);
    // Spells the key out instead of using the constant, so renaming the stored key, which would
    // orphan existing grants, fails here.
    EXPECT_EQ(kv_get(*st, "cli_access").value(), *model::encode_cli_access(grant));
}

}  // namespace
}  // namespace mail_core::store
