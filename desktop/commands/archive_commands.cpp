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
    auto mailbox = TRY(call.arg<search::MailboxRef>("mailbox"));
    auto before = TRY(call.optional_arg<std::int64_t>("before"));
    auto after = TRY(call.optional_arg<std::int64_t>("after"));
    auto skip_pinned = TRY(call.arg<bool>("skipPinned"));
    if (!before && !after) return fail(mail_core::ErrorKind::other, "请选择日期范围");
    if (before && after && *after >= *before)
        return fail(mail_core::ErrorKind::other, "日期范围不对：开始日期要早于结束日期");
    return engine::ArchiveByDate{std::move(mailbox), before, after, skip_pinned};
}

}  // namespace

awaitable<Result<Json>> archive(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto ids, call.arg<std::vector<std::string>>("messageIds"));
    CO_TRY(auto result, co_await engine::archive_selection(state.engine, std::move(ids)));
    co_return archive_result_json(result);
}

awaitable<Result<Json>> archive_by_date(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto range, read_range(call));
    CO_TRY(auto result, co_await engine::archive_by_date(state.engine, std::move(range)));
    co_return archive_result_json(result);
}

awaitable<Result<Json>> count_by_date(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto range, read_range(call));
    CO_TRY(auto counted, co_await engine::count_by_date(state.engine, std::move(range)));
    Json out = Json::object();
    out["count"] = counted.count;
    out["skippedPinned"] = counted.skipped_pinned;
    co_return out;
}

awaitable<Result<Json>> undo_move(CommandCall& call) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto token, call.arg<std::string>("undoToken"));
    CO_TRY_VOID(co_await engine::undo_archive_move(state.engine, std::move(token)));
    co_return Json(nullptr);
}

}  // namespace orvanta::commands::handlers
