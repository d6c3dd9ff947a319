// The commands the desktop surroundings answer through the platform interface:
// the dock badge and the tray title, the clipboard's files, the menu state, the
// authorisation window, notification permission and the command-line tool's
// install; and the page's own log lines.
#include "commands/platform_commands.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "commands/file_choice.h"
#include "commands/handlers.h"
#include "commands/verify_steps.h"
#include "runtime/log.h"
#include "text/utf8.h"

namespace orvanta::commands {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The local path of a file URL ("file:///a%20b" or "file://localhost/a"), or none
// for anything else.
std::optional<std::string> file_url_path(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return std::nullopt;
    }
    url.remove_prefix(scheme.size());
    const auto slash = url.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto host = url.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    url.remove_prefix(slash);
    if (const auto end = url.find_first_of("?#"); end != std::string_view::npos)
        url = url.substr(0, end);
    std::string path;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '%') {
            if (i + 2 >= url.size()) return std::nullopt;
            const int hi = hex_value(url[i + 1]);
            const int lo = hex_value(url[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            path.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            path.push_back(url[i]);
        }
    }
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

}  // namespace

std::string tray_title(std::int64_t count) {
    if (count < 1) return {};
    if (count >= 1000) return "999+";
    return std::to_string(count);
}

std::int64_t DockBadge::count() const {
    return count_.load(std::memory_order_acquire);
}

void DockBadge::apply(platform::Platform& platform, std::optional<std::int64_t> count) {
    std::int64_t n = 0;
    if (count) {
        n = *count;
        count_.store(n, std::memory_order_release);
    } else {
        n = this->count();
    }
    // False only when there is no tray icon (the dock icon is shown): there is
    // nothing to title then, and the count stored above is shown by the icon the
    // shell may create later (it calls this again without a count).
    (void)platform.set_tray_title(tray_title(n));
}

std::string escape_log_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = mail_core::text::utf8_sequence_at(text, i, &cp);
        if (len == 0) {
            // Not UTF-8: the byte is shown by its value.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7f) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
        } else if (cp >= 0x80 && cp <= 0x9f) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(cp));
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

namespace handlers {

using mail_core::runtime::awaitable;

Result<Null> frontend_log(CommandCall&, Arguments<args::FrontendLog> in) {
    auto a = TRY(in.read());
    // The interface's click diagnostics reach the log only while VTX_CLICK_DEBUG
    // is set (to anything, even empty).
    if (a.message.starts_with("click:") && std::getenv("VTX_CLICK_DEBUG") == nullptr) return Null{};
    // The interface's lines are warnings; routine progress (the unread count on
    // every change) comes with the level "info".
    auto log = mail_core::log::logger(kLogTarget);
    if (a.level == std::optional<std::string>("info"))
        log->info("[前端] {}", escape_log_text(a.message));
    else
        log->warn("[前端] {}", escape_log_text(a.message));
    return Null{};
}

Result<Null> set_dock_badge(CommandCall& call, Arguments<args::DockBadge> in) {
    const auto& window = call.invocation().window_label;
    if (!window)
        return fail(mail_core::ErrorKind::other,
                    std::string("the calling webview is not a window's own webview"));
    auto a = TRY(in.read());
    const std::int64_t n = a.count && *a.count > 0 ? *a.count : 0;
    const std::optional<std::int64_t> shown = n > 0 ? std::optional(n) : std::nullopt;
    call.env().dock_badge->apply(call.platform(), n);
    auto log = mail_core::log::logger(kLogTarget);
    if (auto posted = call.platform().post_dock_badge(*window, shown); posted) {
        log->info("未读角标已设置：{}", shown ? fmt::format("Some({})", *shown) : "None");
    } else {
        log->warn("未读角标设置失败：{}", posted.error());
    }
    return Null{};
}

Result<std::vector<std::string>> clipboard_file_paths(CommandCall& call) {
    // The files become ones the user chose (attachable to outgoing mail) only
    // when the user pasted: the page may read the pasteboard at any time, and
    // what the user copied elsewhere is not thereby given to the mail.
    const bool user_pasted = call.platform().take_user_paste();
    std::vector<std::string> paths;
    auto items = call.platform().pasteboard_file_urls();
    if (!items) return paths;
    std::vector<std::filesystem::path> pasted;
    for (const auto& item : *items) {
        if (!item) continue;
        auto path = file_url_path(*item);
        if (!path || !path->starts_with('/')) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(*path, ec)) continue;
        paths.push_back(mail_core::text::utf8_lossy(*path));
        pasted.emplace_back(*path);
    }
    if (user_pasted) record_file_choices(call.env().app_state, pasted);
    return paths;
}

Result<std::uint64_t> typed_key_count(CommandCall& call) {
    return call.platform().typed_key_count();
}

Result<Null> set_menu_state(CommandCall& call, Arguments<args::MenuState> in) {
    auto a = TRY(in.read());
    call.platform().set_menu_state(a.has_message);
    return Null{};
}

Result<Null> submit_auth_code(CommandCall& call, Arguments<args::AuthCode> in) {
    auto a = TRY(in.read());
    TRY(call.platform().submit_auth_code(call.invocation().webview_label, std::move(a.code.value)));
    return Null{};
}

awaitable<Result<Null>> open_auth_window(CommandCall& call, Arguments<args::OpenAuthWindow> in) {
    CO_TRY(auto a, in.read());
    CO_TRY_VOID(
        co_await call.platform().open_auth_window(std::move(a.provider), std::move(a.lang)));
    co_return Null{};
}

awaitable<Result<Null>> close_auth_window(CommandCall& call) {
    CO_TRY_VOID(co_await call.platform().close_auth_window());
    co_return Null{};
}

awaitable<Result<bool>> request_notification_permission(CommandCall& call) {
    const bool granted = co_await call.platform().request_notification_permission();
    co_return granted;
}

awaitable<Result<CliStatus>> get_cli_status(CommandCall& call) {
    CO_TRY(auto status, co_await call.platform().cli_status());
    co_return CliStatus{std::move(status)};
}

awaitable<Result<CliStatus>> install_cli(CommandCall& call) {
    CO_TRY(auto status, co_await call.platform().install_cli());
    co_return CliStatus{std::move(status)};
}

}  // namespace handlers
}  // namespace orvanta::commands
