/*
 * Obtains a mail authorisation code through a second web window, one request at a time. open
 * numbers the request, stores it in pending_ and has the main thread build the window with the
 * guide script. submit accepts a code only from that window, on a webmail host of the awaited
 * provider, then passes it to the main window and asks the auth window to close. Destruction comes
 * back through on_destroyed, which reports "closed" unless a newer request has taken over. mutex_
 * guards pending_, while counter_ is atomic and is read without it.
 */
#include "shell/auth_window.h"

#include <glib.h>

#include <algorithm>

#include "commands/event_table.h"
#include "config/permissions.h"
#include "credentials/oauth.h"
#include "platform/gtk/main_thread.h"
#include "shell/auth_guide_script.h"
#include "shell/shell.h"
#include "shell/translations.h"
#include "shell/web_window.h"

namespace orvanta::shell {

namespace {

namespace json = mail_core::model::json;
using json::Json;

// Hosts are compared whole, with no subdomain matching, so each one needs its own entry, in lower
// case.
constexpr std::string_view kQqWebmail[] = {"mail.qq.com", "wx.mail.qq.com"};
// Sign-in hosts may be visited in the window, but submit checks webmail hosts only, so a code
// handed in from one of these is refused.
constexpr std::string_view kQqSignIn[] = {"xui.ptlogin2.qq.com", "graph.qq.com"};
constexpr std::string_view k163Webmail[] = {"mail.163.com"};
constexpr std::string_view k126Webmail[] = {"mail.126.com"};
constexpr std::string_view kNetEasePathZh =
    "请点 设置 → POP3/SMTP/IMAP，开启 IMAP/SMTP 服务并生成客户端授权码";
constexpr std::string_view kNetEasePathEn =
    "Go to Settings → POP3/SMTP/IMAP, enable IMAP/SMTP and generate a client authorization code";

// Initialised by position, so the values must follow the member order of AuthWindowProvider. The
// entries have static lifetime, which keeps the pointers and views taken from them valid.
const AuthWindowProvider kProviders[] = {
    {"qq", "QQ 邮箱", "https://mail.qq.com/", kQqWebmail, kQqSignIn, "QQ Mail",
     "请点左下角 设置 → 账号与安全 → 安全设置，开启 IMAP/SMTP 服务",
     "Click Settings at the bottom left → Account & security → Security, then enable IMAP/SMTP"},
    {"163",
     "网易 163 邮箱",
     "https://mail.163.com/",
     k163Webmail,
     {},
     "NetEase 163 Mail",
     kNetEasePathZh,
     kNetEasePathEn},
    {"126",
     "网易 126 邮箱",
     "https://mail.126.com/",
     k126Webmail,
     {},
     "NetEase 126 Mail",
     kNetEasePathZh,
     kNetEasePathEn},
};

// Only exactly "zh" selects Chinese; any other value, "zh-CN" included, gets the English name.
std::string display_name(const AuthWindowProvider& p, std::string_view language) {
    return std::string(language == "zh" ? p.chinese_name : p.english_name);
}

const AuthWindowProvider* provider_by_id(std::string_view id) {
    for (const auto& p : kProviders)
        if (p.id == id) return &p;
    return nullptr;
}

// The main window's listeners only; the authorisation window gets no event.
mail_core::Result<void> emit_to_main(Shell& shell, std::string_view event, const Json& payload) {
    auto text = json::dump(payload);
    if (!text) return mail_core::fail(text.error());
    return shell.emit_to(config::kMainWindowLabel, event, *text);
}

// The result is dropped on purpose: a state notice that cannot be delivered does not fail the open
// or close it reports.
void emit_auth_window_state(Shell& shell, std::string_view state) {
    (void)emit_to_main(shell, page_events::auth_window, Json{{"state", std::string(state)}});
}

// A normal close request of the authorisation window, if there is one. Main
// thread.
void close_auth_window_if_open(Shell& shell) {
    // Only asks for the close. pending_ is left as it is here and is settled in on_destroyed.
    if (auto* w = shell.window(config::kAuthWindowLabel); w && w->gtk_window())
        gtk_window_close(w->gtk_window());
}

}  // namespace

std::span<const AuthWindowProvider> auth_window_providers() {
    return kProviders;
}

namespace {

// The lower-cased host of an https address; none for any other address.
std::optional<std::string> https_host(std::string_view address) {
    // The copy supplies the terminating null that the parser needs and a string_view may lack.
    // Text that is not an absolute URI yields null and so no host.
    GUri* uri = g_uri_parse(std::string(address).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    std::optional<std::string> found;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme && std::string_view(scheme) == "https" && host && *host) {
        // The host lists are lower case and compared exactly, so the host is lowered first. The
        // returned buffer belongs to this function, which copies and then frees it.
        gchar* lower = g_ascii_strdown(host, -1);
        found = lower;
        g_free(lower);
    }
    g_uri_unref(uri);
    return found;
}

}  // namespace

bool host_allowed(std::string_view address, std::span<const std::string_view> hosts) {
    auto host = https_host(address);
    // With mail.qq.com listed, an https address on MAIL.QQ.COM matches, while a.mail.qq.com or
    // plain http does not.
    return host && std::ranges::find(hosts, std::string_view(*host)) != hosts.end();
}

bool is_https_address(std::string_view address) {
    return https_host(address).has_value();
}

Json guide_configuration(const AuthWindowProvider& provider, std::string_view language) {
    auto t = [&](std::string_view key) { return translate(language, key); };
    return Json{
        {"t", Json{{"brand", t("auth.brand")},
                   {"steps", Json::array({t("auth.step1"), t("auth.step2"), t("auth.step3")})},
                   {"loginHint", translate_with_value(language, "auth.login-hint", "name",
                                                      display_name(provider, language))},
                   {"serviceHint", t("auth.service-hint")},
                   {"codeHint", t("auth.code-hint")},
                   {"manualPath", std::string(language == "zh" ? provider.chinese_settings_path
                                                               : provider.english_settings_path)},
                   {"noSettings", t("auth.no-settings")},
                   {"goSettings", t("auth.go-settings")},
                   {"found", t("auth.found")},
                   {"noBridge", t("auth.no-bridge")},
                   {"sendFail", t("auth.send-fail")}}}};
}

std::string guide_script(const Json& configuration) {
    const std::string placeholder = "__AUTH_CONFIG__";
    // If the configuration cannot be written as JSON, an empty text table takes its place, so the
    // placeholder never stays in the script.
    const std::string value = json::dump(configuration).value_or("{\"t\":{}}");
    std::string script(kAuthGuideScript);
    // The search resumes after the inserted value, so a placeholder inside the texts is not
    // expanded again and the loop ends.
    for (auto at = script.find(placeholder); at != std::string::npos;
         at = script.find(placeholder, at + value.size()))
        script.replace(at, placeholder.size(), value);
    return script;
}

mail_core::Result<void> AuthWindows::open(const std::string& provider_id,
                                          const std::optional<std::string>& requested) {
    const AuthWindowProvider* provider = provider_by_id(provider_id);
    // An unknown id is refused before anything changes, so an earlier window and its request stay
    // in force.
    if (!provider)
        return mail_core::fail(mail_core::ErrorKind::other, "不支持的邮箱服务商：" + provider_id);
    // Raised before the old window is asked to close. If window 1 is open and this makes the
    // counter 2, the destruction of window 1 finds 1 != 2 and neither clears the new request nor
    // reports "closed".
    const std::uint64_t id = ++counter_;
    platform::gtk::post_to_main([this] { close_auth_window_if_open(shell_); });
    {
        std::lock_guard lock(mutex_);
        // Replaces any earlier request, so at most one code is awaited. It is stored before the
        // window exists, so a page that answers quickly finds it.
        pending_ = Pending{id, std::string(provider->id)};
    }
    const std::string language = requested.value_or("zh");
    // Parsed only to check the address; the result is released at once and the page receives the
    // original text.
    GUri* login = g_uri_parse(std::string(provider->login_page).c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!login)
        return mail_core::fail(mail_core::ErrorKind::other,
                               std::string("登录地址无效：") + "not an address");
    g_uri_unref(login);

    ExternalPage page;
    page.uri = std::string(provider->login_page);
    page.hosts.assign(provider->webmail_hosts.begin(), provider->webmail_hosts.end());
    page.hosts.insert(page.hosts.end(), provider->sign_in_hosts.begin(),
                      provider->sign_in_hosts.end());
    page.script = guide_script(guide_configuration(*provider, language));
    page.world = kAuthGuideWorld;
    // Captures this request's id by value, so each window reports the request it was built for.
    // This object must outlive the window.
    page.on_destroyed = [this, id] { on_destroyed(id); };
    config::WindowConfig window;
    window.label = std::string(config::kAuthWindowLabel);
    window.title =
        translate_with_value(language, "auth.title", "name", display_name(*provider, language));
    window.inner_size = {1000, 720};
    window.min_inner_size = config::LogicalSize{760, 560};
    window.drag_drop_enabled = false;
    // Two layers of failure: an empty outer value means the main thread gave no answer within 30
    // seconds, while an inner error comes from building the window.
    auto built = platform::gtk::call_on_main(
        [this, window = std::move(window), page = std::move(page)]() mutable {
            return shell_.open_external_window(std::move(window), std::move(page));
        },
        std::chrono::seconds(30));
    if (!built)
        return mail_core::fail(mail_core::ErrorKind::other,
                               std::string("无法打开登录窗口：") + "no answer");
    if (!*built)
        return mail_core::fail(mail_core::ErrorKind::other,
                               "无法打开登录窗口：" + built->error().text);
    emit_auth_window_state(shell_, "opened");
    return {};
}

void AuthWindows::close() {
    platform::gtk::post_to_main([this] { close_auth_window_if_open(shell_); });
}

void AuthWindows::on_destroyed(std::uint64_t id) {
    // A window whose request a newer one replaced leaves that one alone.
    if (id != counter_.load()) return;
    {
        std::lock_guard lock(mutex_);
        // The id is compared again under the lock, because open may have stored a newer request
        // since the counter was read.
        if (pending_ && pending_->id == id) pending_.reset();
    }
    // Also sent after a successful submit, when pending_ is already empty.
    emit_auth_window_state(shell_, "closed");
}

mail_core::Result<void> AuthWindows::submit(std::string_view webview_label,
                                            const std::string& code) {
    const std::string refused = "来源不被允许";
    if (webview_label != config::kAuthWindowLabel)
        return mail_core::fail(mail_core::ErrorKind::other, refused);
    // The address is read from the view itself at this moment, not taken from the caller, so the
    // host check applies to the page now shown.
    auto* w = shell_.window(config::kAuthWindowLabel);
    const char* address = w && w->view() ? webkit_web_view_get_uri(w->view()) : nullptr;
    if (!address) return mail_core::fail(mail_core::ErrorKind::other, refused);
    const AuthWindowProvider* provider = nullptr;
    for (const auto& p : kProviders)
        if (host_allowed(address, p.webmail_hosts)) {
            provider = &p;
            break;
        }
    if (!provider) return mail_core::fail(mail_core::ErrorKind::other, refused);
    // Checked before pending_ is touched, so a malformed code leaves the request open for another
    // try.
    auto trimmed = mail_core::credentials::extract_auth_code(code);
    if (!trimmed)
        return mail_core::fail(mail_core::ErrorKind::other, std::string("授权码格式不对"));
    {
        std::lock_guard lock(mutex_);
        // The provider comes from the page's host and must match the request: with "qq" awaited, a
        // code from the 163 webmail is refused and the request stays.
        if (!pending_ || pending_->provider != provider->id)
            return mail_core::fail(mail_core::ErrorKind::other,
                                   std::string("当前没有等待中的授权码请求"));
        // Cleared in the same locked step as the check, so two submits cannot both use one
        // request.
        pending_.reset();
    }
    if (auto sent = emit_to_main(shell_, page_events::auth_code,
                                 Json{{"code", *trimmed}, {"provider", std::string(provider->id)}});
        !sent)
        return sent;
    // Comes after the code is sent, so the main window is sent the code before the "closed" state.
    close_auth_window_if_open(shell_);
    return {};
}

}  // namespace orvanta::shell
