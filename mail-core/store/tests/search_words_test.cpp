#include "store/search_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/sqlite.h"

namespace mail_core::store {
namespace {

std::set<std::string> words_of(std::string_view subject, std::string_view body) {
    auto text = search_word_text(subject, body);
    if (!text) throw std::runtime_error("no word text");
    std::set<std::string> out;
    std::istringstream in(*text);
    for (std::string w; in >> w;) out.insert(w);
    return out;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(SearchWordsTest, KeysOfTerms) {
    const std::string k25(25, 'k');
    const std::string k24(24, 'k');
    const std::map<std::string, std::optional<std::string>> cases = {
        {"Roadmap", "roadmap"},
        {"Q4x2023", "q4x2023"},
        {"abc", "abc"},
        {"ab", std::nullopt},  // shorter than an indexed suffix
        {"", std::nullopt},
        {k24, k24},
        {k25, std::nullopt},  // longer than an indexed suffix
        {"\u212Aelvin", "kelvin"},
        {"\u017Fun", "sun"},
        {"stra\u00DFe", std::nullopt},  // folds to no ASCII letter
        {"caf\u00E9", std::nullopt},
        {"off_sale", std::nullopt},
        {"road map", std::nullopt},
        {"\u8D22\u52A1\u62A5", std::nullopt},
        {"ab\x80", std::nullopt},  // a stray continuation byte is a character of its own
    };
    for (const auto& [term, key] : cases) EXPECT_EQ(search_word_key(term), key) << term;
}

TEST(SearchWordsTest, TextHoldsEverySuffixOfEveryWordOnce) {
    EXPECT_EQ(words_of("Re: Road-map", "road MAP ok"),
              (std::set<std::string>{"road", "oad", "map"}));
    // Subject and body are apart: no word runs across them.
    EXPECT_EQ(words_of("abc", "def"), (std::set<std::string>{"abc", "def"}));
    // A long word's suffixes are cut to the longest key.
    const std::string word = "supercalifragilisticexpialidocious";
    auto words = words_of("", word);
    EXPECT_EQ(words.size(), word.size() - kMinSearchWord + 1);
    EXPECT_TRUE(words.count(word.substr(0, kMaxSearchWord)));
    EXPECT_TRUE(words.count("ous"));
    for (const auto& w : words) EXPECT_LE(w.size(), kMaxSearchWord) << w;
    EXPECT_EQ(search_word_text("", ""), std::string());
}

TEST(SearchWordsTest, TextTooLongForTheIndexIsNone) {
    // A run of letters gives one suffix per letter, each up to 24 letters long.
    std::string run;
    while (run.size() < 60'000) run += "abcdefghij";
    EXPECT_EQ(search_word_text("", run), std::nullopt);
    EXPECT_NE(search_word_text("", run.substr(0, 1000)), std::nullopt);
}

// The index folds text exactly as the full-text table's trigram tokenizer does:
// for every character c, "a" c "b" is found by the trigram query "axb" exactly
// when the word text of "a" c "b" holds "axb", for each ASCII letter or digit x.
TEST(SearchWordsTest, FoldsCharactersAsTheTrigramTokenizerDoes) {
    auto conn = sql::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->exec("CREATE VIRTUAL TABLE t USING fts5(x, tokenize='trigram')"));
    std::vector<char32_t> tried;
    for (char32_t c = 0x21; c < 0x30000; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;  // not characters
        tried.push_back(c);
    }
    {
        ASSERT_TRUE(conn->exec("BEGIN"));
        auto insert = sql::Statement::prepare(*conn, "INSERT INTO t(rowid, x) VALUES(?1, ?2)");
        ASSERT_TRUE(insert) << insert.error();
        for (std::size_t i = 0; i < tried.size(); ++i) {
            insert->reset();
            ASSERT_TRUE(insert->bind_all(static_cast<std::int64_t>(i), "a" + utf8(tried[i]) + "b"));
            ASSERT_TRUE(insert->run());
        }
        ASSERT_TRUE(conn->exec("COMMIT"));
    }
    auto query = sql::Statement::prepare(*conn, "SELECT rowid FROM t WHERE t MATCH ?1");
    ASSERT_TRUE(query) << query.error();
    const std::string alnum = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<char> folded(tried.size(), 0);
    for (char x : alnum) {
        query->reset();
        ASSERT_TRUE(query->bind(1, std::string("\"a") + x + "b\""));
        for (;;) {
            auto more = query->step();
            ASSERT_TRUE(more) << more.error();
            if (!*more) break;
            folded[static_cast<std::size_t>(sqlite3_column_int64(query->raw(), 0))] = x;
        }
    }
    for (std::size_t i = 0; i < tried.size(); ++i) {
        const std::string text = "a" + utf8(tried[i]) + "b";
        const auto words = words_of("", text);
        const std::string expected = folded[i] ? std::string("a") + folded[i] + "b" : std::string();
        if (expected.empty()) {
            EXPECT_TRUE(words.empty()) << "U+" << std::hex << static_cast<std::uint32_t>(tried[i]);
        } else {
            EXPECT_EQ(words, std::set<std::string>{expected})
                << "U+" << std::hex << static_cast<std::uint32_t>(tried[i]);
        }
    }
}

}  // namespace
}  // namespace mail_core::store
