// Inbox rules over the stored mail and the server folders they move to.
#include "engine/rules/rules.h"

#include <map>

#include "engine/accounts/accounts.h"
#include "engine/core/blocking.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/core/remote_queue.h"
#include "engine/organising/archive.h"
#include "engine/organising/message_ops.h"
#include "engine/organising/server_folders.h"
#include "engine/rules/block_list.h"
#include "imap/mailboxes.h"
#include "model/uuid.h"
#include "search/queries.h"
#include "store/accounts.h"
#include "store/message_store.h"
#include "store/rules.h"
#include "text/case.h"
#include "text/utf8.h"

namespace mail_core::engine {

namespace {

// Trimmed, or none when nothing is left.
std::optional<std::string> trimmed(const std::optional<std::string>& part) {
    if (!part) return std::nullopt;
    auto t = text::trim_unicode(*part);
    // Text of nothing but spaces counts as an absent condition, not as an error.
    if (t.empty()) return std::nullopt;
    return t;
}

}  // namespace

// The result has to be the form that is saved and matched: rule_conditions_match lower-cases the
// sender but takes the rule's address and domain as they are, so a capital left in either would
// stop it from matching.
Result<model::RuleConditions> validate_rule_conditions(const model::RuleConditions& c) {
    model::RuleConditions out;
    if (auto address = trimmed(c.from_address)) {
        auto lowered = text::ascii_lower(*address);
        if (!normalize_address(lowered))
            return fail(ErrorKind::other, "发件人地址格式不对，应写作 name@xx.com");
        out.from_address = std::move(lowered);
    }
    if (c.from_domain) {
        auto t = text::trim_unicode(*c.from_domain);
        if (!t.empty()) {
            // All leading "@" are dropped, so "@@Example.com" gives "example.com". Text made only
            // of "@" becomes empty and is refused, where blank text is just skipped.
            auto first = t.find_first_not_of('@');
            auto domain =
                text::ascii_lower(first == std::string::npos ? std::string() : t.substr(first));
            if (!is_valid_domain(domain))
                return fail(ErrorKind::other, "域名格式不对，应写作 xx.com");
            out.from_domain = std::move(domain);
        }
    }
    // An empty subject must become none: searching for empty text succeeds at position 0, so it
    // would match every subject.
    out.subject_contains = trimmed(c.subject_contains);
    // Absent conditions are skipped when matching, so a rule without any would catch the whole
    // Inbox.
    if (!out.from_address && !out.from_domain && !out.subject_contains) {
        return fail(ErrorKind::other, "请至少填写一个条件");
    }
    return out;
}

// Every condition that is present must hold. The stored conditions are expected to have passed
// through validate_rule_conditions.
bool rule_conditions_match(const model::RuleConditions& c, std::string_view from,
                           std::string_view subject) {
    const auto sender = text::ascii_lower(text::trim_unicode(from));
    if (c.from_address && *c.from_address != sender) return false;
    if (c.from_domain) {
        auto at = sender.rfind('@');
        std::string_view domain =
            at == std::string::npos ? std::string_view() : std::string_view(sender).substr(at + 1);
        const auto& d = *c.from_domain;
        // The domain itself or a subdomain. For "news.example.com" against "example.com" the sizes
        // are 16 and 11, and the character at 16 - 11 - 1 = 4 is the dot. A sender without "@" has
        // an empty domain and fails both tests.
        const bool in = domain == d || (domain.size() > d.size() && domain.ends_with(d) &&
                                        domain[domain.size() - d.size() - 1] == '.');
        if (!in) return false;
    }
    if (c.subject_contains) {
        // Both sides go through the same folding, so the case of the stored text, which validation
        // only trims, does not matter.
        if (text::to_lower_root(subject).find(text::to_lower_root(*c.subject_contains)) ==
            std::string::npos) {
            return false;
        }
    }
    return true;
}

Result<std::vector<model::StoredMessage>> find_rule_matches(
    Engine& engine, const model::RuleConditions& conditions,
    std::optional<std::string_view> account_id) {
    auto all = TRY(store::load_all_messages_with_role(*engine.store, account_id));
    std::vector<model::StoredMessage> out;
    for (auto& m : all) {
        // The role is tested before the conditions, so mail in other folders is passed over even
        // when its sender and subject fit.
        if (m.role != model::FolderRole::inbox) continue;
        if (rule_conditions_match(conditions, m.message.summary.from.email,
                                  m.message.summary.subject)) {
            out.push_back(std::move(m.message));
        }
    }
    return out;
}

Result<std::int64_t> count_rule_matches(Engine& engine, const model::RuleConditions& conditions,
                                        std::optional<std::string_view> account_id) {
    std::int64_t count = 0;
    // Each candidate is tested with the same rule_conditions_match that find_rule_matches uses, so
    // the preview and the later applying judge a message alike. An error from the visit discards
    // the partial count.
    TRY(search::visit_inbox_senders(*engine.store, account_id,
                                    [&](std::string_view from, std::string_view subject) {
                                        if (rule_conditions_match(conditions, from, subject))
                                            ++count;
                                    }));
    return count;
}

// The text is checked first and the servers are contacted only afterwards, so a refused name
// creates nothing.
runtime::awaitable<Result<model::RuleAction>> validate_rule_action(
    std::shared_ptr<Engine> engine, std::optional<std::string> account_id,
    model::RuleAction action) {
    std::string path;
    if (const auto* folder = std::get_if<model::RuleAction::Folder>(&action.value)) {
        path = text::trim_unicode(folder->path);
        if (path.empty()) co_return fail(ErrorKind::other, "请选择要移到的文件夹");
        // IMAP treats the name INBOX without regard to case, so "Inbox" and "INBOX" are refused
        // alike. Mail matched in the Inbox would otherwise be moved to where it already is.
        if (text::ascii_iequals(path, "inbox"))
            co_return fail(ErrorKind::other, "不能移到收件箱本身");
    } else if (const auto* created = std::get_if<model::RuleAction::NewFolder>(&action.value)) {
        auto name = text::trim_unicode(created->name);
        if (name.empty()) co_return fail(ErrorKind::other, "请输入新文件夹的名字");
        if (text::ascii_iequals(name, "inbox"))
            co_return fail(ErrorKind::other, "不能移到收件箱本身");
        // A typed name has to be encoded before it can serve as a mailbox path: "A&B" becomes
        // "A&-B". A path from a Folder action is only trimmed, since encoding it again would
        // change it.
        path = imap::encode_mailbox_utf7(name);
    } else {
        // The other actions name no folder, so they are returned unchanged without loading
        // accounts.
        co_return action;
    }
    CO_TRY(auto accounts, co_await run_store_call([&]() -> Result<std::vector<model::Account>> {
               // A named account is used whether or not it is enabled; only the list of all
               // accounts drops disabled ones.
               if (account_id) {
                   auto a = TRY(store::load_account(*engine->store, *account_id));
                   if (!a) return fail(not_found(kAccountGoneText));
                   return std::vector<model::Account>{std::move(*a)};
               }
               auto all = TRY(store::load_accounts(*engine->store));
               std::erase_if(all, [](const model::Account& a) { return !a.enabled; });
               return all;
           }));
    // The first failure ends the loop and refuses the action, but folders already made on earlier
    // accounts stay. A second attempt passes over them, because create_server_folder accepts a
    // folder that exists.
    for (const auto& a : accounts) {
        CO_TRY_VOID(co_await create_server_folder(engine, a, path));
    }
    // A new folder leaves here as a plain Folder with its encoded path, which is the form
    // apply_rule_to_existing can move to.
    co_return model::RuleAction{model::RuleAction::Folder{path}};
}

namespace {

RemoteDone record_rule_hits_on_done(std::shared_ptr<Engine> engine, std::string rule_id) {
    // The callback owns the engine and the rule id because it runs after the calling coroutine may
    // have ended. The size of the set it receives is the number of hits: 3 ids out of 5 queued
    // messages add 3.
    return [engine = std::move(engine), rule_id = std::move(rule_id)](std::set<std::string> ids) {
        // The server has acted: a lost hit only leaves the rule's count short.
        if (auto r = store::record_rule_hits(*engine->store, rule_id,
                                             static_cast<std::int64_t>(ids.size()),
                                             engine->now_millis());
            !r)
            engine_log()->warn("记录收件规则命中失败：{}", r.error());
    };
}

Result<void> move_and_queue(Engine& engine, const std::vector<std::string>& ids, const RemoteOp& op,
                            RemoteDone on_done) {
    std::vector<model::StoredMessage> messages;
    for (const auto& id : ids) {
        auto m = TRY(store::load_message(*engine.store, id));
        // Messages are loaded afresh by id, and one that has gone from the store since the match
        // is left out without failing the rest.
        if (m) messages.push_back(std::move(*m));
    }
    return move_locally_and_queue(engine, std::move(messages), op, std::move(on_done));
}

}  // namespace

runtime::awaitable<Result<std::int64_t>> apply_rule_to_existing(std::shared_ptr<Engine> engine,
                                                                model::MailRule rule) {
    CO_TRY(auto matches, co_await run_store_call([&] {
               return find_rule_matches(*engine, rule.conditions,
                                        rule.account_id
                                            ? std::optional<std::string_view>(*rule.account_id)
                                            : std::nullopt);
           }));
    // Grouped because folder paths and queued work belong to one account. Matches 1 and 3 from
    // account "a" and 2 from "b" become a: [1, 3] and b: [2].
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto& m : matches) groups[m.summary.account_id].push_back(m.summary.id);
    for (const auto& [account_id, ids] : groups) {
        // Each account needs its own callback, since it is moved into that account's queued work.
        auto on_done = record_rule_hits_on_done(engine, rule.id);
        // Left empty by an action that is none of the kinds tested below; those messages are
        // marked as seen instead of moved.
        std::optional<RemoteOp> move;
        if (const auto* folder = std::get_if<model::RuleAction::Folder>(&rule.action.value)) {
            move = RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Path{folder->path}}}};
        } else if (std::holds_alternative<model::RuleAction::Archive>(rule.action.value)) {
            // The archive folder is looked up inside the loop because its path can differ by
            // account. A failure here returns at once, while groups handled earlier stay queued.
            CO_TRY(auto path, co_await ensure_archive_folder_of(engine, account_id));
            move = RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Path{path}}}};
        } else if (std::holds_alternative<model::RuleAction::Trash>(rule.action.value)) {
            move = RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Role{model::FolderRole::trash}}}};
        } else if (std::holds_alternative<model::RuleAction::NewFolder>(rule.action.value)) {
            // validate_rule_action turns a new folder into a plain one before a rule is saved, so
            // this is reached only by a rule that did not go through it.
            co_return fail(ErrorKind::other, "内部错误：新文件夹应先创建");
        }
        CO_TRY_VOID(co_await run_store_call([&] {
            // Only one branch runs, so on_done is moved once. The lambda borrows locals of this
            // coroutine, which stay alive while it waits for the call.
            return move ? move_and_queue(*engine, ids, *move, std::move(on_done))
                        : set_seen_and_queue(*engine, ids, true, false, std::move(on_done));
        }));
    }
    // This counts the matches whose work was queued, not those the server has finished; the rule's
    // hits follow later through on_done.
    co_return static_cast<std::int64_t>(matches.size());
}

