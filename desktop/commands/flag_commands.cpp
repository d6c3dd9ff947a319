// set_seen, set_flagged, set_pinned, snooze, unsnooze, trash, mark_spam,
// move_messages and sync_now: the local store changes first and the interface
// is told at once; the server's part goes to the account's remote-operation
// worker, so the commands answer before the server has seen anything.
#include <map>
#include <vector>

#include "commands/handlers.h"
#include "engine/blocking.h"
#include "engine/local_drafts.h"
#include "engine/message_ops.h"
#include "engine/wakeups.h"
#include "store/folders.h"
#include "store/message_store.h"

namespace orvanta::commands::handlers {

namespace store = mail_core::store;
namespace engine = mail_core::engine;
using engine::EngineEvent;
using engine::run_store_call;
using mail_core::runtime::awaitable;
using Ids = std::vector<std::string>;

namespace {

constexpr std::string_view kLocalPrefix = "local:";

// Rewrites each found message with `change` applied, in the order given; with
// `announce` a Changed event for its account and folder follows each row.
// Missing rows are skipped; the first store failure ends the loop.
Result<void> change_locally(engine::Engine& eng, const Ids& ids,
                            const std::function<void(store::MessageSummary&)>& change,
                            bool announce) {
    for (const auto& id : ids) {
        auto m = store::load_message(*eng.store, id);
        if (!m) return fail(m.error());
        if (!*m) continue;
        change((*m)->summary);
        auto written = store::upsert_message(*eng.store, **m);
        if (!written) return fail(written.error());
        if (announce) {
            eng.sink->emit(EngineEvent{
                EngineEvent::Changed{(*m)->summary.account_id, {(*m)->summary.folder_id}}});
        }
    }
    return {};
}

// The state and the message ids, the first two things every command here reads.
struct Selection {
    AppState state;
    Ids ids;
};
Result<Selection> read_selection(CommandCall& call) {
    auto state = call.state();
    if (!state) return fail(state.error());
    auto ids = call.arg<Ids>("messageIds");
    if (!ids) return fail(ids.error());
    return Selection{std::move(*state), std::move(*ids)};
}

awaitable<Result<Json>> local_change(CommandCall& call, const char* key,
                                     const std::function<void(store::MessageSummary&, bool)>& set) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto value = call.arg<bool>(key);
    if (!value) co_return fail(value.error());
    auto& eng = *sel->state.engine;
    auto done = co_await run_store_call([&] {
        return change_locally(
            eng, sel->ids, [&](store::MessageSummary& s) { set(s, *value); }, true);
    });
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

// trash's first pass: local drafts deleted at once, the other messages split by
// whether they already lie in a trash folder.
struct TrashLists {
    Ids move;
    Ids delete_for_good;
};
Result<TrashLists> sort_for_trash(engine::Engine& eng, const Ids& ids) {
    TrashLists lists;
    for (const auto& id : ids) {
        if (id.starts_with(kLocalPrefix)) {
            auto deleted = engine::delete_local_draft(eng, id.substr(kLocalPrefix.size()));
            if (!deleted) return fail(deleted.error());
            continue;
        }
        auto m = store::load_message(*eng.store, id);
        if (!m) return fail(m.error());
        if (!*m) continue;
        auto role = engine::folder_role(eng, (*m)->summary.folder_id);
        if (!role) return fail(role.error());
        (*role == store::FolderRole::trash ? lists.delete_for_good : lists.move).push_back(id);
    }
    return lists;
}

// The stored rows of `ids`, missing ones left out.
Result<std::vector<store::StoredMessage>> load_rows(engine::Engine& eng, const Ids& ids) {
    std::vector<store::StoredMessage> out;
    for (const auto& id : ids) {
        auto m = store::load_message(*eng.store, id);
        if (!m) return fail(m.error());
        if (*m) out.push_back(std::move(**m));
    }
    return out;
}

const engine::RemoteOp kExpunge{engine::RemoteOp::Expunge{}};

}  // namespace

awaitable<Result<Json>> set_seen(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto seen = call.arg<bool>("seen");
    if (!seen) co_return fail(seen.error());
    auto done = co_await engine::set_seen_flags(sel->state.engine, std::move(sel->ids), *seen);
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> set_flagged(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto flagged = call.arg<bool>("flagged");
    if (!flagged) co_return fail(flagged.error());
    auto done =
        co_await engine::set_flagged_flags(sel->state.engine, std::move(sel->ids), *flagged);
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> set_pinned(CommandCall& call) {
    co_return co_await local_change(call, "pinned",
                                    [](store::MessageSummary& s, bool v) { s.pinned = v; });
}

awaitable<Result<Json>> snooze(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto until = call.arg<std::int64_t>("until");
    if (!until) co_return fail(until.error());
    auto& eng = *sel->state.engine;
    // Any time is stored as given: one already past ends at the next snooze check.
    auto done = co_await run_store_call([&] {
        return change_locally(
            eng, sel->ids, [&](store::MessageSummary& s) { s.snooze_until = *until; }, true);
    });
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> unsnooze(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto& eng = *sel->state.engine;
    auto done = co_await run_store_call([&] {
        return change_locally(
            eng, sel->ids, [](store::MessageSummary& s) { s.snooze_until.reset(); }, false);
    });
    if (!done) co_return fail(done.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> trash(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto eng = sel->state.engine;
    auto lists = co_await run_store_call([&] { return sort_for_trash(*eng, sel->ids); });
    if (!lists) co_return fail(lists.error());
    if (!lists->move.empty()) {
        auto moved = co_await engine::move_to_role_folder(eng, std::move(lists->move),
                                                          store::FolderRole::trash, "Trash");
        if (!moved) co_return fail(moved.error());
    }
    if (!lists->delete_for_good.empty()) {
        auto deleted = co_await run_store_call([&]() -> Result<void> {
            auto rows = load_rows(*eng, lists->delete_for_good);
            if (!rows) return fail(rows.error());
            std::map<std::string, std::vector<store::StoredMessage>> by_account;
            for (auto& m : *rows) by_account[m.summary.account_id].push_back(std::move(m));
            for (auto& [account, messages] : by_account) {
                auto done =
                    engine::move_locally_and_queue(*eng, std::move(messages), kExpunge, nullptr);
                if (!done) return done;
            }
            return {};
        });
        if (!deleted) co_return fail(deleted.error());
    }
    co_return Json(nullptr);
}

awaitable<Result<Json>> mark_spam(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto moved = co_await engine::move_to_role_folder(sel->state.engine, std::move(sel->ids),
                                                      store::FolderRole::junk, "Junk");
    if (!moved) co_return fail(moved.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> move_messages(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto folder_id = call.arg<std::string>("folderId");
    if (!folder_id) co_return fail(folder_id.error());
    auto eng = sel->state.engine;
    auto moved = co_await run_store_call([&]() -> Result<void> {
        auto folder = store::load_folder(*eng->store, *folder_id);
        if (!folder) return fail(folder.error());
        if (!*folder) return fail("目标文件夹不存在");
        const auto& target = (*folder)->folder;
        auto groups = engine::load_selected_messages(*eng, sel->ids);
        if (!groups) return fail(groups.error());
        for (const auto& [account, ids] : *groups) {
            if (account != target.account_id) return fail("不能把其他账号的邮件移动到这个文件夹");
        }
        auto rows = load_rows(*eng, groups->begin()->second);
        if (!rows) return fail(rows.error());
        const engine::RemoteOp op{
            engine::RemoteOp::Move{engine::MoveTarget{engine::MoveTarget::Path{target.path}}}};
        return engine::move_locally_and_queue(*eng, std::move(*rows), op, nullptr);
    });
    if (!moved) co_return fail(moved.error());
    co_return Json(nullptr);
}

awaitable<Result<Json>> sync_now(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto account = call.optional_arg<std::string>("accountId");
    if (!account) co_return fail(account.error());
    std::optional<std::string_view> id;
    if (*account) id = **account;
    engine::request_sync_now(*state->engine, id);
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
