// Each task gets a strand and a cancellation signal. The signal is only ever
// emitted on the task's strand (Asio's signals are not thread-safe), and the
// group's state is shared with the completion handlers, so a task that ends
// after the group's owner has gone still finds it.
#include "engine/core/task_group.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include "engine/core/log.h"

namespace mail_core::engine {

namespace asio = boost::asio;

namespace {

struct Task {
    Task(asio::strand<runtime::executor> s, std::string n)
        : strand(std::move(s)), name(std::move(n)) {}
    asio::strand<runtime::executor> strand;
    asio::cancellation_signal signal;
    std::string name;
};

// A task stopped while it waits for either of two operations (`a || b`) ends
// with both cancellations, which Asio throws together.
bool is_cancellation(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& x) {
        return x.code() == asio::error::operation_aborted;
    } catch (const asio::multiple_exceptions& x) {
        return is_cancellation(x.first_exception());
    } catch (...) {
        return false;
    }
}

std::string describe(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "未知错误";
    }
}

}  // namespace

struct TaskGroup::State {
    std::mutex mutex;
    std::condition_variable ended;
    std::map<std::uint64_t, std::shared_ptr<Task>> tasks;
    std::uint64_t next_id = 0;
    bool stopping = false;

    void finish(std::uint64_t id) {
        std::lock_guard lock(mutex);
        tasks.erase(id);
        ended.notify_all();
    }
};

TaskGroup::TaskGroup(runtime::executor executor)
    : executor_(std::move(executor)), state_(std::make_shared<State>()) {}

bool TaskGroup::spawn(runtime::awaitable<void> task, std::string name) {
    auto t = std::make_shared<Task>(asio::make_strand(executor_), std::move(name));
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        id = state_->next_id++;
        state_->tasks.emplace(id, t);
    }
    asio::co_spawn(t->strand, std::move(task),
                   asio::bind_cancellation_slot(
                       t->signal.slot(), [state = state_, id, t](std::exception_ptr e) {
                           if (e && !is_cancellation(e)) {
                               engine_log()->error("后台任务失败：{}：{}", t->name, describe(e));
                           }
                           state->finish(id);
                       }));
    return true;
}

bool TaskGroup::shutdown(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    for (auto& [id, t] : state_->tasks) {
        asio::post(t->strand, [t] { t->signal.emit(asio::cancellation_type::terminal); });
    }
    return state_->ended.wait_for(lock, limit, [&] { return state_->tasks.empty(); });
}

std::size_t TaskGroup::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->tasks.size();
}

}  // namespace mail_core::engine
