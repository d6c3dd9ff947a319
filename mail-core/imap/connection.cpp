#include "imap/connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>

#include "runtime/log.h"

namespace mail_core::imap {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

Connection::Connection(net::Transport transport, CodecLimits limits, unsigned tags_used)
    : transport_(std::move(transport)), limits_(limits), framer_(limits), tag_counter_(tags_used) {}

std::string Connection::next_tag() {
    return "A" + std::to_string(++tag_counter_);
}

std::string Connection::refusal_text(const Response& r) {
    std::string out = r.status;
    if (!r.code.empty())
        out += " [" + r.code + (r.code_args.empty() ? "" : " " + r.code_args) + "]";
    if (!r.text.empty()) out += " " + r.text;
    return out;
}

runtime::awaitable<Result<Response>> Connection::read_response() {
    while (true) {
        std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
        auto frame = framer_.next(pending);
        if (!frame.error.empty()) co_return fail(frame.error);
        if (frame.length > 0) {
            auto parsed = parse_response(pending.substr(0, frame.length), limits_);
            start_ += frame.length;
            if (start_ == buffer_.size()) {
                buffer_.clear();
                start_ = 0;
            } else if (start_ > kReadChunk && start_ * 2 > buffer_.size()) {
                buffer_.erase(0, start_);
                start_ = 0;
            }
            if (!parsed.ok()) co_return fail(parsed.error);
            if (parsed.response.kind == ResponseKind::Untagged && parsed.response.status == "BYE")
                bye_text_ = parsed.response.text;
            co_return std::move(parsed.response);
        }
        std::size_t old = buffer_.size();
        buffer_.resize(old + kReadChunk);
        auto [ec, n] =
            co_await transport_.read_some(boost::asio::buffer(buffer_.data() + old, kReadChunk));
        buffer_.resize(old + n);
        if (ec) {
            // After a BYE the server is gone whichever way the socket ends: a reset
            // (our last command reached a closed socket) means the same as an EOF.
            bool closed = ec == boost::asio::error::eof ||
                          ec == boost::asio::ssl::error::stream_truncated ||
                          (!bye_text_.empty() && ec == boost::asio::error::connection_reset);
            if (closed) {
                if (!bye_text_.empty()) co_return fail("连接已被服务器关闭：" + bye_text_);
                co_return fail("连接已被服务器关闭");
            }
            co_return fail(ec.message());
        }
    }
}

runtime::awaitable<Result<void>> Connection::write_raw(const std::string& bytes) {
    auto ec = co_await transport_.write_all(boost::asio::buffer(bytes));
    if (ec && !bye_text_.empty()) co_return fail("连接已被服务器关闭：" + bye_text_);
    if (ec) co_return fail(ec.message());
    co_return Result<void>{};
}

runtime::awaitable<Result<void>> Connection::write_line(std::string line) {
    co_return co_await write_raw(line);
}

runtime::awaitable<Result<std::string>> Connection::send(const Command& command,
                                                         const UntaggedHandler& on_untagged) {
    if (command.error()) co_return fail(*command.error());
    std::string tag = next_tag();
    auto parts = command.wire(tag);
    log::logger("mail_core::imap")->trace("C: {} {}", tag, command.verb());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            // A synchronising literal: the server must ask for it first.
            while (true) {
                auto r = co_await read_response();
                if (!r) co_return fail(r.error());
                if (r->kind == ResponseKind::Continuation) break;
                if (r->kind == ResponseKind::Tagged) {
                    if (r->tag == tag) co_return fail(refusal_text(*r));
                    continue;
                }
                if (on_untagged) on_untagged(*r);
            }
        }
        auto w = co_await write_raw(parts[i]);
        if (!w) co_return fail(w.error());
    }
    co_return tag;
}

runtime::awaitable<Result<Response>> Connection::finish(const std::string& tag,
                                                        const UntaggedHandler& on_untagged) {
    while (true) {
        auto r = co_await read_response();
        if (!r) co_return fail(r.error());
        if (r->kind == ResponseKind::Tagged) {
            if (r->tag != tag) continue;
            if (r->status == "OK") co_return std::move(*r);
            co_return fail(refusal_text(*r));
        }
        if (r->kind == ResponseKind::Untagged && on_untagged) on_untagged(*r);
    }
}

runtime::awaitable<Result<Response>> Connection::run(const Command& command,
                                                     const UntaggedHandler& on_untagged) {
    auto tag = co_await send(command, on_untagged);
    if (!tag) co_return fail(tag.error());
    co_return co_await finish(*tag, on_untagged);
}

net::Transport Connection::take_transport() {
    buffer_.clear();
    start_ = 0;
    framer_.reset();
    return std::move(transport_);
}

}  // namespace mail_core::imap
