/*
 * Checks the grant's JSON text, the forms the decoder takes or refuses, and the trip through a
 * store. The table cases write raw text under the grant's key and read it with load_cli_access, so
 * they cover both the decoder and the error prefix added around it. The last test saves a grant,
 * then compares the loaded value and the raw row.
 */
#include "cli_support/cli_access.h"

#include <gtest/gtest.h>

#include "store/kv.h"
#include "store/tests/test_util.h"

namespace mail_core::cli_support {
namespace {

using store::testing::TempDir;

TEST(CliAccessTest, ExactText) {
    // Comparing whole strings pins the key order and shows that default values are written out
    // rather than dropped.
    EXPECT_EQ(*encode_cli_access(CliAccess{}), R"({"enabled":false,"accounts":[],"level":"read"})");
    EXPECT_EQ(*encode_cli_access(CliAccess{true, {"a1", "a2"}, CliAccessLevel::organize}),
              R"({"enabled":true,"accounts":["a1","a2"],"level":"organize"})");
}

// What the readers of the grant see for each stored state (none = no row).
TEST(CliAccessTest, DecodeTable) {
    struct Case {
        std::optional<std::string> row;
        std::optional<CliAccess> expected;  // none: the corrupted-grant error
        std::string error_part;
    };
    // An empty error_part checks only the common prefix, since every string contains the empty
    // one. A repeated key is an error although an unknown one such as later is skipped, and level
    // names are case-sensitive: Send fails where send passes.
    const Case cases[] = {
        {std::nullopt, CliAccess{}, ""},
        {"{}", CliAccess{}, ""},
        {R"({"enabled":true})", CliAccess{true, {}, CliAccessLevel::read}, ""},
        {R"({"level":"send","accounts":["x"],"enabled":true,"later":{}})",
         CliAccess{true, {"x"}, CliAccessLevel::send}, ""},
        {R"({"level":"Send"})", std::nullopt, "Send"},
        {R"({"level":"admin"})", std::nullopt, "admin"},
        {R"({"enabled":1})", std::nullopt, "enabled"},
        {R"({"enabled":null})", std::nullopt, "enabled"},
        {R"({"accounts":[1]})", std::nullopt, "accounts"},
        {R"({"enabled":true,"enabled":false})", std::nullopt, "enabled"},
        {R"({"enabled":true} x)", std::nullopt, ""},
        {"", std::nullopt, ""},
        // The positional form, values in field order.
        {R"([true,["x","y"],"send"])", CliAccess{true, {"x", "y"}, CliAccessLevel::send}, ""},
        {R"([true])", CliAccess{true, {}, CliAccessLevel::read}, ""},
        {"[]", CliAccess{}, ""},
        {R"([true,[],"read",1])", std::nullopt, "3"},
        {R"(["yes"])", std::nullopt, ""},
        {R"([true,[],"admin"])", std::nullopt, "admin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.value_or("(no row)"));
        // A fresh directory for each case keeps one case's row from reaching the next.
        TempDir dir;
        auto st = store::testing::open_or_die(dir.path());
        if (c.row) {
            ASSERT_TRUE(store::kv_set(*st, kCliAccessKey, *c.row));
        }
        auto access = load_cli_access(*st);
        if (c.expected) {
            ASSERT_TRUE(access) << access.error();
            EXPECT_EQ(*access, *c.expected);
        } else {
            ASSERT_FALSE(access);
            EXPECT_TRUE(access.error().text.starts_with("命令行授权数据损坏，请在设置里重新保存："))
                << access.error();
            EXPECT_TRUE(access.error().text.contains(c.error_part)) << access.error();
        }
    }
}

TEST(CliAccessTest, SaveAndLoad) {
    TempDir dir;
    auto st = store::testing::open_or_die(dir.path());
    CliAccess grant{true, {"a1"}, CliAccessLevel::send};
    ASSERT_TRUE(save_cli_access(*st, grant));
    EXPECT_EQ(*load_cli_access(*st), grant);
    // The literal key, in place of kCliAccessKey, makes this fail if the constant changes, which
    // would leave grants already stored under the old key unread.
    EXPECT_EQ(store::kv_get(*st, "cli_access").value(), *encode_cli_access(grant));
}

}  // namespace
}  // namespace mail_core::cli_support
