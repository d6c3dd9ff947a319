// The menu bar's shared state: the language of the last applied settings, the
// entries of the installed menu bar that act on one message, and whether the
// interface shows a message.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace orvanta::shell {

// One entry that needs an open message: a plain item or a submenu (the menu item
// that opens it). Holds a reference on the widget for as long as it is listed.
class MessageItem {
  public:
    enum class Kind { item, submenu };
    MessageItem(Kind kind, GtkWidget* widget);
    ~MessageItem();
    MessageItem(MessageItem&& other) noexcept;
    MessageItem& operator=(MessageItem&& other) noexcept;
    MessageItem(const MessageItem&) = delete;
    MessageItem& operator=(const MessageItem&) = delete;

    Kind kind() const { return kind_; }
    GtkWidget* widget() const { return widget_; }
    // Main thread.
    void set_enabled(bool enabled) const;

  private:
    Kind kind_;
    GtkWidget* widget_;
};

class MenuState {
  public:
    // Set by apply_menu_and_tray before the menu bar is built; empty until then.
    void set_menu_language(std::string language) {
        std::lock_guard lock(language_mutex_);
        menu_language_ = std::move(language);
    }
    std::string menu_language() const {
        std::lock_guard lock(language_mutex_);
        return menu_language_;
    }

    // Replaced with each menu bar that is built (main thread).
    void replace_message_items(std::vector<MessageItem> items);
    // Enables or disables every message entry of the installed menu bar (main
    // thread).
    void set_message_items_enabled(bool enabled);
    std::size_t message_item_count() const;

    // Set by the set_menu_state command; read when the menu bar is rebuilt.
    std::atomic<bool> has_message{false};

  private:
    mutable std::mutex language_mutex_;
    std::string menu_language_;
    mutable std::mutex items_mutex_;
    std::vector<MessageItem> message_items_;
};

// The language of native texts outside the menu bar: the menu language when one
// has been applied, else the system's language. Any thread.
std::string native_language(const MenuState& state);

}  // namespace orvanta::shell
