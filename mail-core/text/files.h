// Owner-only files and folders: creating private folders and replacing a file
// atomically (a temporary name, flushed, then renamed), so that a crash leaves
// either the old content or the new one under the final name, never a half.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "result.h"

namespace mail_core::text {

// "文件读写失败：{}" with the cause (kind `file`), or with the system's text.
Error file_error(std::string_view cause);
Error file_error(const std::error_code& error);

// Creates `dir` and its missing ancestors, each new folder owner-only (0700).
// Folders that already exist keep their mode. Errors: "文件读写失败：{}".
Result<void> create_private_dirs(const std::filesystem::path& dir);

// Writes `content` to a new file beside `path` with `mode` (owner-only unless
// the caller writes a file the user exports), flushes it to disk and renames it
// over `path`. On failure the temporary file is removed and `path` is untouched.
// Errors: "文件读写失败：{}" with the system's text.
Result<void> replace_file(const std::filesystem::path& path, std::string_view content,
                          ::mode_t mode = 0600);
// The same with the system's text alone as the error (kind `file`), for
// callers that put their own message before it.
Result<void> replace_file_bare(const std::filesystem::path& path, std::string_view content,
                               ::mode_t mode = 0600);

// `folder` joined with the file or folder `name`. A name that would leave the
// folder (absolute, empty, "." or with a ".." component) is refused with
// "文件名不合法：{name}", so that a name from mail or from the page never
// replaces the folder it is meant to go in.
Result<std::filesystem::path> join_path_name(const std::filesystem::path& folder,
                                             std::string_view name);

// A path as UTF-8 text for answers and messages: bytes of the file system's names
// that are not UTF-8 read as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace mail_core::text
