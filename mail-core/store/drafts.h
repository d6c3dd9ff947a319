// Drafts: the store operations on the drafts table (the Draft record and its
// JSON form are in model/draft.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "model/draft.h"
#include "model/json.h"
#include "model/message.h"
#include "result.h"
#include "store/store.h"

namespace mail_core::store {

// A drafts row.
struct StoredDraft {
    std::string id;
    model::Draft draft;
    std::optional<std::string> server_folder;
    std::optional<std::uint32_t> server_uid;
    std::int64_t updated_at = 0;
    bool operator==(const StoredDraft&) const = default;
};

// The answer of load_draft: the draft and where a server copy lies, if any.
struct LoadedDraft {
    model::Draft draft;
    std::optional<std::string> server_folder;
    std::optional<std::uint32_t> server_uid;
    bool operator==(const LoadedDraft&) const = default;
};

// Inserts the row, or replaces everything but its account_id.
Result<void> upsert_draft(Store& store, std::string_view id, std::string_view account_id,
                          const model::Draft& draft,
                          const std::optional<std::string>& server_folder,
                          std::optional<std::uint32_t> server_uid, std::int64_t updated_at);
Result<std::optional<LoadedDraft>> load_draft(Store& store, std::string_view id);
// The drafts of one account, or of all, newest save first.
Result<std::vector<StoredDraft>> load_drafts(Store& store,
                                             std::optional<std::string_view> account_id);
Result<void> delete_draft_row(Store& store, std::string_view id);

}  // namespace mail_core::store
