// TaskGroup: the engine's background tasks, each on a strand of its own with a
// cancellation signal, so that a shutdown can cancel every one of them and wait
// until all have ended. Tests and the programs at exit use it; a task that ends
// with an error is logged with its name, a cancelled one is not.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/runtime.h"

namespace mail_core::engine {

class TaskGroup {
  public:
    explicit TaskGroup(runtime::executor executor);
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    runtime::executor get_executor() const { return executor_; }

    // Starts `task` on a new strand. After shutdown has begun nothing is started
    // and false is returned.
    bool spawn(runtime::awaitable<void> task, std::string name);

    // Cancels every running task (a cancelled task ends at its next wait) and
    // waits for all to end, for at most `limit`: true when none is left. Tasks
    // spawned from now on are refused. Call it from a thread that is not one of
    // the runtime's; later calls wait again.
    bool shutdown(std::chrono::steady_clock::duration limit);

    // Tasks started and not yet ended.
    std::size_t running() const;

    struct State;

  private:
    runtime::executor executor_;
    std::shared_ptr<State> state_;
};

}  // namespace mail_core::engine
