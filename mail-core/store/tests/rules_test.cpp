/*
 * Covers mail rules from their JSON forms to their rows in the store. The JSON tests compare exact
 * text and error wording without opening a store. The store tests insert rules built by make_rule
 * and check two different list orders, which fields an update may change, and how hits are
 * counted. The last one writes broken values with raw SQL to show that a single bad row fails a
 * list while a good row can still be read by id.
 */
#include "store/rules.h"

#include <gtest/gtest.h>

#include "store/tests/test_util.h"

namespace mail_core::store {
namespace {

using testing::TempDir;

// A rule without an account applies to all accounts. Hit fields stay at their defaults, so a
// freshly stored rule can be compared with a newly built one.
model::MailRule make_rule(std::string id, std::int64_t created_at,
                          std::optional<std::string> account, bool enabled = true) {
    model::MailRule r;
    r.id = std::move(id);
    r.conditions.from_domain = "example.com";
    r.action.value = model::RuleAction::Folder{"Receipts"};
    r.account_id = std::move(account);
    r.enabled = enabled;
    r.created_at = created_at;
    return r;
}

// Reduces a list to its ids, so that order and membership are checked in one comparison.
std::vector<std::string> ids(const std::vector<model::MailRule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(r.id);
    return out;
}

TEST(RuleJsonTest, ActionsAndConditions) {
    struct Case {
        model::RuleAction action;
        std::string text;
    };
    const Case written[] = {
        {{model::RuleAction::Folder{"INBOX/票据"}}, R"({"kind":"folder","path":"INBOX/票据"})"},
        {{model::RuleAction::NewFolder{"News"}}, R"({"kind":"newFolder","name":"News"})"},
        {{model::RuleAction::Archive{}}, R"({"kind":"archive"})"},
        {{model::RuleAction::MarkRead{}}, R"({"kind":"markRead"})"},
        {{model::RuleAction::Trash{}}, R"({"kind":"trash"})"},
    };
    for (const auto& c : written) {
        EXPECT_EQ(*model::encode_rule_action(c.action), c.text);
        EXPECT_EQ(*model::decode_rule_action(c.text), c.action);
    }
    // The order of keys is free, and a path given to an action that takes none is ignored.
    EXPECT_EQ(*model::decode_rule_action(R"({"path":"X","kind":"folder"})"),
              (model::RuleAction{model::RuleAction::Folder{"X"}}));
    EXPECT_EQ(*model::decode_rule_action(R"({"kind":"archive","path":"X"})"),
              (model::RuleAction{model::RuleAction::Archive{}}));

    // All of the parts must occur in the error text. An empty list checks only that decoding
    // fails.
    struct Failure {
        const char* text;
        std::vector<std::string> parts;
    };
    // Kind names are case-sensitive, and the error for an unknown one names the accepted kinds in
    // quotes. Text that is valid JSON but not an object, such as a string or null, is refused, and
    // so is a second value after the first.
    const Failure failures[] = {
        {R"({"kind":"MarkRead"})",
         {"MarkRead", "\"folder\"", "\"newFolder\"", "\"archive\"", "\"markRead\"", "\"trash\""}},
        {R"({"kind":"delete"})", {"delete"}},
        {R"({"path":"X"})", {"kind"}},
        {R"({"kind":"folder","kind":"folder","path":"X"})", {"duplicate", "kind"}},
        {R"({"kind":"folder"})", {"path"}},
        {R"({"kind":"newFolder","name":3})", {"name"}},
        {R"("archive")", {"object"}},
        {R"(null)", {"object"}},
        {R"({"kind":"trash"} {})", {}},
    };
    for (const auto& f : failures) {
        auto r = model::decode_rule_action(f.text);
        ASSERT_FALSE(r) << f.text;
        for (const auto& part : f.parts) EXPECT_TRUE(r.error().text.contains(part)) << r.error();
    }

    // Unset conditions are left out instead of written as null, so a rule with none gives {}.
    // Reading treats null as unset and ignores unknown keys, but refuses a wrong type or a
    // repeated key.
    EXPECT_EQ(*model::encode_rule_conditions(model::RuleConditions{}), "{}");
    model::RuleConditions only_subject;
    only_subject.subject_contains = "发票";
    EXPECT_EQ(*model::encode_rule_conditions(only_subject), R"({"subjectContains":"发票"})");
    EXPECT_EQ(*model::decode_rule_conditions(R"({"subjectContains":null,"other":1})"),
              model::RuleConditions{});
    EXPECT_FALSE(model::decode_rule_conditions(R"({"fromDomain":5})"));
    EXPECT_FALSE(model::decode_rule_conditions(R"({"fromDomain":"a","fromDomain":"b"})"));
}

TEST(RuleJsonTest, MailRuleForTheInterface) {
    auto rule = make_rule("r1", 10, std::nullopt);
    // accountId and lastHitAt are missing from the text because they are unset, whereas hits is
    // written even at 0.
    EXPECT_EQ(*model::json::encode(rule),
              R"({"id":"r1","conditions":{"fromDomain":"example.com"},)"
              R"("action":{"kind":"folder","path":"Receipts"},"enabled":true,"createdAt":10,)"
              R"("hits":0})");
    // Incoming text may spell out the unset fields as null and carry an extra key.
    auto incoming = model::json::decode<model::MailRule>(
        R"({"id":"r1","conditions":{},"action":{"kind":"trash"},"accountId":null,)"
        R"("enabled":false,"createdAt":1,"hits":2,"lastHitAt":null,"x":0})");
    ASSERT_TRUE(incoming) << incoming.error();
    EXPECT_EQ(incoming->account_id, std::nullopt);
    EXPECT_FALSE(incoming->enabled);
    // Leaving out enabled is an error that names the field; it does not fall back to a default.
    auto missing = model::json::decode<model::MailRule>(
        R"({"id":"r1","conditions":{},"action":{"kind":"trash"}})");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.contains("enabled")) << missing.error();
}

TEST(RuleStoreTest, ListsAndOrder) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    // The two rules created at 100 go in as b-all, then a-all, so the tie between them must be
    // settled by id and not by insertion order.
    ASSERT_TRUE(insert_rule(*store, make_rule("b-all", 100, std::nullopt)));
    ASSERT_TRUE(insert_rule(*store, make_rule("a-all", 100, std::nullopt)));
    ASSERT_TRUE(insert_rule(*store, make_rule("of-a", 50, "A")));
    ASSERT_TRUE(insert_rule(*store, make_rule("off-a", 10, "A", false)));
    ASSERT_TRUE(insert_rule(*store, make_rule("of-b", 20, "B")));
    ASSERT_TRUE(insert_rule(*store, make_rule("newest", 300, std::nullopt)));

