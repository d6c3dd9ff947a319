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

namespace {

// The answer of a command whose operation answers nothing.
Result<Null> done(const Result<void>& r) {
    // The argument is a const reference to the awaited result, a temporary that lives until the
    // co_return expression ends, so the error is copied into the answer, not moved.
    if (!r) return fail(r.error());
    return Null{};
}

}  // namespace

// A failing CO_TRY ends the coroutine with its error, so the engine is reached only with a state
// and a record that was read successfully.
awaitable<Result<Null>> set_seen(CommandCall& call, Arguments<args::SetSeen> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // Only the id list is moved out of the record; the flag is a separate member and stays
    // readable whichever argument is evaluated first.
    co_return done(co_await engine::set_seen_flags(state.engine, std::move(a.message_ids), a.seen));
}

// The page sends the wanted value and the same command sets or clears, so a repeated call asks for
// the same state again and does not toggle it.
awaitable<Result<Null>> set_flagged(CommandCall& call, Arguments<args::SetFlagged> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return done(
        co_await engine::set_flagged_flags(state.engine, std::move(a.message_ids), a.flagged));
}

awaitable<Result<Null>> set_pinned(CommandCall& call, Arguments<args::SetPinned> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return done(co_await engine::set_pinned(state.engine, std::move(a.message_ids), a.pinned));
}

// The time is handed on as received; if the engine refuses it, done turns that error into the
// command's rejection.
awaitable<Result<Null>> snooze(CommandCall& call, Arguments<args::Snooze> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return done(co_await engine::snooze(state.engine, std::move(a.message_ids), a.until));
}

awaitable<Result<Null>> unsnooze(CommandCall& call, Arguments<args::MessageIds> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return done(co_await engine::unsnooze(state.engine, std::move(a.message_ids)));
}

awaitable<Result<Null>> trash(CommandCall& call, Arguments<args::MessageIds> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return done(co_await engine::trash_messages(state.engine, std::move(a.message_ids)));
}

awaitable<Result<Null>> mark_spam(CommandCall& call, Arguments<args::MessageIds> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return done(co_await engine::mark_spam(state.engine, std::move(a.message_ids)));
}

awaitable<Result<Null>> move_messages(CommandCall& call, Arguments<args::MoveMessages> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return done(co_await engine::move_messages(state.engine, std::move(a.message_ids),
                                                  std::move(a.folder_id)));
}

awaitable<Result<Null>> sync_now(CommandCall& call, Arguments<args::OptionalAccount> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    // The view points into the record's account_id, which must stay alive and unmoved until the
    // request below returns. Without an account_id the engine receives an empty optional, not an
    // empty string.
    std::optional<std::string_view> id;
    if (a.account_id) id = *a.account_id;
    // Nothing is awaited here, so Null means that the request was made, not that a sync ran or
    // succeeded.
    engine::request_sync_now(*state.engine, id);
    co_return Null{};
}

}  // namespace orvanta::commands::handlers
