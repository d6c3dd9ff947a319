// The commands that the web interface invokes, as one list: each command's name,
// whether it runs in place on the main thread (sync) or as a task on the async
// runtime (async), and the window whose pages may call it. The handlers'
// declarations (handlers.h), the dispatcher's handler table and the permission
// manifest are all expanded from ORVANTA_COMMANDS, so a command cannot be
// listed without a handler of the right kind or without a window that may call
// it: either mistake fails to build.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// X(name, runs, window) once per command, in the order of the interface's
// command set. `runs` is sync or async; `window` is main_window (the main
// window's own pages) or auth_window (the authorisation-code window).
// clang-format off
#define ORVANTA_COMMANDS(X)                                   \
    X(frontend_log,                    sync,  main_window)    \
    X(set_dock_badge,                  sync,  main_window)    \
    X(clipboard_file_paths,            sync,  main_window)    \
    X(typed_key_count,                 sync,  main_window)    \
    X(get_settings,                    async, main_window)    \
    X(set_settings,                    async, main_window)    \
    X(list_messages,                   async, main_window)    \
    X(mark_all_read,                   async, main_window)    \
    X(get_message,                     async, main_window)    \
    X(get_thread,                      async, main_window)    \
    X(load_remote_images,              async, main_window)    \
    X(get_raw_message,                 async, main_window)    \
    X(export_message,                  async, main_window)    \
    X(set_seen,                        async, main_window)    \
    X(set_flagged,                     async, main_window)    \
    X(set_pinned,                      async, main_window)    \
    X(snooze,                          async, main_window)    \
    X(unsnooze,                        async, main_window)    \
    X(trash,                           async, main_window)    \
    X(mark_spam,                       async, main_window)    \
    X(move_messages,                   async, main_window)    \
    X(sync_now,                        async, main_window)    \
    X(list_contacts,                   async, main_window)    \
    X(search_contacts,                 async, main_window)    \
    X(delete_contact,                  async, main_window)    \
    X(get_draft,                       async, main_window)    \
    X(save_draft,                      async, main_window)    \
    X(delete_draft,                    async, main_window)    \
    X(send,                            async, main_window)    \
    X(cancel_send,                     async, main_window)    \
    X(retry_send,                      async, main_window)    \
    X(list_outbox,                     async, main_window)    \
    X(open_attachment,                 async, main_window)    \
    X(save_attachment,                 async, main_window)    \
    X(save_pasted_file,                sync,  main_window)    \
    X(archive,                         async, main_window)    \
    X(archive_by_date,                 async, main_window)    \
    X(count_by_date,                   async, main_window)    \
    X(undo_move,                       async, main_window)    \
    X(list_accounts,                   async, main_window)    \
    X(add_account,                     async, main_window)    \
    X(test_account,                    async, main_window)    \
    X(update_account,                  async, main_window)    \
    X(remove_account,                  async, main_window)    \
    X(set_account_enabled,             async, main_window)    \
    X(test_account_steps,              async, main_window)    \
    X(list_folders,                    async, main_window)    \
    X(create_folder,                   async, main_window)    \
    X(list_providers,                  async, main_window)    \
    X(detect_provider,                 async, main_window)    \
    X(oauth_start,                     async, main_window)    \
    X(oauth_cancel,                    async, main_window)    \
    X(oauth_configured,                async, main_window)    \
    X(read_clipboard_auth_code,        async, main_window)    \
    X(list_rules,                      async, main_window)    \
    X(add_rule,                        async, main_window)    \
    X(update_rule,                     async, main_window)    \
    X(remove_rule,                     async, main_window)    \
    X(preview_rule,                    async, main_window)    \
    X(list_blocklist,                  async, main_window)    \
    X(add_block_rule,                  async, main_window)    \
    X(import_block_rules,              async, main_window)    \
    X(remove_block_rule,               async, main_window)    \
    X(preview_block,                   async, main_window)    \
    X(block_senders,                   async, main_window)    \
    X(list_block_log,                  async, main_window)    \
    X(restore_blocked,                 async, main_window)    \
    X(check_update,                    async, main_window)    \
    X(get_sender_icon,                 async, main_window)    \
    X(set_menu_state,                  sync,  main_window)    \
    X(submit_auth_code,                sync,  auth_window)    \
    X(open_auth_window,                async, main_window)    \
    X(close_auth_window,               async, main_window)    \
    X(request_notification_permission, async, main_window)    \
    X(get_cli_access,                  async, main_window)    \
    X(set_cli_access,                  async, main_window)    \
    X(get_cli_status,                  async, main_window)    \
    X(install_cli,                     async, main_window)
// clang-format on

namespace orvanta::commands {

enum class Runs { sync, async };

// The window whose pages may call a command (the permission manifest grants it
// there and nowhere else).
enum class CallerWindow { main_window, auth_window };

struct CommandInfo {
    std::string_view name;
    Runs runs;
    CallerWindow window;
};

#define ORVANTA_COMMAND_INFO(name, runs, window) \
    CommandInfo{#name, Runs::runs, CallerWindow::window},
inline constexpr std::array kCommands{ORVANTA_COMMANDS(ORVANTA_COMMAND_INFO)};
#undef ORVANTA_COMMAND_INFO

inline constexpr std::size_t kCommandCount = kCommands.size();

namespace detail {

constexpr bool names_unique() {
    for (std::size_t i = 0; i < kCommands.size(); ++i)
        for (std::size_t j = i + 1; j < kCommands.size(); ++j)
            if (kCommands[i].name == kCommands[j].name) return false;
    return true;
}

}  // namespace detail

// A second row of one name would shadow the first in the dispatcher's lookup.
static_assert(detail::names_unique(), "a command is listed twice in ORVANTA_COMMANDS");

}  // namespace orvanta::commands
