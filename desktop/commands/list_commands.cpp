// list_messages (one page of a mailbox view, or the local drafts for the Drafts
// mailbox) and mark_all_read.
#include <fmt/format.h>

#include <limits>

#include "commands/handlers.h"
#include "engine/blocking.h"
#include "engine/local_drafts.h"
#include "engine/message_ops.h"
#include "search/queries.h"
#include "store/drafts.h"
#include "text/case.h"

namespace orvanta::commands::handlers {

namespace json = mail_core::model::json;
namespace search = mail_core::search;
namespace store = mail_core::store;
namespace engine = mail_core::engine;
using engine::run_store_call;
using mail_core::runtime::awaitable;

namespace {

struct DraftsView {
    std::optional<std::string> account_id;  // none: every account
};

// Whether the view is the Drafts mailbox, and for which account.
Result<std::optional<DraftsView>> drafts_view_of(engine::Engine& eng,
                                                 const search::MailboxRef& mailbox) {
    if (const auto* role = std::get_if<search::RoleMailbox>(&mailbox)) {
        if (role->role == store::FolderRole::drafts) return DraftsView{role->account_id};
        return std::optional<DraftsView>{};
    }
    if (const auto* folder = std::get_if<search::FolderMailbox>(&mailbox)) {
        auto role = engine::folder_role(eng, folder->folder_id);
        if (!role) return fail(role.error());
        if (*role != store::FolderRole::drafts) return std::optional<DraftsView>{};
        auto stored = store::load_folder(*eng.store, folder->folder_id);
        if (stored && *stored) return DraftsView{(*stored)->folder.account_id};
        return DraftsView{std::nullopt};
    }
    return std::optional<DraftsView>{};
}

std::string recipients_text(const store::Draft& draft) {
    std::string out;
    auto add = [&](const std::vector<store::Address>& list) {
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
Result<search::MessageListPage> drafts_page(engine::Engine& eng, const DraftsView& view,
                                            const search::ListQuery& query) {
    search::MessageListPage page;
    if (query.unread_only) return page;
    std::string needle;
    if (query.search) {
        needle = std::string(mail_core::text::trim_unicode_white_space(*query.search));
        needle = mail_core::text::to_lower_root(needle);
    }
    auto drafts = store::load_drafts(*eng.store, view.account_id);
    if (!drafts) return fail(drafts.error());
    std::vector<store::MessageSummary> kept;
    for (const auto& row : *drafts) {
        auto summary = engine::local_draft_summary(eng, row.id, row.draft, row.updated_at);
        if (!summary) return fail(summary.error());
        if (!needle.empty()) {
            const auto haystack = mail_core::text::to_lower_root(
                summary->subject + " " + recipients_text(row.draft) + " " + summary->snippet);
            if (haystack.find(needle) == std::string::npos) continue;
        }
        kept.push_back(std::move(*summary));
    }
    page.total = static_cast<std::int64_t>(kept.size());
    const auto skip = static_cast<std::uint64_t>(std::max<std::int64_t>(query.offset, 0));
    const auto take = static_cast<std::uint64_t>(std::max<std::int64_t>(query.limit, 0));
    for (std::uint64_t i = skip; i < kept.size() && i - skip < take; ++i)
        page.items.push_back(std::move(kept[i]));
    return page;
}

Json page_json(const search::MessageListPage& page) {
    Json out = Json::object();
    out["items"] = json::to_json(page.items);
    out["total"] = page.total;
    return out;
}

}  // namespace

awaitable<Result<Json>> list_messages(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto query = call.arg<search::ListQuery>("query");
    if (!query) co_return fail(query.error());
    auto& eng = *state->engine;
    auto page = co_await run_store_call([&]() -> Result<search::MessageListPage> {
        auto drafts = drafts_view_of(eng, query->mailbox);
        if (!drafts) return fail(drafts.error());
        if (*drafts) return drafts_page(eng, **drafts, *query);
        return search::list_message_page(*eng.store, *query, eng.now_millis());
    });
    if (!page) co_return fail(page.error());
    co_return page_json(*page);
}

awaitable<Result<Json>> mark_all_read(CommandCall& call) {
    auto state = call.state();
    if (!state) co_return fail(state.error());
    auto mailbox = call.arg<search::MailboxRef>("mailbox");
    if (!mailbox) co_return fail(mailbox.error());
    auto search_text = call.optional_arg<std::string>("search");
    if (!search_text) co_return fail(search_text.error());
    auto& eng = *state->engine;
    auto ids = co_await run_store_call([&]() {
        return search::unread_ids_in_view(*eng.store, *mailbox, *search_text, eng.now_millis());
    });
    if (!ids) co_return fail(ids.error());
    if (ids->empty()) co_return Json(0);
    const auto count = static_cast<std::int64_t>(ids->size());
    auto marked = co_await mail_core::engine::set_seen_flags(state->engine, std::move(*ids), true);
    if (!marked) co_return fail(marked.error());
    co_return Json(count);
}

}  // namespace orvanta::commands::handlers
