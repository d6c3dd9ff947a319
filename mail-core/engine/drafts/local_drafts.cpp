// Local drafts as messages, their deletion and clean-up, and small services.
#include "engine/drafts/local_drafts.h"

#include <fmt/format.h>

#include <set>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "mime/headers.h"
#include "mime/html_text.h"
#include "mime/sanitize.h"
#include "store/accounts.h"
#include "store/kv.h"
#include "store/message_store.h"

namespace mail_core::engine {

// One-time removal of local drafts that have no copy in a drafts folder any more. The marker is
// written at the end, and later opens return at once when they find it.
void clean_up_local_drafts(Engine& engine) {
    auto& db = *engine.store;
    auto marker = store::kv_get(db, kLocalDraftsMarker);
    if (marker && *marker) return;
    auto accounts = store::load_accounts(db);
    if (!accounts || accounts->empty()) return;
    for (const auto& a : *accounts) {
        // Before an account's first sync its server folders are not known here, so a missing copy
        // would prove nothing. One such account puts off the clean-up for all, and the marker
        // stays unset.
        if (!a.last_sync_at) return;  // tried again at the next open
    }
    [&] {
        auto folders = store::load_folders(db, std::nullopt);
        if (!folders) return;
        // Holds the drafts folders of all accounts, so a copy in any of them keeps the local
        // draft.
        std::set<std::string> drafts_folders;
        for (const auto& f : *folders) {
            if (f.role == model::FolderRole::drafts) drafts_folders.insert(f.id);
        }
        auto drafts = store::load_drafts(db, std::nullopt);
        if (!drafts) return;
        for (const auto& d : *drafts) {
            auto found = store::find_message_locations_by_message_id(
                db, model::local_draft_message_id_header(d.id));
            // A failed lookup is no proof that the copy is gone, so the draft is kept.
            if (!found) continue;
            bool on_server = false;
            // One copy in a drafts folder is enough; copies in other folders do not count.
            for (const auto& at : *found)
                on_server = on_server || drafts_folders.contains(at.folder_id);
            if (on_server) continue;
            engine_log()->info("迁移本地草稿：服务器草稿箱已没有，删除本地残留 {}", d.id);
            // A draft that could not be deleted stays as it was: nothing is lost.
            (void)store::delete_draft_row(db, d.id);
        }
    }();
    // Without the marker the clean-up runs again at the next open, which only
    // looks again at the drafts still kept: it deletes nothing this run kept.
    (void)store::kv_set(db, kLocalDraftsMarker, "1");
}

// Returns the first folder with the drafts role. A store error and an account without such a
// folder both give nullopt, and callers treat them alike: they send no event or use a fallback id.
std::optional<std::string> drafts_folder_id(Engine& engine, std::string_view account_id) {
    auto folders = store::load_folders(*engine.store, account_id);
    if (!folders) return std::nullopt;
    for (const auto& f : *folders) {
        if (f.role == model::FolderRole::drafts) return f.id;
    }
    return std::nullopt;
}

// A folder that is not stored counts as `other`; only a failed read is an error.
Result<model::FolderRole> folder_role(Engine& engine, std::string_view folder_id) {
    auto folder = TRY(store::load_folder(*engine.store, folder_id));
    if (!folder) return model::FolderRole::other;
    return folder->folder.role;
}

// Presents a draft as a message so that it can be shown like received mail. The account must
// exist, since the sender's name and address come from it.
Result<model::MessageSummary> local_draft_summary(Engine& engine, std::string_view draft_id,
                                                  const model::Draft& draft, std::int64_t date) {
    auto account = TRY(store::load_account(*engine.store, draft.account_id));
    if (!account) return fail(not_found(kAccountMissingText));
    const auto& a = *account;
    // A text that is set is used even when it is empty; the HTML is converted only when there is
    // none.
    std::string plain = draft.text ? *draft.text : mime::html_to_plain_text(draft.html);
    model::MessageSummary s;
    s.id = model::local_draft_message_id(draft_id);
    // A local draft forms a thread of its own, which is why thread_count is fixed at 1 below.
    s.thread_id = s.id;
    s.account_id = a.id;
    // Until a drafts folder is stored, the id is built from the account and the role's fallback
    // name, so the summary still names a folder.
    s.folder_id = drafts_folder_id(engine, a.id)
                      .value_or(model::folder_id_for(
                          a.id, model::role_fallback_name(model::FolderRole::drafts)));
    s.subject = draft.subject;
    s.to = draft.to;
    s.cc = draft.cc;
    s.from = model::Address{a.display_name, a.email};
    s.date = date;
    s.snippet = mime::make_snippet(plain);
    s.seen = true;
    s.has_attachments = !draft.attachments.empty();
    s.thread_count = 1;
    return s;
}

Result<model::MessageDetail> local_draft_detail(Engine& engine, std::string_view draft_id,
                                                const model::Draft& draft,
                                                bool allow_remote_images) {
    // The draft is given no date of its own here, so the time of the call is used and changes with
    // each opening.
    auto summary = TRY(local_draft_summary(engine, draft_id, draft, engine.now_millis()));
    model::MessageDetail d;
    d.summary = std::move(summary);
    d.bcc = draft.bcc;
    d.message_id_header = model::local_draft_message_id_header(draft_id);
    d.in_reply_to = draft.in_reply_to;
    d.references = draft.references;
    d.text = draft.text;
    // The position makes the id: the first attachment is "local-att-0", the second "local-att-1".
    // The list must be complete before the clean-up of the HTML below, which takes it together
    // with the summary's id.
    for (std::size_t i = 0; i < draft.attachments.size(); ++i) {
        const auto& att = draft.attachments[i];
        d.attachments.push_back(model::Attachment{fmt::format("local-att-{}", i), att.filename,
                                                  "application/octet-stream", att.size, false,
                                                  std::nullopt});
    }
    // A reply or forward quotes received mail, so the draft's HTML is cleaned like
    // any stored body before it reaches the reader.
    auto shown = mime::sanitize_html_for_display(d.summary.id, d.attachments, draft.html,
                                                 engine.attachments_dir, allow_remote_images);
    d.html = std::move(shown.html);
    d.has_remote_images = shown.has_remote_images;
    return d;
}

// The draft is loaded before its row goes, because the event afterwards needs its account id.
Result<void> delete_local_draft(Engine& engine, std::string_view draft_id) {
    auto draft = TRY(store::load_draft(*engine.store, draft_id));
    if (auto r = store::delete_draft_row(*engine.store, draft_id); !r) return r;
    // Deleting a draft that does not exist succeeds without an event, so a repeated call does no
    // harm.
    if (!draft) return {};
    const auto& account_id = draft->draft.account_id;
    // Without a known drafts folder there is no list to refresh, and the deletion still counts as
    // done.
    if (auto folder = drafts_folder_id(engine, account_id)) {
        engine.sink->emit(EngineEvent{EngineEvent::Changed{account_id, {*folder}}});
    }
    return {};
}

}  // namespace mail_core::engine
