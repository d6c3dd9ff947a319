#include "credentials/file_secret_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "text/utf8.h"

namespace mail_core::credentials {

namespace {

std::string io_failure(const std::string& description) {
    return fmt::format("文件读写失败：{}", description);
}

std::string errno_text(int e) {
    return std::system_category().message(e);
}

// Creates `dir` and its missing ancestors, each new folder owner-only (0700).
Result<void> create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return {};
    if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
        if (auto r = create_private_dirs(parent); !r) return r;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(io_failure(errno_text(errno)));
    if (!std::filesystem::is_directory(dir, ec))
        return fail(io_failure(fmt::format("{} 不是文件夹", dir.string())));
    return {};
}

// Writes `content` to a new owner-only file beside `path`, flushes it to disk and
// renames it over `path`, so a crash leaves either the old file or the new one.
Result<void> replace_file(const std::filesystem::path& path, const std::string& content) {
    std::string tmpl = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());  // created with mode 0600
    if (fd < 0) return fail(io_failure(errno_text(errno)));
    auto abandon = [&](int e) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return fail(io_failure(errno_text(e)));
    };
    if (::fchmod(fd, 0600) != 0) return abandon(errno);
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return fail(io_failure(errno_text(e)));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return fail(io_failure(errno_text(e)));
    }
    // Make the rename itself durable; a failure here leaves a complete file either way.
    std::string dir = path.parent_path().empty() ? std::string(".") : path.parent_path().string();
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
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
    secrets_.erase(name);
    return save();
}

Result<void> FileSecretStore::save() {
    if (auto r = create_private_dirs(path_.parent_path()); !r) return r;
    return replace_file(path_, serialize_string_map(secrets_));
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
        if (errno == ENOENT) return std::optional<StringMap>{};
        return fail(io_failure(errno_text(errno)));
    }
    std::string text;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(io_failure(errno_text(e)));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!text::is_valid_utf8(text)) return fail(io_failure("文件内容不是有效的 UTF-8 文本"));
    auto map = parse_string_map(text);
    if (!map) return fail(fmt::format("密钥数据损坏：{}", map.error()));
    return std::optional<StringMap>(std::move(*map));
}

Result<std::shared_ptr<FileSecretStore>> open_file_secret_store(
    const std::filesystem::path& data_dir) {
    auto path = data_dir / "secrets.json";
    auto map = read_secrets_file(path);
    if (!map) return fail(std::move(map.error()));
    return std::make_shared<FileSecretStore>(std::move(path), map->value_or(StringMap{}));
}

}  // namespace mail_core::credentials
