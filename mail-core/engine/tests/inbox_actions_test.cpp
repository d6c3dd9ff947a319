// The block list and the inbox rules acting on new Inbox mail during real sync
// rounds against Dovecot: every block action and rule group, and their failure
// paths. Refusals come from a proxy in front of Dovecot that answers chosen
// commands with NO itself, so the rest of each round is Dovecot's own.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/sync/sync_round.h"
#include "engine_fixture.h"
#include "fixture/cutting_proxy.h"
#include "fixture/mail_server.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "imap/mailboxes.h"
#include "imap/tests/test_support.h"
#include "store/accounts.h"
#include "store/block_list.h"
#include "store/rules.h"
#include "store/settings.h"

namespace mail_core::engine::testing {
namespace {

using model::BlockAction;
using model::RuleAction;
using orvanta::testing::MailServer;
using orvanta::testing::MailServerOptions;

constexpr int kUsers = 12;

// One Dovecot for the whole binary, one user per case.
MailServer& server() {
    static MailServer s([] {
        MailServerOptions o;
        for (int i = 0; i < kUsers; ++i)
            o.users.push_back({"in" + std::to_string(i) + "@example.test", "pw", "tok"});
        o.smtp = false;
        return o;
    }());
    return s;
}

std::string raw(const std::string& mid, const std::string& subject, const std::string& from) {
    return "From: " + from + "\r\nTo: in@example.test\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + mid +
           ">\r\nMIME-Version: 1.0\r\n"
           "Content-Type: text/plain\r\n\r\nbody of " +
           subject + "\r\n";
}

const std::string kSpammer = "Spammer <spam@bad.example>";
// Every Message-ID the cases deliver.
const std::set<std::string> kAll{"<first@x>", "<spam1@x>", "<spam2@x>", "<kept@x>",
                                 "<ruled@x>", "<other@x>", "<plain@x>"};
const std::string kFriend = "Friend <friend@good.example>";

class InboxActionsTest : public EngineTest {
  protected:
    // A fresh engine for the next free user, reached through the proxy.
    void open_case() {
        if (engine) {
            close(engine);
            std::filesystem::remove_all(dir.path() / "data");
        }
        ASSERT_LT(next_user_, kUsers);
        user_ = server().users()[next_user_++].login;
        proxy_.emplace(server().imap_port());
        auto o = options();
        o.hooks.account_loop = nullptr;
        o.timings.imap = imap::testing::fast_timings(10s);
        engine = open_or_die(std::move(o));
        auto a = account("a");
        a.email = a.username = user_;
        a.imap = {"127.0.0.1", proxy_->port(), model::Security::none};
        ok(store::upsert_account(*engine->store, a));
        ok(secrets->set_password("a", "pw"));
        events_seen_ = sink->events().size();
        session_.emplace(direct());
    }
    void TearDown() override {
        if (session_) runtime.block_on(imap::imap_logout(std::move(*session_)));
        session_.reset();
        EngineTest::TearDown();
        proxy_.reset();
    }

    imap::ImapSession direct() {
        auto r = runtime.block_on(imap::imap_connect_with_password(
            {"127.0.0.1", server().imap_port(), model::Security::none}, user_, "pw",
            imap::testing::test_options(10s)));
        if (!r) throw std::runtime_error(r.error().text);
        return std::move(*r);
    }
    imap::ImapSession& s() { return *session_; }

    void deliver(const std::string& mid, const std::string& subject, const std::string& from) {
        ok(runtime.block_on(
            imap::append_message(s(), "INBOX", std::nullopt, raw(mid, subject, from))));
    }
    void make_folder(const std::string& path) {
        ok(runtime.block_on(imap::create_mailbox(s(), path)));
    }
    void set_block_action(BlockAction action) {
        auto settings = store::load_settings(*engine->store).value();
        settings.block_action = action;
        ok(store::save_settings(*engine->store, settings));
    }
    void add_rule(const std::string& id, const std::string& subject, RuleAction action) {
        model::MailRule rule;
        rule.id = id;
        rule.enabled = true;
        rule.conditions.subject_contains = subject;
        rule.action = std::move(action);
        ok(store::insert_rule(*engine->store, rule));
    }

