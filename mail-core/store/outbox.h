// The outbox: the store operations that move mail waiting to be sent through its
// states (the OutboxItem record and its JSON form are in model/draft.h). Every
// transition is one conditional statement, so of two racing callers exactly one wins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/draft.h"
#include "model/json.h"
#include "result.h"
#include "store/drafts.h"
#include "store/store.h"

namespace mail_core::store {

// The error of an item found in the sending state at start-up.
inline constexpr std::string_view kInterruptedSendError =
    "应用在发送过程中退出，发送状态未知，可能已经发出。请到「已发送」确认后再重试";

// Inserts or overwrites the item's row (send, and a failed send).
Result<void> upsert_outbox_item(Store& store, std::string_view account_id,
                                const model::OutboxItem& item);
Result<std::optional<model::OutboxItem>> load_outbox_item(Store& store, std::string_view id);
// Every stored item, earliest send time first.
Result<std::vector<model::OutboxItem>> load_unsent_outbox(Store& store);
// pending → sending. True when this call claimed it.
Result<bool> claim_outbox_item(Store& store, model::OutboxItem item);
Result<void> delete_outbox_item(Store& store, std::string_view id);
// failed → pending, due at `now`, error removed. True when the row changed.
Result<bool> retry_outbox_item(Store& store, model::OutboxItem item, std::int64_t now);
// Deletes a pending or failed item. True when a row went.
Result<bool> cancel_outbox_item(Store& store, std::string_view id);
// sending → failed with kInterruptedSendError, for every such item; returns them
// as written.
Result<std::vector<model::OutboxItem>> fail_interrupted_sends(Store& store);

}  // namespace mail_core::store
