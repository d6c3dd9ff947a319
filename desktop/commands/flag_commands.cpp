// set_seen, set_flagged, set_pinned, snooze, unsnooze, trash, mark_spam,
// move_messages and sync_now: the local store changes first and the interface
// is told at once; the server's part goes to the account's remote-operation
// worker, so the commands answer before the server has seen anything.
#include <vector>

#include "commands/handlers.h"
#include "engine/api/organising.h"
#include "engine/api/sync.h"

namespace orvanta::commands::handlers {

namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;
using Ids = std::vector<std::string>;

namespace {

// The state and the message ids, the first two things every command here reads.
struct Selection {
    AppState state;
    Ids ids;
};
Result<Selection> read_selection(CommandCall& call) {
    auto state = TRY(call.state());
    auto ids = TRY(call.arg<Ids>("messageIds"));
    return Selection{std::move(state), std::move(ids)};
}

// The answer of a command whose operation answers nothing.
Result<Json> done(const Result<void>& r) {
    if (!r) return fail(r.error());
    return Json(nullptr);
}

}  // namespace

awaitable<Result<Json>> set_seen(CommandCall& call) {
    CO_TRY(auto sel, read_selection(call));
    CO_TRY(auto seen, call.arg<bool>("seen"));
    co_return done(co_await engine::set_seen_flags(sel.state.engine, std::move(sel.ids), seen));
}

awaitable<Result<Json>> set_flagged(CommandCall& call) {
    CO_TRY(auto sel, read_selection(call));
    CO_TRY(auto flagged, call.arg<bool>("flagged"));
    co_return done(
        co_await engine::set_flagged_flags(sel.state.engine, std::move(sel.ids), flagged));
}

awaitable<Result<Json>> set_pinned(CommandCall& call) {
    CO_TRY(auto sel, read_selection(call));
    CO_TRY(auto pinned, call.arg<bool>("pinned"));
    co_return done(co_await engine::set_pinned(sel.state.engine, std::move(sel.ids), pinned));
}

awaitable<Result<Json>> snooze(CommandCall& call) {
    CO_TRY(auto sel, read_selection(call));
    CO_TRY(auto until, call.arg<std::int64_t>("until"));
    co_return done(co_await engine::snooze(sel.state.engine, std::move(sel.ids), until));
}

awaitable<Result<Json>> unsnooze(CommandCall& call) {
    CO_TRY(auto sel, read_selection(call));
    co_return done(co_await engine::unsnooze(sel.state.engine, std::move(sel.ids)));
}

awaitable<Result<Json>> trash(CommandCall& call) {
    CO_TRY(auto sel, read_selection(call));
    co_return done(co_await engine::trash_messages(sel.state.engine, std::move(sel.ids)));
}

awaitable<Result<Json>> mark_spam(CommandCall& call) {
    CO_TRY(auto sel, read_selection(call));
    co_return done(co_await engine::mark_spam(sel.state.engine, std::move(sel.ids)));
}

awaitable<Result<Json>> move_messages(CommandCall& call) {
    CO_TRY(auto sel, read_selection(call));
    CO_TRY(auto folder_id, call.arg<std::string>("folderId"));
    co_return done(
        co_await engine::move_messages(sel.state.engine, std::move(sel.ids), std::move(folder_id)));
}

awaitable<Result<Json>> sync_now(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto account, call.optional_arg<std::string>("accountId"));
    std::optional<std::string_view> id;
    if (account) id = *account;
    engine::request_sync_now(*state.engine, id);
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
