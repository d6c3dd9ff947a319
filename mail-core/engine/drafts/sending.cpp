// Sending one outbox item. The draft names its attachments by local path, and a
// draft can be written by code the user does not watch; so only files the user
// handed over (see OutgoingFiles) are read, and each is opened without following
// a symbolic link and must be a regular file.
#include "engine/drafts/sending.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "engine/accounts/accounts.h"
#include "engine/api/drafts.h"
#include "engine/api/sync.h"
#include "engine/core/blocking.h"
#include "engine/core/credential.h"
#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/core/log.h"
#include "engine/core/store_fetched.h"
#include "engine/drafts/sent_copy.h"
#include "engine/messages/attachments.h"
#include "engine/messages/body_fetch.h"
#include "mime/parse.h"
#include "model/uuid.h"
#include "smtp/transport.h"
#include "text/case.h"

namespace mail_core::engine {

namespace {

// Takes the code by value, so a caller reads errno right after the failing call, before closing
// the descriptor on scope exit can change it.
std::string os_error_text(int error) {
    return std::system_category().message(error);
}

// The whole content of a regular file, opened without following a final
// symbolic link; the operating system's error text otherwise.
Result<std::string> read_regular_file(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last path component is a symbolic link; links in
    // earlier components are still followed. O_NONBLOCK keeps a named pipe without a writer from
    // blocking the open, so the type test below can refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(ErrorKind::file, os_error_text(errno));
    // Declared only after the open succeeded, so it never closes -1, and every return below
    // releases the descriptor.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks the open descriptor, not the path: the file tested is then the one read, even if the
    // name was replaced after OutgoingFiles::check looked at it.
    if (::fstat(fd, &st) != 0) return fail(ErrorKind::file, os_error_text(errno));
    // A folder can be opened read-only, so it gets this far and is reported as EISDIR; other
    // special files become EINVAL.
    if (!S_ISREG(st.st_mode))
        return fail(ErrorKind::file, os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    std::string content;
    char buffer[65536];
    for (;;) {
        // A read may return fewer bytes than asked for, so only n bytes are appended and only 0
        // ends the loop. An empty file gives an empty string, not an error.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal interrupted the call before any data was read; it is repeated.
            if (errno == EINTR) continue;
            return fail(ErrorKind::file, os_error_text(errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

// Reads the resolved path that check returned, not the path written in the draft. A refusal by
// check already carries the file name and the "读取附件失败" text, so it passes through unchanged; only
// errors from the read get that context here.
Result<mime::OutgoingAttachment> read_draft_attachment(const Engine& engine,
                                                       const model::DraftAttachment& attachment) {
    auto allowed = engine.outgoing_files.check(attachment.path, attachment.filename);
    if (!allowed) return fail(allowed.error());
    auto read = read_regular_file(*allowed);
    if (!read)
        return fail(
            read.error().with_context(fmt::format("读取附件失败 {}：", attachment.filename)));
    return mime::OutgoingAttachment{attachment.filename, attachment_mime_type(attachment.filename),
                                    std::move(*read)};
}

}  // namespace

// Looks at the name only, never at the content. "Report.PDF" gives "pdf" and application/pdf;
// "a.tar.gz" gives "gz", which is not listed, so the generic type. A name without a dot is
// compared whole: a file called "pdf" counts as a PDF.
std::string attachment_mime_type(std::string_view filename) {
    const auto dot = filename.rfind('.');
    const std::string ext =
        text::ascii_lower(dot == std::string_view::npos ? filename : filename.substr(dot + 1));
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"txt", "text/plain"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"zip", "application/zip"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    };
    for (const auto& [e, type] : kTypes) {
        if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

// The message is loaded only after the body and attachment steps have finished, so the attachment
// list is taken from the row as they left it.
runtime::awaitable<Result<std::vector<mime::OutgoingAttachment>>> collect_forward_attachments(
    std::shared_ptr<Engine> engine, std::string message_id) {
    auto body = co_await ensure_message_body(engine, message_id);
    if (!body) co_return fail(body.error());
    auto downloaded = co_await ensure_attachments_downloaded(engine, message_id);
    if (!downloaded) co_return fail(downloaded.error());
    auto loaded = co_await load_message_async(engine, message_id);
    if (!loaded) co_return fail(loaded.error());
    if (!*loaded) co_return fail(ErrorKind::not_found, "原邮件不存在或已删除");
    const auto found = message_attachment_dir(*engine, message_id);
    if (!found) co_return fail(found.error());
    const auto& dir = *found;
    auto& message = **loaded;
    // The lambda refers to dir and message by reference; both live in this coroutine's frame,
    // which stays suspended until the call has finished.
    co_return co_await run_store_call([&] {
        std::vector<mime::OutgoingAttachment> out;
        for (const auto& a : message.extra.attachments) {
            // Inline parts belong to the original's body; ids name files only
            // when they are decimal digits.
            if (a.is_inline) continue;
            auto file = mime::attachment_file_path(dir, a.id);
            if (!file) continue;
            // A missing file is skipped here, whereas an unreadable attachment of the draft itself
            // stops the send in prepare_send.
            auto content = read_regular_file(*file);
            if (!content) continue;
            out.push_back({a.filename, a.mime_type, std::move(*content)});
        }
        return Result<std::vector<mime::OutgoingAttachment>>(std::move(out));
    });
}

// Shared by send_outbox_item and send_now. Nothing has been handed to the SMTP server yet, so any
// error returned here means the mail did not go out.
runtime::awaitable<Result<PreparedSend>> prepare_send(std::shared_ptr<Engine> engine,
                                                      model::Draft draft) {
    auto account = co_await run_store_call(
        [&] { return store::load_account(*engine->store, draft.account_id); });
    // Two separate failures: the outer result is a store error, the empty optional inside it an
    // account that no longer exists.
    if (!account) co_return fail(account.error());
    if (!*account) co_return fail(not_found(kAccountMissingText));
    auto credential = co_await account_credential(engine, **account);
    if (!credential) co_return fail(credential.error());

    auto attachments =
        co_await run_store_call([&]() -> Result<std::vector<mime::OutgoingAttachment>> {
            std::vector<mime::OutgoingAttachment> out;
            for (const auto& a : draft.attachments) {
                auto read = read_draft_attachment(*engine, a);
                // The first attachment that fails ends the preparation, so a mail never leaves
                // with some of the draft's own files missing.
                if (!read) return fail(read.error());
                out.push_back(std::move(*read));
            }
            return out;
        });
    if (!attachments) co_return fail(attachments.error());
    if (draft.forward_attachments_from) {
        auto forwarded =
            co_await collect_forward_attachments(engine, *draft.forward_attachments_from);
        if (!forwarded) co_return fail(forwarded.error());
        // Forwarded files follow the draft's own attachments, each group in its own order.
        for (auto& a : *forwarded) attachments->push_back(std::move(a));
    }

    const auto sender = account_sender_address(**account);
    // Made anew on each call, so a retried item carries a different Message-ID. The built bytes
    // serve both SMTP and the Sent copy, which lets the placeholder and the server's copy be
    // matched by this id.
    const std::string message_id = model::new_uuid() + "@orvanta.local";
    auto built = mime::build_outgoing_message(sender, draft, *attachments, message_id);
    if (!built) co_return fail(built.error());
    co_return PreparedSend{std::move(**account), std::move(*credential), std::move(*built)};
}

// Success means the SMTP server took the message. run_outbox_pass then deletes the item, so later
// trouble with the Sent copy is reported by event and not through this result.
runtime::awaitable<Result<void>> send_outbox_item(std::shared_ptr<Engine> engine,
                                                  model::Draft draft) {
    auto prepared = co_await prepare_send(engine, draft);
    if (!prepared) co_return fail(prepared.error());
    auto options = server_check_options(*engine).smtp;
    auto sent =
        co_await smtp::smtp_send(prepared->account.smtp, prepared->account.username,
                                 prepared->credential, prepared->message, std::move(options));
    if (!sent) co_return fail(sent.error());
    // Account and credential are copied because the account is needed again below if the task is
    // refused; the message bytes have no further use here and are moved.
    bool started =
        engine->tasks.spawn(save_sent_copy(engine, prepared->account, prepared->credential, draft,
                                           std::move(prepared->message.bytes)),
                            "sent copy");
    if (!started) {
        // The engine is shutting down: the message went out, but no copy is
        // filed. What needs no server is done here, so the draft does not stay
        // in Drafts to be sent again.
        co_await run_store_call([&] { record_sent_locally(*engine, prepared->account, draft); });
        engine_log()->warn("邮件已发出，但程序正在退出，未保存到「已发送」");
        const std::string cause =
            draft.subject.empty() ? std::string("程序正在退出，草稿已经发出")
                                  : fmt::format("程序正在退出，草稿「{}」已经发出", draft.subject);
        engine->sink->emit(EngineEvent{EngineEvent::OpFailed{sent_copy_failed_text(cause)}});
    }
    // Still a success when the task was refused: an error would mark the item failed and offer a
    // retry of mail that has already gone out.
    co_return Result<void>{};
}

// Unlike send_outbox_item, this waits for the Sent copy instead of spawning a task, including the
// pauses save_sent_copy makes between sync requests for providers that file the copy themselves. A
// failed copy does not change the result.
runtime::awaitable<Result<void>> send_now(std::shared_ptr<Engine> engine, model::Draft draft) {
    auto prepared = co_await prepare_send(engine, draft);
    if (!prepared) co_return fail(prepared.error());
    // Bcc recipients are in the envelope only (build_outgoing_message writes no
    // Bcc header); plaintext to a host that is not this machine is refused here.
    auto sent = co_await smtp::smtp_send(prepared->account.smtp, prepared->account.username,
                                         prepared->credential, prepared->message,
                                         server_check_options(*engine).smtp);
    if (!sent) co_return fail(sent.error());
    // Copied out before the account is moved into save_sent_copy, since the wait on the queue
    // below still needs it.
    const std::string account_id = prepared->account.id;
    // Must finish before the queue is awaited: record_sent_locally, called inside it, is what
    // queues the answered mark.
    co_await save_sent_copy(engine, std::move(prepared->account), std::move(prepared->credential),
                            std::move(draft), std::move(prepared->message.bytes));
    // The reply's answered mark goes to the server through the account's queue.
    co_await await_remote_queue_idle(*engine, account_id);
    co_return Result<void>{};
}

}  // namespace mail_core::engine
