// Block-list patterns and inbox-rule conditions: pure text rules, as tables.
#include <gtest/gtest.h>

#include "engine/rules/block_list.h"
#include "engine/rules/rules.h"

using namespace mail_core;
using namespace mail_core::engine;

namespace {

TEST(BlockListTest, NormalizeAddressTable) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"  Jane.Doe+news@Example.COM ", "jane.doe@example.com"},
        {"j.a.n.e+x@gmail.com", "jane@gmail.com"},
        {"J.ane@GoogleMail.com", "jane@gmail.com"},
        {"+tag@example.com", std::nullopt},
        {"a@localhost", std::nullopt},
        {"a@ex_ample.com", std::nullopt},
        {"a@-example.com", std::nullopt},
        {"a@example-.com", std::nullopt},
        {"a@example..com", std::nullopt},
        {"a@exämple.com", std::nullopt},
        {"jö@example.com", "jö@example.com"},
        {"a@b@example.com", "a@b@example.com"},
        {"no-at-sign", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(normalize_address(in), want) << in;
}

TEST(BlockListTest, PatternsAndMatching) {
    // A leading @ makes a domain pattern, and the space behind it is dropped. Without it the text
    // goes through the same normal form as an address, so "+x" disappears and the stored pattern
    // can match normalised senders.
    EXPECT_EQ(parse_block_pattern("@ Example.COM").value(), "@example.com");
    EXPECT_EQ(parse_block_pattern(" Bob+x@Example.com ").value(), "bob@example.com");
    // Blank input has its own text, apart from the one for a wrong format, so the user is asked to
    // enter something and not to correct it.
    EXPECT_EQ(parse_block_pattern("   ").error(), "请输入要拉黑的邮箱地址或域名");
    EXPECT_TRUE(parse_block_pattern("@nodot").error().text.starts_with("格式不对：邮箱写作 "));
    EXPECT_TRUE(parse_block_pattern("bob").error().text.starts_with("格式不对：邮箱写作 "));

    const std::vector<std::tuple<std::string, std::string, bool>> cases{
        {"@example.com", "a@example.com", true},
        {"@example.com", "a@mail.example.com", true},
        {"@example.com", "a@badexample.com", false},
        {"bob@example.com", "bob@example.com", true},
        {"bob@example.com", "bob@mail.example.com", false},
    };
    // A domain pattern covers the domain and its subdomains, and the match must begin at a label
    // boundary: "mail.example.com" matches "@example.com", but "badexample.com" does not, although
    // it ends in the same letters. An address pattern has to be equal as a whole, so it does not
    // reach into subdomains.
    for (const auto& [pattern, address, want] : cases) {
        EXPECT_EQ(block_rule_matches(pattern, {address}), want) << pattern << " " << address;
    }

    model::StoredMessage m;
    m.summary.from = {std::nullopt, "not an address"};
    m.extra.reply_to = {{std::nullopt, "Real+x@Spam.example"}};
    // The unusable From text is left out instead of failing the whole message, and the Reply-To
    // address joins the candidates in normal form. A sender hidden behind a broken From can still
    // be blocked that way.
    EXPECT_EQ(block_candidate_addresses(m), std::vector<std::string>{"real@spam.example"});
    EXPECT_TRUE(block_rule_matches("@spam.example", block_candidate_addresses(m)));
}

