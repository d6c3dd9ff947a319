#include "engine/messages/attachment_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "engine/core/engine.h"
#include "engine/core/errors.h"
#include "engine/messages/attachments.h"
#include "engine/messages/body_fetch.h"
#include "mime/parse.h"
#include "model/uuid.h"
#include "text/case.h"
#include "text/files.h"

namespace mail_core::engine {

namespace fs = std::filesystem;

namespace {

// Names (the lower-cased text after the last dot, or the whole lower-cased name)
// that are not handed to the system opener because opening them runs code.
constexpr std::array<std::string_view, 38> kRefusedTypes{
    "command", "tool", "sh", "bash", "zsh", "app", "pkg", "mpkg", "dmg", "scpt", "scptd",
    "applescript", "terminal", "workflow", "action", "webloc", "inetloc", "url", "jar", "exe",
    "bat", "cmd", "ps1", "js", "vbs", "py", "rb", "pl", "com", "scr", "msi", "lnk", "hta",
    // What runs on a Linux desktop when opened.
    "desktop", "appimage", "run", "deb", "rpm"};

}  // namespace

bool is_refused_attachment_type(std::string_view sanitized_name) {
    const auto dot = sanitized_name.rfind('.');
    const std::string ext = text::ascii_lower(
        dot == std::string_view::npos ? sanitized_name : sanitized_name.substr(dot + 1));
    return std::find(kRefusedTypes.begin(), kRefusedTypes.end(), ext) != kRefusedTypes.end();
}

namespace {

std::uint64_t attachment_index(std::string_view id) {
    if (id.starts_with('+')) id.remove_prefix(1);
    if (id.empty()) return 0;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), value);
    if (ec != std::errc() || end != id.data() + id.size()) return 0;
    return value;
}

fs::path opened_attachments_root() {
    // A per-user runtime folder when the session has one; else a folder in the
    // shared temporary directory whose name carries the user id, checked below.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return fs::path(runtime) / "orvanta-attachments";
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
    return tmp / fmt::format("orvanta-attachments-{}", ::getuid());
}

constexpr std::string_view kInvalidPathText = "附件路径无效";
constexpr std::int64_t kOpenedFolderLifetimeSeconds = 86400;

std::string refused_type_text(std::string_view name) {
    return fmt::format(
        "出于安全考虑，不直接打开「{}」这类可执行文件。请使用「另存为」保存后再确认来源", name);
}

std::string system_text(const std::error_code& ec) {
    return ec.message();
}

// The folder exists, is a real folder (not a link) owned by this user, and only
// its owner can enter it; it is made so when it was just created.
Result<void> ensure_private_root(const fs::path& root, std::string_view refusal) {
    auto made = text::create_private_dirs(root);
    if (!made) return made;
    struct ::stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return fail(ErrorKind::other, std::string(refusal));
    if ((st.st_mode & 077) != 0 && ::chmod(root.c_str(), 0700) != 0)
        return fail(ErrorKind::other, std::string(refusal));
    return {};
}

// Removes the entries of `root` last modified more than a day ago (links are
// not followed; a time in the future never counts). Failures are ignored.
void clean_up_opened(const fs::path& root) {
    const auto now = std::chrono::system_clock::now();
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        struct ::stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified).count();
        if (age > kOpenedFolderLifetimeSeconds) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// Where a copy came from, in the attribute desktop file managers read; the
// message's "mid:" address when it has a Message-ID. Best effort.
void mark_origin(const fs::path& path, const std::optional<std::string>& message_id_header) {
    const std::string origin =
        message_id_header ? "mid:" + *message_id_header : std::string("orvanta:attachment");
    // File systems without user attributes refuse it; the copy opens the same.
    (void)::setxattr(path.c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0);
}

// Copies `from` to the new file `to` (which must not exist), owner-only and
// never executable.
Result<void> copy_new_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!fs::copy_file(from, to, fs::copy_options::none, ec))
        return fail(ErrorKind::file, system_text(ec));
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    ec);
    return {};
}

