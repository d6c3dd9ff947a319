// Attachment files of messages stored from a skeleton: the background download
// started when such a message is shown (one per message at a time), the
// foreground download when an attachment is opened or saved, and finding an
// attachment's file.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/running_ids.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

inline constexpr std::string_view kAttachmentMissingText = "附件缓存缺失，请重新打开邮件后再试";
inline constexpr std::string_view kStillDownloadingText = "附件还在下载，请稍后再试";

// Ids of the messages whose background attachment download runs; process-wide.
class AttachmentDownloads : public RunningIds {
  public:
    static AttachmentDownloads& process_wide();
};

// Starts a background download of the message's attachments unless one runs.
void spawn_attachment_download(std::shared_ptr<Engine> engine, std::string message_id);

// The background task: downloads, leaves AttachmentDownloads, logs the outcome.
runtime::awaitable<void> attachment_download_task(std::shared_ptr<Engine> engine,
                                                  std::string message_id);

// Downloads the complete source of a partial message on a connection of its own
// and stores it again, which writes every attachment file. Nothing for a
// message that is not partial.
runtime::awaitable<Result<void>> download_message_attachments(std::shared_ptr<Engine> engine,
                                                              std::string message_id);

// After success the message's attachment files exist (unless it is gone): waits
// for a running background download (polled, bounded) or downloads itself.
runtime::awaitable<Result<void>> ensure_attachments_downloaded(std::shared_ptr<Engine> engine,
                                                               std::string message_id);

// The path of the attachment's file. Errors: "邮件不存在", "附件不存在" (also for
// an id that is not decimal digits), "附件缓存缺失，请重新打开邮件后再试".
runtime::awaitable<Result<std::filesystem::path>> find_attachment_file(
    std::shared_ptr<Engine> engine, std::string message_id, std::string attachment_id);

}  // namespace mail_core::engine
