// Service settings for test programs: the release check and sender icons point
// at a loopback port where nothing listens, so no test reaches a real service.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "commands/service_options.h"

namespace orvanta::commands::testing {

inline std::shared_ptr<ServiceOptions> offline_services() {
    auto services = std::make_shared<ServiceOptions>();
    mail_core::update::UpdateOptions update;
    update.primary_endpoint = update.fallback_endpoint = "https://127.0.0.1:1/release";
    update.download_base = "https://downloads.invalid";
    services->update = update;
    mail_core::sender_icon::IconFetchOptions icons;
    icons.site_url = [](std::string_view, std::string_view path) {
        return "https://127.0.0.1:1" + std::string(path);
    };
    services->icons = icons;
    return services;
}

}  // namespace orvanta::commands::testing
