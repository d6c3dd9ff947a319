/*
 * Checks the address book: contacts are counted up by address, listed, suggested while typing, and
 * deleted. Addresses are lower-cased on the way in, so different spellings share one row. Two
 * lookups read the same rows with different matching rules, and the table in the last test runs
 * one query through both to show where they part. The emails helpers reduce either result type to
 * addresses, so order and membership can be compared directly.
 */
#include "store/contacts.h"

#include <gtest/gtest.h>

#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

std::vector<std::string> emails(const std::vector<model::Contact>& contacts) {
    std::vector<std::string> out;
    for (const auto& c : contacts) out.push_back(c.email);
    return out;
}

std::vector<std::string> emails(const std::vector<model::Address>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) out.push_back(a.email);
    return out;
}

TEST(ContactsTest, LowerCasingIsFullUnicodeWithTheRootLocale) {
    EXPECT_EQ(lowercase_full("ÄNN@Example.COM"), "änn@example.com");
    // The capital sigma at the start of the word becomes σ, which shows that the mapping goes
    // beyond ASCII and Latin letters.
    EXPECT_EQ(lowercase_full("ΣΟΦΙΑ"), "σοφια");
    EXPECT_EQ(lowercase_full("IDIL"), "idil");  // no Turkish dotless i
}

TEST(ContactsTest, CountingNamesAndDeleting) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // Three spellings of one address fall on one row, so the count reaches 3. Neither a missing
    // nor an empty name erases "Ann".
    ASSERT_TRUE(bump_contact(*store, "Ann@Example.COM", "Ann"));
    ASSERT_TRUE(bump_contact(*store, "ann@example.com", std::nullopt));  // keeps the name
    ASSERT_TRUE(bump_contact(*store, "ANN@example.com", ""));            // keeps the name
    ASSERT_TRUE(bump_contact(*store, "new@example.com", ""));
    ASSERT_TRUE(bump_contact(*store, "bo@example.com", "Bo"));
    // A later name that is not empty replaces the earlier one, so "Bo" becomes "Robert".
    ASSERT_TRUE(bump_contact(*store, "bo@example.com", "Robert"));

    auto all = load_contacts(*store, "", 2000);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(*all, (std::vector<model::Contact>{{"ann@example.com", "Ann", 3},
                                                 {"bo@example.com", "Robert", 2},
                                                 {"new@example.com", std::nullopt, 1}}));
    EXPECT_EQ(model::json::encode(all->back()).value(),
              R"({"email":"new@example.com","name":null,"count":1})");
    // The empty name is stored as '' but loaded as an unset name, which is why the JSON above
    // shows null.
    EXPECT_EQ(testing::store_count(*store,
                                   "SELECT COUNT(*) FROM contacts WHERE name = '' AND email = "
                                   "'new@example.com'"),
              1);
    auto suggestion = load_contact_suggestions(*store, "NEW", 8);
    ASSERT_EQ(suggestion->size(), 1u);
    // A suggestion leaves the name key out when there is none, whereas a contact writes it as
    // null.
    EXPECT_EQ(model::json::encode(suggestion->front()).value(), R"({"email":"new@example.com"})");

    ASSERT_TRUE(delete_contact_row(*store, "ANN@EXAMPLE.COM"));
    ASSERT_TRUE(delete_contact_row(*store, "nobody@example.com"));
    EXPECT_EQ(emails(*load_contacts(*store, "", 2000)),
              (std::vector<std::string>{"bo@example.com", "new@example.com"}));
    // Deletion forgets everything about the address: the next bump starts at 1 and without the old
    // name.
    ASSERT_TRUE(bump_contact(*store, "ann@example.com", std::nullopt));
    EXPECT_EQ(load_contacts(*store, "ann", 10)->front(),
              (model::Contact{"ann@example.com", std::nullopt, 1}));
}

TEST(ContactsTest, QueriesAndPatterns) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    auto bump = [&](std::string email, std::optional<std::string> name, int times) {
        // The assertion sits in a lambda, so a failure leaves the lambda and not the test, which
        // then goes on to the checks below.
        for (int i = 0; i < times; ++i) ASSERT_TRUE(bump_contact(*store, email, name));
    };
    // Inserted before amy on purpose, so insertion order cannot produce the expected tie order by
    // accident.
    bump("zed@example.com", "Zed", 2);
    bump("amy@example.com", "Amy", 2);  // same count as zed: ordered by address
    bump("100%@deals.com", "Deals", 1);
    bump("carl@example.com", "Carl 100% Real", 1);
    bump("under_score@example.com", std::nullopt, 1);
    bump("olaf@example.com", "ÖLAF", 1);
    bump("top@example.com", "Top", 5);

    struct Case {
        std::string query;
        std::vector<std::string> suggestions;  // load_contact_suggestions, limit 8
        std::vector<std::string> contacts;     // load_contacts, limit 2000
    };
    // Suggestions match the query as a LIKE prefix of the address or name; the list looks for it
    // literally anywhere in either. So "100%" suggests just the address that starts with 100,
    // while the list also finds "Carl 100% Real". With "a_y" the underscore stands for the m of
    // amy in suggestions and matches nothing in the list. Suggestions do not trim, so the padded
    // "zed" finds nothing there.
    const Case cases[] = {
        // Ties by address in ascending order; the query's case does not matter.
        {"",
         {"top@example.com", "amy@example.com", "zed@example.com", "100%@deals.com",
          "carl@example.com", "olaf@example.com", "under_score@example.com"},
         {"top@example.com", "amy@example.com", "zed@example.com", "100%@deals.com",
          "carl@example.com", "olaf@example.com", "under_score@example.com"}},
        {"AMY", {"amy@example.com"}, {"amy@example.com"}},
        // "%" is a wildcard in suggestions, a literal in the list.
        {"%real", {"carl@example.com"}, {}},
        {"100%", {"100%@deals.com"}, {"100%@deals.com", "carl@example.com"}},
        {"%",
         {"top@example.com", "amy@example.com", "zed@example.com", "100%@deals.com",
          "carl@example.com", "olaf@example.com", "under_score@example.com"},
         {"100%@deals.com", "carl@example.com"}},
        // "_" likewise.
        {"under_", {"under_score@example.com"}, {"under_score@example.com"}},
        {"a_y", {"amy@example.com"}, {}},
        // Spaces around the list query are trimmed, the ideographic space included.
        {"  zed\u3000", {}, {"zed@example.com"}},
        // The list compares names through SQLite's ASCII-only lower().
        {"ölaf", {}, {}},
        // A suggestion prefix matches the name too.
        {"deals", {"100%@deals.com"}, {"100%@deals.com"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto s = load_contact_suggestions(*store, c.query, 8);
        ASSERT_TRUE(s) << s.error();
        auto l = load_contacts(*store, c.query, 2000);
        ASSERT_TRUE(l) << l.error();
        EXPECT_EQ(emails(*s), c.suggestions);
        EXPECT_EQ(emails(*l), c.contacts);
    }
    // Seven contacts are stored, so both calls are cut off by the limit and not by a lack of rows.
    EXPECT_EQ(load_contacts(*store, "", 2)->size(), 2u);
    EXPECT_EQ(load_contact_suggestions(*store, "", 3)->size(), 3u);
}

}  // namespace
}  // namespace mail_core::store