// Copies `from` over `to` through a temporary file beside it and a rename, so a
// failure leaves what was at `to` untouched.
Result<void> replace_with_copy(const fs::path& from, const fs::path& to) {
    const fs::path tmp =
        to.parent_path() / ("." + to.filename().string() + "." + model::new_uuid() + ".tmp");
    std::error_code ec;
    if (!fs::copy_file(from, tmp, fs::copy_options::none, ec)) return fail(text::file_error(ec));
    fs::permissions(tmp,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::others_read,
                    fs::perm_options::replace, ec);
    fs::rename(tmp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return fail(text::file_error(ec));
    }
    return {};
}

// The stored file of the attachment, downloaded first when the message was
// stored without its attachments.
runtime::awaitable<Result<fs::path>> attachment_file(std::shared_ptr<Engine> engine,
                                                     const std::string& message_id,
                                                     const std::string& attachment_id) {
    CO_TRY_VOID(co_await ensure_attachments_downloaded(engine, message_id));
    co_return co_await find_attachment_file(engine, message_id, attachment_id);
}

}  // namespace

runtime::awaitable<Result<fs::path>> copy_attachment_to_open(std::shared_ptr<Engine> engine,
                                                             std::string message_id,
                                                             std::string attachment_id) {
    CO_TRY(auto stored, co_await attachment_file(engine, message_id, attachment_id));
    CO_TRY(auto message, co_await load_message_async(engine, message_id));
    if (!message) co_return fail(not_found(kNoMessageText));
    const auto& attachments = message->extra.attachments;
    auto att = std::find_if(attachments.begin(), attachments.end(),
                            [&](const model::Attachment& a) { return a.id == attachment_id; });
    if (att == attachments.end()) co_return fail(not_found(kNoAttachmentText));

    const std::string name =
        mime::sanitize_attachment_name(att->filename, attachment_index(attachment_id));
    if (is_refused_attachment_type(name)) co_return fail(ErrorKind::other, refused_type_text(name));
    const fs::path source = stored;
    const auto header = message->extra.message_id_header;

    co_return co_await runtime::run_blocking([&]() -> Result<fs::path> {
        // A stored file that carries an execute bit is treated as a program too.
        struct ::stat st {};
        if (::stat(source.c_str(), &st) != 0)
            return fail(ErrorKind::file,
                        system_text(std::error_code(errno, std::system_category())));
        if ((st.st_mode & 0111) != 0) return fail(ErrorKind::other, refused_type_text(name));

        const fs::path root = opened_attachments_root();
        TRY(ensure_private_root(root, kInvalidPathText));
        clean_up_opened(root);
        const fs::path folder = root / model::new_uuid();
        std::error_code ec;
        if (!fs::create_directory(folder, ec))
            return fail(ErrorKind::file, ec ? system_text(ec) : "exists");
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        auto joined = text::join_path_name(folder, name);
        if (!joined || joined->parent_path() != folder || fs::exists(fs::symlink_status(*joined)))
            return fail(ErrorKind::other, std::string(kInvalidPathText));
        const fs::path path = *joined;
        TRY(copy_new_file(source, path));
        mark_origin(path, header);
        return path;
    });
}

runtime::awaitable<Result<void>> save_attachment_as(std::shared_ptr<Engine> engine,
                                                    std::string message_id,
                                                    std::string attachment_id, fs::path target) {
    CO_TRY(auto stored, co_await attachment_file(engine, message_id, attachment_id));
    const fs::path source = stored;
    co_return co_await runtime::run_blocking([&] { return replace_with_copy(source, target); });
}

Result<fs::path> save_pasted_file(const Engine& engine, std::string_view name,
                                  std::string_view bytes) {
    if (bytes.size() > kMaxPastedBytes)
        return fail(ErrorKind::other,
                    fmt::format("粘贴的文件太大（不能超过 {} MB）", kMaxPastedBytes >> 20));
    const std::string file_name = mime::sanitize_attachment_name(name, 0);
    // The folder is the user's own: nobody else may list or replace what is pasted.
    const fs::path pasted = engine.data_dir / "pasted";
    TRY(ensure_private_root(pasted, "文件名无效"));
    const fs::path folder = pasted / model::new_uuid();
    TRY(text::create_private_dirs(folder));
    auto joined = text::join_path_name(folder, file_name);
    if (!joined || joined->parent_path() != folder) return fail(ErrorKind::other, "文件名无效");
    const fs::path path = *joined;
    TRY(text::replace_file(path, bytes, 0600));
    return path;
}

}  // namespace mail_core::engine
