// Undo records of archive moves: every message one archive action moved, under
// the action's token, so that an undo within its time window can move them back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "store/store.h"

namespace mail_core::store {

struct UndoMove {
    std::string message_id;  // the local message id at the time of the move
    std::string account_id;
    std::string from_folder_id;                    // where an undo puts the message back
    std::string dest_folder_id;                    // the archive folder
    std::optional<std::string> message_id_header;  // how the undo finds it on the server
    bool operator==(const UndoMove&) const = default;
};

// How long an undo works, and when start-up drops the records.
inline constexpr std::int64_t kUndoWindowMillis = 60'000;
inline constexpr std::int64_t kUndoRetentionMillis = 600'000;

// Stores all moves under `token` in one transaction: all or nothing.
Result<void> insert_undo_moves(Store& store, std::string_view token,
                               const std::vector<UndoMove>& moves, std::int64_t at);
// The token's moves recorded at or after `cutoff`, in insertion order.
Result<std::vector<UndoMove>> load_undo_moves(Store& store, std::string_view token,
                                              std::int64_t cutoff);
Result<void> delete_undo_token(Store& store, std::string_view token);
// Removes the token's rows of these messages.
Result<void> delete_undo_move(Store& store, std::string_view token,
                              const std::vector<std::string>& message_ids);
// Drops every record created before `cutoff`.
Result<void> purge_undo_moves(Store& store, std::int64_t cutoff);

}  // namespace mail_core::store
