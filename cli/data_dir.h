// The data directory as one run of the tool uses it: opened once, examined
// through what was opened, and handed to the engine through that same
// descriptor, so that the folder SQLite opens mail.db in is the folder that was
// checked, whatever happens to its path meanwhile.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/trust.h"

namespace orvanta::cli {

struct DataDir {
    // The folder as opened (O_PATH, its last component not followed); kept open
    // for the whole run.
    Descriptor folder;
    // What the engine opens: the folder through its descriptor
    // (/proc/self/fd/N), or the path as given when the folder could not be
    // opened or /proc does not show it.
    std::filesystem::path engine_path;
    // Why the secrets of the keychain must not serve the accounts stored here,
    // or none when the folder is the user's own.
    std::optional<std::string> untrusted;
};

// Opens `data_dir` and decides whether it is the user's own: the folder itself
// (not a symbolic link) and, where they exist, its mail.db, mail.db-wal and
// mail.db-shm (none a symbolic link, each a regular file) must belong to the
// user running the tool and be writable by nobody else. The vault is found by
// account id alone, so whoever wrote a mail.db the tool opens could otherwise
// send the user's password to a server of their choosing. Only the user (and
// root) can change what a folder that passes holds, so what SQLite opens in it
// is what was examined. Examined before the database is opened (SQLite, running
// as root, gives a log file the database's owner when it creates it).
DataDir open_data_dir(const std::filesystem::path& data_dir);

}  // namespace orvanta::cli
