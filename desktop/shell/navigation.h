// Where the program's web views may go: the rules the windows apply to navigations
// and new-window requests.
#pragma once

#include <string>
#include <string_view>

#include "config/app_config.h"

namespace orvanta::shell {

// The page address of `config`: the application's origin and the window's url.
std::string page_uri(const config::WindowConfig& config);

// Whether a navigation to `uri` may happen inside a view: pages of the
// application's own origin, and the empty documents frames start with
// (about:blank, about:srcdoc).
bool navigation_stays_in_app(std::string_view uri);

// What a view does with a request to show `uri` that it does not load itself (a
// new-window request, or a link out of the application): http, https and mailto
// addresses go to the system opener, everything else is refused.
enum class OutsideRequest { open_in_system, refuse };
OutsideRequest outside_request(std::string_view uri);

}  // namespace orvanta::shell
