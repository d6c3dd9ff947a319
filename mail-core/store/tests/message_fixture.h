// Builders of accounts, folders and messages for tests that seed a store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/message.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/message_store.h"

namespace mail_core::store::testing {

// The email, username and display name are derived from the id, so accounts with different ids
// differ in all of them. Pass false for enabled to get an account whose messages
// load_all_messages_with_role leaves out.
inline model::Account make_account(const std::string& id, bool enabled = true) {
    model::Account a;
    a.id = id;
    a.email = id + "@example.org";
    a.display_name = id;
    a.color = "#336699";
    a.imap = {"imap.example.org", 993, model::Security::tls};
    a.smtp = {"smtp.example.org", 465, model::Security::tls};
    a.username = a.email;
    a.enabled = enabled;
    return a;
}

// The id is account_id:path, for example "acc:INBOX", and tests write such ids out by hand. The
// unread and total counts and the sync state keep their defaults.
inline StoredFolder make_folder(const std::string& account_id, const std::string& path,
                                model::FolderRole role) {
    StoredFolder f;
    f.folder.id = account_id + ":" + path;
    f.folder.account_id = account_id;
    f.folder.name = path;
    f.folder.path = path;
    f.folder.role = role;
    return f;
}

// A header-only message (no body, no text) in `folder_id` of `account_id`.
inline model::StoredMessage make_message(const std::string& id, const std::string& account_id,
                                         const std::string& folder_id, std::uint32_t uid,
                                         std::int64_t date,
                                         const std::string& subject = "subject") {
    model::StoredMessage m;
    m.summary.id = id;
    m.summary.account_id = account_id;
    m.summary.folder_id = folder_id;
    // Each message starts in a thread of its own, "acc|m1" for m1 of acc. A test that needs a
    // shared thread sets the same thread_id on several messages before saving them.
    m.summary.thread_id = account_id + "|" + id;
    m.summary.subject = subject;
    m.summary.from = model::Address{"Sender", "sender@example.org"};
    m.summary.date = date;
    m.summary.snippet = "";
    // The UID belongs to the stored message, not to its summary. Two messages of one folder need
    // different UIDs, or saving the second under a new id fails.
    m.uid = uid;
    return m;
}

}  // namespace mail_core::store::testing
