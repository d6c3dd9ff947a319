/*
 * Builds a window's page address under the app origin and sorts addresses into those that stay,
 * open in the system or are refused.
 */
#include "shell/navigation.h"

#include "platform/gtk/gtk_platform.h"

namespace orvanta::shell {

std::string page_uri(const config::WindowConfig& config) {
    std::string uri(config::kAppOrigin);
    if (!config.url.starts_with('/')) uri += '/';
    uri += config.url;
    return uri;
}

bool navigation_stays_in_app(std::string_view uri) {
    if (uri == "about:blank" || uri == "about:srcdoc") return true;
    const std::string_view origin = config::kAppOrigin;
    if (!uri.starts_with(origin)) return false;
    auto rest = uri.substr(origin.size());
    // A matching prefix is not enough: further letters would make a longer, different host, so the
    // origin must end here.
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

OutsideRequest outside_request(std::string_view uri) {
    return platform::gtk::openable_url(uri) ? OutsideRequest::open_in_system
                                            : OutsideRequest::refuse;
}

}  // namespace orvanta::shell
