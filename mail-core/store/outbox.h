// The outbox: mail waiting to be sent (OutboxItem), its JSON form, and the
// store operations that move an item through its states. Every transition is
// one conditional statement, so of two racing callers exactly one wins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "result.h"
#include "store/drafts.h"
#include "store/json.h"
#include "store/store.h"

namespace mail_core::store {

// Only pending, sending and failed are stored; sent and cancelled exist only in
// the reports made after the row is gone.
enum class OutboxStatus { pending, sending, failed, sent, cancelled };

struct OutboxItem {
    std::string id;  // UUID
    Draft draft;
    std::int64_t send_at = 0;  // ms; due from then on
    OutboxStatus status = OutboxStatus::pending;
    std::optional<std::string> error;  // the last failed attempt
    bool operator==(const OutboxItem&) const = default;
};

// The error of an item found in the sending state at start-up.
inline constexpr std::string_view kInterruptedSendError =
    "应用在发送过程中退出，发送状态未知，可能已经发出。请到「已发送」确认后再重试";

Result<std::string> encode_outbox_item(const OutboxItem& item);  // or "序列化失败：{}"
Result<OutboxItem> decode_outbox_item(std::string_view text);    // the reader's error text

// Inserts or overwrites the item's row (send, and a failed send).
Result<void> upsert_outbox_item(Store& store, std::string_view account_id, const OutboxItem& item);
Result<std::optional<OutboxItem>> load_outbox_item(Store& store, std::string_view id);
// Every stored item, earliest send time first.
Result<std::vector<OutboxItem>> load_unsent_outbox(Store& store);
// pending → sending. True when this call claimed it.
Result<bool> claim_outbox_item(Store& store, OutboxItem item);
Result<void> delete_outbox_item(Store& store, std::string_view id);
// failed → pending, due at `now`, error removed. True when the row changed.
Result<bool> retry_outbox_item(Store& store, OutboxItem item, std::int64_t now);
// Deletes a pending or failed item. True when a row went.
Result<bool> cancel_outbox_item(Store& store, std::string_view id);
// sending → failed with kInterruptedSendError, for every such item; returns them
// as written.
Result<std::vector<OutboxItem>> fail_interrupted_sends(Store& store);

}  // namespace mail_core::store

namespace mail_core::store::json {

template <>
struct JsonEnum<OutboxStatus> {
    static constexpr std::array names{
        std::pair{OutboxStatus::pending, std::string_view("pending")},
        std::pair{OutboxStatus::sending, std::string_view("sending")},
        std::pair{OutboxStatus::failed, std::string_view("failed")},
        std::pair{OutboxStatus::sent, std::string_view("sent")},
        std::pair{OutboxStatus::cancelled, std::string_view("cancelled")}};
};

template <>
struct JsonRecord<OutboxItem> {
    static inline const auto fields = std::tuple{
        required("id", &OutboxItem::id),          required("draft", &OutboxItem::draft),
        required("sendAt", &OutboxItem::send_at), required("status", &OutboxItem::status),
        omittable("error", &OutboxItem::error),
    };
};

}  // namespace mail_core::store::json
