// The folder sync: one call per folder and round (or per change the Inbox watch
// sees). The sync state moves forward in the same transaction as every batch
// that is stored, so an interrupted call resumes where it stopped; once any
// message waits for a block or rule action, only the final save moves it.
#include "engine/folder_sync.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>

#include "engine/block_actions.h"
#include "engine/block_list.h"
#include "engine/blocking.h"
#include "engine/log.h"
#include "engine/message_records.h"
#include "engine/rules.h"
#include "engine/sent_copy.h"
#include "imap/commands.h"
#include "imap/exchange.h"
#include "imap/fetch.h"
#include "model/uuid.h"
#include "runtime/notifier.h"
#include "store/block_list.h"
#include "store/folders.h"
#include "store/kv.h"
#include "store/message_store.h"
#include "store/pending_remote.h"
#include "store/rules.h"
#include "store/settings.h"

namespace mail_core::engine {

namespace {

using model::FolderRole;

constexpr std::uint32_t kMaxUid = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    return a > kMaxUid - b ? kMaxUid : a + b;
}

std::uint32_t span_to(std::uint32_t uidnext, std::uint32_t start) {
    return uidnext > start ? uidnext - start : 0;
}

// The marks of a message kept across a UIDVALIDITY reset, by Message-ID.
struct Carried {
    bool pinned = false;
    std::optional<std::int64_t> snooze_until;
};

}  // namespace
}  // namespace mail_core::engine

template <>
struct mail_core::model::json::JsonRecord<mail_core::engine::Carried> {
    static inline const auto fields = std::tuple{
        with_default("pinned", &engine::Carried::pinned, false),
        nullable("snoozeUntil", &engine::Carried::snooze_until),
    };
};

namespace mail_core::engine {
namespace {

struct BlockedEntry : BlockedMessage {
    std::uint32_t uid = 0;
};

struct RuledEntry {
    std::string rule_id;
    model::RuleAction action;
    model::StoredMessage message;
    std::uint32_t uid = 0;
};

// Everything one call works with; dropped at its end.
struct FolderRun {
    std::string account_id;
    std::string folder_id;
    imap::ListedMailbox folder;
    imap::MailboxStatus status;
    std::uint32_t cursor = 0;
    bool fresh = false;
    std::map<std::string, Carried> carried;
    bool carried_kept = false;  // `carried` is also in the kv table
    std::vector<model::BlockRule> block_rules;
    std::vector<model::MailRule> rules;
    std::vector<BlockedEntry> blocked;
    std::vector<RuledEntry> ruled;
    std::vector<model::StoredMessage> candidates;
    bool moved = false;
    std::optional<std::uint32_t> retry_floor;
    std::int64_t now = 0;

