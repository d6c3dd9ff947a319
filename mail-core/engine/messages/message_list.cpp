#include <algorithm>
#include <limits>

#include "engine/api/messages.h"
#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "engine/drafts/local_drafts.h"
#include "search/queries.h"
#include "store/drafts.h"
#include "store/message_store.h"
#include "text/case.h"

namespace mail_core::engine {

namespace {

struct DraftsView {
    std::optional<std::string> account_id;  // none: every account
};

// Whether the view is the Drafts mailbox, and for which account.
Result<std::optional<DraftsView>> drafts_view_of(Engine& engine,
                                                 const search::MailboxRef& mailbox) {
    if (const auto* role = std::get_if<search::RoleMailbox>(&mailbox)) {
        if (role->role == model::FolderRole::drafts) return DraftsView{role->account_id};
        return std::optional<DraftsView>{};
    }
    if (const auto* folder = std::get_if<search::FolderMailbox>(&mailbox)) {
        auto stored = TRY(store::load_folder(*engine.store, folder->folder_id));
        if (!stored || stored->folder.role != model::FolderRole::drafts)
            return std::optional<DraftsView>{};
        return DraftsView{stored->folder.account_id};
    }
    return std::optional<DraftsView>{};
}

std::string recipients_text(const model::Draft& draft) {
    std::string out;
    auto add = [&](const std::vector<model::Address>& list) {
        for (const auto& a : list) {
            if (!out.empty()) out += ' ';
            out += a.name.value_or("");
            out += ' ';
            out += a.email;
        }
    };
    add(draft.to);
    add(draft.cc);
    return out;
}

// The local drafts of the view: filtered by a plain lower-case substring, paged
// by offset and limit.
Result<model::MessagePage> drafts_page(Engine& engine, const DraftsView& view,
                                       const search::ListQuery& query) {
    model::MessagePage page;
    if (query.unread_only) return page;
    std::string needle;
    if (query.search) {
        needle = std::string(text::trim_unicode_white_space(*query.search));
        needle = text::to_lower_root(needle);
    }
    auto drafts = TRY(store::load_drafts(*engine.store, view.account_id));
    std::vector<model::MessageSummary> kept;
    for (const auto& row : drafts) {
        auto summary = TRY(local_draft_summary(engine, row.id, row.draft, row.updated_at));
        if (!needle.empty()) {
            const auto haystack = text::to_lower_root(
                summary.subject + " " + recipients_text(row.draft) + " " + summary.snippet);
            if (haystack.find(needle) == std::string::npos) continue;
        }
        kept.push_back(std::move(summary));
    }
    page.total = static_cast<std::int64_t>(kept.size());
    const auto skip = static_cast<std::uint64_t>(std::max<std::int64_t>(query.offset, 0));
    const auto take = static_cast<std::uint64_t>(std::max<std::int64_t>(query.limit, 0));
    for (std::uint64_t i = skip; i < kept.size() && i - skip < take; ++i)
        page.items.push_back(std::move(kept[i]));
    return page;
}

}  // namespace

runtime::awaitable<Result<model::MessagePage>> list_messages(std::shared_ptr<Engine> engine,
                                                             search::ListQuery query) {
    auto& eng = *engine;
    co_return co_await run_store_call([&]() -> Result<model::MessagePage> {
        auto drafts = TRY(drafts_view_of(eng, query.mailbox));
        if (drafts) return drafts_page(eng, *drafts, query);
        return search::list_message_page(*eng.store, query, eng.now_millis());
    });
}

Result<std::optional<model::StoredMessage>> load_message_now(Engine& engine,
                                                             std::string_view message_id) {
    return store::load_message(*engine.store, message_id);
}

}  // namespace mail_core::engine
