#include "credentials/token_client.h"

#include <fmt/format.h>

#include "credentials/strict_json.h"

namespace mail_core::credentials {

namespace {

constexpr std::string_view kCannotConnect = "无法连接 Google，请检查网络后重试";
constexpr std::string_view kUnrecognised = "Google 返回了无法识别的响应，请重试";

bool read_text(const JsonScalar& v, std::optional<std::string>& out) {
    if (std::holds_alternative<JsonNull>(v)) return true;
    auto* s = std::get_if<std::string>(&v);
    if (!s) return false;
    out = *s;
    return true;
}

}  // namespace

Result<RawToken> parse_raw_token(std::string_view body) {
    auto members = read_flat_object(body, RepeatedKeys::reject);
    if (!members) return fail(std::move(members.error()));
    RawToken raw;
    for (const auto& m : *members) {
        bool ok = true;
        if (m.name == "access_token") {
            ok = read_text(m.value, raw.access_token);
        } else if (m.name == "refresh_token") {
            ok = read_text(m.value, raw.refresh_token);
        } else if (m.name == "error") {
            ok = read_text(m.value, raw.error);
        } else if (m.name == "error_description") {
            ok = read_text(m.value, raw.error_description);
        } else if (m.name == "expires_in") {
            if (auto* n = std::get_if<std::uint64_t>(&m.value)) {
                raw.expires_in = *n;
            } else {
                ok = std::holds_alternative<JsonNull>(m.value);
            }
        }
        if (!ok) return fail(json_fault(body, m.offset, fmt::format("成员 {} 的类型不对", m.name)));
    }
    return raw;
}

Result<TokenResponse> token_response_from(const RawToken& raw) {
    if (raw.error) {
        if (*raw.error == "invalid_grant") return fail("Google 授权已失效，请在账号设置中重新授权");
        return fail(fmt::format("Google 授权失败：{}", raw.error_description.value_or(*raw.error)));
    }
    if (!raw.access_token || raw.access_token->empty())
        return fail("Google 没有返回访问令牌，请重试");
    return TokenResponse{*raw.access_token, raw.expires_in.value_or(3600), raw.refresh_token};
}

FormFields authorization_code_grant(const OAuthClientConfig& config, std::string code,
                                    std::string code_verifier, std::string redirect_uri) {
    FormFields fields{{"grant_type", "authorization_code"},
                      {"code", std::move(code)},
                      {"code_verifier", std::move(code_verifier)},
                      {"redirect_uri", std::move(redirect_uri)},
                      {"client_id", config.client_id}};
    if (config.client_secret) fields.emplace_back("client_secret", *config.client_secret);
    return fields;
}

FormFields refresh_token_grant(const OAuthClientConfig& config, std::string refresh_token) {
    FormFields fields{{"grant_type", "refresh_token"},
                      {"refresh_token", std::move(refresh_token)},
                      {"client_id", config.client_id}};
    if (config.client_secret) fields.emplace_back("client_secret", *config.client_secret);
    return fields;
}

runtime::awaitable<Result<TokenResponse>> request_google_token(OAuthClientConfig config,
                                                               FormFields fields,
                                                               net::HttpClientOptions http) {
    auto client = net::build_http_client(std::move(http));
    if (!client) co_return fail(std::move(client.error()));
    net::HttpRequest request;
    request.method = "POST";
    request.url = config.token_endpoint;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = form_urlencode(fields);
    auto response =
        co_await runtime::run_blocking([&client, &request] { return client->send(request); });
    if (!response) {
        // An answer whose body broke off after its head is an answer that cannot be
        // read, not a server that cannot be reached.
        if (response.error().stage == net::HttpFailure::Stage::body)
            co_return fail(std::string(kUnrecognised));
        co_return fail(std::string(kCannotConnect));
    }
    // The status is not examined: Google answers errors with a JSON body too.
    auto raw = parse_raw_token(response->body);
    if (!raw) co_return fail(std::string(kUnrecognised));
    co_return token_response_from(*raw);
}

}  // namespace mail_core::credentials
