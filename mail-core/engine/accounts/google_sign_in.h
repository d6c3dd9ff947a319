// The Google sign-in: the browser consent with the loopback redirect and PKCE,
// the code exchange, the userinfo lookup, the IMAP and SMTP checks with the new
// access token, and the new account with its refresh token; one sign-in at a
// time, cancelled through the engine's sign_in_cancel.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/oauth.h"
#include "engine/api/accounts.h"
#include "engine/core/engine.h"
#include "result.h"
#include "runtime/runtime.h"
#include "store/accounts.h"

namespace mail_core::engine {

// The servers a new Google account gets and is checked against; none means
// the Gmail preset's. Only tests set them, to reach their local servers.
struct GoogleSignInOptions {
    std::optional<model::ServerConfig> imap;
    std::optional<model::ServerConfig> smtp;
};

// The userinfo endpoint's answer; other members are ignored.
struct RawUserinfo {
    std::optional<std::string> email;
    std::optional<std::string> name;
    bool operator==(const RawUserinfo&) const = default;
};

// One JSON object with no repeated member; `email` and `name` are text or null
// (absent). The error describes the fault by position only.
Result<RawUserinfo> parse_raw_userinfo(std::string_view body);

// The name when it holds anything but white space (taken as received), else
// the e-mail address.
std::string google_display_name(const std::string& email, const std::optional<std::string>& name);

// The whole sign-in, from opening the loopback listener to the stored and
// woken account. Emits OAuth "waiting" before the browser is opened. Errors:
// "文件读写失败：{}", "已取消 Google 授权", "授权超时（5 分钟内未完成），请重试",
// "无法获取 Google 账号信息，请检查网络后重试", "这个邮箱已经添加过了",
// "Google 没有返回刷新令牌，请撤销Orvanta的授权后重新授权", "连接 Gmail 失败：{}",
// and the texts of the authorisation address, the redirect, the token endpoint,
// the secret store, the store and `open_address`, unchanged. Whatever way it
// ends, nothing of a failed sign-in is left stored, and a cancel that arrived
// too late to end its wait is discarded rather than left for the next sign-in.
runtime::awaitable<Result<model::Account>> run_google_oauth(std::shared_ptr<Engine> engine,
                                                            credentials::OAuthClientConfig config,
                                                            OpenAddress open_address,
                                                            GoogleSignInOptions options = {});

// The right to run the one Google sign-in: sign_in_running is set while a claim
// lives. Releasing it clears the flag and discards a cancel that came too late.
class SignInClaim {
  public:
    SignInClaim(SignInClaim&& other) noexcept : engine_(std::move(other.engine_)) {}
    SignInClaim& operator=(SignInClaim&&) = delete;
    SignInClaim(const SignInClaim&) = delete;
    ~SignInClaim();

  private:
    friend Result<SignInClaim> claim_google_sign_in(std::shared_ptr<Engine> engine);
    explicit SignInClaim(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
    std::shared_ptr<Engine> engine_;
};

// Sets sign_in_running with one atomic swap; "已有一个授权正在进行，请先完成或取消"
// while another sign-in holds it.
Result<SignInClaim> claim_google_sign_in(std::shared_ptr<Engine> engine);

}  // namespace mail_core::engine
