// The store queries behind message lists: the paged, thread-collapsed list with
// its total, the unread ids of a view, and the count and messages of a date range.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/message.h"
#include "result.h"
#include "search/filter.h"
#include "search/mailbox.h"
#include "store/store.h"

namespace mail_core::search {

using model::MessagePage;

struct DateRangeCount {
    std::int64_t count = 0;
    std::int64_t pinned = 0;
    bool operator==(const DateRangeCount&) const = default;
};

struct DateRangeMessage {
    model::MessageSummary summary;
    std::uint32_t uid = 0;
    model::DetailExtra extra;
};

// Pinned groups first, then newest first. Threaded: one item per thread (its
// newest matching message), `threadCount` its matching messages, and unread when
// any of them is. `now` in ms serves "last week".
Result<MessagePage> list_message_page(store::Store& store, const ListQuery& query,
                                      std::int64_t now);

// Ids of the unread messages of the view, in no particular order.
Result<std::vector<std::string>> unread_ids_in_view(store::Store& store, const MailboxRef& mailbox,
                                                    const std::optional<std::string>& search,
                                                    std::int64_t now);

// Rows of a build_date_range_filter filter, and how many of them are pinned.
Result<DateRangeCount> count_in_date_range(store::Store& store, const MessageFilter& filter);

// The filter's rows, pinned ones left out when `skip_pinned`, ordered by account,
// folder and UID so they can be moved folder by folder.
Result<std::vector<DateRangeMessage>> messages_in_date_range(store::Store& store,
                                                             const MessageFilter& filter,
                                                             bool skip_pinned);

// Hands `visit` the sender address ("" when there is none) and the subject of
// every stored Inbox message of the account, or of every enabled account when
// none is named. Message details and bodies are never read.
Result<void> visit_inbox_senders(
    store::Store& store, std::optional<std::string_view> account_id,
    const std::function<void(std::string_view from, std::string_view subject)>& visit);

}  // namespace mail_core::search
