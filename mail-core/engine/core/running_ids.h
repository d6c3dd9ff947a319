// Ids of work that runs now, shared by every engine of the process.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace mail_core::engine {

// A set of ids behind a mutex: what runs now, process-wide, so that two engines
// of one process (or two calls) never run the same work twice at once.
class RunningIds {
  public:
    // True when the id was not in the set yet (the caller then starts the work).
    bool add(std::string_view id);
    void remove(std::string_view id);
    bool contains(std::string_view id) const;

  private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> ids_;
};

}  // namespace mail_core::engine