    // The full list runs from newest to oldest, 300 down to 10, with disabled rules and all
    // accounts included.
    EXPECT_EQ(ids(*load_rules(*store)),
              (std::vector<std::string>{"newest", "a-all", "b-all", "of-a", "of-b", "off-a"}));
    // The enabled list runs the other way, oldest first: 50, 100, 100, 300. It joins the rules of
    // account A with those that have no account, and leaves out the disabled off-a and account B's
    // of-b.
    EXPECT_EQ(ids(*load_enabled_rules(*store, "A")),
              (std::vector<std::string>{"of-a", "a-all", "b-all", "newest"}));
    EXPECT_EQ(*get_rule(*store, "of-a"), make_rule("of-a", 50, "A"));
    EXPECT_EQ(get_rule(*store, "none").value(), std::nullopt);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM rules WHERE account_id IS NULL"),
              3);
}

TEST(RuleStoreTest, UpdateHitsAndDelete) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    ASSERT_TRUE(insert_rule(*store, make_rule("r", 100, "A")));
    // A count of zero or below changes nothing, not even the time of the last hit.
    ASSERT_TRUE(record_rule_hits(*store, "r", 0, 111));
    ASSERT_TRUE(record_rule_hits(*store, "r", -2, 111));
    auto untouched = *get_rule(*store, "r");
    EXPECT_EQ(untouched->hits, 0);
    EXPECT_EQ(untouched->last_hit_at, std::nullopt);
    ASSERT_TRUE(record_rule_hits(*store, "r", 3, 222));
    // Recording hits for an unknown id still succeeds, unlike an update, which reports false.
    ASSERT_TRUE(record_rule_hits(*store, "missing", 3, 222));

    // Differs from the stored rule in its creation time and hit fields as well, to show that an
    // update leaves those alone: 100, 3 and 222 must survive against 999, 77 and 1.
    auto changed = make_rule("r", 999, std::nullopt, false);
    changed.hits = 77;
    changed.last_hit_at = 1;
    changed.action.value = model::RuleAction::MarkRead{};
    changed.conditions = model::RuleConditions{};
    EXPECT_TRUE(*update_rule_row(*store, changed));
    auto stored = **get_rule(*store, "r");
    EXPECT_EQ(stored.created_at, 100);
    EXPECT_EQ(stored.hits, 3);
    EXPECT_EQ(stored.last_hit_at, 222);
    EXPECT_EQ(stored.account_id, std::nullopt);
    EXPECT_FALSE(stored.enabled);
    EXPECT_EQ(stored.action, changed.action);
    EXPECT_EQ(testing::store_count(*store, "SELECT COUNT(*) FROM rules WHERE conditions = '{}'"),
              1);
    changed.id = "missing";
    // False means that no row had this id; it is not an error.
    EXPECT_FALSE(*update_rule_row(*store, changed));

    // Any non-zero enabled reads as enabled; writing back stores 1.
    testing::store_exec(*store, "UPDATE rules SET enabled = 2");
    stored = **get_rule(*store, "r");
    EXPECT_TRUE(stored.enabled);
    ASSERT_TRUE(update_rule_row(*store, stored));
    EXPECT_EQ(testing::store_count(*store, "SELECT enabled FROM rules"), 1);

    EXPECT_TRUE(*delete_rule_row(*store, "r"));
    // The first delete reports true and the second false, so the caller can tell whether a row was
    // there.
    EXPECT_FALSE(*delete_rule_row(*store, "r"));
}