    bool inbox() const { return folder.role == FolderRole::inbox; }
    const std::string& name() const { return folder.name; }
};

std::string join_uids(const std::vector<std::uint32_t>& uids) {
    return imap::uid_set(uids);
}

// Block list, then the rules, for a message not yet stored in the Inbox; true
// when it went to one of the lists. A store call.
Result<bool> classify(store::Store& st, FolderRun& run, const model::StoredMessage& record,
                      std::uint32_t uid) {
    const auto& message_id = record.extra.message_id_header;
    std::optional<bool> allowed;
    auto is_allowed = [&]() -> Result<bool> {
        if (!message_id) return false;
        if (!allowed) {
            auto a = store::is_message_allowed(st, *message_id);
            if (!a) return fail(a.error());
            allowed = *a;
        }
        return *allowed;
    };
    if (!run.block_rules.empty()) {
        auto a = is_allowed();
        if (!a) return fail(a.error());
        if (!*a) {
            auto candidates = block_candidate_addresses(record);
            for (const auto& rule : run.block_rules) {
                if (block_rule_matches(rule.pattern, candidates)) {
                    run.blocked.push_back({{rule.id, record}, uid});
                    return true;
                }
            }
        }
    }
    if (!run.rules.empty()) {
        auto a = is_allowed();
        if (!a) return fail(a.error());
        if (!*a) {
            for (const auto& rule : run.rules) {
                if (rule_conditions_match(rule.conditions, record.summary.from.email,
                                          record.summary.subject)) {
                    run.ruled.push_back({rule.id, rule.action, record, uid});
                    return true;
                }
            }
        }
    }
    return false;
}

// The batches one turn fetched, each in UID order, with the record built from
// each header.
struct FetchedBatch {
    std::vector<imap::FetchedHeader> headers;
    std::vector<model::StoredMessage> records;
};

// The records of `headers`: header parsing and the preview text, which need no
// store and so run while the previous batch is being stored.
std::vector<model::StoredMessage> build_records(std::span<const imap::FetchedHeader> headers,
                                                std::string_view account_id,
                                                std::string_view folder_id) {
    std::vector<model::StoredMessage> records;
    records.reserve(headers.size());
    for (const auto& header : headers)
        records.push_back(build_stored_message(header, account_id, folder_id));
    return records;
}

// The records of a turn's headers, built in two halves on two threads at once.
// GMime's parser shares some locks across the process, so two threads build
// less than twice as fast, but still faster than one.
runtime::awaitable<std::vector<model::StoredMessage>> build_turn(
    std::span<const imap::FetchedHeader> all, std::string_view account_id,
    std::string_view folder_id) {
    if (all.empty()) co_return std::vector<model::StoredMessage>{};
    const auto first = all.first(all.size() / 2);
    const auto second = all.subspan(all.size() / 2);
    using namespace boost::asio::experimental::awaitable_operators;
    auto [records, rest] = co_await (
        runtime::run_blocking([&] { return build_records(first, account_id, folder_id); }) &&
        runtime::run_blocking([&] { return build_records(second, account_id, folder_id); }));
    records.insert(records.end(), std::make_move_iterator(rest.begin()),
                   std::make_move_iterator(rest.end()));
    co_return records;
}

// The per-message processing of one turn's batches, in the order fetched,
// written in one transaction together with the sync state when they move it (no
// message waits for a block or rule action). Answers whether the state moved. A
// store call.
Result<bool> process_batch(store::Store& st, FolderRun& run, FetchedBatch& fetched) {
    const auto& batch = fetched.headers;
    if (batch.empty()) return false;
    std::vector<std::uint32_t> uids;
    uids.reserve(batch.size());
    for (const auto& header : batch) uids.push_back(header.uid);
    auto rows = store::load_messages_by_uids(st, run.folder_id, uids);
    if (!rows) return fail(rows.error());
    std::unordered_map<std::uint32_t, model::StoredMessage> rows_by_uid;
    for (auto& row : *rows) {
        const auto uid = row.uid;
        rows_by_uid.insert_or_assign(uid, std::move(row));
    }

    store::MessageBatch write;
    write.messages.reserve(batch.size());
    // Where each UID's row stands in `write` once the messages before it in the
    // batch are written, for a UID the batch holds twice.
    std::unordered_map<std::uint32_t, std::size_t> written;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto& header = batch[i];
        auto record = std::move(fetched.records[i]);
        run.cursor = std::max(run.cursor, header.uid);
        if (auto it = written.find(header.uid); it != written.end()) {
            auto merged = merge_fetched_record(write.messages[it->second], record);
            it->second = write.messages.size();
            write.messages.push_back(std::move(merged));
            continue;
        }
        if (auto it = rows_by_uid.find(header.uid); it != rows_by_uid.end()) {
            written[header.uid] = write.messages.size();
            write.messages.push_back(merge_fetched_record(std::move(it->second), record));
            rows_by_uid.erase(it);
            continue;
        }
        if (run.inbox()) {
            auto taken = classify(st, run, record, header.uid);
            if (!taken) return fail(taken.error());
            if (*taken) {
                run.moved = true;
                continue;
            }
        }
        if (const auto& mid = record.extra.message_id_header) {
            if (auto it = run.carried.find(*mid); it != run.carried.end()) {
                record.summary.pinned = it->second.pinned;
                record.summary.snooze_until = it->second.snooze_until;
            }
        }
        if (run.folder.role != FolderRole::sent) {
            const auto& from = record.summary.from;
            if (!from.email.empty()) write.contacts.push_back({from.email, from.name});
        } else {
            for (const auto* list : {&record.summary.to, &record.summary.cc}) {
                for (const auto& a : *list) {
                    if (!a.email.empty()) write.contacts.push_back({a.email, a.name});
                }
            }
        }
        if (!header.flags.seen && run.inbox() && !run.fresh &&
            header.date > run.now - kNewMailAgeMs)
            run.candidates.push_back(record);
        written[header.uid] = write.messages.size();
        write.messages.push_back(std::move(record));
    }
    const bool save = !run.moved;
    if (save) write.sync_state = {run.folder_id, run.status.uidvalidity, run.cursor};
    if (auto w = store::write_message_batch(st, write); !w) return fail(w.error());
    // The records go back to the caller, to be freed there: they were made on
    // the building threads, and freeing them on this one would wait on those
    // threads' allocator locks while they build the next turn.
    fetched.records = std::move(write.messages);
    return save;
}

using Headers = std::vector<imap::FetchedHeader>;

// The headers of the oldest group in flight, in request order. With
// `expected` (the Inbox's newest messages found by position; only while that
// group is the one in flight), the UIDs of it that the answers lack are fetched
// on their own and merged in, in UID order.
runtime::awaitable<Result<Headers>> receive_batches(imap::HeaderPipeline& pipeline,
                                                    std::vector<std::uint32_t> expected,
                                                    std::uint32_t expected_min) {
    auto answered = co_await pipeline.receive();
    if (!answered) co_return fail(answered.error());
    Headers batch;
    for (auto& part : *answered)
        batch.insert(batch.end(), std::make_move_iterator(part.begin()),
                     std::make_move_iterator(part.end()));
    std::vector<std::uint32_t> missing;
    for (auto uid : expected) {
        if (std::none_of(batch.begin(), batch.end(), [&](const auto& h) { return h.uid == uid; }))
            missing.push_back(uid);
    }
    if (!missing.empty()) {
        // Only the first group is checked, with nothing sent after it, so this
        // is the one command in flight.
        std::vector<imap::HeaderRequest> request{{join_uids(missing), expected_min}};
        if (auto sent = co_await pipeline.send(std::move(request)); !sent)
            co_return fail(sent.error());
        auto extra = co_await pipeline.receive();
        if (!extra) co_return fail(extra.error());
        std::size_t appended = 0;
        for (auto& h : extra->front()) {
            if (std::any_of(batch.begin(), batch.end(),
                            [&](const auto& b) { return b.uid == h.uid; }))
                continue;
            batch.push_back(std::move(h));
            ++appended;
        }
        if (appended > 0) engine_log()->info("按 UID 补拉到 {} 封新邮件", appended);
        std::stable_sort(batch.begin(), batch.end(),
                         [](const auto& x, const auto& y) { return x.uid < y.uid; });
    }
    co_return batch;
}

// Pins and snoozes of a folder reset by a new UIDVALIDITY wait in the kv table
// under this key until a call over the folder completes, so a call that fails
// after the reset does not lose them: the rows they came from are gone.
std::string carried_key(std::string_view folder_id) {
    return fmt::format("reset_marks_v1:{}", folder_id);
}

// The marks a reset left for the folder, if any. A store call.
Result<void> load_carried(store::Store& st, FolderRun& run) {
    auto text = store::kv_get(st, carried_key(run.folder_id));
    if (!text) return fail(text.error());
    if (!*text) return {};
    run.carried_kept = true;
    auto parsed = model::json::parse(**text);
    if (!parsed || !parsed->is_object()) {
        engine_log()->warn("[{}] 重置前的置顶和稍后处理记录无法读取，已忽略", run.name());
        return {};
    }
    for (const auto& [mid, marks] : parsed->items()) {
        // A record that cannot be read is left out; the others still carry over.
        if (auto c = model::json::from_json<Carried>(marks)) run.carried[mid] = *c;
    }
    return {};
}

// The message rows of a UIDVALIDITY reset: pins and snoozes remembered by
// Message-ID (kept in the kv table first), then every row of the folder
// deleted. A store call.
Result<void> reset_folder(store::Store& st, FolderRun& run) {
    auto index = store::load_folder_uid_index(st, run.folder_id);
    if (!index) return fail(index.error());
    for (const auto& entry : *index) {
        auto m = store::load_message(st, entry.id);
        if (!m) return fail(m.error());
        if (!*m) continue;
        const auto& mid = (*m)->extra.message_id_header;
        if (mid && ((*m)->summary.pinned || (*m)->summary.snooze_until))
            run.carried[*mid] = {(*m)->summary.pinned, (*m)->summary.snooze_until};
    }
    if (!run.carried.empty()) {
        auto kept = model::json::Json::object();
        for (const auto& [mid, c] : run.carried) kept[mid] = model::json::to_json(c);
        auto text = model::json::dump(kept);
        if (!text) return fail(text.error());
        if (auto w = store::kv_set(st, carried_key(run.folder_id), *text); !w) return w;
        run.carried_kept = true;
    }
    return store::clear_folder_messages(st, run.folder_id);
}

struct Backfill {
    std::vector<std::uint32_t> uids;
    bool mark_done = false;
};

// The one-time look at the folder's last messages by sequence number for older
// mail that was never stored. Only store errors end the call.
runtime::awaitable<Result<Backfill>> backfill_check(std::shared_ptr<Engine> engine,
                                                    imap::ImapSession& session, FolderRun& run,
                                                    std::uint32_t start_uid) {
    Backfill out;
    auto& st = *engine->store;
    auto marker = co_await run_store_call(
        [&] { return store::kv_get(st, store::backfill_key(run.folder_id)); });
    if (!marker) co_return fail(marker.error());
    if (*marker) co_return out;
    auto index =
        co_await run_store_call([&] { return store::load_folder_uid_index(st, run.folder_id); });
    if (!index) co_return fail(index.error());
    std::set<std::uint32_t> local;
    for (const auto& e : *index) local.insert(e.uid);
    const std::uint32_t window = std::min(run.status.exists, kFirstSyncWindow);
    if (local.size() >= window) {
        out.mark_done = true;
        co_return out;
    }
    // Queued moves and deletions of this folder only: UIDs mean nothing across folders.
    auto pending = co_await run_store_call([&] {
        return store::load_pending_remote_uids_in_folder(st, run.account_id, run.folder_id);
    });
    if (!pending) co_return fail(pending.error());
    auto recent =
        co_await imap::fetch_uids_by_sequence(session, run.status.exists, kFirstSyncWindow);
    if (!recent) {
        engine_log()->warn("[{}] 补拉较早邮件：按序号取 UID 失败，下次再试：{}", run.name(),
                           recent.error());
        co_return out;
    }
    for (auto uid : *recent) {
        if (uid >= start_uid || local.contains(uid) || pending->contains(uid)) continue;
        auto row = co_await run_store_call(
            [&] { return store::load_message_by_uid(st, run.folder_id, uid); });
        if (!row) co_return fail(row.error());
        if (!*row) out.uids.push_back(uid);
    }
    std::sort(out.uids.begin(), out.uids.end());
    out.uids.erase(std::unique(out.uids.begin(), out.uids.end()), out.uids.end());
    if (!out.uids.empty()) {
        engine_log()->info("[{}] 补拉 {} 封较早的邮件（本地 {} 封，服务器 {} 封）", run.name(),
                           out.uids.size(), local.size(), run.status.exists);
    }
    out.mark_done = true;
    co_return out;
}

// CREATE (failure only logged) and SUBSCRIBE (outcome ignored) of a default target.
runtime::awaitable<void> ensure_target(imap::ImapSession& session, std::string name,
                                       std::string label) {
    if (auto made = co_await imap::create_mailbox(session, name); !made)
        engine_log()->debug("CREATE {}：{}", label, made.error());
    (void)co_await imap::subscribe_mailbox(session, name);
}

std::optional<std::string> role_path(const FolderRoleMap& roles, FolderRole role) {
    if (auto it = roles.find(role); it != roles.end()) return it->second;
    return std::nullopt;
}

// Moves `uids` to `target` unless it is the folder itself.
runtime::awaitable<Result<void>> move_unless_here(imap::ImapSession& session, const FolderRun& run,
                                                  std::vector<std::uint32_t> uids,
                                                  std::string target) {
    if (target == run.folder.path) co_return Result<void>{};
    co_return co_await imap::uid_move_messages(session, std::move(uids), std::move(target));
}

void lower_floor(FolderRun& run, std::uint32_t uid) {
    run.retry_floor = run.retry_floor ? std::min(*run.retry_floor, uid) : uid;
}

// The block action on the blocked Inbox mail; answers the blocked count.
runtime::awaitable<std::uint64_t> act_on_blocked(std::shared_ptr<Engine> engine,
                                                 imap::ImapSession& session, FolderRun& run,
                                                 const FolderRoleMap& roles) {
    if (run.blocked.empty()) co_return 0;
    auto& st = *engine->store;
    auto settings = co_await run_store_call([&] { return store::load_settings(st); });
    const model::BlockAction action = settings ? settings->block_action : model::BlockAction::trash;
    std::vector<std::uint32_t> uids;
    for (const auto& b : run.blocked) uids.push_back(b.uid);

    Result<void> done;
    std::optional<std::string> target;
    if (action == model::BlockAction::delete_) {
        done = co_await imap::check_expunge_safe(session, uids);
        if (done) done = co_await imap::uid_store_flags(session, uids, "\\Deleted", true);
        if (done) done = co_await imap::uid_expunge(session, uids);
    } else {
        const bool junk = action == model::BlockAction::junk;
        target = role_path(roles, junk ? FolderRole::junk : FolderRole::trash);
        if (!target) {
            target =
                std::string(model::role_fallback_name(junk ? FolderRole::junk : FolderRole::trash));
            co_await ensure_target(session, *target, *target);
        }
        done = co_await move_unless_here(session, run, uids, *target);
    }
    if (!done) {
        engine->sink->emit(EngineEvent{EngineEvent::OpFailed{
            fmt::format("屏蔽处理失败，这些邮件仍在服务器收件箱中：{}", done.error())}});
        lower_floor(run, *std::min_element(uids.begin(), uids.end()));
        co_return 0;
    }
    std::vector<const BlockedMessage*> logged;
    for (const auto& b : run.blocked) logged.push_back(&b);
    co_await run_store_call([&] {
        record_blocked(*engine, run.account_id, logged, action, target);
        return 0;
    });
    co_return run.blocked.size();
}

std::string group_key(const model::RuleAction& action) {
    using A = model::RuleAction;
    return std::visit(
        [](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, A::Folder>) return "folder:" + a.path;
            if constexpr (std::is_same_v<T, A::NewFolder>) return "new:" + a.name;
            if constexpr (std::is_same_v<T, A::Archive>) return "archive";
            if constexpr (std::is_same_v<T, A::MarkRead>) return "read";
            return "trash";
        },
        action.value);
}

