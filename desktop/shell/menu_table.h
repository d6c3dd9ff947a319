// The ids of the menu bar's items, as one list: each id and who carries the item
// out. The shell's own items (`shell`) are handled in menu_actions.cpp; every
// other item (`page`) is sent to the web interface as the event "menu://<id>".
// The menu model (menu_model.cpp), the handler and the page's constants
// (src/generated/names.ts, written from this list at build time) all take the
// ids from here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

// X(ident, id, handler) once per item, in the order of the menu bar.
// clang-format off
#define ORVANTA_MENU_ITEMS(X)                                  \
    X(about,            "about",            shell)             \
    X(check_update,     "check-update",     shell)             \
    X(diagnostics,      "diagnostics",      shell)             \
    X(settings,         "settings",         page)              \
    X(accounts,         "accounts",         page)              \
    X(add_account,      "add-account",      page)              \
    X(command_palette,  "command-palette",  page)              \
    X(compose,          "compose",          page)              \
    X(sync,             "sync",             page)              \
    X(print,            "print",            page)              \
    X(export_eml,       "export-eml",       page)              \
    X(export_pdf,       "export-pdf",       page)              \
    X(export_html,      "export-html",      page)              \
    X(find,             "find",             page)              \
    X(view_unread,      "view-unread",      page)              \
    X(view_threaded,    "view-threaded",    page)              \
    X(toggle_theme,     "toggle-theme",     page)              \
    X(zoom_in,          "zoom-in",          page)              \
    X(zoom_out,         "zoom-out",         page)              \
    X(zoom_reset,       "zoom-reset",       page)              \
    X(toggle_sidebar,   "toggle-sidebar",   page)              \
    X(go_inbox,         "go-inbox",         page)              \
    X(go_pinned,        "go-pinned",        page)              \
    X(go_drafts,        "go-drafts",        page)              \
    X(go_sent,          "go-sent",          page)              \
    X(go_archive,       "go-archive",       page)              \
    X(go_snoozed,       "go-snoozed",       page)              \
    X(go_spam,          "go-spam",          page)              \
    X(go_trash,         "go-trash",         page)              \
    X(archive_by_date,  "archive-by-date",  page)              \
    X(reply,            "reply",            page)              \
    X(reply_all,        "reply-all",        page)              \
    X(forward,          "forward",          page)              \
    X(archive,          "archive",          page)              \
    X(delete_message,   "delete",           page)              \
    X(mark_unread,      "mark-unread",      page)              \
    X(pin,              "pin",              page)              \
    X(star,             "star",             page)              \
    X(snooze,           "snooze",           page)              \
    X(block_sender,     "block-sender",     page)              \
    X(block_domain,     "block-domain",     page)              \
    X(mark_spam,        "mark-spam",        page)              \
    X(move_to,          "move-to",          page)              \
    X(shortcuts,        "shortcuts",        page)              \
    X(help,             "help",             shell)             \
    X(feedback,         "feedback",         shell)
// clang-format on

namespace orvanta::shell::menu_ids {

#define ORVANTA_MENU_ID(ident, id, handler) inline constexpr std::string_view ident = id;
ORVANTA_MENU_ITEMS(ORVANTA_MENU_ID)
#undef ORVANTA_MENU_ID

enum class Handler { shell, page };

struct MenuItemInfo {
    std::string_view id;
    Handler handler;
};

#define ORVANTA_MENU_INFO(ident, id, handler) MenuItemInfo{id, Handler::handler},
inline constexpr std::array kItems{ORVANTA_MENU_ITEMS(ORVANTA_MENU_INFO)};
#undef ORVANTA_MENU_INFO

// Whether the web interface carries out the item with this id.
constexpr bool handled_by_page(std::string_view id) {
    return std::ranges::any_of(
        kItems, [&](const MenuItemInfo& i) { return i.id == id && i.handler == Handler::page; });
}

namespace detail {

constexpr bool ids_unique() {
    for (std::size_t i = 0; i < kItems.size(); ++i)
        for (std::size_t j = i + 1; j < kItems.size(); ++j)
            if (kItems[i].id == kItems[j].id) return false;
    return true;
}

}  // namespace detail

static_assert(detail::ids_unique(), "a menu id is listed twice in ORVANTA_MENU_ITEMS");

}  // namespace orvanta::shell::menu_ids