TEST(RuleStoreTest, BadRowFailsTheList) {
    TempDir dir;
    auto store = testing::open_or_die(dir.path());
    ASSERT_TRUE(insert_rule(*store, make_rule("good", 1, std::nullopt)));
    // The unknown kind is stored by raw SQL. No account is given, so the row also belongs in the
    // enabled list for account A, which has to fail as well.
    testing::store_exec(*store,
                        R"(INSERT INTO rules(id, created_at, conditions, action) VALUES('bad', 2, )"
                        R"('{}', '{"kind":"MarkRead"}'))");
    auto list = load_rules(*store);
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().text.starts_with("本地数据库错误：")) << list.error();
    EXPECT_TRUE(list.error().text.contains("MarkRead")) << list.error();
    EXPECT_FALSE(load_enabled_rules(*store, "A"));
    EXPECT_FALSE(get_rule(*store, "bad"));
    // Reading by id decodes only the requested row, so the good rule loads while the bad one gives
    // an error.
    EXPECT_TRUE(get_rule(*store, "good"));
    // Repairs the action of both rows first, so the failure that follows can come only from the
    // text stored in hits.
    testing::store_exec(*store, "UPDATE rules SET action = '{\"kind\":\"trash\"}', hits = 'x'");
    EXPECT_FALSE(load_rules(*store));
}

}  // namespace
}  // namespace mail_core::store
