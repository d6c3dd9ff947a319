// The outside services some commands talk to, as CommandEnv may override them:
// the release service of the update check and the sites of sender icons.
#pragma once

#include <optional>

#include "sender_icon/icon_fetch.h"
#include "update/update_check.h"

namespace orvanta::commands {

struct ServiceOptions {
    std::optional<mail_core::update::UpdateOptions> update;
    std::optional<mail_core::sender_icon::IconFetchOptions> icons;
};

}  // namespace orvanta::commands
