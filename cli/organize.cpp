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
        auto message = find_message(ctx, id, CliAccessLevel::organize);
        if (!message) return std::unexpected(runtime_error(message.error()));
    }
    return {};
}

}  // namespace

awaitable<CliResult<CliOutput>> archive_command(const CliContext& ctx, const CliArgs& args) {
    auto ids = collect_ids(args.positionals);
    if (!ids) co_return std::unexpected(ids.error());
    if (auto checked = check_messages(ctx, *ids); !checked)
        co_return std::unexpected(checked.error());
    if (auto ok = require_secrets(ctx); !ok) co_return std::unexpected(runtime_error(ok.error()));
    // Every account's archive folder is found (or made) before any move is
    // queued, so a failure leaves no move behind; the moves that were queued are
    // waited for, and those the server refused are not counted.
    auto archived = co_await engine::archive_and_wait(ctx.engine, *ids);
    if (!archived) co_return std::unexpected(runtime_error(archived.error()));
    co_return archive_output(archived->moved, drain_warnings(ctx));
}

awaitable<CliResult<CliOutput>> mark_command(const CliContext& ctx, const CliArgs& args,
                                             bool seen) {
    auto ids = collect_ids(args.positionals);
    if (!ids) co_return std::unexpected(ids.error());
    if (auto checked = check_messages(ctx, *ids); !checked)
        co_return std::unexpected(checked.error());
    // The server's flags change through the account's queue: without a secret
    // the local change would be undone again, so nothing is changed at all.
    if (auto ok = require_secrets(ctx); !ok) co_return std::unexpected(runtime_error(ok.error()));
    // The ids given (repeats counted) whose message the server changed: one its
    // job could not change is among the warnings, not the count.
    auto updated = co_await engine::set_seen_and_wait(ctx.engine, *ids, seen);
    if (!updated) co_return std::unexpected(runtime_error(updated.error()));
    co_return mark_output(seen, *updated, drain_warnings(ctx));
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
        // Flag jobs a round queues (its rules) are done before the next account.
        auto round = co_await engine::sync_account_and_wait(ctx.engine, account);
        std::optional<std::string> error;
        if (!round) error = error_text(ctx, round.error().text);
        outcomes.push_back({std::move(account), std::move(error)});
    }
    co_return sync_output(outcomes, drain_warnings(ctx));
}

}  // namespace orvanta::cli
