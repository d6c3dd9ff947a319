// The argument record and the answer of every command (command_records.h), as a
// second list beside ORVANTA_COMMANDS that names the same commands in the same
// order (checked below). The handlers are declared from both lists (handlers.h),
// so a handler that reads other arguments or answers another type than its row
// fails to build, and the page's command functions are written from this list
// (desktop/web/gen/page_names.cpp).
#pragma once

#include <array>
#include <string_view>

#include "commands/command_records.h"
#include "commands/command_table.h"

// X(name, arguments, answer) once per command, in the order of ORVANTA_COMMANDS.
// `arguments` is NoArgs for a command that reads none and RawUpload for one that
// reads a raw byte body; an answer of Null is JSON null.
// clang-format off
#define ORVANTA_COMMAND_TYPES(X) \
    X(frontend_log,                    args::FrontendLog,       Null) \
    X(set_dock_badge,                  args::DockBadge,         Null) \
    X(clipboard_file_paths,            NoArgs,                  std::vector<std::string>) \
    X(typed_key_count,                 NoArgs,                  std::uint64_t) \
    X(get_settings,                    NoArgs,                  mail_core::model::Settings) \
    X(set_settings,                    args::SetSettings,       mail_core::model::Settings) \
    X(list_messages,                   args::ListMessages,      mail_core::model::MessagePage) \
    X(mark_all_read,                   args::MarkAllRead,       std::int64_t) \
    X(get_message,                     args::MessageId,         mail_core::model::MessageDetail) \
    X(get_thread,                      args::ThreadId,          std::vector<mail_core::model::MessageDetail>) \
    X(load_remote_images,              args::MessageId,         std::string) \
    X(get_raw_message,                 args::MessageId,         std::string) \
    X(export_message,                  args::ExportMessage,     Null) \
    X(set_seen,                        args::SetSeen,           Null) \
    X(set_flagged,                     args::SetFlagged,        Null) \
    X(set_pinned,                      args::SetPinned,         Null) \
    X(snooze,                          args::Snooze,            Null) \
    X(unsnooze,                        args::MessageIds,        Null) \
    X(trash,                           args::MessageIds,        Null) \
    X(mark_spam,                       args::MessageIds,        Null) \
    X(move_messages,                   args::MoveMessages,      Null) \
    X(sync_now,                        args::OptionalAccount,   Null) \
    X(list_contacts,                   args::ListContacts,      std::vector<mail_core::model::Contact>) \
    X(search_contacts,                 args::SearchContacts,    std::vector<mail_core::model::Address>) \
    X(delete_contact,                  args::Email,             Null) \
    X(get_draft,                       args::DraftId,           std::optional<mail_core::model::Draft>) \
    X(save_draft,                      args::SaveDraft,         std::string) \
    X(delete_draft,                    args::DraftId,           Null) \
    X(send,                            args::Send,              mail_core::model::OutboxItem) \
    X(cancel_send,                     args::OutboxId,          mail_core::model::Draft) \
    X(retry_send,                      args::OutboxId,          Null) \
    X(list_outbox,                     NoArgs,                  std::vector<mail_core::model::OutboxItem>) \
    X(open_attachment,                 args::Attachment,        Null) \
    X(save_attachment,                 args::SaveAttachment,    Null) \
    X(save_pasted_file,                RawUpload,                std::string) \
    X(archive,                         args::MessageIds,        mail_core::engine::ArchiveResult) \
    X(archive_by_date,                 args::DateRange,         mail_core::engine::ArchiveResult) \
    X(count_by_date,                   args::DateRange,         mail_core::engine::ArchiveCount) \
    X(undo_move,                       args::UndoMove,          Null) \
    X(list_accounts,                   NoArgs,                  std::vector<mail_core::model::Account>) \
    X(add_account,                     args::NewAccount,        mail_core::model::Account) \
    X(test_account,                    args::TestAccount,       Null) \
    X(update_account,                  args::UpdateAccount,     mail_core::model::Account) \
    X(remove_account,                  args::AccountId,         Null) \
    X(set_account_enabled,             args::SetAccountEnabled, mail_core::model::Account) \
    X(test_account_steps,              args::NewAccount,        mail_core::model::Account) \
    X(list_folders,                    args::OptionalAccount,   std::vector<mail_core::model::Folder>) \
    X(create_folder,                   args::CreateFolder,      mail_core::model::Folder) \
    X(list_providers,                  NoArgs,                  std::vector<mail_core::credentials::Provider>) \
    X(detect_provider,                 args::Email,             std::optional<mail_core::credentials::Provider>) \
    X(oauth_start,                     args::Provider,          mail_core::model::Account) \
    X(oauth_cancel,                    NoArgs,                  Null) \
    X(oauth_configured,                args::Provider,          bool) \
    X(read_clipboard_auth_code,        NoArgs,                  std::optional<std::string>) \
    X(list_rules,                      NoArgs,                  std::vector<mail_core::model::MailRule>) \
    X(add_rule,                        args::AddRule,           mail_core::model::SavedRule<mail_core::model::MailRule>) \
    X(update_rule,                     args::UpdateRule,        mail_core::model::SavedRule<mail_core::model::MailRule>) \
    X(remove_rule,                     args::RuleId,            Null) \
    X(preview_rule,                    args::PreviewRule,       std::int64_t) \
    X(list_blocklist,                  NoArgs,                  std::vector<mail_core::model::BlockRule>) \
    X(add_block_rule,                  args::AddBlockRule,      mail_core::model::BlockRule) \
    X(import_block_rules,              args::ImportBlockRules,  mail_core::engine::BlockImport) \
    X(remove_block_rule,               args::RuleId,            Null) \
    X(preview_block,                   args::PreviewBlock,      mail_core::engine::BlockPreview) \
    X(block_senders,                   args::BlockSenders,      mail_core::model::SavedRule<mail_core::model::BlockRule>) \
    X(list_block_log,                  args::ListBlockLog,      std::vector<mail_core::model::BlockLogEntry>) \
    X(restore_blocked,                 args::RestoreBlocked,    Null) \
    X(check_update,                    NoArgs,                  UpdateInfo) \
    X(get_sender_icon,                 args::SenderIcon,        std::optional<std::string>) \
    X(set_menu_state,                  args::MenuState,         Null) \
    X(submit_auth_code,                args::AuthCode,          Null) \
    X(open_auth_window,                args::OpenAuthWindow,    Null) \
    X(close_auth_window,               NoArgs,                  Null) \
    X(request_notification_permission, NoArgs,                  bool) \
    X(get_cli_access,                  NoArgs,                  mail_core::model::CliAccess) \
    X(set_cli_access,                  args::SetCliAccess,      mail_core::model::CliAccess) \
    X(get_cli_status,                  NoArgs,                  CliStatus) \
    X(install_cli,                     NoArgs,                  CliStatus)
