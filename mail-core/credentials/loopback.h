// The loopback listener of the Google sign-in: it answers the browser's requests
// on 127.0.0.1, one connection at a time, until the redirect carrying the expected
// state brings a code or an error.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>

#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::credentials {

struct LoopbackTimings {
    // All reading of one connection; what has arrived by then is the request.
    std::chrono::milliseconds read_limit{5'000};
};

// A request is read in pieces of at most this size, up to the cap.
inline constexpr std::size_t kLoopbackReadChunk = 1024;
inline constexpr std::size_t kLoopbackRequestCap = 16384;

// A listener on 127.0.0.1 with a port the system picks; "文件读写失败：{}" when
// it cannot be bound.
Result<boost::asio::ip::tcp::acceptor> bind_loopback_listener(runtime::executor ex);

// The authorisation code of the redirect, or the text for the user: "你没有同意授权，请重试",
// "Google 返回错误：{}", or "文件读写失败：{}" when the listener cannot accept.
runtime::awaitable<Result<std::string>> wait_for_redirect(boost::asio::ip::tcp::acceptor& listener,
                                                          std::string expected_state,
                                                          LoopbackTimings timings = {});

}  // namespace mail_core::credentials
