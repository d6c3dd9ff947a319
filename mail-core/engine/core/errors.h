// The engine's fixed texts for records that are not (or no longer) stored, each
// written once, and the errors made of them (kind `not_found`).
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace mail_core::engine {

// The account the operation names is not stored. Two wordings of one meaning:
// each operation keeps the text its users have always seen.
inline constexpr std::string_view kAccountMissingText = "账号不存在";
inline constexpr std::string_view kAccountGoneText = "找不到这个账号，可能已被删除";
inline constexpr std::string_view kMessageGoneText = "邮件不存在或已删除";
inline constexpr std::string_view kNoMessageText = "邮件不存在";
inline constexpr std::string_view kNoAttachmentText = "附件不存在";
inline constexpr std::string_view kFolderMissingText = "文件夹不存在";
// A password account without a stored password.
inline constexpr std::string_view kNoPasswordText = "找不到该账号的授权码，请重新添加账号";

inline Error not_found(std::string_view text) {
    return Error(ErrorKind::not_found, std::string(text));
}

}  // namespace mail_core::engine
