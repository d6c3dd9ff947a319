/*
 * Builds a message row from a fetched header, and lays the server's side of a fresh row over a
 * stored one. Both steps work only on their arguments, without store or network calls, so saving
 * the result is left to the caller.
 */
#include "engine/sync/message_records.h"

#include <fmt/format.h>

#include "mime/headers.h"
#include "text/case.h"

namespace mail_core::engine {

// An IMAP UID is unique only within its folder, so the folder id is part of the key: folder id "f"
// and UID 42 give "f|42".
std::string message_id_for(std::string_view folder_id, std::uint32_t uid) {
    return fmt::format("{}|{}", folder_id, uid);
}

model::StoredMessage build_stored_message(const imap::FetchedHeader& fetched,
                                          std::string_view account_id, std::string_view folder_id) {
    // One GMime parse for the fields and the preview: the parse is most of a
    // record's cost, and records are built on the sync's critical path.
    const mime::FetchedParse parsed = mime::parse_fetched(fetched.header, fetched.text);
    const mime::ParsedHeaders& headers = parsed.headers;
    model::StoredMessage m;
    auto& s = m.summary;
    s.id = message_id_for(folder_id, fetched.uid);
    s.account_id = std::string(account_id);
    s.folder_id = std::string(folder_id);
    // The account id in front keeps equal thread keys of two accounts in separate threads.
    s.thread_id = fmt::format("{}|{}", account_id, mime::thread_key_for(headers));
    s.subject = headers.subject;
    if (!headers.from.empty()) s.from = headers.from.front();
    s.to = headers.to;
    s.cc = headers.cc;
    // A header date of zero or less counts as missing, and the date that came with the fetch takes
    // its place.
    s.date = headers.date > 0 ? headers.date : fetched.date;
    s.snippet = mime::make_snippet(parsed.preview);
    s.seen = fetched.flags.seen;
    s.flagged = fetched.flags.flagged;
    s.answered = fetched.flags.answered;
    s.pinned = false;
    // Only a top-level mixed multipart counts until the body is stored.
    s.has_attachments =
        text::ascii_lower(fetched.header).find("multipart/mixed") != std::string::npos;
    s.thread_count = 0;

    auto& x = m.extra;
    x.reply_to = headers.reply_to;
    x.from_all = headers.from;
    x.sender = headers.sender;
    x.bcc = headers.bcc;
    x.message_id_header = headers.message_id;
    x.in_reply_to = headers.in_reply_to;
    x.references = headers.references;
    m.uid = fetched.uid;
    return m;
}

// Only the fields assigned below are refreshed. Any other field, has_attachments and the rest of
// `extra` included, keeps its stored value, so a new server field must be added here to follow the
// server.
model::StoredMessage merge_fetched_record(model::StoredMessage stored,
                                          const model::StoredMessage& fresh) {
    auto& s = stored.summary;
    const auto& f = fresh.summary;
    s.thread_id = f.thread_id;
    s.subject = f.subject;
    s.from = f.from;
    s.to = f.to;
    s.cc = f.cc;
    s.date = f.date;
    s.seen = f.seen;
    s.flagged = f.flagged;
    s.answered = f.answered;
    stored.extra.from_all = fresh.extra.from_all;
    return stored;
}

}  // namespace mail_core::engine
