/*
 * Keeps secrets in a map in memory and rewrites the whole JSON file after a change. Opening reads
 * and checks the file before a store exists; from then on lookups are answered from the map and
 * the file is not read again. The password and refresh-token methods only build a prefixed name
 * and pass it to get, set or remove, which share one mutex.
 */
#include "credentials/file_secret_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "text/files.h"
#include "text/utf8.h"

namespace mail_core::credentials {

namespace {

std::string errno_text(int e) {
    return std::system_category().message(e);
}

}  // namespace

FileSecretStore::FileSecretStore(std::filesystem::path path, StringMap secrets)
    : path_(std::move(path)), secrets_(std::move(secrets)) {}

std::optional<std::string> FileSecretStore::get(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = secrets_.find(name);
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
}

Result<void> FileSecretStore::set(const std::string& name, const std::string& value) {
    // The lock is held across the save so two saves never interleave and the
    // file always receives the latest map. A failed save keeps the change in
    // memory; the next successful save writes it.
    std::lock_guard lock(mutex_);
    secrets_.insert_or_assign(name, value);
    return save();
}

Result<void> FileSecretStore::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    // Erasing an absent name leaves the map alone, yet the file is still written, which also
    // retries an earlier change whose save failed.
    secrets_.erase(name);
    return save();
}

// The caller must hold mutex_: the map is read here without a lock, and locking a std::mutex twice
// in one thread is undefined behaviour.
Result<void> FileSecretStore::save() {
    if (auto r = text::create_private_dirs(path_.parent_path()); !r) return r;
    return text::replace_file(path_, serialize_string_map(secrets_));
}

Result<std::optional<std::string>> FileSecretStore::get_password(const std::string& id) {
    return get(secret_name(kPasswordPrefix, id));
}
Result<void> FileSecretStore::set_password(const std::string& id, const std::string& password) {
    return set(secret_name(kPasswordPrefix, id), password);
}
Result<void> FileSecretStore::delete_password(const std::string& id) {
    return remove(secret_name(kPasswordPrefix, id));
}
Result<std::optional<std::string>> FileSecretStore::get_refresh_token(const std::string& id) {
    return get(secret_name(kRefreshTokenPrefix, id));
}
Result<void> FileSecretStore::set_refresh_token(const std::string& id, const std::string& token) {
    return set(secret_name(kRefreshTokenPrefix, id), token);
}
Result<void> FileSecretStore::delete_refresh_token(const std::string& id) {
    return remove(secret_name(kRefreshTokenPrefix, id));
}

Result<std::optional<StringMap>> read_secrets_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is success with no map, so a caller can tell it from a file holding an
        // empty object.
        if (errno == ENOENT) return std::optional<StringMap>{};
        return fail(text::file_error(errno_text(errno)));
    }
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, so it is copied first.
            int e = errno;
            ::close(fd);
            return fail(text::file_error(errno_text(e)));
        }
        if (n == 0) break;
        // read may return fewer bytes than asked and adds no terminator, so exactly n are
        // appended; 10000 bytes could arrive as 8192 and then 1808.
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Checked on the whole text, since a character of several bytes may be split between two
    // reads.
    if (!text::is_valid_utf8(text)) return fail(text::file_error("文件内容不是有效的 UTF-8 文本"));
    auto map = parse_string_map(text);
    if (!map) return fail(map.error().with_context("密钥数据损坏："));
    return std::optional<StringMap>(std::move(*map));
}

Result<std::shared_ptr<FileSecretStore>> open_file_secret_store(
    const std::filesystem::path& data_dir) {
    auto path = data_dir / "secrets.json";
    // A file that cannot be read or parsed ends the call here; otherwise a store would start empty
    // over it and replace it at the next save.
    auto map = TRY(read_secrets_file(path));
    return std::make_shared<FileSecretStore>(std::move(path), map.value_or(StringMap{}));
}

}  // namespace mail_core::credentials
