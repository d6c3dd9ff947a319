#include "shell/menu_state.h"

#include "platform/system_language.h"

namespace orvanta::shell {

std::string native_language(const MenuState& state) {
    auto language = state.menu_language();
    if (!language.empty()) return language;
    return mail_core::platform::system_language();
}

}  // namespace orvanta::shell
