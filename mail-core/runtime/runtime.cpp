#include "runtime/runtime.h"

#include <boost/asio/detached.hpp>
#include <exception>

#include "runtime/log.h"

namespace mail_core::runtime {

Runtime::Runtime(unsigned threads) : work_(io_.get_executor()) {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) {
        if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
    threads_.clear();
}

asio::thread_pool& blocking_pool() {
    static asio::thread_pool pool(8);
    return pool;
}

awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(use_awaitable);
}

void spawn_detached(executor ex, awaitable<void> task, std::string name, std::string log_target) {
    asio::co_spawn(asio::make_strand(ex), std::move(task),
                   [name = std::move(name), target = std::move(log_target)](std::exception_ptr e) {
                       if (!e) return;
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
