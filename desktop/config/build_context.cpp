/*
 * Assembles the start-up context, giving the permission authority kAppOrigin as its local origin.
 */
#include "config/build_context.h"

namespace orvanta::config {

AppContext build_context() {
    return AppContext{app_config(), package_info(), AssetTable(embedded_assets()),
                      permission_authority(std::string(kAppOrigin))};
}

}  // namespace orvanta::config
