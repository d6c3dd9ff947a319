// Queued server operations that move or delete messages, kept in pending_remote
// until they have run so that an exit does not lose them, and the text form of
// the operation as the table holds it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/pending_remote.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::store {

// Stores the job, one row per message, in one transaction: all or nothing.
Result<void> insert_pending_remote_job(Store& store, std::string_view job_id,
                                       std::string_view account_id, std::string_view op,
                                       const std::vector<model::PendingRemoteMessage>& messages,
                                       std::int64_t at);
Result<void> delete_pending_remote_job(Store& store, std::string_view job_id);
// UIDs of the account's queued messages in one folder. UIDs are only unique
// within a folder, so this is the set to test a folder's messages against.
Result<std::set<std::uint32_t>> load_pending_remote_uids_in_folder(Store& store,
                                                                   std::string_view account_id,
                                                                   std::string_view folder_id);
// UIDs of every queued message of the account, whatever its folder.
Result<std::set<std::uint32_t>> load_pending_remote_uids(Store& store, std::string_view account_id);
// Every stored job, in the order stored, each with its messages in order.
Result<std::vector<model::PendingRemoteJob>> load_pending_remote_rows(Store& store);

}  // namespace mail_core::store
