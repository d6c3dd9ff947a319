/*
 * Builds and splits folder ids, picks the path that mail of a given role goes to, and converts
 * Folder records through the shared codec.
 */
#include "model/folder.h"

namespace mail_core::model {

std::string folder_id_for(std::string_view account_id, std::string_view path) {
    std::string id(account_id);
    id += ':';
    id += path;
    return id;
}

std::string folder_path_of_id(std::string_view account_id, std::string_view folder_id) {
    // The size test keeps the index inside the string, and the colon test stops account "a1" from
    // claiming "a12:INBOX". Only the colon right after the account id is cut, so "a1:x:y" gives
    // "x:y".
    if (folder_id.size() > account_id.size() && folder_id.starts_with(account_id) &&
        folder_id[account_id.size()] == ':') {
        return std::string(folder_id.substr(account_id.size() + 1));
    }
    return std::string(folder_id);
}

std::string_view role_fallback_name(FolderRole role) {
    switch (role) {
        case FolderRole::trash:
            return "Trash";
        case FolderRole::junk:
            return "Junk";
        case FolderRole::sent:
            return "Sent";
        case FolderRole::drafts:
            return "Drafts";
        case FolderRole::archive:
            return "&X1JoYw-";
        default:
            return {};
    }
}

std::string role_folder_path(const std::vector<Folder>& folders, FolderRole role) {
    for (const auto& f : folders)
        if (f.role == role) return f.path;
    // For inbox, all and other this is an empty path, so a caller must be ready for one.
    return std::string(role_fallback_name(role));
}

Result<std::string> encode_folder(const Folder& folder) {
    return json::encode(folder);
}

Result<Folder> decode_folder(std::string_view text) {
    return json::decode<Folder>(text);
}

}  // namespace mail_core::model
