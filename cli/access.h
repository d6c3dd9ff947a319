// How the tool obeys the grant set in the desktop program and turns command-line
// values into the mail core's records: the run's context, the event sink that
// gathers the engine's warnings, the access checks, the account, message and
// folder lookups, the merged listings of list and search, and the recipients of
// --to, --cc and --bcc. Nothing here prints; every failure is a user text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/api/engine.h"
#include "engine/api/events.h"
#include "model/account.h"
#include "model/cli_access.h"
#include "model/draft.h"
#include "model/folder.h"
#include "model/message.h"
#include "result.h"
#include "runtime/runtime.h"

namespace orvanta::cli {

using mail_core::Result;
using mail_core::model::CliAccess;
using mail_core::model::CliAccessLevel;

// The tool's EventSink: every event of the run, in arrival order, behind a lock
// held only to append or to take the list out.
class EventCollector final : public mail_core::engine::EventSink {
  public:
    void emit(mail_core::engine::EngineEvent event) override;
    // The messages of the OpFailed events since the last drain, in order; the
    // other events are dropped.
    std::vector<std::string> drain_warnings();

  private:
    std::mutex mutex_;
    std::vector<mail_core::engine::EngineEvent> events_;
};

// One run's grant, engine and collector (the engine's sink is the collector).
struct CliContext {
    CliAccess grant;
    std::shared_ptr<mail_core::engine::Engine> engine;
    std::shared_ptr<EventCollector> collector;
    // Why the accounts of this data directory get no secrets from the keychain
    // (open_data_dir), or none.
    std::optional<std::string> secrets_refused;
    // An error text with the secrets this run read replaced (a server may quote
    // what it was sent); unset, texts stay as they are.
    std::function<std::string(std::string)> redact;
};

// Ok, or the refusal of secrets_refused: the commands that always sign in to a
// server check it before they read or change anything else.
Result<void> require_secrets(const CliContext& ctx);
// An error text of this run, as it may be printed.
std::string error_text(const CliContext& ctx, std::string text);
// The collector's warnings, as they may be printed.
std::vector<std::string> drain_warnings(const CliContext& ctx);

struct MessageListing {
    std::vector<mail_core::model::MessageSummary> messages;
    std::vector<std::string> warnings;
    std::int64_t total = 0;
};

// How a folder typed as a path is found in an account (the engine's
// find_folder_as_typed, which decodes the server's folder names).
using FolderByPath = Result<std::optional<mail_core::model::Folder>> (*)(
    mail_core::engine::Engine& engine, std::string_view account_id, std::string_view text);

struct ListRequest {
    std::string folder;  // as typed; "inbox" without --folder
    std::optional<std::string> account;
    std::int64_t limit = 20;
    bool unread = false;
    // Needed unless `folder` is a folder word (names_folder_role).
    FolderByPath by_path = nullptr;
};

// Whether --folder's text, trimmed, is one of the folder words (inbox, sent,
// drafts, trash, junk or spam, archive, in any case) rather than a path.
bool names_folder_role(std::string_view folder);

// "只读", "可整理", "可发送".
std::string_view level_name(CliAccessLevel level);

Result<void> require_cli_access(bool enabled);
Result<void> check_account_access(const CliContext& ctx, CliAccessLevel required,
                                  std::string_view account_id);
// By exact id or by e-mail without regard to case, among all stored accounts;
// then the access check.
Result<mail_core::model::Account> find_account(const CliContext& ctx, std::string_view selector,
                                               CliAccessLevel required);
// Enabled accounts that the grant lists, in the store's order.
Result<std::vector<mail_core::model::Account>> shared_accounts(const CliContext& ctx);
// The same after the grant's switch and level are checked; never empty.
Result<std::vector<mail_core::model::Account>> shared_accounts_checked(const CliContext& ctx,
                                                                       CliAccessLevel required);
std::vector<std::string> unsynced_warnings(const std::vector<mail_core::model::Account>& accounts);
Result<mail_core::model::StoredMessage> find_message(const CliContext& ctx,
                                                     std::string_view message_id,
                                                     CliAccessLevel required);
Result<void> check_message_send_access(const CliContext& ctx, std::string_view message_id);

// The folder of every target account, newest first over all of them, at most
// `limit` messages; the total counts every match.
mail_core::runtime::awaitable<Result<MessageListing>> list_folder_messages(const CliContext& ctx,
                                                                           ListRequest request);
// The store's search language over every folder of each target account.
mail_core::runtime::awaitable<Result<MessageListing>> search_shared_messages(
    const CliContext& ctx, std::string query, std::optional<std::string> account,
    std::int64_t limit);
// The example a search without content is answered with.
std::string empty_search_text();

// The files named by --attach, in order: each must be a regular file (symbolic
// links followed); the draft keeps its canonical path, its name and its size.
Result<std::vector<mail_core::model::DraftAttachment>> check_attachment_files(
    const std::vector<std::string>& paths);

// Addresses separated by commas, semicolons or white space, each checked for a
// plausible form.
Result<std::vector<mail_core::model::Address>> parse_recipients(
    const std::vector<std::string>& texts);

}  // namespace orvanta::cli
