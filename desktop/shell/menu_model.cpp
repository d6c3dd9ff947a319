/*
 * Builds the menu bar and the tray menu as trees of MenuEntry values and turns shortcut text into
 * GTK accelerators. Both model functions go through a ModelBuilder, which holds the language and
 * the message state, so labels and enabled states are settled at the moment an entry is made. A
 * returned tree is therefore a snapshot: a later change of language, threading or open message
 * does not reach it. Shortcuts stay in the menu notation inside the tree; gtk_accelerator converts
 * one text at a time, apart from the building.
 */
#include "shell/menu_model.h"

#include <algorithm>
#include <cctype>

#include "shell/menu_table.h"
#include "shell/translations.h"

namespace orvanta::shell {

namespace {

using Kind = MenuEntry::Kind;

// Builds the entries of one language; message entries take the given state.
class ModelBuilder {
  public:
    // The language is copied into a string, so the builder does not depend on the caller's view
    // staying alive.
    ModelBuilder(std::string_view language, bool has_message)
        : language_(language), has_message_(has_message) {}

    MenuEntry item(std::string_view id, std::string key, std::string shortcut = {}) const {
        MenuEntry e;
        e.kind = Kind::item;
        // The id is copied as well, which lets tray_menu_model pass a temporary string.
        e.id = std::string(id);
        // The label must be looked up before the next statement moves `key` away; swapped, the
        // lookup would run on a moved-from string.
        e.label = translate(language_, key);
        e.label_key = std::move(key);
        e.shortcut = std::move(shortcut);
        return e;
    }
    // Takes an entry made by one of the other methods and ties its enabled state to the message.
    // It does not descend into children, so a submenu and the entries inside it each need their
    // own call.
    MenuEntry message(MenuEntry e) const {
        e.message_entry = true;
        e.enabled = has_message_;
        return e;
    }
    // Starts from a plain item, so id, key and label come about the same way. No shortcut is
    // passed on, so a check item has none.
    MenuEntry check(std::string_view id, std::string key, bool checked) const {
        MenuEntry e = item(id, std::move(key));
        e.kind = Kind::check;
        e.checked = checked;
        return e;
    }
    // Leaves the id empty, since a standard entry raises no menu event, and asks standard_shortcut
    // for the key, so the menus below never spell one out for these entries.
    MenuEntry standard(StandardItem which, std::string key) const {
        MenuEntry e;
        e.kind = Kind::standard;
        e.standard = which;
        e.label = translate(language_, key);
        e.label_key = std::move(key);
        e.shortcut = std::string(standard_shortcut(which));
        return e;
    }
    static MenuEntry separator() {
        MenuEntry e;
        e.kind = Kind::separator;
        return e;
    }
    // Children arrive finished and are moved in, so a tree is built from its leaves upwards.
    MenuEntry submenu(std::string key, std::vector<MenuEntry> children) const {
        MenuEntry e;
        e.kind = Kind::submenu;
        e.label = translate(language_, key);
        e.label_key = std::move(key);
        e.children = std::move(children);
        return e;
    }

