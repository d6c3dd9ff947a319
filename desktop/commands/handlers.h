// The commands built so far, by the table's names; dispatcher.cpp maps the names to
// them. Each reads its state and arguments from the call in the table's order and
// returns its JSON result or the text it is rejected with.
#pragma once

#include "commands/call.h"

namespace orvanta::commands {

using SyncHandler = Result<Json> (*)(CommandCall&);
using AsyncHandler = mail_core::runtime::awaitable<Result<Json>> (*)(CommandCall&);

// The log target of the command layer.
inline constexpr std::string_view kLogTarget = "orvanta_lib::commands";

namespace handlers {

// Small synchronous commands.
Result<Json> frontend_log(CommandCall& call);
Result<Json> set_dock_badge(CommandCall& call);
Result<Json> clipboard_file_paths(CommandCall& call);

// Settings.
mail_core::runtime::awaitable<Result<Json>> get_settings(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> set_settings(CommandCall& call);

// Message list.
mail_core::runtime::awaitable<Result<Json>> list_messages(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> mark_all_read(CommandCall& call);

// Message detail.
mail_core::runtime::awaitable<Result<Json>> get_message(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> get_thread(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> load_remote_images(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> get_raw_message(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> export_message(CommandCall& call);

// Flags, pins, snoozes and moves.
mail_core::runtime::awaitable<Result<Json>> set_seen(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> set_flagged(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> set_pinned(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> snooze(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> unsnooze(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> trash(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> mark_spam(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> move_messages(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> sync_now(CommandCall& call);

// Contacts.
mail_core::runtime::awaitable<Result<Json>> list_contacts(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> search_contacts(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> delete_contact(CommandCall& call);

// Drafts and the outbox.
Result<Json> get_draft(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> save_draft(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> delete_draft(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> send(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> cancel_send(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> retry_send(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> list_outbox(CommandCall& call);

// Attachments.
mail_core::runtime::awaitable<Result<Json>> open_attachment(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> save_attachment(CommandCall& call);
Result<Json> save_pasted_file(CommandCall& call);

// Archive.
mail_core::runtime::awaitable<Result<Json>> archive(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> archive_by_date(CommandCall& call);
Result<Json> count_by_date(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> undo_move(CommandCall& call);
// Accounts and their verification steps.
mail_core::runtime::awaitable<Result<Json>> list_accounts(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> add_account(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> test_account(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> update_account(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> remove_account(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> set_account_enabled(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> test_account_steps(CommandCall& call);

// Folders and provider presets.
mail_core::runtime::awaitable<Result<Json>> list_folders(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> create_folder(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> list_providers(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> detect_provider(CommandCall& call);

// Google sign-in and the clipboard's authorisation code.
mail_core::runtime::awaitable<Result<Json>> oauth_start(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> oauth_cancel(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> oauth_configured(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> read_clipboard_auth_code(CommandCall& call);

// Inbox rules.
mail_core::runtime::awaitable<Result<Json>> list_rules(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> add_rule(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> update_rule(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> remove_rule(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> preview_rule(CommandCall& call);

// The block list and restoring blocked mail.
mail_core::runtime::awaitable<Result<Json>> list_blocklist(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> add_block_rule(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> import_block_rules(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> remove_block_rule(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> preview_block(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> block_senders(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> list_block_log(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> restore_blocked(CommandCall& call);

// The release check and sender icons.
mail_core::runtime::awaitable<Result<Json>> check_update(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> get_sender_icon(CommandCall& call);

// The shell's commands, answered through the platform interface.
Result<Json> set_menu_state(CommandCall& call);
Result<Json> submit_auth_code(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> open_auth_window(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> close_auth_window(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> request_notification_permission(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> get_cli_access(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> set_cli_access(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> get_cli_status(CommandCall& call);
mail_core::runtime::awaitable<Result<Json>> install_cli(CommandCall& call);

}  // namespace handlers
}  // namespace orvanta::commands