TEST(RulesTest, ConditionsNormalisedAndRefused) {
    using C = model::RuleConditions;
    // The three fields are sender, domain and subject. All of them are blank here, the last by an
    // ideographic space; a rule without any condition has nothing to select by and is refused.
    EXPECT_EQ(validate_rule_conditions(C{" ", "  ", "\u3000"}).error(), "请至少填写一个条件");
    auto c = validate_rule_conditions(C{" Bob@Example.com ", " @@Example.COM ", " Hello "});
    ASSERT_TRUE(c) << c.error();
    // Sender and domain are lowercased and all leading @ signs of the domain go, two of them here.
    // The subject is trimmed but keeps its capitals, because case is ignored later, when it is
    // matched.
    EXPECT_EQ(*c, (C{"bob@example.com", "example.com", "Hello"}));
    EXPECT_TRUE(validate_rule_conditions(C{"bob", std::nullopt, std::nullopt})
                    .error()
                    .text.starts_with("发件人地址格式不对，应写作 "));
    // "@@@" is not blank, so it does not count as a missing condition. Nothing remains once the @
    // signs are stripped, and the domain text reports it.
    EXPECT_TRUE(validate_rule_conditions(C{std::nullopt, "@@@", std::nullopt})
                    .error()
                    .text.starts_with("域名格式不对，应写作 "));
}

TEST(RulesTest, ConditionsMatchTable) {
    using C = model::RuleConditions;
    const std::vector<std::tuple<C, std::string, std::string, bool>> cases{
        {C{std::nullopt, "example.com", std::nullopt}, "a@example.com", "", true},
        {C{std::nullopt, "example.com", std::nullopt}, "a@news.example.com", "", true},
        {C{std::nullopt, "example.com", std::nullopt}, "a@myexample.com", "", false},
        {C{"bob@example.com", std::nullopt, std::nullopt}, " Bob@Example.com ", "", true},
        {C{"bob@example.com", std::nullopt, std::nullopt}, "bob+x@example.com", "", false},
        {C{std::nullopt, std::nullopt, "rechnung"}, "a@b.com", "Ihre RECHNUNG", true},
        {C{std::nullopt, std::nullopt, "ÄRGER"}, "a@b.com", "kein ärger hier", true},
        {C{"bob@example.com", std::nullopt, "x"}, "bob@example.com", "y", false},
    };
    for (const auto& [c, from, subject, want] : cases) {
        EXPECT_EQ(rule_conditions_match(c, from, subject), want) << from << " / " << subject;
    }
}

}  // namespace

#include "engine/rules/block_actions.h"
#include "engine_fixture.h"
#include "store/accounts.h"
#include "store/block_list.h"
#include "store/settings.h"

namespace {

using namespace mail_core::engine::testing;

class BlockedMovesTest : public EngineTest {};

// Only applied candidates are logged, once per Message-ID, each with one hit.
TEST_F(BlockedMovesTest, LogsAppliedCandidatesOncePerMessageId) {
    auto engine = open_or_die();
    auto rule = store::get_or_create_block_rule(*engine->store, "@example.org", std::nullopt, 5);
    ASSERT_TRUE(rule) << rule.error();
    std::vector<BlockedMessage> candidates;
    for (std::uint32_t uid : {1u, 2u, 3u}) {
        auto m = message("a1:INBOX", "a1", uid);
        // Uids 1 and 2 are two copies of one mail, as when the same message lies in two places;
        // uid 3 is a different mail.
        m.extra.message_id_header = uid == 3 ? "<other@x>" : "<same@x>";
        candidates.push_back({rule->id, m});
    }
    // Logging happens in two steps: this call takes the candidates and the destination and returns
    // a function, which is later called with the ids that were really handled. The split lets the
    // log wait for the outcome.
    auto done =
        log_applied_blocks(engine, "a1", candidates, std::string("Junk"), model::BlockAction::junk);
    // Two ids are reported as applied and the third is not. Both share one Message-ID, so one log
    // row and one hit must come out, and "<other@x>" must be missing.
    done({candidates[0].message.summary.id, candidates[1].message.summary.id});
    auto log = store::load_block_log(*engine->store, 100).value();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message_id_header, "<same@x>");
    // The destination is given as the path "Junk" and logged as a folder id, the account id and
    // the path joined by a colon.
    EXPECT_EQ(log[0].dest_folder_id, "a1:Junk");
    EXPECT_EQ(log[0].action, model::BlockAction::junk);
    auto rules = store::load_block_rules(*engine->store).value();
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].hits, 1);
}

