// The Sent copy of a message that went out, and its local placeholder. The
// placeholder lives in the placeholder UID range (bit 31 set), which every query
// that stands for the server's state leaves out, and is removed by the
// reconciliation at the end of a Sent folder's synchronisation once the server's
// copy (same Message-ID) has been stored.
#include "engine/drafts/sent_copy.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

#include "engine/core/blocking.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/remote_queue.h"
#include "engine/core/store_fetched.h"
#include "engine/core/wakeups.h"
#include "engine/drafts/local_drafts.h"
#include "engine/organising/message_ops.h"
#include "engine/organising/server_folders.h"
#include "imap/commands.h"
#include "mime/headers.h"
#include "mime/html_text.h"
#include "mime/parse.h"
#include "store/contacts.h"
#include "store/drafts.h"
#include "store/message_store.h"
#include "text/case.h"

namespace mail_core::engine {

namespace {

// The IMAP and SMTP servers of QQ Mail, Tencent's enterprise mail and NetEase's
// 163, 126, Yeah and 188 services.
constexpr std::array<std::string_view, 12> kSentFilingHosts = {
    "imap.qq.com",   "smtp.qq.com",   "imap.exmail.qq.com", "smtp.exmail.qq.com",
    "imap.163.com",  "smtp.163.com",  "imap.126.com",       "smtp.126.com",
    "imap.yeah.net", "smtp.yeah.net", "imap.188.com",       "smtp.188.com",
};

// Gmail's, QQ Mail's and NetEase's address domains.
constexpr std::array<std::string_view, 9> kSentFilingDomains = {
    "gmail.com", "googlemail.com", "qq.com",  "vip.qq.com", "foxmail.com",
    "163.com",   "126.com",        "188.com", "yeah.net",
};

// The header block of a message: everything before the first empty line.
std::string_view header_block(std::string_view message) {
    auto end = message.find("\r\n\r\n");
    if (end == std::string_view::npos) end = message.find("\n\n");
    return end == std::string_view::npos ? message : message.substr(0, end + 2);
}

bool has_non_space(std::string_view text) {
    return !text::trim_ascii(text).empty();
}

// `text` without the punctuation and white space that end it, ASCII and
// full-width: "… (0.001 + 0.000 secs)." ends with ")".
std::string_view without_trailing_punctuation(std::string_view text) {
    static constexpr std::string_view kEnds[] = {".",  "!",  "?",  ";",  ",",  ":",
                                                 " ",  "\t", "\r", "\n", "。", "！",
                                                 "？", "；", "，", "：", "．", "…"};
    for (bool cut = true; cut;) {
        cut = false;
        for (auto end : kEnds) {
            if (text.ends_with(end)) {
                text.remove_suffix(end.size());
                cut = true;
            }
        }
    }
    return text;
}

void emit_changed(Engine& engine, std::string account_id, std::string folder_id) {
    engine.sink->emit(
        EngineEvent{EngineEvent::Changed{std::move(account_id), {std::move(folder_id)}}});
}

// The placeholder row as it is handed to the storing of the message's bytes.
model::StoredMessage placeholder_row(const model::Account& account, const model::Folder& sent,
                                     const model::Draft& draft, const mime::ParsedHeaders& headers,
                                     std::int64_t date) {
    model::StoredMessage m;
    m.uid = placeholder_uid(*headers.message_id);
    auto& s = m.summary;
    s.id = sent.id + "|" + std::to_string(m.uid);
    s.account_id = account.id;
    s.folder_id = sent.id;
    s.thread_id = account.id + "|" + mime::thread_key_for(headers);
    s.subject = headers.subject;
    s.from = headers.from.empty() ? account_sender_address(account) : headers.from.front();
    s.to = headers.to;
    s.cc = headers.cc;
    s.date = date;
    s.snippet = draft.text && has_non_space(*draft.text)
                    ? mime::make_snippet(*draft.text)
                    : mime::make_snippet(mime::html_to_plain_text(draft.html));
    s.seen = true;
    s.has_attachments = !draft.attachments.empty();
    m.extra.message_id_header = headers.message_id;
    m.extra.in_reply_to = headers.in_reply_to;
    m.extra.references = headers.references;
    m.extra.reply_to = headers.reply_to;
    m.extra.from_all = headers.from;
    return m;
}

}  // namespace

model::Address account_sender_address(const model::Account& account) {
    return model::Address{account.display_name, account.email};
}

bool provider_keeps_sent_copy(const model::Account& account) {
    const std::string host = text::ascii_lower(account.imap.host);
    if (host.find("gmail") != std::string::npos) return true;
    if (std::ranges::find(kSentFilingHosts, host) != kSentFilingHosts.end()) return true;
    const std::string_view email = account.email;
    const auto at = email.rfind('@');
    const std::string domain =
        text::ascii_lower(at == std::string_view::npos ? email : email.substr(at + 1));
    return std::ranges::find(kSentFilingDomains, domain) != kSentFilingDomains.end();
}

std::uint32_t placeholder_uid(std::string_view message_id) {
    // attachment_dir_name is the hash in 16 hexadecimal digits; its last 8 are
    // the low 32 bits. Without the hash no placeholder is stored at all (its
    // attachment folder has no name either), so the bare base is never written.
    const std::string hex = mime::attachment_dir_name(message_id).value_or(std::string(16, '0'));
    std::uint32_t low = 0;
    std::from_chars(hex.data() + hex.size() - 8, hex.data() + hex.size(), low, 16);
    return low | model::kPlaceholderUidBase;
}

Result<std::optional<model::Folder>> sent_folder_of(Engine& engine, std::string_view account_id) {
    auto folders = TRY(store::load_folders(*engine.store, account_id));
    for (auto& f : folders) {
        if (f.role == model::FolderRole::sent) return std::optional(std::move(f));
    }
    return std::optional<model::Folder>{};
}

runtime::awaitable<Result<void>> append_sent_copy(std::shared_ptr<Engine> engine,
                                                  model::Account account,
                                                  model::LoginCredential credential,
                                                  std::string message) {
    imap::ConnectOptions options;
    options.trust = engine->trust;
    options.timings = engine->timings.imap;
    CO_TRY(auto session,
           co_await imap::imap_connect_and_login(account.imap, account.username,
                                                 std::move(credential), std::move(options)));
    CO_TRY(auto sent, co_await run_store_call([&] { return sent_folder_of(*engine, account.id); }));
    std::string mailbox;
    if (sent) {
        mailbox = sent->path;
    } else {
        // The folder may exist on the server already, unknown to the store. One
        // the server refuses to make loses the copy: that is the step's failure.
        auto made = co_await ensure_default_folder(
            session, model::role_fallback_name(model::FolderRole::sent));
        if (!made) {
            co_await imap::imap_logout(std::move(session));
            co_return fail(made.error());
        }
        mailbox = std::move(*made);
    }
    auto appended = co_await imap::append_message(session, mailbox, "(\\Seen)", std::move(message));
    co_await imap::imap_logout(std::move(session));
    co_return appended;
}

void write_sent_placeholder(Engine& engine, const model::Account& account,
                            const model::Draft& draft, std::string_view message) {
    auto sent = sent_folder_of(engine, account.id);
    if (!sent || !*sent) return;
    const auto headers = mime::parse_header_fields(header_block(message));
    if (!headers.message_id || headers.message_id->empty()) return;
    const std::int64_t date = headers.date > 0 ? headers.date : engine.now_millis();
    // The server's copy carries the same Message-ID; another message with the
    // same subject sent at about the same time is never taken for it.
    auto exists =
        store::sent_copy_with_message_id_exists(*engine.store, (*sent)->id, *headers.message_id);
    if (!exists) {
        engine_log()->warn("检查已发送副本失败：{}", exists.error());
        return;
    }
    if (*exists) return;
    auto row = placeholder_row(account, **sent, draft, headers, date);
    auto stored = store_fetched_message_now(engine, std::move(row), message, std::nullopt);
    if (!stored) {
        engine_log()->warn("写入已发送本地占位失败：{}", stored.error());
        return;
    }
    engine_log()->info("已写入已发送本地占位，列表即时可见");
    emit_changed(engine, account.id, (*sent)->id);
}

void mark_replied_answered(Engine& engine, std::string_view message_id) {
    auto loaded = store::load_message(*engine.store, message_id);
    if (!loaded || !*loaded) return;
    model::StoredMessage before = std::move(**loaded);
    model::StoredMessage marked = before;
    marked.summary.answered = true;
    // The mark is only a flag: when it cannot be stored, the server's \Answered
    // (queued below) comes back with the next sync.
    (void)store::upsert_message(*engine.store, marked);
    const std::string account_id = before.summary.account_id;
    const std::string folder_id = before.summary.folder_id;
    emit_changed(engine, account_id, folder_id);
    // The account's remote queue carries the flag: it selects the message's own
    // folder, checks its UIDVALIDITY before using the UID and leaves
    // placeholders alone. Every failure of that step is dropped and the local mark
    // stays; the folder is announced again once the step has run.
    std::map<std::string, std::vector<std::string>> changed{{account_id, {folder_id}}};
    auto weak = std::weak_ptr<Engine>(engine.shared_from_this());
    RemoteDone announce = [weak, account_id, folder_id](std::set<std::string>) {
        if (auto e = weak.lock()) emit_changed(*e, account_id, folder_id);
    };
    dispatch_remote_jobs(engine, {std::move(before)}, RemoteOp{RemoteOp::Flag{true, "\\Answered"}},
                         std::move(changed), std::move(announce), std::nullopt,
                         /*failure_dropped=*/true);
}

void reconcile_sent_placeholders(Engine& engine, std::string_view folder_id) {
    auto placeholders = store::load_sent_placeholders(*engine.store, folder_id);
    if (!placeholders) {
        engine_log()->warn("读取已发送占位失败：{}", placeholders.error());
        return;
    }
    for (const auto& p : *placeholders) {
        auto row = store::load_message(*engine.store, p.message_id);
        if (!row) {
            engine_log()->warn("核对已发送占位失败：{}", row.error());
            continue;
        }
        if (!*row) continue;
        const auto& mid = (*row)->extra.message_id_header;
        auto copy = mid && !mid->empty()
                        ? store::sent_copy_with_message_id_exists(*engine.store, folder_id, *mid)
                        : store::sent_copy_exists(*engine.store, folder_id, p.subject, p.date);
        if (!copy) {
            engine_log()->warn("核对已发送占位失败：{}", copy.error());
            continue;
        }
        if (!*copy) continue;
        // The attachment files go only with the row: a placeholder that stays
        // (to be removed by the next reconciliation) must still open whole.
        if (auto deleted = store::delete_message_row(*engine.store, {p.message_id}); !deleted) {
            engine_log()->warn("核对已发送占位失败：{}", deleted.error());
            continue;
        }
        std::error_code ec;
        // A folder that cannot be removed only takes up room: no row names it now.
        if (auto dir = message_attachment_dir(engine, p.message_id))
            std::filesystem::remove_all(*dir, ec);
        engine_log()->info("服务器副本已同步回来，移除已发送本地占位");
    }
}

std::string sent_copy_failed_text(std::string_view cause) {
    // The cause is the server's sentence: its own full stop would stand
    // before the one that follows here.
    return fmt::format("邮件已发出，但保存到「已发送」失败：{}。请到「已发送」确认",
                       without_trailing_punctuation(cause));
}

void record_sent_locally(Engine& engine, const model::Account& account, const model::Draft& draft) {
    // None of these can fail the send, which has gone out: a contact that is not
    // counted only ranks lower among the suggestions, and a draft that cannot be
    // removed stays in Drafts, where the user sees and may delete it.
    for (const auto* list : {&draft.to, &draft.cc}) {
        for (const auto& a : *list) (void)store::bump_contact(*engine.store, a.email, a.name);
    }
    if (draft.reply_to_message_id) mark_replied_answered(engine, *draft.reply_to_message_id);
    if (draft.id) {
        (void)store::delete_draft_row(*engine.store, *draft.id);
        if (auto drafts = drafts_folder_id(engine, account.id))
            emit_changed(engine, account.id, *drafts);
    }
}

runtime::awaitable<void> save_sent_copy(std::shared_ptr<Engine> engine, model::Account account,
                                        model::LoginCredential credential, model::Draft draft,
                                        std::string message) {
    if (provider_keeps_sent_copy(account)) {
        co_await run_store_call([&] { write_sent_placeholder(*engine, account, draft, message); });
    } else {
        auto appended = co_await append_sent_copy(engine, account, credential, message);
        if (appended) {
            co_await run_store_call(
                [&] { write_sent_placeholder(*engine, account, draft, message); });
        } else {
            engine_log()->warn("APPEND 到已发送失败：{}", appended.error());
            engine->sink->emit(EngineEvent{EngineEvent::OpFailed{
                sent_copy_failed_text(appended.error().text), appended.error().kind}});
        }
    }

    co_await run_store_call([&] { record_sent_locally(*engine, account, draft); });
    request_sync_now(*engine, account.id);

    if (provider_keeps_sent_copy(account)) {
        co_await runtime::sleep_for(engine->timings.sent_rewake_first);
        request_sync_now(*engine, account.id);
        co_await runtime::sleep_for(engine->timings.sent_rewake_second);
        request_sync_now(*engine, account.id);
    }
}

}  // namespace mail_core::engine
