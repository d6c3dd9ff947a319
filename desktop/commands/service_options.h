// The outside services some commands talk to, as CommandEnv may override them:
// the release service of the update check and the sites of sender icons.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sender_icon/icon_fetch.h"
#include "update/update_check.h"

namespace orvanta::commands {

struct ServiceOptions {
    std::optional<mail_core::update::UpdateOptions> update;
    std::optional<mail_core::sender_icon::IconFetchOptions> icons;
};

// For tests (the test programs, and the desktop program under VTX_TEST_OFFLINE):
// the release check and sender icons go to a loopback port where nothing listens,
// by address, so that no test looks up or reaches a real service.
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

}  // namespace orvanta::commands
