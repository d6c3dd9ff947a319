#include "platform/data_dir.h"

#include <cstdlib>
#include <string>

namespace mail_core::platform {

namespace {
std::optional<std::string_view> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string_view(v);
}
}  // namespace

Result<std::filesystem::path> data_dir_from(std::optional<std::string_view> xdg_data_home,
                                            std::optional<std::string_view> home) {
    // A relative value is to be ignored (XDG Base Directory): the folder would
    // otherwise depend on the working directory.
    if (xdg_data_home && std::filesystem::path(*xdg_data_home).is_absolute())
        return std::filesystem::path(*xdg_data_home) / kAppIdentifier;
    if (home && !home->empty())
        return std::filesystem::path(*home) / ".local" / "share" / kAppIdentifier;
    return fail(ErrorKind::other, std::string("unknown path: no home directory"));
}

Result<std::filesystem::path> application_data_dir() {
    return data_dir_from(env("XDG_DATA_HOME"), env("HOME"));
}

}  // namespace mail_core::platform
