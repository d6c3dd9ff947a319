// The contacts view, the address autocomplete and deleting a contact, over a
// real store.
#include <gtest/gtest.h>

#include "commands_fixture.h"
#include "store/accounts.h"
#include "store/contacts.h"

namespace orvanta::commands::testing {
namespace {

namespace store = mail_core::store;
namespace et = mail_core::engine::testing;

// Searches, lists and deletes contacts in a real store that SetUp fills by repeated use of each
// address, so the number of uses decides the order of the results. The user's own address is among
// them, which tells the two queries apart: search_contacts returns it and treats an underscore as
// a wildcard, while list_contacts leaves it out and matches the query literally.
class ContactTest : public CommandsTest {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        et::ok(store::upsert_account(*engine->store, et::account("a1")));
        use("a1@example.com", std::nullopt, 20);  // the user's own address
        use("anna@example.org", "Anna Berg", 3);
        use("bob@example.org", std::nullopt, 5);
        // The percent sign in this name and the x in the address serve the wildcard checks.
        use("axb@example.org", "Sale 50% off", 1);
        // Matches "an" through the name only, not through the address.
        use("carl@example.net", "Annette", 2);
    }
    // One call is one use. The counts in SetUp all differ, so the expected order has no ties.
    void use(const std::string& email, std::optional<std::string> name, int times) {
        for (int i = 0; i < times; ++i) et::ok(store::bump_contact(*engine->store, email, name));
    }
    static std::vector<std::string> emails(const Json& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c["email"]);
        return out;
    }
};

TEST_F(ContactTest, SearchFindsByAddressOrNameMostUsedFirst) {
    auto all = ok("search_contacts", R"({"prefix": ""})");
    EXPECT_EQ(emails(all),
              (std::vector<std::string>{"a1@example.com", "bob@example.org", "anna@example.org",
                                        "carl@example.net", "axb@example.org"}));
    // Autocomplete items are addresses: name only when there is one.
    EXPECT_FALSE(all[1].contains("name"));
    EXPECT_EQ(all[2]["name"], "Anna Berg");

    EXPECT_EQ(emails(ok("search_contacts", R"({"prefix": "AN"})")),
              (std::vector<std::string>{"anna@example.org", "carl@example.net"}));
    // "_" matches any one character.
    EXPECT_EQ(emails(ok("search_contacts", R"({"prefix": "a_b"})")),
              (std::vector<std::string>{"axb@example.org"}));
}

TEST_F(ContactTest, ListLeavesOutOwnAddressesAndMatchesLiterally) {
    // A query of blanks alone counts as empty and filters nothing.
    auto all = ok("list_contacts", R"({"query": "   "})");
    EXPECT_EQ(emails(all), (std::vector<std::string>{"bob@example.org", "anna@example.org",
                                                     "carl@example.net", "axb@example.org"}));
    // Here a missing name is an explicit null, while search_contacts leaves the key out.
    EXPECT_TRUE(all[0]["name"].is_null());
    EXPECT_EQ(all[0]["count"], 5);
    std::vector<std::string> keys;
    // The order of the keys is checked as well, and it is not alphabetical.
    for (auto it = all[1].begin(); it != all[1].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"email", "name", "count"}));

    EXPECT_EQ(emails(ok("list_contacts", R"({"query": "50%"})")),
              (std::vector<std::string>{"axb@example.org"}));
    EXPECT_EQ(ok("list_contacts", R"({"query": "a_b"})"), Json::array());
    EXPECT_EQ(emails(ok("list_contacts", R"({"query": " ANN "})")),
              (std::vector<std::string>{"anna@example.org", "carl@example.net"}));
}

TEST_F(ContactTest, DeleteRemovesOneAddressAndMissingIsNoError) {
    EXPECT_TRUE(ok("delete_contact", R"({"email": "BOB@example.org"})").is_null());
    EXPECT_TRUE(ok("delete_contact", R"({"email": "nobody@example.org"})").is_null());
    EXPECT_EQ(emails(ok("list_contacts", R"({"query": "example.org"})")),
              (std::vector<std::string>{"anna@example.org", "axb@example.org"}));
    // Neither the deletion nor the miss emits an engine event.
    EXPECT_TRUE(sink->events().empty());
}

}  // namespace
}  // namespace orvanta::commands::testing
