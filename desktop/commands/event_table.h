// The events that the native side sends to the web interface, as one list: each
// event's name in the page and who sends it. The senders take the names from
// here, and the page's constants (src/generated/names.ts) are written from the
// same list at build time, so a sender and its listener cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// X(ident, name) once per event. The menu events ("menu://<id>") are one per
// menu id of shell/menu_table.h and are not listed here.
// clang-format off
#define ORVANTA_PAGE_EVENTS(X)                                                   \
    /* Engine events (shell/ui_event.cpp). */                                    \
    X(accounts,      "mail://accounts")                                          \
    X(changed,       "mail://changed")                                           \
    X(outbox,        "mail://outbox")                                            \
    X(new_mail,      "mail://new-mail")                                          \
    X(op_failed,     "mail://op-failed")                                         \
    X(blocked,       "mail://blocked")                                           \
    X(oauth,         "mail://oauth")                                             \
    /* One step of an account check (commands/verify_steps.cpp). */              \
    X(account_step,  "mail://account-step")                                      \
    /* The authorisation-code window (shell/auth_window.cpp). */                 \
    X(auth_window,   "mail://auth-window")                                       \
    X(auth_code,     "mail://auth-code")                                         \
    /* A click on a new-mail notification (shell/notification_center.cpp). */    \
    X(open_message,  "mail://open-message")                                      \
    /* Files dropped on the main window (shell/web_window.cpp). */               \
    X(drop,          "mail://drop")                                              \
    /* A key the page left to the window (shell/web_window.cpp). */             \
    X(unhandled_key, "mail://unhandled-key")                                     \
    /* How far the upgrade of an older mail.db has come (shell/setup.cpp). */   \
    X(upgrade,       "mail://upgrade")                                           \
    /* The update check of the menu bar (shell/menu_actions.cpp). */             \
    X(update_check,  "update://check")
// clang-format on

namespace orvanta::page_events {

#define ORVANTA_PAGE_EVENT_NAME(ident, name) inline constexpr std::string_view ident = name;
ORVANTA_PAGE_EVENTS(ORVANTA_PAGE_EVENT_NAME)
#undef ORVANTA_PAGE_EVENT_NAME

// The prefix of a menu item's event: "menu://" and the item's id.
inline constexpr std::string_view kMenuPrefix = "menu://";

}  // namespace orvanta::page_events