// The rule actions, one group per target, in ascending key order.
runtime::awaitable<void> act_on_ruled(std::shared_ptr<Engine> engine, imap::ImapSession& session,
                                      FolderRun& run, const FolderPathSet& paths,
                                      const FolderRoleMap& roles) {
    if (run.ruled.empty()) co_return;
    auto& st = *engine->store;
    std::map<std::string, std::vector<const RuledEntry*>> groups;
    for (const auto& r : run.ruled) groups[group_key(r.action)].push_back(&r);
    using A = model::RuleAction;
    for (const auto& [key, members] : groups) {
        std::vector<std::uint32_t> uids;
        for (const auto* m : members) uids.push_back(m->uid);
        const auto& action = members.front()->action.value;
        const bool mark_read = std::holds_alternative<A::MarkRead>(action);
        Result<void> done;
        if (mark_read) {
            done = co_await imap::uid_store_flags(session, uids, "\\Seen", true);
        } else {
            std::string target;
            if (const auto* f = std::get_if<A::Folder>(&action)) {
                target = f->path;
                if (!paths.contains(target)) co_await ensure_target(session, target, target);
            } else if (const auto* n = std::get_if<A::NewFolder>(&action)) {
                target = n->name;
                co_await ensure_target(session, target, target);
            } else if (std::holds_alternative<A::Archive>(action)) {
                auto found = role_path(roles, FolderRole::archive);
                if (!found) found = role_path(roles, FolderRole::all);
                if (found) {
                    target = *found;
                } else {
                    target = "&X1JoYw-";
                    co_await ensure_target(session, target, "归档");
                }
            } else {
                auto found = role_path(roles, FolderRole::trash);
                if (found) {
                    target = *found;
                } else {
                    target = std::string(model::role_fallback_name(FolderRole::trash));
                    co_await ensure_target(session, target, target);
                }
            }
            done = co_await move_unless_here(session, run, uids, target);
        }
        if (!done) {
            engine_log()->warn("[{}] 收件规则处理失败：{}", run.account_id, done.error());
            engine->sink->emit(EngineEvent{EngineEvent::OpFailed{
                fmt::format("收件规则处理失败，这些邮件仍在服务器收件箱中：{}", done.error())}});
            lower_floor(run, *std::min_element(uids.begin(), uids.end()));
            continue;
        }
        const std::int64_t now = std::max<std::int64_t>(engine->now_millis(), 0);
        // A message marked read is stored only here: one whose write fails is
        // fetched again next round, as after a failed STORE, or it would be lost.
        auto unstored = co_await run_store_call([&] {
            std::vector<std::uint32_t> failed;
            for (const auto* m : members) {
                // A lost hit only leaves the rule's count short.
                if (auto r = store::record_rule_hits(st, m->rule_id, 1, now); !r)
                    engine_log()->warn("[{}] 记录收件规则命中失败：{}", run.account_id, r.error());
                if (!mark_read) continue;
                auto seen = m->message;
                seen.summary.seen = true;
                if (auto r = store::upsert_message(st, seen); !r) {
                    engine_log()->warn("[{}] 保存邮件失败：{}", run.account_id, r.error());
                    failed.push_back(m->uid);
                }
            }
            return failed;
        });
        if (!unstored.empty())
            lower_floor(run, *std::min_element(unstored.begin(), unstored.end()));
    }
}

