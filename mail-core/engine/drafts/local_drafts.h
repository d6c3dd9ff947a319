// Local drafts (rows of the drafts table) shown and opened like messages, their
// deletion, the one-time clean-up of drafts whose server copy has gone, and the
// small folder and time services the other engine parts call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/message.h"
#include "result.h"
#include "store/drafts.h"
#include "store/folders.h"

namespace mail_core::engine {

class Engine;

// Written once the clean-up has run, and at once into a new mail.db.
inline constexpr std::string_view kLocalDraftsMarker = "mig_local_drafts_v1";

// Deletes the local drafts whose server copy is in no account's Drafts folder,
// once per database and only after every account has completed a sync round.
void clean_up_local_drafts(Engine& engine);

// The summary of a local draft for the lists, dated `date`; "账号不存在" when the
// draft's account is gone.
Result<model::MessageSummary> local_draft_summary(Engine& engine, std::string_view draft_id,
                                                  const model::Draft& draft, std::int64_t date);

// The draft as a message. Its HTML (which may quote received mail) is cleaned
// for display like every stored body; remote images load only when allowed.
Result<model::MessageDetail> local_draft_detail(Engine& engine, std::string_view draft_id,
                                                const model::Draft& draft,
                                                bool allow_remote_images = false);

// Deletes the draft's row; emits Changed for its account's Drafts folder when
// the draft existed and the account has one. A missing id is no error.
Result<void> delete_local_draft(Engine& engine, std::string_view draft_id);

// The account's first folder with the role drafts; none also on a store failure.
std::optional<std::string> drafts_folder_id(Engine& engine, std::string_view account_id);

// The folder's role; "other" when no such folder is stored.
Result<model::FolderRole> folder_role(Engine& engine, std::string_view folder_id);

}  // namespace mail_core::engine
