#include "cli/organize.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "cli/output.h"
#include "engine/archive.h"
#include "engine/message_ops.h"
#include "engine/remote_queue.h"
#include "engine/sync_round.h"

namespace orvanta::cli {

namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

namespace {

// The accounts of the messages, in account-id order, after each message passed
// the check at the level organize; the first failure refuses the command before
// anything changed.
CliResult<std::set<std::string>> accounts_of(const CliContext& ctx,
                                             const std::vector<std::string>& ids) {
    std::set<std::string> accounts;
    for (const auto& id : ids) {
        auto message = find_message(ctx, id, CliAccessLevel::organize);
        if (!message) return std::unexpected(runtime_error(message.error()));
        accounts.insert(message->summary.account_id);
    }
    return accounts;
}

// One account after the other, in account-id order: every job queued so far is
// carried out (or has failed and put its rows back) when this returns.
awaitable<void> wait_for_queues(const CliContext& ctx, const std::set<std::string>& accounts) {
    for (const auto& id : accounts) co_await engine::await_remote_queue_idle(*ctx.engine, id);
}

}  // namespace

awaitable<CliResult<CliOutput>> archive_command(const CliContext& ctx, const CliArgs& args) {
    auto ids = collect_ids(args.positionals);
    if (!ids) co_return std::unexpected(ids.error());
    auto accounts = accounts_of(ctx, *ids);
    if (!accounts) co_return std::unexpected(accounts.error());
    if (auto ok = require_secrets(ctx); !ok) co_return std::unexpected(runtime_error(ok.error()));
    // Every account's archive folder is found (or made) before any move is
    // queued, so a failure leaves no move behind; the moves that were queued are
    // waited for, and those the server refused are not counted.
    auto archived = co_await engine::archive_selection(ctx.engine, *ids);
    if (!archived) co_return std::unexpected(runtime_error(archived.error()));
    co_await wait_for_queues(ctx, *accounts);
    co_return archive_output(archived->moved, drain_warnings(ctx));
}

awaitable<CliResult<CliOutput>> mark_command(const CliContext& ctx, const CliArgs& args,
                                             bool seen) {
    auto ids = collect_ids(args.positionals);
    if (!ids) co_return std::unexpected(ids.error());
    auto accounts = accounts_of(ctx, *ids);
    if (!accounts) co_return std::unexpected(accounts.error());
    // The server's flags change through the account's queue: without a secret
    // the local change would be undone again, so nothing is changed at all.
    if (auto ok = require_secrets(ctx); !ok) co_return std::unexpected(runtime_error(ok.error()));
    auto applied = std::make_shared<engine::AppliedSet>();
    auto marked = co_await engine::set_seen_flags(ctx.engine, *ids, seen, applied);
    if (!marked) co_return std::unexpected(runtime_error(marked.error()));
    co_await wait_for_queues(ctx, *accounts);
    // The ids given (repeats counted) whose message the server changed: one its
    // job could not change is among the warnings, not the count.
    std::int64_t updated = 0;
    {
        std::lock_guard lock(applied->mutex);
        updated =
            std::ranges::count_if(*ids, [&](const auto& id) { return applied->ids.contains(id); });
    }
    co_return mark_output(seen, updated, drain_warnings(ctx));
}

awaitable<CliResult<CliOutput>> sync_command(const CliContext& ctx, const CliArgs& args) {
    std::vector<mail_core::model::Account> accounts;
    if (args.account) {
        auto one = find_account(ctx, *args.account, CliAccessLevel::organize);
        if (!one) co_return std::unexpected(runtime_error(one.error()));
        accounts.push_back(std::move(*one));
    } else {
        auto shared = shared_accounts_checked(ctx, CliAccessLevel::organize);
        if (!shared) co_return std::unexpected(runtime_error(shared.error()));
        accounts = std::move(*shared);
    }
    if (auto ok = require_secrets(ctx); !ok) co_return std::unexpected(runtime_error(ok.error()));
    std::vector<SyncOutcome> outcomes;
    for (auto& account : accounts) {
        auto round = co_await engine::run_sync_round(ctx.engine, account);
        // Flag jobs a round queues (its rules) are not persisted: they are done
        // before the next account.
        co_await engine::await_remote_queue_idle(*ctx.engine, account.id);
        std::optional<std::string> error;
        if (!round) error = error_text(ctx, round.error().text);
        outcomes.push_back({std::move(account), std::move(error)});
    }
    co_return sync_output(outcomes, drain_warnings(ctx));
}

}  // namespace orvanta::cli
