/*
 * Guards each set operation with the same mutex; an id stays until removed.
 */
#include "engine/core/running_ids.h"

namespace mail_core::engine {

bool RunningIds::add(std::string_view id) {
    std::lock_guard lock(mutex_);
    // Testing and inserting under one lock lets just one racing caller get true.
    return ids_.emplace(id).second;
}

void RunningIds::remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    ids_.erase(std::string(id));
}

bool RunningIds::contains(std::string_view id) const {
    std::lock_guard lock(mutex_);
    // The answer can be stale once the lock is released.
    return ids_.contains(std::string(id));
}

}  // namespace mail_core::engine
