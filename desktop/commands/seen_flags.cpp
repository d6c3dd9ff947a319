/*
 * Writes the new seen value to one stored message after another, then reports the whole batch. The
 * loop fills two collections that the later steps live on: the touched folders grouped by account,
 * and the messages as written. The Changed events and the remote jobs are built from these alone,
 * so an id that was skipped causes neither.
 */
#include "commands/seen_flags.h"

#include <algorithm>
#include <map>
#include <set>

#include "engine/blocking.h"
#include "engine/remote_queue.h"
#include "store/message_store.h"

namespace orvanta::commands {

namespace engine = mail_core::engine;
namespace store = mail_core::store;
using mail_core::fail;
using mail_core::Result;

mail_core::runtime::awaitable<Result<void>> set_seen_flags(std::shared_ptr<engine::Engine> engine,
                                                           std::vector<std::string> ids,
                                                           bool seen) {
    auto& st = *engine->store;
    std::vector<store::StoredMessage> updated;
    // Sets, so that two messages in one folder name that folder once in the account's event.
    std::map<std::string, std::set<std::string>> touched;
    for (const auto& id : ids) {
        auto loaded =
            co_await engine::run_store_call([&]() { return store::load_message(st, id); });
        if (!loaded) co_return fail(loaded.error());
        // The check above was for a store failure; this one is for an id without a row, which is
        // no error.
        if (!*loaded) continue;
        auto message = std::move(**loaded);
        message.summary.seen = seen;
        auto written =
            co_await engine::run_store_call([&]() { return store::upsert_message(st, message); });
        if (!written) co_return fail(written.error());
        touched[message.summary.account_id].insert(message.summary.folder_id);
        updated.push_back(std::move(message));
    }
    std::map<std::string, std::vector<std::string>> changed;
    for (const auto& [account, folders] : touched) {
        std::vector<std::string> folder_ids(folders.begin(), folders.end());
        // Must come before the move on the next line, which would leave folder_ids empty for the
        // event.
        engine->sink->emit(engine::EngineEvent{engine::EngineEvent::Changed{account, folder_ids}});
        changed.emplace(account, std::move(folder_ids));
    }
    if (!updated.empty()) {
        engine::dispatch_remote_jobs(*engine, std::move(updated),
                                     engine::RemoteOp{engine::RemoteOp::Flag{seen, "\\Seen"}},
                                     std::move(changed), nullptr, std::nullopt);
    }
    co_return Result<void>{};
}

}  // namespace orvanta::commands
