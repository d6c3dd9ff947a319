// archive, archive_by_date, count_by_date and undo_move: mail moved into each
// account's archive folder and back. The commands check the date range; the
// engine picks the messages, keeps the undo records and queues the moves.
#include "commands/handlers.h"
#include "engine/api/organising.h"
#include "search/mailbox.h"

namespace orvanta::commands::handlers {

namespace engine = mail_core::engine;
namespace search = mail_core::search;
using mail_core::runtime::awaitable;

namespace {

Json archive_result_json(const engine::ArchiveResult& r) {
    Json out = Json::object();
    out["undoToken"] = r.undo_token ? Json(*r.undo_token) : Json(nullptr);
    out["moved"] = r.moved;
    return out;
}

// The mailbox and the bounds of a date command, checked before anything is read.
Result<engine::ArchiveByDate> read_range(CommandCall& call) {
    auto mailbox = call.arg<search::MailboxRef>("mailbox");
    if (!mailbox) return fail(mailbox.error());
    auto before = call.optional_arg<std::int64_t>("before");
    if (!before) return fail(before.error());
    auto after = call.optional_arg<std::int64_t>("after");
    if (!after) return fail(after.error());
    auto skip_pinned = call.arg<bool>("skipPinned");
    if (!skip_pinned) return fail(skip_pinned.error());
    if (!*before && !*after) return fail(mail_core::ErrorKind::other, "请选择日期范围");
    if (*before && *after && **after >= **before)
        return fail(mail_core::ErrorKind::other, "日期范围不对：开始日期要早于结束日期");
    return engine::ArchiveByDate{std::move(*mailbox), *before, *after, *skip_pinned};
}

}  // namespace

awaitable<Result<Json>> archive(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto ids = call.arg<std::vector<std::string>>("messageIds");
    if (!ids) co_return fail(ids.error());
    auto result = co_await engine::archive_selection(state->engine, std::move(*ids));
    if (!result) co_return fail(result.error());
    co_return archive_result_json(*result);
}

awaitable<Result<Json>> archive_by_date(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto range = read_range(call);
    if (!range) co_return fail(range.error());
    auto result = co_await engine::archive_by_date(state->engine, std::move(*range));
    if (!result) co_return fail(result.error());
    co_return archive_result_json(*result);
}

awaitable<Result<Json>> count_by_date(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto range = read_range(call);
    if (!range) co_return fail(range.error());
    auto counted = co_await engine::count_by_date(state->engine, std::move(*range));
    if (!counted) co_return fail(counted.error());
    Json out = Json::object();
    out["count"] = counted->count;
    out["skippedPinned"] = counted->skipped_pinned;
    co_return out;
}

awaitable<Result<Json>> undo_move(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto token = call.arg<std::string>("undoToken");
    if (!token) co_return fail(token.error());
    auto undone = co_await engine::undo_archive_move(state->engine, std::move(*token));
    if (!undone) co_return fail(undone.error());
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