// clang-format on

namespace orvanta::commands {

namespace detail {

// Keeps the name of a row and drops its two types, so no argument or answer type is looked up in
// this expansion. The preprocessor splits a row at each comma outside parentheses: an answer such
// as a map with two template arguments would count as four arguments and fail to expand, and would
// need an alias first. The trailing comma separates the entries and is allowed after the last one.
#define ORVANTA_COMMAND_TYPE_NAME(name, arguments, answer) std::string_view(#name),
// The array's length is deduced from the number of rows, so it follows the list without a count to
// maintain. Writing std::string_view in each entry fixes the element type, which lets the check
// below compare text and not pointers. The array is constexpr so that the comparison can run while
// compiling.
inline constexpr std::array kTypedNames{ORVANTA_COMMAND_TYPES(ORVANTA_COMMAND_TYPE_NAME)};
#undef ORVANTA_COMMAND_TYPE_NAME

// Compares the two lists position by position, not as sets, because they are meant to be read side
// by side. Names in kCommands are already known to be unique, so a match in length and order also
// rules out a command listed twice in the typed list.
constexpr bool same_commands() {
    // Must come before the loop, which indexes both arrays with one counter. If the typed list
    // were shorter, the loop could read past its end, which is not allowed in a constant
    // expression, and the build would stop with an obscure error in place of the message below. If
    // it were longer, the extra rows would go unnoticed.
    if (kTypedNames.size() != kCommands.size()) return false;
    // With get_settings and set_settings swapped in one list, positions 0 to 3 still agree and the
    // comparison fails at i = 4, although both lists hold the same names.
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        if (kTypedNames[i] != kCommands[i].name) return false;
    // Says that names and order agree and nothing more. Whether a row's types suit its command is
    // left to the handler declarations expanded from the lists.
    return true;
}

}  // namespace detail

// Evaluated in each source file that includes this header, so adding, removing or moving a command
// in one list alone stops the build. Both lists have to be edited in the same change, at the same
// position.
static_assert(detail::same_commands(),
              "ORVANTA_COMMAND_TYPES must list the commands of ORVANTA_COMMANDS in its order");

// How the command `name` runs, from its row of ORVANTA_COMMANDS.
constexpr Runs runs_of(std::string_view name) {
    // A linear search that can stop at the first hit because names are unique. For get_settings it
    // passes four sync rows and returns async from the fifth. Being constexpr, it can be evaluated
    // while compiling when the name is a constant, so the choice between the two kinds of handler
    // can be made in a type.
    for (const auto& c : kCommands)
        if (c.name == name) return c.runs;
    // Also the result for a name that is in no row: "no_such_command" gives sync just as
    // set_dock_badge does. The answer therefore does not show that a command exists, and callers
    // should pass names taken from the lists.
    return Runs::sync;
}

}  // namespace orvanta::commands
