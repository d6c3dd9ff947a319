/*
 * A failed body fetch returns its error before the partial flag is read, so no attachment download
 * starts then.
 */
#include "commands/message_source.h"

#include "engine/attachments.h"

namespace orvanta::commands {

namespace engine = mail_core::engine;
namespace store = mail_core::store;
using mail_core::fail;
using mail_core::Result;
using mail_core::runtime::awaitable;

awaitable<Result<store::StoredMessage>> stored_body(std::shared_ptr<engine::Engine> eng,
                                                    std::string id) {
    // Both arguments are passed without a move because the download below uses them again.
    auto message = co_await engine::ensure_message_body(eng, id);
    if (!message) co_return fail(message.error());
    if (message->extra.partial) engine::spawn_attachment_download(eng, id);
    co_return std::move(*message);
}

}  // namespace orvanta::commands
