#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <map>

#include "commands/handlers.h"
#include "runtime/log.h"

namespace orvanta::commands {

namespace {

struct Handler {
    SyncHandler sync = nullptr;
    AsyncHandler async = nullptr;
};

using HandlerMap = std::map<std::string_view, Handler, std::less<>>;

HandlerMap build_handlers() {
    using namespace handlers;
    return HandlerMap{
        {"frontend_log", {frontend_log, nullptr}},
        {"set_dock_badge", {set_dock_badge, nullptr}},
        {"clipboard_file_paths", {clipboard_file_paths, nullptr}},
        {"get_settings", {nullptr, get_settings}},
        {"set_settings", {nullptr, set_settings}},
        {"list_messages", {nullptr, list_messages}},
        {"mark_all_read", {nullptr, mark_all_read}},
        {"get_message", {nullptr, get_message}},
        {"get_thread", {nullptr, get_thread}},
        {"load_remote_images", {nullptr, load_remote_images}},
        {"get_raw_message", {nullptr, get_raw_message}},
        {"export_message", {nullptr, export_message}},
        {"set_seen", {nullptr, set_seen}},
        {"set_flagged", {nullptr, set_flagged}},
        {"set_pinned", {nullptr, set_pinned}},
        {"snooze", {nullptr, snooze}},
        {"unsnooze", {nullptr, unsnooze}},
        {"trash", {nullptr, trash}},
        {"mark_spam", {nullptr, mark_spam}},
        {"move_messages", {nullptr, move_messages}},
        {"sync_now", {nullptr, sync_now}},
        {"list_contacts", {nullptr, list_contacts}},
        {"search_contacts", {nullptr, search_contacts}},
        {"delete_contact", {nullptr, delete_contact}},
        {"get_draft", {get_draft, nullptr}},
        {"save_draft", {nullptr, save_draft}},
        {"delete_draft", {nullptr, delete_draft}},
        {"send", {nullptr, send}},
        {"cancel_send", {nullptr, cancel_send}},
        {"retry_send", {nullptr, retry_send}},
        {"list_outbox", {nullptr, list_outbox}},
        {"open_attachment", {nullptr, open_attachment}},
        {"save_attachment", {nullptr, save_attachment}},
        {"save_pasted_file", {save_pasted_file, nullptr}},
        {"archive", {nullptr, archive}},
        {"archive_by_date", {nullptr, archive_by_date}},
        {"count_by_date", {count_by_date, nullptr}},
        {"undo_move", {nullptr, undo_move}},
        {"list_accounts", {nullptr, list_accounts}},
        {"add_account", {nullptr, add_account}},
        {"test_account", {nullptr, test_account}},
        {"update_account", {nullptr, update_account}},
        {"remove_account", {nullptr, remove_account}},
        {"set_account_enabled", {nullptr, set_account_enabled}},
        {"test_account_steps", {nullptr, test_account_steps}},
        {"list_folders", {nullptr, list_folders}},
        {"create_folder", {nullptr, create_folder}},
        {"list_providers", {nullptr, list_providers}},
        {"detect_provider", {nullptr, detect_provider}},
        {"oauth_start", {nullptr, oauth_start}},
        {"oauth_cancel", {nullptr, oauth_cancel}},
        {"oauth_configured", {nullptr, oauth_configured}},
        {"read_clipboard_auth_code", {nullptr, read_clipboard_auth_code}},
        {"list_rules", {nullptr, list_rules}},
        {"add_rule", {nullptr, add_rule}},
        {"update_rule", {nullptr, update_rule}},
        {"remove_rule", {nullptr, remove_rule}},
        {"preview_rule", {nullptr, preview_rule}},
        {"list_blocklist", {nullptr, list_blocklist}},
        {"add_block_rule", {nullptr, add_block_rule}},
        {"import_block_rules", {nullptr, import_block_rules}},
        {"remove_block_rule", {nullptr, remove_block_rule}},
        {"preview_block", {nullptr, preview_block}},
        {"block_senders", {nullptr, block_senders}},
        {"list_block_log", {nullptr, list_block_log}},
        {"restore_blocked", {nullptr, restore_blocked}},
        {"check_update", {nullptr, check_update}},
        {"get_sender_icon", {nullptr, get_sender_icon}},
        {"set_menu_state", {set_menu_state, nullptr}},
        {"submit_auth_code", {submit_auth_code, nullptr}},
        {"open_auth_window", {nullptr, open_auth_window}},
        {"close_auth_window", {nullptr, close_auth_window}},
        {"request_notification_permission", {nullptr, request_notification_permission}},
        {"get_cli_access", {nullptr, get_cli_access}},
        {"set_cli_access", {nullptr, set_cli_access}},
        {"get_cli_status", {nullptr, get_cli_status}},
        {"install_cli", {nullptr, install_cli}},
    };
}

const HandlerMap& handler_map() {
    static const HandlerMap map = build_handlers();
    return map;
}

const std::map<std::string_view, const CommandInfo*, std::less<>>& table_index() {
    static const auto index = [] {
        std::map<std::string_view, const CommandInfo*, std::less<>> m;
        for (const auto& info : kCommands) m.emplace(info.name, &info);
        return m;
    }();
    return index;
}

std::string not_built_text(std::string_view command) {
    return fmt::format("Command {} is not available in this build", command);
}

void answer(CommandCall& call, Result<Json> result) {
    if (result)
        call.reply().resolve(std::move(*result));
    else
        call.reply().reject(Json(std::move(result.error().text)));
}

// The task of one asynchronous command. The call is a parameter, so the task's
// frame owns the invocation until it has answered.
mail_core::runtime::awaitable<void> run_async(CommandCall call, AsyncHandler handler) {
    Result<Json> result = fail(not_built_text(call.name()));
    if (handler) {
        try {
            result = co_await handler(call);
        } catch (const std::exception& e) {
            result = fail(fmt::format("Command {} failed: {}", call.name(), e.what()));
        }
    }
    answer(call, std::move(result));
}

}  // namespace

std::string not_found_text(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

const CommandInfo* find_command(std::string_view name) {
    const auto& index = table_index();
    auto it = index.find(name);
    return it == index.end() ? nullptr : it->second;
}

bool command_is_built(std::string_view name) {
    return handler_map().contains(name);
}

bool dispatch_command(Invocation& invocation, const CommandEnv& env) {
    const CommandInfo* info = find_command(invocation.name);
    if (!info) return false;
    const auto& handlers = handler_map();
    auto it = handlers.find(info->name);
    const Handler handler = it == handlers.end() ? Handler{} : it->second;

    CommandCall call(std::move(invocation), env);
    if (info->runs == Runs::sync) {
        Result<Json> result = fail(not_built_text(call.name()));
        if (handler.sync) {
            try {
                result = handler.sync(call);
            } catch (const std::exception& e) {
                result = fail(fmt::format("Command {} failed: {}", call.name(), e.what()));
            }
        }
        answer(call, std::move(result));
        return true;
    }
    mail_core::runtime::spawn_detached(env.executor, run_async(std::move(call), handler.async),
                                       std::string(info->name), std::string(kLogTarget));
    return true;
}

}  // namespace orvanta::commands
