/*
 * Gives each execution context one thread pool of its own, held as an asio service: the first
 * lookup through an executor creates it, and the context's shutdown stops the pool, then joins its
 * threads.
 */
#include "net/outside_calls.h"

namespace mail_core::net {

namespace asio = runtime::asio;

OutsideCallPool::OutsideCallPool(asio::execution_context& owner)
    : asio::execution_context::service(owner), pool_(kOutsideCallThreads) {}

void OutsideCallPool::shutdown() {
    pool_.stop();
    pool_.join();
}

asio::thread_pool& outside_call_pool_of(const runtime::executor& ex) {
    return asio::use_service<OutsideCallPool>(asio::query(ex, asio::execution::context)).pool();
}

}  // namespace mail_core::net
