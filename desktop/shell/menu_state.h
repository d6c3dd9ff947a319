// The menu bar's shared state: the language of the last applied settings and
// whether the interface shows a message. The menu items that act on one message
// join it when the menu bar is built.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace orvanta::shell {

class MenuState {
  public:
    // Set by apply_menu_and_tray before the menu bar is built; empty until then.
    void set_menu_language(std::string language) {
        std::lock_guard lock(mutex_);
        menu_language_ = std::move(language);
    }
    std::string menu_language() const {
        std::lock_guard lock(mutex_);
        return menu_language_;
    }

    // Set by the set_menu_state command; read when the menu bar is rebuilt.
    std::atomic<bool> has_message{false};

  private:
    mutable std::mutex mutex_;
    std::string menu_language_;
};

// The language of native texts outside the menu bar: the menu language when one
// has been applied, else the system's language. Any thread.
std::string native_language(const MenuState& state);

}  // namespace orvanta::shell