// Vanished mail, the flag refresh, the final save, the changed-folder list and
// NewMail.
runtime::awaitable<Result<void>> complete_folder(std::shared_ptr<Engine> engine,
                                                 imap::ImapSession& session, FolderRun& run,
                                                 std::vector<std::string>& changed) {
    auto& st = *engine->store;
    if (auto open = imap::open_session_or_error(session); !open) co_return fail(open.error());
    auto on_server = co_await imap::search_all_uids(session);
    if (!on_server) co_return fail(on_server.error());
    // A server that reported messages but lists none has answered wrongly (or the
    // answer was lost): deleting every stored message on its word would lose the
    // whole folder with its pins and snoozes.
    if (on_server->empty() && run.status.exists > 0) {
        co_return fail(
            fmt::format("服务器对 UID SEARCH ALL 的回答为空，但打开文件夹时报告有 {} "
                        "封邮件；本次不删除本地邮件",
                        run.status.exists));
    }
    auto split = co_await run_store_call(
        [&] { return store::split_folder_uids(st, run.folder_id, *on_server); });
    if (!split) co_return fail(split.error());
    on_server->clear();
    on_server->shrink_to_fit();
    auto deleted =
        co_await run_store_call([&] { return store::delete_message_row(st, split->vanished); });
    if (!deleted) co_return fail(deleted.error());
    auto& present = split->present;

    if (present.size() > kFlagRefreshWindow)
        present.erase(present.begin(), present.end() - kFlagRefreshWindow);
    if (!present.empty()) {
        auto flags = co_await imap::fetch_flags(session, present);
        if (!flags) co_return fail(flags.error());
        // Only the marks of rows whose marks differ are written: an unchanged
        // row keeps its full-text row, and a pin or snooze set meanwhile stays.
        // A message with a queued job keeps its local marks: the server has not
        // yet had the user's change (read, starred), which would flip back.
        auto pending = co_await run_store_call([&] {
            return store::load_pending_remote_uids_in_folder(st, run.account_id, run.folder_id);
        });
        if (!pending) co_return fail(pending.error());
        std::vector<store::ServerFlags> marks;
        marks.reserve(flags->size());
        for (const auto& [uid, f] : *flags)
            if (!pending->contains(uid)) marks.push_back({uid, f.seen, f.flagged, f.answered});
        auto refreshed = co_await run_store_call(
            [&] { return store::refresh_message_flags(st, run.folder_id, marks); });
        if (!refreshed) co_return fail(refreshed.error());
    }
    auto saved = co_await run_store_call([&] {
        return store::set_folder_sync_state(st, run.folder_id, run.status.uidvalidity, run.cursor);
    });
    if (!saved) co_return fail(saved.error());
    changed.push_back(run.folder_id);

    if (!run.candidates.empty()) {
        auto settings = co_await run_store_call([&] { return store::load_settings(st); });
        if (!settings || settings->notifications) {
            std::vector<model::MessageSummary> summaries;
            for (const auto& c : run.candidates) summaries.push_back(c.summary);
            std::stable_sort(summaries.begin(), summaries.end(),
                             [](const auto& a, const auto& b) { return a.date > b.date; });
            EngineEvent::NewMail event;
            event.account_id = run.account_id;
            event.count = summaries.size();
            event.newest = summaries.front();
            if (summaries.size() > 3) summaries.resize(3);
            event.latest = std::move(summaries);
            engine->sink->emit(EngineEvent{std::move(event)});
        }
    }
    co_return Result<void>{};
}

