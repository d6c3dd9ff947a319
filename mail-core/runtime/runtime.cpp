/*
 * Starts the threads that run the io_context, stops and joins them, and launches detached tasks
 * whose failures are logged. The blocking pool is registered as a service of the io_context, which
 * is how blocking_pool_of() gets from a bare executor back to the pool of its Runtime.
 */
#include "runtime/runtime.h"

#include <boost/asio/detached.hpp>
#include <exception>
#include <stdexcept>

#include "runtime/log.h"

namespace mail_core::runtime {

Runtime::Runtime(unsigned threads, unsigned blocking_threads)
    : blocking_(&asio::make_service<BlockingPool>(io_, blocking_threads)),
      work_(io_.get_executor()) {
    // work_ already exists here, so run() does not return while there is nothing to do.
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
    stop();
}

bool Runtime::on_own_thread() const {
    // The thread objects are never changed while a runtime thread can read them:
    // they are created in the constructor and joined only from outside.
    const auto self = std::this_thread::get_id();
    for (const auto& t : threads_) {
        if (t.get_id() == self) return true;
    }
    return false;
}

void Runtime::stop() {
    work_.reset();
    io_.stop();
    if (on_own_thread()) return;
    std::lock_guard lock(join_mutex_);
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
    // With the list empty, a later stop(), such as the destructor's, has nothing to join.
    threads_.clear();
}

asio::thread_pool& blocking_pool_of(const executor& ex) {
    auto& context = asio::query(ex, asio::execution::context);
    // use_service() would create a missing pool on the spot, so the check has to come first.
    if (!asio::has_service<BlockingPool>(context))
        throw std::logic_error("run_blocking outside a Runtime");
    return asio::use_service<BlockingPool>(context).pool();
}

awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(use_awaitable);
}

void spawn_detached(executor ex, awaitable<void> task, std::string name, std::string log_target) {
    asio::co_spawn(asio::make_strand(ex), std::move(task),
                   [name = std::move(name), target = std::move(log_target)](std::exception_ptr e) {
                       if (!e) return;
                       // Kept when the thrown object is not a std::exception.
                       std::string what = "未知错误";
                       try {
                           std::rethrow_exception(e);
                       } catch (const std::exception& x) {
                           what = x.what();
                       } catch (...) {
                       }
                       log::logger(target)->error("后台任务失败：{}：{}", name, what);
                   });
}

}  // namespace mail_core::runtime
