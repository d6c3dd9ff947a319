#include "cli/organize.h"

#include <string>
#include <vector>

#include "cli/output.h"
#include "engine/api/organising.h"
#include "engine/api/sync.h"

namespace orvanta::cli {

namespace engine = mail_core::engine;
using mail_core::runtime::awaitable;

namespace {

// Each message passes the check at the level organize; the first failure
// refuses the command before anything changed.
CliResult<void> check_messages(const CliContext& ctx, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
        TRY(find_message(ctx, id, CliAccessLevel::organize));
    }
    return {};
}

}  // namespace

awaitable<CliResult<CliOutput>> archive_command(const CliContext& ctx, const CliArgs& args) {
    CO_TRY(auto ids, collect_ids(args.positionals));
    CO_TRY_VOID(check_messages(ctx, ids));
    CO_TRY_VOID(require_secrets(ctx));
    // Every account's archive folder is found (or made) before any move is
    // queued, so a failure leaves no move behind; the moves that were queued are
    // waited for, and those the server refused are not counted.
    CO_TRY(auto archived,
           co_await engine::archive_selection(ctx.engine, ids, engine::ServerWait::server_done));
    co_return archive_output(archived.moved, drain_warnings(ctx));
}

awaitable<CliResult<CliOutput>> mark_command(const CliContext& ctx, const CliArgs& args,
                                             bool seen) {
    CO_TRY(auto ids, collect_ids(args.positionals));
    CO_TRY_VOID(check_messages(ctx, ids));
    // The server's flags change through the account's queue: without a secret
    // the local change would be undone again, so nothing is changed at all.
    CO_TRY_VOID(require_secrets(ctx));
    // The ids given (repeats counted) whose message the server changed: one its
    // job could not change is among the warnings, not the count.
    CO_TRY(auto updated, co_await engine::set_seen_and_wait(ctx.engine, ids, seen));
    co_return mark_output(seen, updated, drain_warnings(ctx));
}

awaitable<CliResult<CliOutput>> sync_command(const CliContext& ctx, const CliArgs& args) {
    std::vector<mail_core::model::Account> accounts;
    if (args.account) {
        CO_TRY(auto one, find_account(ctx, *args.account, CliAccessLevel::organize));
        accounts.push_back(std::move(one));
    } else {
        CO_TRY(auto shared, shared_accounts_checked(ctx, CliAccessLevel::organize));
        accounts = std::move(shared);
    }
    CO_TRY_VOID(require_secrets(ctx));
    std::vector<SyncOutcome> outcomes;
    for (auto& account : accounts) {
        // Flag jobs a round queues (its rules) are done before the next account.
        auto round = co_await engine::sync_account_and_wait(ctx.engine, account);
        std::optional<std::string> error;
        if (!round) error = error_text(ctx, round.error().text);
        outcomes.push_back({std::move(account), std::move(error)});
    }
    co_return sync_output(outcomes, drain_warnings(ctx));
}

}  // namespace orvanta::cli
