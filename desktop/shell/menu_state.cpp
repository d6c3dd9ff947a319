/*
 * Keeps the widgets of the message entries alive and switches them together. Each MessageItem owns
 * one reference, and a move hands it over, leaving null behind, so it is dropped once. MenuState
 * guards the list and the language with separate mutexes, so reading the language never waits for
 * widget work.
 */
#include "shell/menu_state.h"

#include <gtk/gtk.h>

#include "platform/system_language.h"

namespace orvanta::shell {

MessageItem::MessageItem(Kind kind, GtkWidget* widget) : kind_(kind), widget_(widget) {
    if (widget_) g_object_ref(widget_);
}

MessageItem::~MessageItem() {
    if (widget_) g_object_unref(widget_);
}

MessageItem::MessageItem(MessageItem&& other) noexcept
    : kind_(other.kind_), widget_(std::exchange(other.widget_, nullptr)) {}

MessageItem& MessageItem::operator=(MessageItem&& other) noexcept {
    if (this != &other) {
        if (widget_) g_object_unref(widget_);
        kind_ = other.kind_;
        widget_ = std::exchange(other.widget_, nullptr);
    }
    return *this;
}

void MessageItem::set_enabled(bool enabled) const {
    if (!widget_) return;
    // A submenu is enabled through the item that opens it; GTK keeps both kinds
    // as menu items, so the one operation serves.
    gtk_widget_set_sensitive(widget_, enabled);
}

void MenuState::replace_message_items(std::vector<MessageItem> items) {
    std::vector<MessageItem> old;
    {
        // `old` is declared outside this block, so the previous entries are released after the
        // mutex is unlocked. Dropping a last reference can run GTK destroy handlers, which would
        // deadlock if they came back to this list.
        std::lock_guard lock(items_mutex_);
        old.swap(message_items_);
        message_items_ = std::move(items);
    }
}

void MenuState::set_message_items_enabled(bool enabled) {
    std::lock_guard lock(items_mutex_);
    for (const auto& item : message_items_) item.set_enabled(enabled);
}

std::size_t MenuState::message_item_count() const {
    std::lock_guard lock(items_mutex_);
    return message_items_.size();
}

std::string native_language(const MenuState& state) {
    auto language = state.menu_language();
    if (!language.empty()) return language;
    return mail_core::platform::system_language();
}

}  // namespace orvanta::shell