  private:
    std::string language_;
    bool has_message_;
};

}  // namespace

// Nothing is filtered by standard_item_available here: the services, hide-others and show-all
// entries are in the model together with the separators around them.
std::vector<MenuEntry> menu_bar_model(const mail_core::model::Settings& settings,
                                      bool has_message) {
    const ModelBuilder b(settings.language, has_message);
    const auto sep = ModelBuilder::separator;
    std::vector<MenuEntry> menus;
    menus.push_back(b.submenu(
        "app.name", {
                        b.item(menu_ids::about, "app.about"),
                        sep(),
                        b.item(menu_ids::check_update, "app.check-update"),
                        b.item(menu_ids::diagnostics, "app.diagnostics"),
                        sep(),
                        b.item(menu_ids::settings, "app.settings", "CmdOrCtrl+,"),
                        b.item(menu_ids::accounts, "app.accounts"),
                        b.item(menu_ids::add_account, "app.add-account"),
                        sep(),
                        b.standard(StandardItem::services, "app.services"),
                        sep(),
                        b.standard(StandardItem::hide, "app.hide"),
                        b.standard(StandardItem::hide_others, "app.hide-others"),
                        b.standard(StandardItem::show_all, "app.show-all"),
                        sep(),
                        b.item(menu_ids::command_palette, "app.command-center", "CmdOrCtrl+K"),
                        sep(),
                        b.standard(StandardItem::quit, "app.quit"),
                    }));
    // Print, the export submenu and each of its three formats are wrapped in `message`. With no
    // message shown they all start disabled, while compose, sync and close stay enabled.
    menus.push_back(b.submenu(
        "file.name",
        {
            b.item(menu_ids::compose, "file.compose", "CmdOrCtrl+N"),
            b.item(menu_ids::sync, "file.sync", "CmdOrCtrl+R"),
            b.standard(StandardItem::close_window, "file.close"),
            sep(),
            b.message(b.item(menu_ids::print, "file.print", "CmdOrCtrl+P")),
            b.message(b.submenu("file.export",
                                {
                                    b.message(b.item(menu_ids::export_eml, "file.export-eml")),
                                    b.message(b.item(menu_ids::export_pdf, "file.export-pdf")),
                                    b.message(b.item(menu_ids::export_html, "file.export-html")),
                                })),
        }));
    // Find is the one entry here with an id; the rest are standard entries.
    menus.push_back(
        b.submenu("edit.name", {
                                   b.standard(StandardItem::undo, "edit.undo"),
                                   b.standard(StandardItem::redo, "edit.redo"),
                                   sep(),
                                   b.standard(StandardItem::cut, "edit.cut"),
                                   b.standard(StandardItem::copy, "edit.copy"),
                                   b.standard(StandardItem::paste, "edit.paste"),
                                   b.standard(StandardItem::select_all, "edit.select-all"),
                                   sep(),
                                   b.item(menu_ids::find, "edit.find", "CmdOrCtrl+F"),
                               }));
    // The zoom-in shortcut ends in two plus signs: the first joins the modifier to the key, the
    // second is the key. The threaded entry is a check item and shows the setting; unread-only is
    // a plain item and shows no state.
    menus.push_back(b.submenu(
        "view.name", {
                         b.item(menu_ids::toggle_theme, "view.toggle-theme", "Shift+CmdOrCtrl+L"),
                         b.item(menu_ids::view_unread, "view.unread-only"),
                         b.check(menu_ids::view_threaded, "view.threaded", settings.threaded),
                         sep(),
                         b.item(menu_ids::zoom_in, "view.zoom-in", "CmdOrCtrl++"),
                         b.item(menu_ids::zoom_out, "view.zoom-out", "CmdOrCtrl+-"),
                         b.item(menu_ids::zoom_reset, "view.zoom-reset", "CmdOrCtrl+0"),
                         sep(),
                         b.item(menu_ids::toggle_sidebar, "view.toggle-sidebar", "Alt+CmdOrCtrl+S"),
                     }));
    menus.push_back(b.submenu("mailbox.name",
                              {
                                  b.item(menu_ids::go_inbox, "mailbox.inbox", "CmdOrCtrl+1"),
                                  b.item(menu_ids::go_pinned, "mailbox.pinned", "CmdOrCtrl+2"),
                                  b.item(menu_ids::go_drafts, "mailbox.drafts", "CmdOrCtrl+3"),
                                  b.item(menu_ids::go_sent, "mailbox.sent", "CmdOrCtrl+4"),
                                  b.item(menu_ids::go_archive, "mailbox.archive", "CmdOrCtrl+5"),
                                  b.item(menu_ids::go_snoozed, "mailbox.snoozed"),
                                  b.item(menu_ids::go_spam, "mailbox.spam"),
                                  b.item(menu_ids::go_trash, "mailbox.trash"),
                                  sep(),
                                  b.item(menu_ids::archive_by_date, "mailbox.archive-by-date"),
                              }));
    // The menu itself is wrapped as well as its entries, so without a message the entry that opens
    // it is disabled too. Separators are not wrapped and keep the default state.
    menus.push_back(b.message(b.submenu(
        "message.name",
        {
            b.message(b.item(menu_ids::reply, "message.reply")),
            b.message(b.item(menu_ids::reply_all, "message.reply-all")),
            b.message(b.item(menu_ids::forward, "message.forward")),
            sep(),
            b.message(b.item(menu_ids::archive, "message.archive")),
            b.message(b.item(menu_ids::delete_message, "message.delete")),
            b.message(b.item(menu_ids::mark_unread, "message.mark-unread", "Shift+CmdOrCtrl+U")),
            b.message(b.item(menu_ids::pin, "message.pin")),
            b.message(b.item(menu_ids::star, "message.star")),
            b.message(b.item(menu_ids::snooze, "message.snooze")),
            sep(),
            b.message(
                b.submenu("message.block",
                          {
                              b.message(b.item(menu_ids::block_sender, "message.block-sender")),
                              b.message(b.item(menu_ids::block_domain, "message.block-domain")),
                          })),
            b.message(b.item(menu_ids::mark_spam, "message.mark-spam")),
            b.message(b.item(menu_ids::move_to, "message.move-to")),
        })));
    menus.push_back(b.submenu("window.name",
                              {
                                  b.standard(StandardItem::minimize, "window.minimize"),
                                  b.standard(StandardItem::zoom, "window.zoom"),
                                  sep(),
                                  b.standard(StandardItem::bring_all_to_front, "window.bring-all"),
                              }));
    menus.push_back(b.submenu("help.name", {
                                               b.item(menu_ids::shortcuts, "help.shortcuts"),
                                               b.item(menu_ids::help, "help.help"),
                                               b.item(menu_ids::feedback, "help.feedback"),
                                           }));
    return menus;
}

// The views returned point at string literals, so they stay valid without an owner. Entries that
// fall to the default, such as zoom and bring_all_to_front, get an empty view.
std::string_view standard_shortcut(StandardItem item) {
    switch (item) {
        case StandardItem::hide:
            return "CmdOrCtrl+H";
        case StandardItem::quit:
            return "CmdOrCtrl+Q";
        case StandardItem::close_window:
            return "CmdOrCtrl+W";
        case StandardItem::undo:
            return "CmdOrCtrl+Z";
        case StandardItem::redo:
            return "Shift+CmdOrCtrl+Z";
        case StandardItem::cut:
            return "CmdOrCtrl+X";
        case StandardItem::copy:
            return "CmdOrCtrl+C";
        case StandardItem::paste:
            return "CmdOrCtrl+V";
        case StandardItem::select_all:
            return "CmdOrCtrl+A";
        case StandardItem::minimize:
            return "CmdOrCtrl+M";
        default:
            return {};
    }
}

// Names the exceptions, so a standard entry added later counts as available until it is listed
// here. Plain hide is not an exception.
bool standard_item_available(StandardItem item) {
    return item != StandardItem::services && item != StandardItem::hide_others &&
           item != StandardItem::show_all;
}

// Splits the text into key and modifiers, collects the modifiers as flags, then writes the flags
// followed by GTK's name for the key. An empty text, an unknown modifier or an unknown key gives
// no accelerator, not a partial one.
std::optional<std::string> gtk_accelerator(std::string_view shortcut) {
    if (shortcut.empty()) return std::nullopt;
    // The key is what follows the last "+", unless the text ends in "+" itself
    // ("CmdOrCtrl++": the key is the plus sign).
    std::string_view key;
    std::string_view modifiers;
    // This case has to come first. For "CmdOrCtrl++" the search for the last plus would find the
    // key itself and leave an empty key; cutting two characters leaves "CmdOrCtrl" as the
    // modifiers.
    if (shortcut.ends_with("++")) {
        key = "+";
        modifiers = shortcut.substr(0, shortcut.size() - 2);
    } else if (auto plus = shortcut.rfind('+'); plus != std::string_view::npos) {
        key = shortcut.substr(plus + 1);
        modifiers = shortcut.substr(0, plus);
    } else {
        key = shortcut;
    }
    std::string out;
    // Flags make the order and repetition of modifiers irrelevant: "CmdOrCtrl+Shift+L" and
    // "Shift+CmdOrCtrl+L" both give "<Shift><Primary>l".
    bool shift = false, primary = false, alt = false, super = false;
    while (!modifiers.empty()) {
        auto plus = modifiers.find('+');
        // Without a further plus, `plus` is npos and this takes the whole remainder; the next
        // statement then empties `modifiers`, which ends the loop.
        auto name = modifiers.substr(0, plus);
        modifiers =
            plus == std::string_view::npos ? std::string_view() : modifiers.substr(plus + 1);
        std::string lower(name);
        // Modifier names match in any letter case. The lambda takes an unsigned char because
        // std::tolower is undefined for negative values other than EOF.
        std::ranges::transform(lower, lower.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "cmdorctrl" || lower == "commandorcontrol" || lower == "ctrl" ||
            lower == "control")
            primary = true;
        else if (lower == "shift")
            shift = true;
        else if (lower == "alt" || lower == "option")
            alt = true;
        else if (lower == "super" || lower == "cmd" || lower == "command" || lower == "meta")
            super = true;
        else
            return std::nullopt;
    }
    if (shift) out += "<Shift>";
    if (primary) out += "<Primary>";
    if (alt) out += "<Alt>";
    if (super) out += "<Super>";
    // Keys whose GTK name differs from a plain letter or digit. The comparison is exact, so
    // "Space" is found but "space" is not, unlike the modifiers above.
    static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
        {"+", "plus"},        {"-", "minus"},        {",", "comma"},
        {".", "period"},      {"=", "equal"},        {"/", "slash"},
        {";", "semicolon"},   {"'", "apostrophe"},   {"`", "grave"},
        {"[", "bracketleft"}, {"]", "bracketright"}, {"\\", "backslash"},
        {"Space", "space"},   {"Enter", "Return"},   {"Backspace", "BackSpace"},
        {"Escape", "Escape"}, {"Tab", "Tab"},
    };
    for (const auto& [text, name] : kNamed)
        if (key == text) return out + std::string(name);
    // Letters go out in lower case and digits unchanged, so "L" becomes "l" and Shift shows only
    // as a modifier.
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])))
        return out + static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    // A lone "F" was already taken as a letter above. Here at least one digit must follow and
    // nothing else may, so "f5" gives "F5" and "Fn" is refused.
    if (key.size() >= 2 && (key[0] == 'F' || key[0] == 'f') &&
        std::ranges::all_of(key.substr(1), [](char c) { return c >= '0' && c <= '9'; }))
        return out + "F" + std::string(key.substr(1));
    return std::nullopt;
}

std::vector<MenuEntry> tray_menu_model(std::string_view language) {
    // The message state passed here has no effect, since no tray entry is wrapped in `message`.
    const ModelBuilder b(language, true);
    // One name yields both id and key: "open" becomes "tray-open" and "tray.open". The temporary
    // id string lives until the call ends, by which time `item` has copied it.
    auto entry = [&](std::string_view name) {
        return b.item("tray-" + std::string(name), "tray." + std::string(name));
    };
    return {entry("open"),     ModelBuilder::separator(), entry("compose"), entry("sync"),
            entry("settings"), ModelBuilder::separator(), entry("quit")};
}

}  // namespace orvanta::shell
