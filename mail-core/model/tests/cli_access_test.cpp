/*
 * Pins down the JSON text of CliAccess in both directions. Encoding is compared with exact
 * strings, so key order and spacing count; decoding runs a table of texts through
 * decode_cli_access and expects either a whole value or an error containing a given piece. The
 * table covers missing and unknown keys, wrong types, repeated keys and the array form.
 */
#include "model/cli_access.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mail_core::model {
namespace {

// A default CliAccess grants nothing: disabled, no accounts, level read. All three keys are
// written even at their defaults.
TEST(CliAccessTest, ExactText) {
    EXPECT_EQ(*encode_cli_access(CliAccess{}), R"({"enabled":false,"accounts":[],"level":"read"})");
    EXPECT_EQ(*encode_cli_access(CliAccess{true, {"a1", "a2"}, CliAccessLevel::organize}),
              R"({"enabled":true,"accounts":["a1","a2"],"level":"organize"})");
}

// What the readers of the grant see for each stored text (the store's reading
// without a row and its error text: store/tests/cli_access_test.cpp).
TEST(CliAccessTest, DecodeTable) {
    struct Case {
        std::string text;
        std::optional<CliAccess> expected;  // none: the reader's error
        std::string error_part;
    };
    // An empty error_part is found in any text, so those rows check only that decoding fails.
    // Level names are matched by case ("Send" fails), null does not stand for a missing key, and a
    // shorter array leaves the remaining fields at their defaults while a fourth element is
    // refused.
    const Case cases[] = {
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
        SCOPED_TRACE(c.text);
        auto access = decode_cli_access(c.text);
        if (c.expected) {
            // ASSERT leaves the test here, since the next line dereferences the result.
            ASSERT_TRUE(access) << access.error();
            EXPECT_EQ(*access, *c.expected);
        } else {
            ASSERT_FALSE(access);
            EXPECT_TRUE(access.error().text.contains(c.error_part)) << access.error();
        }
    }
}

}  // namespace
}  // namespace mail_core::model
