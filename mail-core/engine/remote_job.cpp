// Conversions between the queue's RemoteOp and the persisted op text, and the
// RemoteWorkers map.
#include "engine/remote_job.h"

#include <nlohmann/json.hpp>

namespace mail_core::engine {

namespace {

using Fallback = store::PendingRemoteOp::Fallback;

}  // namespace

// Gives nullopt for an op that is neither Expunge nor Move, such as a flag change, because the
// persisted form has no shape for it.
std::optional<store::PendingRemoteOp> to_pending_op(const RemoteOp& op) {
    if (std::holds_alternative<RemoteOp::Expunge>(op.value)) {
        return store::PendingRemoteOp{store::PendingRemoteOp::Expunge{}};
    }
    const auto* move = std::get_if<RemoteOp::Move>(&op.value);
    if (!move) return std::nullopt;
    if (const auto* path = std::get_if<MoveTarget::Path>(&move->target.value)) {
        return store::PendingRemoteOp{store::PendingRemoteOp::Path{path->path}};
    }
    // The target must hold a Role once Path is ruled out; std::get throws otherwise.
    const auto& role = std::get<MoveTarget::Role>(move->target.value);
    // The fallback name alone decides what is stored: "Junk" becomes junk and every other name
    // becomes trash. The roles in the target are not written, so from_pending_op has to rebuild
    // them.
    return store::PendingRemoteOp{
        store::PendingRemoteOp::Role{role.fallback == "Junk" ? Fallback::junk : Fallback::trash}};
}

// Turns a persisted op back into a queue op. A stored junk fallback becomes the role list {junk}
// with the name "Junk", trash likewise, a path is copied as it stands, and what is neither role
// nor path is an expunge.
RemoteOp from_pending_op(const store::PendingRemoteOp& op) {
    if (const auto* role = std::get_if<store::PendingRemoteOp::Role>(&op.value)) {
        if (role->fallback == Fallback::junk) {
            return RemoteOp{
                RemoteOp::Move{MoveTarget{MoveTarget::Role{{store::FolderRole::junk}, "Junk"}}}};
        }
        return RemoteOp{
            RemoteOp::Move{MoveTarget{MoveTarget::Role{{store::FolderRole::trash}, "Trash"}}}};
    }
    if (const auto* path = std::get_if<store::PendingRemoteOp::Path>(&op.value)) {
        return RemoteOp{RemoteOp::Move{MoveTarget{MoveTarget::Path{path->path}}}};
    }
    return RemoteOp{RemoteOp::Expunge{}};
}

// Adds the folders' UIDVALIDITY values beside the op's own keys, as in "uidValidity":{"f1":7},
// where job_op_uidvalidity finds them. An encoding error or an empty map returns the encoder's
// result unchanged.
Result<std::string> encode_job_op_text(const store::PendingRemoteOp& op,
                                       const std::map<std::string, std::uint32_t>& uidvalidity) {
    auto text = store::encode_pending_remote_op(op);
    if (!text || uidvalidity.empty()) return text;
    // nlohmann::json keeps object keys sorted, so the text stays in ascending key order.
    auto j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off, unparsable text gives a discarded value, which is not an object either;
    // the op text then goes out without the map.
    if (!j.is_object()) return text;
    auto& folders = j["uidValidity"] = nlohmann::json::object();
    for (const auto& [folder_id, value] : uidvalidity) folders[folder_id] = value;
    return j.dump();
}

// Text that does not parse, or has no "uidValidity" object, gives an empty map and no error.
std::map<std::string, std::uint32_t> job_op_uidvalidity(std::string_view text) {
    std::map<std::string, std::uint32_t> out;
    auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return out;
    auto it = j.find("uidValidity");
    if (it == j.end() || !it->is_object()) return out;
    for (const auto& [folder_id, value] : it->items()) {
        // The range is checked at 64 bits before narrowing, since 4294967296 would otherwise wrap
        // to 0. An entry that fails is skipped and the others are kept.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= UINT32_MAX) {
            out.emplace(folder_id, value.get<std::uint32_t>());
        }
    }
    return out;
}

// Null means no worker was started for the account. The pointer is copied under the lock, so the
// queue stays alive for the caller afterwards.
std::shared_ptr<RemoteQueue> RemoteWorkers::find(const std::string& account_id) const {
    std::lock_guard lock(mutex_);
    auto it = queues_.find(account_id);
    return it == queues_.end() ? nullptr : it->second;
}

// The lookup, the insertion and start all happen under mutex_, so two callers racing on a new
// account still start one worker. For the same reason start must not call back into this map.
std::shared_ptr<RemoteQueue> RemoteWorkers::get_or_start(
    const std::string& account_id, const std::function<void(std::shared_ptr<RemoteQueue>)>& start) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = queues_.try_emplace(account_id);
    if (inserted) {
        it->second = std::make_shared<RemoteQueue>();
        start(it->second);
    }
    return it->second;
}

// Closed queues stay in the map, so a later get_or_start hands back the closed one and starts no
// new worker.
void RemoteWorkers::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& [id, queue] : queues_) queue->close();
}

}  // namespace mail_core::engine