// Blocking with stored mail handles exactly what the preview counted, for
// every block action: Inbox, archive, all-mail and other folders, never Sent,
// Drafts, Trash or Junk, and the result's count is that number.
TEST_F(BlockedMovesTest, EveryActionHandlesWhatThePreviewCounts) {
    using model::FolderRole;
    auto engine = open_or_die();
    ok(store::upsert_account(*engine->store, account("a")));
    const std::vector<std::pair<std::string, FolderRole>> folders{
        {"INBOX", FolderRole::inbox}, {"Archive", FolderRole::archive},
        {"All", FolderRole::all},     {"Work", FolderRole::other},
        {"Sent", FolderRole::sent},   {"Drafts", FolderRole::drafts},
        {"Trash", FolderRole::trash}, {"Junk", FolderRole::junk}};
    for (const auto& [path, role] : folders)
        ok(store::upsert_folder(*engine->store, folder("a", path, role)));
    // The uid runs on through all three rounds, nine messages in each. A message id is made from
    // folder and uid, so a later round never writes over rows left from an earlier one.
    std::uint32_t uid = 0;
    for (auto action :
         {model::BlockAction::trash, model::BlockAction::junk, model::BlockAction::delete_}) {
        SCOPED_TRACE(static_cast<int>(action));
        auto settings = store::load_settings(*engine->store).value();
        // The action is the one setting that changes between the rounds; the rest of the settings
        // are written back as loaded.
        settings.block_action = action;
        ok(store::save_settings(*engine->store, settings));
        std::set<std::string> caught;
        std::string selected;
        for (const auto& [path, role] : folders) {
            auto m = message("a:" + path, "a", ++uid);
            m.summary.from = {std::nullopt, "spam@bad.example"};
            ok(store::upsert_message(*engine->store, m));
            if (path == "INBOX") selected = m.summary.id;
            if (role == FolderRole::inbox || role == FolderRole::archive ||
                role == FolderRole::all || role == FolderRole::other)
                caught.insert(m.summary.id);
        }
        // This message must stay out of the count: if the sender were ignored, the preview would
        // report 5 instead of 4.
        ok(store::upsert_message(*engine->store,
                                 message("a:INBOX", "a", ++uid)));  // another sender
        // The recorded jobs pile up over the rounds, so the number so far marks where this round's
        // jobs begin. The lambda gives the lock back before the blocking calls below.
        const std::size_t jobs_before = [&] {
            std::lock_guard lock(hooks->mutex);
            return hooks->jobs.size();
        }();

        auto preview = runtime.block_on(preview_block(engine, {selected}, BlockScope::address));
        ASSERT_TRUE(preview) << preview.error();
        // One message each from Inbox, archive, all-mail and the ordinary folder. The mail that
        // earlier rounds left in Sent, Drafts, Trash and Junk has the same sender and must still
        // not be counted.
        EXPECT_EQ(preview->existing_count, 4);
        auto blocked = runtime.block_on(
            block_senders(engine, {selected}, BlockScope::address, true, std::nullopt));
        ASSERT_TRUE(blocked) << blocked.error();
        EXPECT_EQ(blocked->affected, preview->existing_count);

        std::set<std::string> queued;
        ASSERT_TRUE(hooks->wait_until([&] {
            // The condition may be tested several times, so the set is built afresh each time. It
            // also ends the wait when there are too many ids, and the comparison after it then
            // shows the surplus.
            queued.clear();
            for (std::size_t i = jobs_before; i < hooks->jobs.size(); ++i)
                for (const auto& m : hooks->jobs[i].messages) queued.insert(m.summary.id);
            return queued.size() >= caught.size();
        }));
        EXPECT_EQ(queued, caught);
        // The rows are gone from the local store for each of the three actions as soon as the jobs
        // are queued, whether or not the server has carried them out.
        for (const auto& id : caught) EXPECT_FALSE(store::load_message(*engine->store, id).value());
    }
    // The recorded jobs' completions hold the engine: let it go with them.
    std::lock_guard lock(hooks->mutex);
    hooks->jobs.clear();
}

}  // namespace
