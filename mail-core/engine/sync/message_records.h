// Message records from fetched headers: the StoredMessage a folder sync stores
// for a new message (headers, flags, snippet, no body yet), and how a fresh
// record is merged into the row already stored for the same UID.
#pragma once

#include <string_view>

#include "imap/fetch.h"
#include "model/message.h"

namespace mail_core::engine {

// "{folder id}|{uid}".
std::string message_id_for(std::string_view folder_id, std::uint32_t uid);

// The record of a message seen for the first time: no body, text or attachments.
model::StoredMessage build_stored_message(const imap::FetchedHeader& fetched,
                                          std::string_view account_id, std::string_view folder_id);

// The row to store when `stored` exists for the UID of `fresh`: the server's
// headers and flags from `fresh`, everything local (pin, snooze, body, text,
// attachments, snippet) from `stored`.
model::StoredMessage merge_fetched_record(model::StoredMessage stored,
                                          const model::StoredMessage& fresh);

}  // namespace mail_core::engine