namespace {

constexpr std::string_view kRuleGoneText = "找不到这条收件规则，可能已被删除";

bool has_control_char(std::string_view text) {
    // The text is decoded first because UTF-8 bytes can look like control codes: "一" is e4 b8 80,
    // and its last byte lies in 0x7f to 0x9f although the character is U+4E00.
    for (char32_t c : text::utf8_decode(text))
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    return false;
}

// A folder chosen from the server's list is a path that may hold the server's
// hierarchy delimiter, but never a control character; a new folder's name is
// typed and is held to the rules of create_folder. The path itself reaches the
// server only as a quoted IMAP argument.
Result<void> check_folder_text(const model::RuleAction& action) {
    if (const auto* folder = std::get_if<model::RuleAction::Folder>(&action.value)) {
        if (has_control_char(folder->path))
            return fail(ErrorKind::other, std::string(kFolderNameCharsText));
    } else if (const auto* created = std::get_if<model::RuleAction::NewFolder>(&action.value)) {
        if (folder_name_has_refused_char(created->name))
            return fail(ErrorKind::other, std::string(kFolderNameCharsText));
    }
    return {};
}

// The conditions normalised and the action checked (a folder made sure on the
// servers), or the first refusal.
runtime::awaitable<Result<std::pair<model::RuleConditions, model::RuleAction>>> check_rule(
    std::shared_ptr<Engine> engine, std::optional<std::string> account_id,
    model::RuleConditions conditions, model::RuleAction action) {
    // Conditions and folder text are settled before validate_rule_action, the only step here that
    // can change a server. A rule with a bad address therefore leaves no new folder behind.
    CO_TRY(auto normalised, validate_rule_conditions(conditions));
    CO_TRY_VOID(check_folder_text(action));
    CO_TRY(auto checked, co_await validate_rule_action(engine, account_id, std::move(action)));
    co_return std::pair{std::move(normalised), std::move(checked)};
}

// The saved rule with the number of Inbox messages it was applied to when
// `apply` asks for it (0 otherwise); the rule stays saved if applying fails.
runtime::awaitable<Result<model::SavedRule<model::MailRule>>> saved(std::shared_ptr<Engine> engine,
                                                                    model::MailRule rule,
                                                                    bool apply) {
    std::int64_t affected = 0;
    if (apply) {
        // The rule is passed by copy because it is still needed for the result below.
        CO_TRY(auto applied, co_await apply_rule_to_existing(engine, rule));
        affected = applied;
    }
    co_return model::SavedRule<model::MailRule>{std::move(rule), affected};
}

}  // namespace

