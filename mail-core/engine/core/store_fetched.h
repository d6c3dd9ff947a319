// Storing downloaded message bytes as a message's body: the one place where a
// fetched source or skeleton becomes the stored HTML body, plain text,
// attachment list and attachment files (one owner-only folder per message).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine.h"
#include "model/message.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

// Sizes of the attachment parts a structure-first download left out, in
// document order.
using PartSizes = std::vector<std::uint64_t>;

// The message's attachment folder: attachments_dir / attachment_dir_name(id),
// or attachment_dir_name's error when the folder name cannot be computed.
Result<std::filesystem::path> message_attachment_dir(const Engine& engine,
                                                     std::string_view message_id);

// Parses `raw`, writes every attachment it contains to the message's folder
// (created 0700; files 0600, each through a temporary name and a rename) and
// upserts the message with its new body, text, attachment list and flags.
// Errors: "文件读写失败：{}" (nothing stored) or the store's text.
Result<model::StoredMessage> store_fetched_message_now(Engine& engine, model::StoredMessage message,
                                                       std::string_view raw,
                                                       std::optional<PartSizes> part_sizes);

// The same for a download that finishes after the row was read: the row is
// rewritten only while it is still stored (checked and written in one
// transaction), so a message moved or deleted meanwhile does not come back.
// None when the row had gone; the files written for it stay on disk.
runtime::awaitable<Result<std::optional<model::StoredMessage>>> store_fetched_onto_stored(
    std::shared_ptr<Engine> engine, model::StoredMessage message, std::string raw,
    std::optional<PartSizes> part_sizes = std::nullopt);

// A fetched body of a stored message, on the blocking pool: as
// store_fetched_onto_stored, with "邮件不存在或已删除" (kind `not_found`) when the
// row went while the body was on its way.
runtime::awaitable<Result<model::StoredMessage>> store_fetched_body(
    std::shared_ptr<Engine> engine, model::StoredMessage message, std::string raw,
    std::optional<PartSizes> part_sizes);

}  // namespace mail_core::engine
