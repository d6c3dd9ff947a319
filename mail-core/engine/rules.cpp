// Inbox rules over the stored mail and the server folders they move to.
#include "engine/rules.h"

#include <map>

#include "engine/archive.h"
#include "engine/block_list.h"
#include "engine/blocking.h"
#include "engine/errors.h"
#include "engine/message_ops.h"
#include "engine/remote_queue.h"
#include "engine/server_folders.h"
#include "imap/mailboxes.h"
#include "store/accounts.h"
#include "store/message_store.h"
#include "store/sqlite.h"
#include "text/case.h"

namespace mail_core::engine {

namespace {

// Trimmed, or none when nothing is left.
std::optional<std::string> trimmed(const std::optional<std::string>& part) {
    // A field holding nothing but spaces counts as not filled in, so it never becomes a condition
    // on empty text.
    if (!part) return std::nullopt;
    auto t = text::trim_unicode(*part);
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

// Returns a normalized copy to be stored in place of the input. Address and domain come out in
// lower case, which rule_conditions_match depends on: it lowers the sender but compares the rule's
// own values as they are.
Result<store::RuleConditions> validate_rule_conditions(const store::RuleConditions& c) {
    store::RuleConditions out;
    if (auto address = trimmed(c.from_address)) {
        auto lowered = text::ascii_lower(*address);
        // normalize_address serves here as a format check; the value kept is the trimmed, lowered
        // text.
        if (!normalize_address(lowered)) return fail("发件人地址格式不对，应写作 name@xx.com");
        out.from_address = std::move(lowered);
    }
    if (c.from_domain) {
        auto t = text::trim_unicode(*c.from_domain);
        if (!t.empty()) {
            // Leading @ signs are dropped, so "@XX.com" becomes "xx.com". Text made up of @ signs
            // alone finds no other character and is checked as an empty domain, because
            // substr(npos) would throw.
            auto first = t.find_first_not_of('@');
            auto domain =
                text::ascii_lower(first == std::string::npos ? std::string() : t.substr(first));
            if (!is_valid_domain(domain)) return fail("域名格式不对，应写作 xx.com");
            out.from_domain = std::move(domain);
        }
    }
    // The subject text keeps its case, since matching folds both sides.
    out.subject_contains = trimmed(c.subject_contains);
    // A missing condition counts as met when matching, so a rule with none would catch every
    // message in the Inbox.
    if (!out.from_address && !out.from_domain && !out.subject_contains) {
        return fail("请至少填写一个条件");
    }
    return out;
}

// All conditions that are set must hold; those left out are passed over. The address has to match
// exactly, the domain also covers its subdomains, and the subject is a search for contained text.
bool rule_conditions_match(const store::RuleConditions& c, std::string_view from,
                           std::string_view subject) {
    const auto sender = text::ascii_lower(text::trim_unicode(from));
    if (c.from_address && *c.from_address != sender) return false;
    if (c.from_domain) {
        // The last @ splits off the domain. A sender without one has an empty domain, which does
        // not match a validated rule domain.
        auto at = sender.rfind('@');
        std::string_view domain =
            at == std::string::npos ? std::string_view() : std::string_view(sender).substr(at + 1);
        const auto& d = *c.from_domain;
        // Accepts the domain itself or a subdomain ending at a dot. For "xx.com" (6 characters),
        // "mail.xx.com" (11) has a dot at index 11-6-1 = 4 and matches, while "maxx.com" (8) has
        // "a" at index 1 and does not. The size test comes first, so the index cannot wrap below
        // zero.
        const bool in = domain == d || (domain.size() > d.size() && domain.ends_with(d) &&
                                        domain[domain.size() - d.size() - 1] == '.');
        if (!in) return false;
    }
    if (c.subject_contains) {
        if (text::to_lower_root(subject).find(text::to_lower_root(*c.subject_contains)) ==
            std::string::npos) {
            return false;
        }
    }
    return true;
}

// Loads the messages with their folder roles and keeps the Inbox ones that match, whole, because
// apply_rule_to_existing needs their ids and accounts.
Result<std::vector<store::StoredMessage>> find_rule_matches(
    Engine& engine, const store::RuleConditions& conditions,
    std::optional<std::string_view> account_id) {
    auto all = store::load_all_messages_with_role(*engine.store, account_id);
    if (!all) return fail(all.error());
    std::vector<store::StoredMessage> out;
    for (auto& m : *all) {
        if (m.role != store::FolderRole::inbox) continue;
        if (rule_conditions_match(conditions, m.message.summary.from.email,
                                  m.message.summary.subject)) {
            out.push_back(std::move(m.message));
        }
    }
    return out;
}

// Counts without building whole messages: the query returns just sender and subject, and the same
// rule_conditions_match as in find_rule_matches decides. A change to which messages one of them
// considers has to be made in the other too, or the count drifts from what applying the rule does.
Result<std::int64_t> count_rule_matches(Engine& engine, const store::RuleConditions& conditions,
                                        std::optional<std::string_view> account_id) {
    return engine.store->with_connection([&](store::sql::Connection& conn) -> Result<std::int64_t> {
        // An unset account_id makes ?1 NULL, which lifts the account filter. COALESCE turns a
        // missing sender into empty text. An account is left out when its enabled value is false;
        // one without the key gives NULL, is not in the subquery's list and is counted.
        auto stmt = store::sql::prepare(
            conn,
            "SELECT COALESCE(json_extract(m.sum_json, '$.from.email'), ''), m.subject\n"
            "             FROM messages m JOIN folders f ON f.id = m.folder_id\n"
            "             WHERE m.deleted = 0 AND json_extract(f.data, '$.role') = 'inbox'\n"
            "               AND (?1 IS NULL OR m.account_id = ?1)\n"
            "               AND m.account_id NOT IN (SELECT id FROM accounts WHERE "
            "json_extract(data, '$.enabled') = 0)",
            account_id);
        if (!stmt) return fail(stmt.error());
        std::int64_t count = 0;
        for (;;) {
            auto more = stmt->step();
            if (!more) return fail(more.error());
            // A step without a row is the end of the result, and the one way out that is not an
            // error.
            if (!*more) return count;
            auto from = stmt->column_text(0);
            if (!from) return fail(from.error());
            auto subject = stmt->column_text(1);
            if (!subject) return fail(subject.error());
            if (rule_conditions_match(conditions, *from, *subject)) ++count;
        }
    });
}

// Checks the action and makes sure its folder exists on the server before the rule is stored.
// Folder and NewFolder both come back as Folder with the final path, so apply_rule_to_existing
// need not create anything for them; other actions pass through unchanged.
runtime::awaitable<Result<store::RuleAction>> validate_rule_action(
    std::shared_ptr<Engine> engine, std::optional<std::string> account_id,
    store::RuleAction action) {
    std::string path;
    if (const auto* folder = std::get_if<store::RuleAction::Folder>(&action.value)) {
        path = text::trim_unicode(folder->path);
        if (path.empty()) co_return fail("请选择要移到的文件夹");
        // IMAP treats INBOX without regard to case, so every spelling is refused; the rule would
        // move Inbox mail onto itself.
        if (text::ascii_iequals(path, "inbox")) co_return fail("不能移到收件箱本身");
    } else if (const auto* created = std::get_if<store::RuleAction::NewFolder>(&action.value)) {
        auto name = text::trim_unicode(created->name);
        if (name.empty()) co_return fail("请输入新文件夹的名字");
        if (text::ascii_iequals(name, "inbox")) co_return fail("不能移到收件箱本身");
        // A typed name has to be encoded for the server, whereas the path of a chosen folder is
        // used as it stands after trimming.
        path = imap::encode_mailbox_utf7(name);
    } else {
        co_return action;
    }
    // A rule tied to an account needs the folder there, even if that account is disabled; a rule
    // for all accounts needs it on each enabled one.
    auto accounts = co_await run_store_call([&]() -> Result<std::vector<store::Account>> {
        if (account_id) {
            auto a = store::load_account(*engine->store, *account_id);
            if (!a) return fail(a.error());
            if (!*a) return fail(not_found(kAccountGoneText));
            return std::vector<store::Account>{std::move(**a)};
        }
        auto all = store::load_accounts(*engine->store);
        if (!all) return fail(all.error());
        std::erase_if(*all, [](const store::Account& a) { return !a.enabled; });
        return std::move(*all);
    });
    if (!accounts) co_return fail(accounts.error());
    for (const auto& a : *accounts) {
        // Accounts are handled one after another and the first failure ends the loop, leaving the
        // folders already created on earlier accounts in place.
        auto created = co_await create_server_folder(engine, a, path);
        if (!created) co_return fail(created.error());
    }
    co_return store::RuleAction{store::RuleAction::Folder{path}};
}

namespace {

// The callback can run long after its maker has returned, so it owns the engine pointer and the
// rule id. The hit count is the number of ids it is given, which can be lower than the number of
// matches.
RemoteDone record_rule_hits_on_done(std::shared_ptr<Engine> engine, std::string rule_id) {
    return [engine = std::move(engine), rule_id = std::move(rule_id)](std::set<std::string> ids) {
        (void)store::record_rule_hits(*engine->store, rule_id,
                                      static_cast<std::int64_t>(ids.size()), engine->now_millis());
    };
}

// Loads each message afresh by id, since it may have gone between the scan and this call; a
// missing one is skipped. A load error returns before anything is moved.
Result<void> move_and_queue(Engine& engine, const std::vector<std::string>& ids, const RemoteOp& op,
                            RemoteDone on_done) {
    std::vector<store::StoredMessage> messages;
    for (const auto& id : ids) {
        auto m = store::load_message(*engine.store, id);
        if (!m) return fail(m.error());
        if (*m) messages.push_back(std::move(**m));
    }
    return move_locally_and_queue(engine, std::move(messages), op, std::move(on_done));
}

}  // namespace

// Scans once, then handles each account on its own, because the archive folder and the hit
// callback are set up per account. Returns the number of matches from the scan, including those
// that vanished before their turn.
runtime::awaitable<Result<std::int64_t>> apply_rule_to_existing(std::shared_ptr<Engine> engine,
                                                                store::MailRule rule) {
    auto matches = co_await run_store_call([&] {
        // The view points into rule, which the coroutine frame keeps alive while the store call
        // runs.
        return find_rule_matches(
            *engine, rule.conditions,
            rule.account_id ? std::optional<std::string_view>(*rule.account_id) : std::nullopt);
    });
    if (!matches) co_return fail(matches.error());
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& m : *matches) groups[m.summary.account_id].push_back(m.summary.id);
    for (const auto& [account_id, ids] : groups) {
        auto on_done = record_rule_hits_on_done(engine, rule.id);
        // Stays empty for an action that moves nothing; the messages are then marked read instead.
        std::optional<RemoteOp> move;
        if (const auto* folder = std::get_if<store::RuleAction::Folder>(&rule.action.value)) {
            move = RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Path{folder->path}}}};
        } else if (std::holds_alternative<store::RuleAction::Archive>(rule.action.value)) {
            // May need the server, so it is awaited here, outside the store call below.
            auto path = co_await ensure_archive_folder_of(engine, account_id);
            if (!path) co_return fail(path.error());
            move = RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Path{*path}}}};
        } else if (std::holds_alternative<store::RuleAction::Trash>(rule.action.value)) {
            move = RemoteOp{
                RemoteOp::Move{MoveTarget{MoveTarget::Role{{store::FolderRole::trash}, "Trash"}}}};
        } else if (std::holds_alternative<store::RuleAction::NewFolder>(rule.action.value)) {
            // validate_rule_action has already turned a new folder into a Folder action, so
            // reaching this branch means the rule skipped that step.
            co_return fail("内部错误：新文件夹应先创建");
        }
        auto done = co_await run_store_call([&] {
            return move ? move_and_queue(*engine, ids, *move, std::move(on_done))
                        : set_seen_and_queue(*engine, ids, true, false, std::move(on_done));
        });
        // Stops at the first account that fails; what was queued for earlier accounts is not taken
        // back.
        if (!done) co_return fail(done.error());
    }
    co_return static_cast<std::int64_t>(matches->size());
}

}  // namespace mail_core::engine
