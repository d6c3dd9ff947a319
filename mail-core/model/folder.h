// Server folders of an account: the Folder record, its role, their JSON form,
// the folder id made of the account id and the path, and the folder a role's
// mail goes to when the account has none with that role.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "model/json.h"
#include "result.h"

namespace mail_core::model {

enum class FolderRole { inbox, sent, drafts, trash, junk, archive, all, other };

struct Folder {
    std::string id;  // account id, ":" and the server path
    std::string account_id;
    std::string name;
    std::string path;  // exactly as the server lists it
    FolderRole role = FolderRole::other;
    std::int64_t unread = 0;
    std::int64_t total = 0;
    bool operator==(const Folder&) const = default;
};

// "{account id}:{path}".
std::string folder_id_for(std::string_view account_id, std::string_view path);
// The server path of `folder_id`; a folder id of another account is returned whole.
std::string folder_path_of_id(std::string_view account_id, std::string_view folder_id);

// The folder a move to `role` goes to when the account has no folder with that
// role, created on the server as needed: "Trash", "Junk", "Sent" or "Drafts",
// and for the archive "&X1JoYw-" ("归档" in modified UTF-7), the first name the
// archive folder search probes and creates; empty for the other roles.
std::string_view role_fallback_name(FolderRole role);
// The path of the first of `folders` with `role`, else role_fallback_name(role).
std::string role_folder_path(const std::vector<Folder>& folders, FolderRole role);

Result<std::string> encode_folder(const Folder& folder);  // or "序列化失败：{}"
Result<Folder> decode_folder(std::string_view text);      // the reader's error text

}  // namespace mail_core::model

namespace mail_core::model::json {

template <>
struct JsonEnum<FolderRole> {
    static constexpr std::array names{
        std::pair{FolderRole::inbox, std::string_view("inbox")},
        std::pair{FolderRole::sent, std::string_view("sent")},
        std::pair{FolderRole::drafts, std::string_view("drafts")},
        std::pair{FolderRole::trash, std::string_view("trash")},
        std::pair{FolderRole::junk, std::string_view("junk")},
        std::pair{FolderRole::archive, std::string_view("archive")},
        std::pair{FolderRole::all, std::string_view("all")},
        std::pair{FolderRole::other, std::string_view("other")},
    };
};

template <>
struct JsonRecord<Folder> {
    static inline const auto fields = std::tuple{
        required("id", &Folder::id),       required("accountId", &Folder::account_id),
        required("name", &Folder::name),   required("path", &Folder::path),
        required("role", &Folder::role),   required("unread", &Folder::unread),
        required("total", &Folder::total),
    };
};

}  // namespace mail_core::model::json
