// Folder listing with roles and normalised attributes, and the modified UTF-7
// form (RFC 3501 section 5.1.3) in which IMAP carries folder names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/session.h"
#include "model/folder.h"

namespace mail_core::imap {

// The role of a folder: the store's own type.
using model::FolderRole;

struct ListedMailbox {
    std::string path;                     // as the server listed it; used in every later command
    std::string name;                     // decoded last path component
    std::vector<std::string> attributes;  // normalised words
    bool selectable = true;
    FolderRole role = FolderRole::other;
};

// LIST "" * : every mailbox at every level, in the server's order.
runtime::awaitable<Result<std::vector<ListedMailbox>>> list_mailboxes(ImapSession& session);

// Whether the server lists a mailbox of exactly `path` (LIST "" with the path).
runtime::awaitable<Result<bool>> mailbox_exists(ImapSession& session, std::string path);

// Where the account's own folders live: the prefix that the server's personal
// namespace puts before every name ("" or, on many servers, "INBOX.") and its
// hierarchy delimiter (empty for a server without hierarchy).
struct PersonalNamespace {
    std::string prefix;
    std::string delimiter;
    bool operator==(const PersonalNamespace&) const = default;
};

// The personal namespace from NAMESPACE (RFC 2342) when the server offers it;
// else from LIST: the delimiter of INBOX, and the prefix "INBOX" and that
// delimiter when other folders sit under INBOX. Errors: those of the commands
// when the connection is lost; a refused NAMESPACE falls back to LIST.
runtime::awaitable<Result<PersonalNamespace>> personal_namespace(ImapSession& session);

// The personal namespace of a NAMESPACE answer: its first personal entry.
std::optional<PersonalNamespace> namespace_of_answer(const Response& response);

// The server path of a folder the client names `name` (already in modified
// UTF-7) among the account's own folders: the prefix, then the name.
std::string personal_path(const PersonalNamespace& ns, std::string_view name);

FolderRole detect_folder_role(std::string_view path, std::optional<std::string_view> delimiter,
                              const std::vector<std::string>& attributes);
std::string normalize_mailbox_attribute(std::string_view attribute);
std::string last_path_component(std::string_view path, std::optional<std::string_view> delimiter);

// Tolerant decoder: input that is not valid modified UTF-7 comes back unchanged.
std::string decode_mailbox_utf7(std::string_view name);
std::string encode_mailbox_utf7(std::string_view name);

}  // namespace mail_core::imap
