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
    auto state = call.state();
    if (!state) return fail(state.error());
    auto ids = call.arg<Ids>("messageIds");
    if (!ids) return fail(ids.error());
    return Selection{std::move(*state), std::move(*ids)};
}

// The answer of a command whose operation answers nothing.
Result<Json> done(const Result<void>& r) {
    if (!r) return fail(r.error());
    return Json(nullptr);
}

}  // namespace

awaitable<Result<Json>> set_seen(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto seen = call.arg<bool>("seen");
    if (!seen) co_return fail(seen.error());
    co_return done(co_await engine::set_seen_flags(sel->state.engine, std::move(sel->ids), *seen));
}

awaitable<Result<Json>> set_flagged(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto flagged = call.arg<bool>("flagged");
    if (!flagged) co_return fail(flagged.error());
    co_return done(
        co_await engine::set_flagged_flags(sel->state.engine, std::move(sel->ids), *flagged));
}

awaitable<Result<Json>> set_pinned(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto pinned = call.arg<bool>("pinned");
    if (!pinned) co_return fail(pinned.error());
    co_return done(co_await engine::set_pinned(sel->state.engine, std::move(sel->ids), *pinned));
}

awaitable<Result<Json>> snooze(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto until = call.arg<std::int64_t>("until");
    if (!until) co_return fail(until.error());
    co_return done(co_await engine::snooze(sel->state.engine, std::move(sel->ids), *until));
}

awaitable<Result<Json>> unsnooze(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    co_return done(co_await engine::unsnooze(sel->state.engine, std::move(sel->ids)));
}

awaitable<Result<Json>> trash(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    co_return done(co_await engine::trash_messages(sel->state.engine, std::move(sel->ids)));
}

awaitable<Result<Json>> mark_spam(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    co_return done(co_await engine::mark_spam(sel->state.engine, std::move(sel->ids)));
}

awaitable<Result<Json>> move_messages(CommandCall& call) {
    auto sel = read_selection(call);
    if (!sel) co_return fail(sel.error());
    auto folder_id = call.arg<std::string>("folderId");
    if (!folder_id) co_return fail(folder_id.error());
    co_return done(co_await engine::move_messages(sel->state.engine, std::move(sel->ids),
                                                  std::move(*folder_id)));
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