std::string uid_list_text(const std::vector<std::uint32_t>& uids) {
    return fmt::format("[{}]", fmt::join(uids, ", "));
}

}  // namespace

FolderPlan plan_folders(const std::vector<imap::ListedMailbox>& listed) {
    FolderPlan plan;
    for (const auto& m : listed) {
        if (m.selectable) plan.work.push_back(m);
    }
    std::stable_sort(plan.work.begin(), plan.work.end(), [](const auto& a, const auto& b) {
        return a.role == FolderRole::inbox && b.role != FolderRole::inbox;
    });
    for (const auto& m : plan.work) {
        plan.paths.insert(m.path);
        plan.roles.try_emplace(m.role, m.path);
    }
    return plan;
}

runtime::awaitable<Result<std::uint64_t>> sync_folder(
    std::shared_ptr<Engine> engine, imap::ImapSession& session, std::string account_id,
    imap::ListedMailbox folder, std::vector<std::string>& changed, const FolderPathSet& paths,
    const FolderRoleMap& roles) {
    auto& st = *engine->store;
    FolderRun run;
    run.account_id = account_id;
    run.folder_id = model::folder_id_for(account_id, folder.path);
    run.folder = std::move(folder);

    // 1–2: the row follows the server's name and role; the sync state is kept.
    auto stored = co_await run_store_call([&] { return store::load_folder(st, run.folder_id); });
    if (!stored) co_return fail(stored.error());
    {
        store::StoredFolder row;
        row.folder = {
            run.folder_id, account_id, run.folder.name, run.folder.path, run.folder.role, 0, 0};
        if (*stored) {
            row.uidvalidity = (*stored)->uidvalidity;
            row.last_uid = (*stored)->last_uid;
        }
        auto written = co_await run_store_call([&] { return store::upsert_folder(st, row); });
        if (!written) co_return fail(written.error());
    }

    // 3–5: SELECT, the cursor, and the reset after a new UIDVALIDITY.
    auto status = co_await imap::select_mailbox(session, run.folder.path);
    if (!status) co_return fail(status.error());
    run.status = *status;
    bool reset = false;
    if (!*stored) {
        run.fresh = true;
    } else {
        run.cursor = (*stored)->last_uid;
        run.fresh = run.cursor == 0;
        reset = (*stored)->uidvalidity && *(*stored)->uidvalidity != run.status.uidvalidity;
    }
    auto carried = co_await run_store_call([&] { return load_carried(st, run); });
    if (!carried) co_return fail(carried.error());
    if (reset) {
        auto cleared = co_await run_store_call([&] { return reset_folder(st, run); });
        if (!cleared) co_return fail(cleared.error());
        run.cursor = 0;
        run.fresh = true;
    }
    const std::uint32_t uidnext = run.status.uidnext;
    std::uint32_t start_uid =
        run.cursor == 0 ? std::max<std::uint32_t>(
                              1, uidnext > kFirstSyncWindow ? uidnext - kFirstSyncWindow : 0)
                        : run.cursor + 1;

    // 7: the Inbox's newest messages by position, for servers whose UIDNEXT lags.
    std::vector<std::uint32_t> sequence_found;
    if (run.cursor != 0 && !reset && run.inbox() && run.status.exists > 0) {
        auto recent =
            co_await imap::fetch_uids_by_sequence(session, run.status.exists, kInboxSequenceCheck);
        if (!recent) {
            engine_log()->warn("按序号核对收件箱失败：{}", recent.error());
        } else {
            for (auto uid : *recent)
                if (uid > run.cursor) sequence_found.push_back(uid);
            std::sort(sequence_found.begin(), sequence_found.end());
            if (!sequence_found.empty()) {
                engine_log()->info("收件箱按序号发现新邮件 UID {}（游标 {}，服务器报 UIDNEXT {}）",
                                   uid_list_text(sequence_found), run.cursor, uidnext);
            }
        }
    }

    // 8: block list and rules, for the Inbox only.
    if (run.inbox()) {
        auto lists = co_await run_store_call([&]() -> Result<void> {
            auto b = store::load_block_rules_for_account(st, account_id);
            if (!b) return fail(b.error());
            auto r = store::load_enabled_rules(st, account_id);
            if (!r) return fail(r.error());
            run.block_rules = std::move(*b);
            run.rules = std::move(*r);
            return {};
        });
        if (!lists) co_return fail(lists.error());
    }
    run.now = engine->now_millis();

    bool mark_backfill = false;
    if (run.status.exists > 0) {
        // 10: what to fetch.
        std::optional<std::vector<std::uint32_t>> explicit_list;
        bool resumed = false;
        if (run.cursor == 0) {
            auto recent =
                co_await imap::fetch_uids_by_sequence(session, run.status.exists, kFirstSyncWindow);
            if (!recent) {
                engine_log()->warn("[{}] 按序号取最近邮件失败，按 UID 范围拉：{}", run.name(),
                                   recent.error());
            } else if (!recent->empty()) {
                start_uid = *std::min_element(recent->begin(), recent->end());
            }
            // Rows below the window are what an interrupted first sync stored
            // before its first save: starting from them again leaves no gap
            // between them and the window.
            std::optional<std::uint32_t> oldest;
            if (!reset) {
                auto index = co_await run_store_call(
                    [&] { return store::load_folder_uid_index(st, run.folder_id); });
                if (!index) co_return fail(index.error());
                if (!index->empty() &&
                    index->front().uid < std::min(start_uid, model::kPlaceholderUidBase))
                    oldest = index->front().uid;
            }
            if (oldest) {
                start_uid = *oldest;
                resumed = true;
            } else if (recent && !recent->empty() && span_to(uidnext, start_uid) >= kLargeSpan) {
                explicit_list = std::move(*recent);
            }
        }
        if (!explicit_list && (run.cursor != 0 || resumed) &&
            span_to(uidnext, start_uid) >= kLargeSpan) {
            auto found = co_await imap::search_uids_from(session, start_uid);
            if (!found) {
                engine_log()->warn("[{}] UID SEARCH 失败，按 UID 范围拉：{}", run.name(),
                                   found.error());
            } else {
                explicit_list = std::move(*found);
                // A server may answer "n:*" with its highest UID even when that
                // is below n.
                std::erase_if(*explicit_list, [&](std::uint32_t uid) { return uid < start_uid; });
            }
        }

        // 11: backfill (never on a first sync or after a reset).
        Backfill backfill;
        if (run.cursor != 0) {
            auto checked = co_await backfill_check(engine, session, run, start_uid);
            if (!checked) co_return fail(checked.error());
            backfill = std::move(*checked);
        }
        mark_backfill = backfill.mark_done;

        if (explicit_list) {
            engine_log()->info("[{}] UID 跨度大（{}–{}），按 UID 列表拉 {} 封", run.name(),
                               start_uid, uidnext, explicit_list->size());
        }
        std::vector<std::uint32_t> queue = std::move(backfill.uids);
        if (explicit_list) queue.insert(queue.end(), explicit_list->begin(), explicit_list->end());
        std::uint32_t next_range = start_uid;
        if (explicit_list && !queue.empty())
            next_range = std::max(start_uid, saturating_add(queue.back(), 1));

        // 14: the batch loop, until an open batch has been processed. Two lanes
        // run at once. The fetching lane sends the batches' commands (some at a
        // time, a turn's worth) and, while it reads one turn's answers, builds
        // the records of the turn before, which it then hands to the storing
        // lane; that one stores each handed turn as it comes, the batches of a
        // turn and the sync state they move in one transaction. So neither lane
        // waits for the other's slowest step, except when two built turns are
        // already waiting to be stored. The first turn takes one batch, so the
        // newest mail shows soon; later turns take more, so a long folder pays
        // fewer commits and round trips. A failed fetch ends the fetching: what
        // was fetched before it is still stored, then the failure returned. A
        // failed store ends both lanes.
        std::size_t queued = 0;
        std::size_t per_turn = 1;
        bool first_turn = true;
        bool fetching = true;
        std::optional<Error> fetch_error;
        // The built turns not yet stored, and the signals between the lanes (both
        // run on this task's strand, so they share these without a lock).
        constexpr std::size_t kTurnsWaiting = 2;
        std::deque<FetchedBatch> handed;
        bool handing_done = false;
        bool store_failed = false;
        runtime::Notifier handed_one;
        runtime::Notifier took_one;
        // The next batch's request; `open` once it reaches past the known UIDs.
        bool open = false;
        auto next_request = [&]() -> imap::HeaderRequest {
            if (queued < queue.size()) {
                const std::size_t n = std::min<std::size_t>(kHeaderBatch, queue.size() - queued);
                auto set = join_uids(
                    std::vector<std::uint32_t>(queue.begin() + queued, queue.begin() + queued + n));
                queued += n;
                return {std::move(set), 0};
            }
            const std::uint32_t a = std::max<std::uint32_t>(1, next_range);
            next_range = saturating_add(next_range, kHeaderBatch);
            if (explicit_list || saturating_add(a, kHeaderBatch) >= uidnext) {
                open = true;
                return {fmt::format("{}:*", a), a};
            }
            return {fmt::format("{}:{}", a, a + kHeaderBatch - 1), a};
        };
        // The first group goes out alone: the Inbox's newest messages found by
        // position are checked against its answer before anything else is sent.
        // From then on two groups are in flight at the start of each turn, so the
        // server answers the second while the lane reads the first and builds.
        imap::HeaderPipeline pipeline(session);
        auto plan_group = [&] {
            std::vector<imap::HeaderRequest> requests;
            while (!open && requests.size() < per_turn) requests.push_back(next_request());
            per_turn = std::min(per_turn * 2, kMaxBatchesPerTurn);
            return requests;
        };

        auto fetching_lane = [&]() -> runtime::awaitable<void> {
            std::optional<Headers> unbuilt;
            if (auto sent = co_await pipeline.send(plan_group()); !sent) {
                fetch_error = sent.error();
                fetching = false;
            }
            while ((fetching || unbuilt) && !store_failed) {
                std::vector<std::uint32_t> expected;
                if (first_turn) {
                    expected = sequence_found;
                } else {
                    while (fetching && !open && pipeline.groups_in_flight() < 2) {
                        auto sent = co_await pipeline.send(plan_group());
                        if (!sent) {
                            fetch_error = sent.error();
                            fetching = false;
                        }
                    }
                }
                first_turn = false;

                std::span<const imap::FetchedHeader> to_build;
                if (unbuilt) to_build = *unbuilt;
                using namespace boost::asio::experimental::awaitable_operators;
                auto [fetched, built] =
                    co_await (receive_batches(pipeline, std::move(expected), start_uid) &&
                              build_turn(to_build, account_id, run.folder_id));
                if (unbuilt) {
                    while (handed.size() >= kTurnsWaiting && !store_failed)
                        co_await took_one.wait();
                    handed.push_back(FetchedBatch{std::move(*unbuilt), std::move(built)});
                    handed_one.notify();
                    unbuilt.reset();
                }
                if (!fetching) continue;
                if (!fetched) {
                    fetch_error = std::move(fetched.error());
                    fetching = false;
                    co_await pipeline.drain();
                    continue;
                }
                unbuilt = std::move(*fetched);
                if (open && !pipeline.in_flight()) fetching = false;
            }
            handing_done = true;
            handed_one.notify();
            // Answers still on their way (a failed fetch or store) are read and
            // dropped, so the session is ready for the folder's next command.
            if (pipeline.in_flight()) co_await pipeline.drain();
        };
        auto storing_lane = [&]() -> runtime::awaitable<Result<void>> {
            for (;;) {
                while (handed.empty() && !handing_done) co_await handed_one.wait();
                if (handed.empty()) co_return Result<void>{};
                FetchedBatch turn = std::move(handed.front());
                handed.pop_front();
                took_one.notify();
                auto processed =
                    co_await run_store_call([&] { return process_batch(st, run, turn); });
                if (!processed) {
                    store_failed = true;
                    took_one.notify();
                    co_return fail(processed.error());
                }
                if (*processed)
                    engine->sink->emit(
                        EngineEvent{EngineEvent::Changed{account_id, {run.folder_id}}});
            }
        };
        using namespace boost::asio::experimental::awaitable_operators;
        auto stored = co_await (fetching_lane() && storing_lane());
        if (!stored) co_return fail(stored.error());
        if (fetch_error) co_return fail(std::move(*fetch_error));
    }

    // 15: completion.
    if (mark_backfill) {
        auto marked = co_await run_store_call(
            [&] { return store::kv_set(st, store::backfill_key(run.folder_id), "1"); });
        if (!marked) co_return fail(marked.error());
    }
    if (run.folder.role == FolderRole::sent)
        co_await run_store_call([&] { reconcile_sent_placeholders(*engine, run.folder_id); });
    const std::uint64_t blocked = co_await act_on_blocked(engine, session, run, roles);
    co_await act_on_ruled(engine, session, run, paths, roles);
    if (run.retry_floor)
        run.cursor = std::min(run.cursor, *run.retry_floor > 0 ? *run.retry_floor - 1 : 0);

    auto completed = co_await complete_folder(engine, session, run, changed);
    if (!completed) co_return fail(completed.error());
    if (run.carried_kept) {
        auto dropped = co_await run_store_call(
            [&] { return store::kv_delete(st, carried_key(run.folder_id)); });
        if (!dropped) co_return fail(dropped.error());
    }
    co_return blocked;
}

}  // namespace mail_core::engine