runtime::awaitable<Result<std::vector<model::MailRule>>> list_rules(
    std::shared_ptr<Engine> engine) {
    // The reference stays valid across the wait because the coroutine holds its own shared pointer
    // to the engine.
    auto& db = *engine->store;
    co_return co_await run_store_call([&] { return store::load_rules(db); });
}

runtime::awaitable<Result<model::SavedRule<model::MailRule>>> add_rule(
    std::shared_ptr<Engine> engine, std::optional<std::string> account_id,
    model::RuleConditions conditions, model::RuleAction action, bool apply_existing) {
    // The account is checked before check_rule, which may create folders on it.
    CO_TRY_VOID(co_await require_named_account(*engine, account_id));
    CO_TRY(auto checked,
           co_await check_rule(engine, account_id, std::move(conditions), std::move(action)));
    model::MailRule rule;
    rule.id = model::new_uuid();
    rule.account_id = std::move(account_id);
    rule.enabled = true;
    rule.created_at = engine->now_millis();
    rule.conditions = std::move(checked.first);
    rule.action = std::move(checked.second);
    auto& db = *engine->store;
    // The row is written after the folder has been made sure and before the rule is applied, so
    // the hits recorded later under this id have a rule to belong to.
    CO_TRY_VOID(co_await run_store_call([&] { return store::insert_rule(db, rule); }));
    co_return co_await saved(engine, std::move(rule), apply_existing);
}

