// The application context that the desktop shell builds once at start-up, before the
// application and its windows exist: configuration, embedded assets, permission authority.
#pragma once

#include "config/app_config.h"
#include "config/assets.h"
#include "config/permissions.h"

namespace orvanta::config {

struct AppContext {
    AppConfig config;
    PackageInfo package;
    AssetTable assets;
    PermissionAuthority permissions;
};

// Reads nothing from outside the program and allocates everything anew on each call.
AppContext build_context();

}  // namespace orvanta::config
