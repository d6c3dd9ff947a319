#include "commands/message_source.h"

#include "engine/blocking.h"
#include "store/message_store.h"

namespace orvanta::commands {

namespace engine = mail_core::engine;
namespace store = mail_core::store;
using mail_core::fail;
using mail_core::Result;
using mail_core::runtime::awaitable;

awaitable<Result<store::StoredMessage>> stored_body(std::shared_ptr<engine::Engine> eng,
                                                    std::string id) {
    auto& st = *eng->store;
    auto message = co_await engine::run_store_call([&]() { return store::load_message(st, id); });
    if (!message) co_return fail(message.error());
    if (!*message) co_return fail(std::string(kMessageGoneText));
    if (!(*message)->body_raw && !(*message)->extra.text)
        co_return fail(std::string(kBodyNotStoredText));
    co_return std::move(**message);
}

}  // namespace orvanta::commands