runtime::awaitable<Result<model::SavedRule<model::MailRule>>> update_rule(
    std::shared_ptr<Engine> engine, model::MailRule given, bool apply_existing) {
    auto& db = *engine->store;
    // Read before anything else, so a rule that is already gone is reported without touching a
    // server. The row also supplies the fields an update must keep.
    CO_TRY(auto stored, co_await run_store_call([&] { return store::get_rule(db, given.id); }));
    if (!stored) co_return fail(ErrorKind::not_found, std::string(kRuleGoneText));
    CO_TRY_VOID(co_await require_named_account(*engine, given.account_id));
    CO_TRY(auto checked, co_await check_rule(engine, given.account_id, std::move(given.conditions),
                                             std::move(given.action)));
    // Starting from the stored row keeps its id, creation time and whatever else is not assigned
    // below, even if the caller sent other values for them.
    model::MailRule rule = std::move(*stored);
    rule.account_id = std::move(given.account_id);
    rule.enabled = given.enabled;
    rule.conditions = std::move(checked.first);
    rule.action = std::move(checked.second);
    CO_TRY(auto updated, co_await run_store_call([&] { return store::update_rule_row(db, rule); }));
    // The rule may have been deleted while the folder was being checked on the server. Stopping
    // here keeps a deleted rule from being applied to the Inbox.
    if (!updated) co_return fail(ErrorKind::not_found, std::string(kRuleGoneText));
    co_return co_await saved(engine, std::move(rule), apply_existing);
}

runtime::awaitable<Result<void>> remove_rule(std::shared_ptr<Engine> engine, std::string rule_id) {
    auto& db = *engine->store;
    CO_TRY(auto deleted,
           co_await run_store_call([&] { return store::delete_rule_row(db, rule_id); }));
    // A false result means no row had this id, so removing the same rule twice reports not found
    // the second time.
    if (!deleted) co_return fail(ErrorKind::not_found, std::string(kRuleGoneText));
    co_return Result<void>{};
}

runtime::awaitable<Result<std::int64_t>> preview_rule(std::shared_ptr<Engine> engine,
                                                      model::RuleConditions conditions,
                                                      std::optional<std::string> account_id) {
    CO_TRY_VOID(co_await require_named_account(*engine, account_id));
    // The same normalising as on saving, so the count is for the conditions a saved rule would
    // hold. The action is not asked for, and no folder is created.
    CO_TRY(auto normalised, validate_rule_conditions(conditions));
    co_return co_await run_store_call([&] {
        // The view points into this coroutine's own account_id, which outlives the awaited call.
        return count_rule_matches(
            *engine, normalised,
            account_id ? std::optional<std::string_view>(*account_id) : std::nullopt);
    });
}

}  // namespace mail_core::engine
