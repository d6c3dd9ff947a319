/*
 * Decides which stored accounts a command-line run may touch, and runs the list and search queries
 * over them. The grant in CliContext is applied by find_account, find_message and
 * shared_accounts_checked before they hand a record back. Both listings choose their accounts
 * through target_accounts, ask the engine for one page per account in turn, and leave it to
 * merge_pages to order and cut the combined list. Engine events gather in EventCollector until
 * drain_warnings takes them out. Attachment paths and recipient texts are checked on their own,
 * without the context.
 */
#include "cli/access.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <variant>

#include "engine/api/accounts.h"
#include "engine/api/messages.h"
#include "search/mailbox.h"
#include "text/case.h"
#include "text/files.h"
#include "text/utf8.h"

namespace orvanta::cli {

namespace model = mail_core::model;
namespace search = mail_core::search;
namespace engine = mail_core::engine;
using mail_core::fail;
using mail_core::runtime::awaitable;
using model::Account;

namespace {

// Ends without punctuation because each message puts the action to take directly after it, as in
// 「…中勾选它。」.
constexpr std::string_view kSettingsHint = "请在Orvanta 设置 → AI 智能体 中";

std::string not_enabled_text() {
    return fmt::format("命令行访问尚未开启。{}开启「允许命令行访问」。", kSettingsHint);
}

std::string level_text(CliAccessLevel required, CliAccessLevel granted) {
    return fmt::format("权限不足：这个操作需要「{}」权限，当前是「{}」。{}调高权限。",
                       level_name(required), level_name(granted), kSettingsHint);
}

bool shares(const CliAccess& grant, std::string_view account_id) {
    return std::ranges::find(grant.accounts, account_id) != grant.accounts.end();
}

// The accounts a listing or search runs over: the one named, or all shared.
Result<std::vector<Account>> target_accounts(const CliContext& ctx,
                                             const std::optional<std::string>& selector) {
    // Without a selector, disabled or unshared accounts are simply left out; a named one goes
    // through find_account and is refused with the reason. Both routes ask for the read level.
    if (!selector) return shared_accounts_checked(ctx, CliAccessLevel::read);
    auto account = TRY(find_account(ctx, *selector, CliAccessLevel::read));
    return std::vector<Account>{std::move(account)};
}

// One account's query of `mailbox`: flat (one item per message), from the top.
search::ListQuery account_query(search::MailboxRef mailbox, std::optional<std::string> text,
                                bool unread, std::int64_t limit) {
    search::ListQuery query;
    query.mailbox = std::move(mailbox);
    query.search = std::move(text);
    query.unread_only = unread;
    query.offset = 0;
    // Each account is asked for the full limit, since the newest messages may all lie in one
    // account. With limit 2, dates 9 and 8 in one account and 3 and 2 in another, a smaller share
    // per account would lose the 8.
    query.limit = limit;
    query.threaded = false;
    return query;
}

// Newest first over all accounts; equal dates keep account order, then page order.
void merge_pages(MessageListing& listing, std::int64_t limit) {
    // The sort must be stable: the pages were appended account by account, and that order is what
    // settles equal dates.
    std::ranges::stable_sort(listing.messages,
                             [](const auto& a, const auto& b) { return a.date > b.date; });
    // Clamped before the cast, because a negative limit turned into size_t would become a huge
    // number and keep everything. Only the messages are cut; listing.total keeps its full sum.
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (listing.messages.size() > keep) listing.messages.resize(keep);
}

// The folder words of --folder and the role each selects.
std::optional<model::FolderRole> folder_word(std::string_view text) {
    // Folds ASCII case only and doesn't trim, so callers trim first. "Spam" gives junk; a word
    // outside the list gives nullopt, which callers take to mean a server path.
    const std::string word = mail_core::text::ascii_lower(text);
    if (word == "inbox") return model::FolderRole::inbox;
    if (word == "sent") return model::FolderRole::sent;
    if (word == "drafts") return model::FolderRole::drafts;
    if (word == "trash") return model::FolderRole::trash;
    if (word == "junk" || word == "spam") return model::FolderRole::junk;
    if (word == "archive") return model::FolderRole::archive;
    return std::nullopt;
}

bool is_separator(char32_t c) {
    // White space is Unicode's, so the ideographic space U+3000 separates too, while the
    // full-width comma U+FF0C does not and stays inside its piece.
    return c == ',' || c == ';' || u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool has_white_space(std::string_view s) {
    for (char32_t c : mail_core::text::utf8_decode(s)) {
        if (u_isUWhiteSpace(static_cast<UChar32>(c))) return true;
    }
    return false;
}

// An at sign that is not the first character, a full stop somewhere after it
// but not right after it, no full stop at the end, no white space.
bool plausible_address(std::string_view s) {
    auto at = s.find('@');
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view domain = s.substr(at + 1);
    if (domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
    return s.back() != '.' && !has_white_space(s);
}

}  // namespace

bool names_folder_role(std::string_view folder) {
    return folder_word(mail_core::text::trim_unicode_white_space(folder)).has_value();
}

void EventCollector::emit(mail_core::engine::EngineEvent event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
}

std::vector<std::string> EventCollector::drain_warnings() {
    std::vector<mail_core::engine::EngineEvent> events;
    {
        std::lock_guard lock(mutex_);
        // Swapping empties the shared list in one short step, so the engine can go on emitting
        // while the messages are picked out below without the lock. An event that arrives after
        // the swap waits for the next drain.
        events.swap(events_);
    }
    std::vector<std::string> warnings;
    for (auto& event : events) {
        if (auto* failed = std::get_if<mail_core::engine::EngineEvent::OpFailed>(&event.value))
            warnings.push_back(std::move(failed->message));
    }
    return warnings;
}

Result<void> require_secrets(const CliContext& ctx) {
    if (ctx.secrets_refused) return fail(mail_core::ErrorKind::other, *ctx.secrets_refused);
    return {};
}

std::string error_text(const CliContext& ctx, std::string text) {
    return ctx.redact ? ctx.redact(std::move(text)) : text;
}

std::vector<std::string> drain_warnings(const CliContext& ctx) {
    auto warnings = ctx.collector->drain_warnings();
    for (auto& w : warnings) w = error_text(ctx, std::move(w));
    return warnings;
}

std::string_view level_name(CliAccessLevel level) {
    switch (level) {
        case CliAccessLevel::read:
            return "只读";
        case CliAccessLevel::organize:
            return "可整理";
        case CliAccessLevel::send:
            return "可发送";
    }
    // Reached only by a value outside the enumerators; it is shown as the lowest level.
    return "只读";
}

Result<void> require_cli_access(bool enabled) {
    if (!enabled) return fail(mail_core::ErrorKind::other, not_enabled_text());
    return {};
}

Result<void> check_account_access(const CliContext& ctx, CliAccessLevel required,
                                  std::string_view account_id) {
    // The checks run from the widest refusal to the narrowest, and the first that fails gives the
    // text: switch off, account not shared, level too low, account disabled. Only the last needs
    // the store, so a refused run doesn't load the account.
    if (!ctx.grant.enabled) return fail(mail_core::ErrorKind::other, not_enabled_text());
    if (!shares(ctx.grant, account_id))
        return fail(mail_core::ErrorKind::other,
                    fmt::format("这个账号没有共享给命令行。{}勾选它。", kSettingsHint));
    // Needs the levels to be declared in rising order, read below organize below send, so that a
    // higher grant covers the lower operations.
    if (ctx.grant.level < required)
        return fail(mail_core::ErrorKind::other, level_text(required, ctx.grant.level));
    auto account = TRY(engine::load_account_now(*ctx.engine, account_id));
    if (account && !account->enabled)
        return fail(mail_core::ErrorKind::other,
                    fmt::format("账号 {} 已在Orvanta里停用，请在 设置 → 账号 中启用后再用",
                                account->email));
    return {};
}

Result<Account> find_account(const CliContext& ctx, std::string_view selector,
                             CliAccessLevel required) {
    const std::string_view trimmed = mail_core::text::trim_unicode_white_space(selector);
    const std::string lowered = mail_core::text::to_lower_root(trimmed);
    auto accounts = TRY(engine::load_accounts_now(*ctx.engine));
    auto match = std::ranges::find_if(accounts, [&](const Account& a) {
        // An id must match exactly after trimming, while the e-mail is compared with both sides
        // lowercased. If several accounts match, the first in the store's order wins.
        return a.id == trimmed || mail_core::text::to_lower_root(a.email) == lowered;
    });
    if (match == accounts.end())
        return fail(mail_core::ErrorKind::not_found, fmt::format("找不到账号：{}", trimmed));
    // An unknown selector has already been answered with not_found, so the access texts are given
    // only for an account that exists. The check must read match->id before the record is moved
    // out.
    TRY(check_account_access(ctx, required, match->id));
    return std::move(*match);
}

Result<std::vector<Account>> shared_accounts(const CliContext& ctx) {
    auto accounts = TRY(engine::load_accounts_now(*ctx.engine));
    std::vector<Account> shared;
    for (auto& a : accounts) {
        // Looks at neither the grant's switch nor its level; shared_accounts_checked does that
        // before it calls this. An empty result is not an error here.
        if (a.enabled && shares(ctx.grant, a.id)) shared.push_back(std::move(a));
    }
    return shared;
}

Result<std::vector<Account>> shared_accounts_checked(const CliContext& ctx,
                                                     CliAccessLevel required) {
    if (!ctx.grant.enabled) return fail(mail_core::ErrorKind::other, not_enabled_text());
    if (ctx.grant.level < required)
        return fail(mail_core::ErrorKind::other, level_text(required, ctx.grant.level));
    auto shared = shared_accounts(ctx);
    // A store failure is passed on as it is, so that it isn't mistaken for an empty list of shared
    // accounts.
    if (!shared) return shared;
    if (shared->empty())
        return fail(mail_core::ErrorKind::other,
                    fmt::format("还没有共享任何账号。{}勾选要共享的账号。", kSettingsHint));
    return shared;
}

std::vector<std::string> unsynced_warnings(const std::vector<Account>& accounts) {
    std::vector<std::string> warnings;
    for (const auto& a : accounts) {
        if (!a.last_sync_at)
            warnings.push_back(fmt::format(
                "账号 {} 还没有同步过，结果可能不完整。请先运行 orvanta sync", a.email));
    }
    return warnings;
}

Result<model::StoredMessage> find_message(const CliContext& ctx, std::string_view message_id,
                                          CliAccessLevel required) {
    // The message has to be loaded first because only its summary tells which account to check. A
    // missing message is therefore reported before any question of access.
    auto message = TRY(engine::load_message_now(*ctx.engine, message_id));
    if (!message) return fail(mail_core::ErrorKind::not_found, "邮件不存在或已删除");
    TRY(check_account_access(ctx, required, message->summary.account_id));
    return std::move(*message);
}

Result<void> check_message_send_access(const CliContext& ctx, std::string_view message_id) {
    // Takes the same path as a real lookup and drops the message, so the answer matches what
    // find_message gives at the send level.
    TRY(find_message(ctx, message_id, CliAccessLevel::send));
    return {};
}

awaitable<Result<MessageListing>> list_folder_messages(const CliContext& ctx, ListRequest request) {
    CO_TRY(auto accounts, target_accounts(ctx, request.account));
    // Trimmed exactly as in names_folder_role, so both agree on what is a folder word. If they
    // differed, a caller could leave out by_path for a text that is then treated as a path.
    const auto role = folder_word(mail_core::text::trim_unicode_white_space(request.folder));

    MessageListing listing;
    listing.warnings = unsynced_warnings(accounts);
    bool folder_found = false;
    for (const auto& account : accounts) {
        search::MailboxRef mailbox;
        if (role) {
            mailbox = search::RoleMailbox{account.id, *role};
        } else {
            if (!request.by_path)
                co_return fail(mail_core::ErrorKind::other, "这个程序不能按路径查找文件夹");
            // The path exactly as typed, as the server spells it or as the user
            // reads it (decoded): server paths are case-sensitive.
            CO_TRY(auto folder, request.by_path(*ctx.engine, account.id, request.folder));
            // A path needs to exist in only one of the accounts; those without it are skipped and
            // add nothing to the total. The error after the loop is for a path that no account
            // has.
            if (!folder) continue;
            folder_found = true;
            mailbox = search::FolderMailbox{folder->id};
        }
        // Named, not a temporary in the co_await: g++ 12 frees temporaries of an
        // awaited call's arguments twice.
        auto query = account_query(std::move(mailbox), std::nullopt, request.unread, request.limit);
        CO_TRY(auto page, co_await engine::list_messages(ctx.engine, std::move(query)));
        std::ranges::move(page.items, std::back_inserter(listing.messages));
        // Sums the engine's own counts, so the total can exceed the number of messages returned. A
        // failed query for one account ends the whole listing rather than leaving a gap.
        listing.total += page.total;
    }
    if (!role && !folder_found)
        co_return fail(
            mail_core::ErrorKind::other,
            fmt::format("找不到文件夹：{}。可以用 "
                        "inbox、sent、drafts、archive、trash、junk，或服务器上的文件夹路径",
                        request.folder));
    merge_pages(listing, request.limit);
    co_return listing;
}

std::string empty_search_text() {
    return "请输入搜索内容，例如：orvanta search \"from:alice@example.com is:unread\"";
}

awaitable<Result<MessageListing>> search_shared_messages(const CliContext& ctx, std::string query,
                                                         std::optional<std::string> account,
                                                         std::int64_t limit) {
    // Trimming serves only this test for emptiness, which comes before the accounts are looked up.
    if (mail_core::text::trim_unicode_white_space(query).empty())
        co_return fail(mail_core::ErrorKind::other, empty_search_text());
    CO_TRY(auto accounts, target_accounts(ctx, account));
    MessageListing listing;
    listing.warnings = unsynced_warnings(accounts);
    for (const auto& a : accounts) {
        // The text as typed, untrimmed: the search language reads it.
        auto account_search = account_query(search::EverythingMailbox{a.id}, query, false, limit);
        CO_TRY(auto page, co_await engine::list_messages(ctx.engine, std::move(account_search)));
        std::ranges::move(page.items, std::back_inserter(listing.messages));
        listing.total += page.total;
    }
    merge_pages(listing, limit);
    co_return listing;
}

Result<std::vector<model::DraftAttachment>> check_attachment_files(
    const std::vector<std::string>& paths) {
    std::vector<model::DraftAttachment> out;
    for (const auto& path : paths) {
        struct ::stat st {};
        // stat follows symbolic links, so a link to a regular file passes the S_ISREG test below
        // and the size is the target's.
        if (::stat(path.c_str(), &st) != 0)
            return fail(
                mail_core::ErrorKind::other,
                fmt::format("找不到附件 {}：{}", path, std::system_category().message(errno)));
        if (!S_ISREG(st.st_mode))
            return fail(mail_core::ErrorKind::other, fmt::format("附件不是文件：{}", path));
        std::error_code ec;
        // The error_code overload reports failure as a value instead of throwing, so a file that
        // vanishes after stat still ends in a normal refusal.
        const auto canonical = std::filesystem::canonical(path, ec);
        if (ec)
            return fail(mail_core::ErrorKind::other, fmt::format("文件读写失败：{}", ec.message()));
        // The name comes from the resolved path: a link a.pdf that points to b.pdf is attached as
        // b.pdf.
        const std::string name = canonical.filename().string();
        out.push_back(model::DraftAttachment{
            mail_core::text::path_text(canonical),
            name.empty() ? std::string("附件") : mail_core::text::utf8_lossy(name),
            static_cast<std::int64_t>(st.st_size)});
    }
    return out;
}

Result<std::vector<model::Address>> parse_recipients(const std::vector<std::string>& texts) {
    std::vector<model::Address> out;
    for (const auto& text : texts) {
        // Split at every separator character; empty pieces are skipped.
        std::size_t start = 0;
        auto take = [&](std::size_t end) -> Result<void> {
            std::string_view piece = mail_core::text::trim_unicode_white_space(
                std::string_view(text).substr(start, end - start));
            if (piece.empty()) return {};
            if (!plausible_address(piece))
                return fail(mail_core::ErrorKind::other, fmt::format("收件人地址不对：{}", piece));
            out.push_back(model::Address{std::nullopt, std::string(piece)});
            return {};
        };
        for (std::size_t i = 0; i < text.size();) {
            char32_t c = 0;
            std::size_t len = mail_core::text::utf8_sequence_at(text, i, &c);
            if (len == 0) {
                ++i;  // an ill-formed byte belongs to the piece
                continue;
            }
            if (is_separator(c)) {
                TRY(take(i));
                start = i + len;
            }
            i += len;
        }
        // The last address has no separator after it. If the text ends with one, start equals the
        // size and the piece is empty.
        TRY(take(text.size()));
    }
    return out;
}

}  // namespace orvanta::cli