    Result<void> round() { return runtime.block_on(sync_account_round(engine, "a")); }
    // A fresh engine with `folders` made on the server, after a first round that
    // synced one message from a friend: where every case starts.
    void open_synced_case(const std::vector<std::string>& folders) {
        open_case();
        for (const auto& f : folders) make_folder(f);
        deliver("first@x", "hello", kFriend);
        ok(round());
    }

    // Which of `mids` a server folder holds, when it holds nothing else (else
    // the marker "(others)" is added; a folder that does not exist holds none).
    std::set<std::string> on_server(const std::string& path,
                                    const std::set<std::string>& mids = kAll) {
        std::set<std::string> out;
        if (!runtime.block_on(imap::select_mailbox(s(), path))) return out;
        std::size_t found = 0;
        for (const auto& mid : mids) {
            auto uids = runtime.block_on(imap::search_by_message_ids(s(), {mid})).value();
            if (!uids.empty()) out.insert(mid);
            found += uids.size();
        }
        if (runtime.block_on(imap::search_all_uids(s())).value().size() != found)
            out.insert("(others)");
        return out;
    }
    // The Message-IDs stored in the Inbox, and whether each is read.
    std::map<std::string, bool> in_inbox() {
        std::map<std::string, bool> out;
        const auto index = store::load_folder_uid_index(*engine->store, "a:INBOX").value();
        for (const auto& e : index) {
            auto m = store::load_message(*engine->store, e.id).value();
            if (!m) continue;
            // Stored without its angle brackets.
            out["<" + m->extra.message_id_header.value_or("") + ">"] = m->summary.seen;
        }
        return out;
    }
    std::set<std::string> subscribed() {
        std::istringstream listed(server().doveadm({"mailbox", "list", "-s", "-u", user_}));
        std::set<std::string> out;
        // doveadm names them in UTF-8.
        for (std::string name; std::getline(listed, name);)
            if (!name.empty()) out.insert(imap::encode_mailbox_utf7(name));
        return out;
    }
    std::uint32_t inbox_cursor() {
        return store::load_folder(*engine->store, "a:INBOX").value().value().last_uid;
    }
    std::uint32_t server_uid(const std::string& path, const std::string& mid) {
        if (!runtime.block_on(imap::select_mailbox(s(), path))) return 0;
        auto found = runtime.block_on(imap::search_by_message_ids(s(), {mid})).value();
        return found.size() == 1 ? *found.begin() : 0;
    }
    // The events since the case began.
    template <class T>
    std::vector<T> new_events() {
        std::vector<T> out;
        auto all = sink->events();
        for (std::size_t i = events_seen_; i < all.size(); ++i)
            if (const auto* v = std::get_if<T>(&all[i].value)) out.push_back(*v);
        return out;
    }
    std::uint64_t blocked_count() {
        std::uint64_t n = 0;
        for (const auto& b : new_events<EngineEvent::Blocked>()) n += b.count;
        return n;
    }
    std::vector<std::string> failures() {
        std::vector<std::string> out;
        for (const auto& f : new_events<EngineEvent::OpFailed>()) out.push_back(f.message);
        return out;
    }

