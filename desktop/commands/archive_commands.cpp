// archive, archive_by_date, count_by_date and undo_move: mail moved into each
// account's archive folder and back. The commands check the date range; the
// engine picks the messages, keeps the undo records and queues the moves.
#include "commands/handlers.h"
#include "engine/api/organising.h"
#include "search/mailbox.h"

namespace orvanta::commands::handlers {

namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

namespace {

// The mailbox and the bounds of a date command, checked before anything is read.
Result<engine::ArchiveByDate> checked_range(args::DateRange a) {
    if (!a.before && !a.after) return fail(mail_core::ErrorKind::other, "请选择日期范围");
    if (a.before && a.after && *a.after >= *a.before)
        return fail(mail_core::ErrorKind::other, "日期范围不对：开始日期要早于结束日期");
    return engine::ArchiveByDate{std::move(a.mailbox), a.before, a.after, a.skip_pinned};
}

}  // namespace

awaitable<Result<engine::ArchiveResult>> archive(CommandCall& call,
                                                 Arguments<args::MessageIds> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    co_return co_await engine::archive_selection(state.engine, std::move(a.message_ids));
}

awaitable<Result<engine::ArchiveResult>> archive_by_date(CommandCall& call,
                                                         Arguments<args::DateRange> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY(auto range, checked_range(std::move(a)));
    co_return co_await engine::archive_by_date(state.engine, std::move(range));
}

awaitable<Result<engine::ArchiveCount>> count_by_date(CommandCall& call,
                                                      Arguments<args::DateRange> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY(auto range, checked_range(std::move(a)));
    co_return co_await engine::count_by_date(state.engine, std::move(range));
}

awaitable<Result<Null>> undo_move(CommandCall& call, Arguments<args::UndoMove> in) {
    CO_TRY(auto state, call.state());
    CO_TRY(auto a, in.read());
    CO_TRY_VOID(co_await engine::undo_archive_move(state.engine, std::move(a.undo_token)));
    co_return Null{};
}

}  // namespace orvanta::commands::handlers
