// Conversions between the queue's RemoteOp and the persisted op text, the
// applied-ids callback, and the RemoteWorkers map.
#include "engine/core/remote_job.h"

namespace mail_core::engine {

namespace {

using Fallback = model::PendingRemoteOp::Fallback;

}  // namespace

// The result carries no uid_validity; enqueue_remote_jobs fills that in per account before
// encoding, and treats an empty result as an error.
std::optional<model::PendingRemoteOp> to_pending_op(const RemoteOp& op) {
    if (std::holds_alternative<RemoteOp::Expunge>(op.value)) {
        return model::PendingRemoteOp{model::PendingRemoteOp::Expunge{}};
    }
    const auto* move = std::get_if<RemoteOp::Move>(&op.value);
    if (!move) return std::nullopt;
    if (const auto* path = std::get_if<MoveTarget::Path>(&move->target.value)) {
        return model::PendingRemoteOp{model::PendingRemoteOp::Path{path->path}};
    }
    const auto& role = std::get<MoveTarget::Role>(move->target.value);
    // Two fallbacks exist here, so a role other than junk is stored as trash and comes back from
    // from_pending_op as trash.
    return model::PendingRemoteOp{model::PendingRemoteOp::Role{
        role.role == model::FolderRole::junk ? Fallback::junk : Fallback::trash}};
}

RemoteDone collect_applied_ids(std::shared_ptr<AppliedSet> set) {
    // The callback shares ownership of the set, so it may run after the caller has let go of it;
    // ids from several jobs add up.
    return [set = std::move(set)](std::set<std::string> ids) {
        std::lock_guard lock(set->mutex);
        set->ids.insert(ids.begin(), ids.end());
    };
}

// Restores the operation alone: replay_pending_remote_jobs copies uid_validity into the Run
// separately.
RemoteOp from_pending_op(const model::PendingRemoteOp& op) {
    if (const auto* role = std::get_if<model::PendingRemoteOp::Role>(&op.value)) {
        const auto target =
            role->fallback == Fallback::junk ? model::FolderRole::junk : model::FolderRole::trash;
        return RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Role{target}}}};
    }
    if (const auto* path = std::get_if<model::PendingRemoteOp::Path>(&op.value)) {
        return RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Path{path->path}}}};
    }
    // Whatever is neither Role nor Path ends here, so a new alternative needs its own branch above
    // or it would replay as a deletion.
    return RemoteOp{RemoteOp::Expunge{}};
}

std::shared_ptr<RemoteQueue> RemoteWorkers::find(const std::string& account_id) const {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(account_id);
    return it == queues_.end() ? nullptr : it->second;
}

std::shared_ptr<RemoteQueue> RemoteWorkers::get_or_start(
    const std::string& account_id, const std::function<void(std::shared_ptr<RemoteQueue>)>& start) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = queues_.try_emplace(account_id);
    if (inserted) {
        it->second = std::make_shared<RemoteQueue>();
        // `start` must not call back into this object, since the mutex is not recursive.
        start(it->second);
    }
    return it->second;
}

void RemoteWorkers::close_all() {
    std::lock_guard lock(mutex_);
    // Entries stay in the map, so a later get_or_start for such an account returns the closed
    // queue and starts no new worker.
    for (auto& [id, queue] : queues_) queue->close();
}

}  // namespace mail_core::engine
