/*
 * Tests the choice of interface language with a table of lists, each run through both the entry
 * search and the full choice, and then the cached system answer.
 */
#include "platform/language_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/system_language.h"

namespace mail_core::platform {
namespace {

TEST(LanguageListTest, FirstPreferredEntryAndCode) {
    struct Case {
        std::vector<std::string> entries;
        std::string lang_env;
        // The entry as cleaned, before it becomes a code; nullopt means that `lang_env` must
        // decide.
        std::optional<std::string> first;
        std::string code;
    };
    // A usable entry keeps LANG out even when it maps to "en", as "C" does with LANG
    // "ja_JP.UTF-8".
    const Case cases[] = {
        {{"zh_CN.UTF-8", "zh_CN", "zh", "C"}, "", "zh_CN.UTF-8", "zh"},
        {{"ja_JP", "C"}, "ko_KR", "ja_JP", "ja"},
        {{"KO"}, "", "KO", "ko"},
        {{"de_DE.UTF-8", "de", "C"}, "zh_CN", "de_DE.UTF-8", "en"},
        {{"C"}, "ja_JP.UTF-8", "C", "en"},
        // Property-list style entries: brackets, quotes and commas go.
        {{"(", "    \"zh-Hans-CN\",", "    en,", ")"}, "", "zh-Hans-CN", "zh"},
        {{"  ,", "\"\"", ")", " \"ja-JP\" , "}, "", "ja-JP", "ja"},
        // Nothing usable: LANG decides.
        {{}, "ko_KR.UTF-8", std::nullopt, "ko"},
        {{"", "(", ")"}, "", std::nullopt, "en"},
        {{}, "z", std::nullopt, "en"},
        {{"zhx"}, "", "zhx", "zh"},
    };
    for (const auto& c : cases) {
        // Names the failing case by its first entry; front() on an empty list would be undefined.
        SCOPED_TRACE(c.entries.empty() ? std::string("(empty)") : c.entries.front());
        EXPECT_EQ(first_preferred_language(c.entries), c.first);
        EXPECT_EQ(interface_language(c.entries, c.lang_env), c.code);
    }
    EXPECT_EQ(interface_language_code("z"), "en");
    EXPECT_EQ(interface_language_code("JA"), "ja");
    EXPECT_EQ(interface_language_code(""), "en");
}

TEST(LanguageListTest, SystemLanguageIsOneOfFourAndStable) {
    auto first = system_language();
    // The machine's settings decide the value, so only membership in the set can be checked.
    EXPECT_TRUE(first == "zh" || first == "ja" || first == "ko" || first == "en") << first;
    EXPECT_EQ(system_language(), first);
}

}  // namespace
}  // namespace mail_core::platform