    std::shared_ptr<Engine> engine;
    std::optional<orvanta::testing::CuttingProxy> proxy_;
    std::optional<imap::ImapSession> session_;
    std::string user_;
    int next_user_ = 0;
    std::size_t events_seen_ = 0;
};

const std::string kRefusedText = "IMAP 错误：NO [CANNOT] refused by the test";

// Blocked mail under each block action: where it goes on the server, what the
// log says, and, when the server refuses the action, the OpFailed text, the
// lowered cursor and the same mail blocked at the next round.
TEST_F(InboxActionsTest, BlockActionsAndTheirRefusals) {
    struct Case {
        std::string name;
        BlockAction action;
        std::vector<std::string> folders;  // made on the server first
        std::vector<std::string> refused;  // commands the server refuses in round one
        std::string destination;           // where the mail ends up; "" when deleted
    };
    const std::vector<Case> cases{
        {"trash", BlockAction::trash, {"Trash"}, {}, "Trash"},
        {"junk, created", BlockAction::junk, {}, {}, "Junk"},
        {"delete", BlockAction::delete_, {}, {}, ""},
        {"move refused", BlockAction::junk, {"Junk"}, {"UID MOVE"}, "Junk"},
        {"store refused", BlockAction::delete_, {}, {"UID STORE"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_synced_case(c.folders);
        const std::uint32_t cursor = inbox_cursor();
        set_block_action(c.action);
        auto rule =
            store::get_or_create_block_rule(*engine->store, "@bad.example", std::nullopt, 5);
        ok(rule);
        deliver("spam1@x", "buy", kSpammer);
        deliver("spam2@x", "buy more", kSpammer);
        deliver("kept@x", "news", kFriend);
        const std::uint32_t first_spam = server_uid("INBOX", "<spam1@x>");

        proxy_->refuse_commands(c.refused);
        ok(round());
        const std::set<std::string> spam{"<spam1@x>", "<spam2@x>"};
        if (!c.refused.empty()) {
            EXPECT_EQ(failures(), std::vector<std::string>{
                                      "屏蔽处理失败，这些邮件仍在服务器收件箱中：" + kRefusedText});
            EXPECT_EQ(proxy_->refused_commands().size(), 1u);
            EXPECT_EQ(inbox_cursor(), first_spam - 1);
            EXPECT_EQ(blocked_count(), 0u);
            EXPECT_TRUE(store::load_block_log(*engine->store, 10).value().empty());
            for (const auto& mid : spam) EXPECT_TRUE(on_server("INBOX").contains(mid)) << mid;
            EXPECT_EQ(store::load_block_rules(*engine->store).value().front().hits, 0);
            // The next round fetches them again and blocks them.
            proxy_->refuse_commands({});
            ok(round());
        }
        EXPECT_GT(inbox_cursor(), cursor);
        auto stored = in_inbox();
        EXPECT_TRUE(stored.contains("<first@x>"));
        EXPECT_TRUE(stored.contains("<kept@x>"));
        for (const auto& mid : spam) EXPECT_FALSE(stored.contains(mid)) << mid;
        auto inbox = on_server("INBOX");
        for (const auto& mid : spam) EXPECT_FALSE(inbox.contains(mid)) << mid;
        if (!c.destination.empty()) {
            EXPECT_EQ(on_server(c.destination), spam);
            EXPECT_TRUE(subscribed().contains(c.destination) || !c.folders.empty());
        }
        EXPECT_EQ(blocked_count(), 2u);
        auto log = store::load_block_log(*engine->store, 10).value();
        ASSERT_EQ(log.size(), 2u);
        for (const auto& entry : log) {
            EXPECT_EQ(entry.rule_id, rule->id);
            EXPECT_EQ(entry.action, c.action);
            EXPECT_EQ(entry.from, "spam@bad.example");
            EXPECT_EQ(entry.dest_folder_id, c.destination.empty()
                                                ? std::nullopt
                                                : std::optional<std::string>("a:" + c.destination));
        }
        EXPECT_EQ(store::load_block_rules(*engine->store).value().front().hits, 2);
        EXPECT_EQ(failures().size(), c.refused.size());
    }
}

// Each rule group on new Inbox mail: moves to an existing folder, to a new
// folder, to the archive and to Trash (the missing ones created and
// subscribed), marks read; a group the server refuses reports OpFailed, lowers
// the cursor and runs again at the next round while the other groups are done.
TEST_F(InboxActionsTest, RuleGroupsAndARefusedGroup) {
    struct Case {
        std::string name;
        std::vector<std::string> folders;  // made on the server first
        RuleAction action;
        std::string refused;      // a command the server refuses in round one
        std::string destination;  // "" when the message stays (marked read)
    };
    const std::vector<Case> cases{
        {"folder", {"Receipts"}, RuleAction{RuleAction::Folder{"Receipts"}}, "", "Receipts"},
        {"new folder", {}, RuleAction{RuleAction::NewFolder{"Fresh"}}, "", "Fresh"},
        {"archive, created", {}, RuleAction{RuleAction::Archive{}}, "", "&X1JoYw-"},
        {"archive, existing", {"Archive"}, RuleAction{RuleAction::Archive{}}, "", "Archive"},
        {"trash, created", {}, RuleAction{RuleAction::Trash{}}, "", "Trash"},
        {"read", {}, RuleAction{RuleAction::MarkRead{}}, "", ""},
        {"move refused",
         {"Receipts"},
         RuleAction{RuleAction::Folder{"Receipts"}},
         "UID MOVE",
         "Receipts"},
        {"store refused", {}, RuleAction{RuleAction::MarkRead{}}, "UID STORE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_synced_case(c.folders);
        // A second rule of another group (marking read, or for a case that marks
        // read moving to Trash) catches other mail; the server never refuses it.
        add_rule("r-case", "invoice", c.action);
        const bool read_case = std::holds_alternative<RuleAction::MarkRead>(c.action.value);
        add_rule("r-other", "newsletter",
                 read_case ? RuleAction{RuleAction::Trash{}} : RuleAction{RuleAction::MarkRead{}});
        deliver("ruled@x", "your invoice", kFriend);
        deliver("other@x", "the newsletter", kFriend);
        deliver("plain@x", "a letter", kFriend);
        const std::uint32_t ruled_uid = server_uid("INBOX", "<ruled@x>");
        const bool moves = !c.destination.empty();

        proxy_->refuse_commands(c.refused.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.refused});
        ok(round());
        if (!c.refused.empty()) {
            EXPECT_EQ(failures(),
                      std::vector<std::string>{"收件规则处理失败，这些邮件仍在服务器收件箱中：" +
                                               kRefusedText});
            EXPECT_EQ(inbox_cursor(), ruled_uid - 1);
            EXPECT_TRUE(on_server("INBOX").contains("<ruled@x>"));
            EXPECT_FALSE(in_inbox().contains("<ruled@x>"));
            EXPECT_EQ(store::get_rule(*engine->store, "r-case").value()->hits, 0);
            proxy_->refuse_commands({});
            ok(round());
        }
        auto stored = in_inbox();
        EXPECT_EQ(stored.at("<plain@x>"), false);
        if (read_case) {
            EXPECT_FALSE(stored.contains("<other@x>"));
            EXPECT_EQ(on_server("Trash"), std::set<std::string>{"<other@x>"});
        } else {
            EXPECT_EQ(stored.at("<other@x>"), true);
        }
        EXPECT_EQ(store::get_rule(*engine->store, "r-other").value()->hits, 1);
        if (moves) {
            EXPECT_FALSE(stored.contains("<ruled@x>"));
            EXPECT_FALSE(on_server("INBOX").contains("<ruled@x>"));
            EXPECT_EQ(on_server(c.destination), std::set<std::string>{"<ruled@x>"});
            if (c.folders.empty()) {
                EXPECT_TRUE(subscribed().contains(c.destination));
            }
        } else {
            EXPECT_EQ(stored.at("<ruled@x>"), true);
        }
        EXPECT_EQ(store::get_rule(*engine->store, "r-case").value()->hits, 1);
        EXPECT_EQ(failures().size(), c.refused.empty() ? 0u : 1u);
        EXPECT_EQ(proxy_->refused_commands().size(), c.refused.empty() ? 0u : 1u);
    }
}

}  // namespace
}  // namespace mail_core::engine::testing
