// The authorisation-code window: the provider's webmail in a second web view
// ("auth-window") with a guide bar injected into every page of its top frame,
// in a script world of its own that the page's scripts cannot reach. The guide
// finds the 16-letter code the provider shows and hands it back with
// submit_auth_code; the shell checks where it came from and whether a code is
// awaited, passes it to the main window as mail://auth-code and closes the
// window. mail://auth-window tells the main window when it opens and closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/json.h"
#include "result.h"

namespace orvanta::shell {

class Shell;

struct AuthWindowProvider {
    std::string_view id;
    std::string_view chinese_name;
    std::string_view login_page;
    std::span<const std::string_view> webmail_hosts;
    std::span<const std::string_view> sign_in_hosts;
    std::string_view english_name;
    std::string_view chinese_settings_path;
    std::string_view english_settings_path;
};

// qq, 163 and 126, in that order.
std::span<const AuthWindowProvider> auth_window_providers();

// The script world the guide runs in; the invoke bridge of that world, in the
// window's top frame, is the only one that may hand in a code.
inline constexpr const char* kAuthGuideWorld = "orvanta-auth-guide";

// Whether `address` is https with a host that, lower-cased, is one of `hosts`.
bool host_allowed(std::string_view address, std::span<const std::string_view> hosts);
// Whether `address` is https with a host, any host.
bool is_https_address(std::string_view address);

// The guide's configuration {"t": texts} for `provider` in `language`.
mail_core::model::json::Json guide_configuration(const AuthWindowProvider& provider,
                                                 std::string_view language);
// The guide script with the configuration in place of __AUTH_CONFIG__.
std::string guide_script(const mail_core::model::json::Json& configuration);

// The window's state: the request counter and the one awaited code.
class AuthWindows {
  public:
    explicit AuthWindows(Shell& shell) : shell_(shell) {}

    // open_auth_window; any thread (the window is built on the main thread).
    mail_core::Result<void> open(const std::string& provider,
                                 const std::optional<std::string>& language);
    // close_auth_window: asks an open window to close; never fails.
    void close();
    // submit_auth_code from the web view labelled `webview_label`; main thread.
    mail_core::Result<void> submit(std::string_view webview_label, const std::string& code);

  private:
    struct Pending {
        std::uint64_t id;
        std::string provider;
    };
    void on_destroyed(std::uint64_t id);

    Shell& shell_;
    std::atomic<std::uint64_t> counter_{0};
    std::mutex mutex_;
    std::optional<Pending> pending_;
};

}  // namespace orvanta::shell
