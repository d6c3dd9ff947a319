/*
 * Exchanges an authorization code or a refresh token for an access token. A caller builds the
 * fields with one of the two grant functions and passes them, with the same config, to
 * request_google_token, which posts them to the token endpoint. The answer then goes through
 * parse_raw_token, which checks its shape, and token_response_from, which decides between a token
 * and an error. Exact parse faults stop at the request function, which replaces them with a
 * general message.
 */
#include "credentials/token_client.h"

#include <fmt/format.h>

#include "model/json.h"
#include "net/server_calls.h"

namespace mail_core::credentials {

namespace {

constexpr std::string_view kCannotConnect = "无法连接 Google，请检查网络后重试";
constexpr std::string_view kUnrecognised = "Google 返回了无法识别的响应，请重试";

}  // namespace

// Stops at the first known member of the wrong type. Missing members are not an error here, and
// unknown ones fall through with ok still true.
Result<RawToken> parse_raw_token(std::string_view body) {
    namespace json = model::json;
    auto document = json::read_document(body, json::ParseOptions{.require_object = true});
    if (!document) return fail(ErrorKind::other, json::describe_fault_zh(document.error()));
    const json::Json& root = document->root;
    RawToken raw;
    // Null counts as valid and leaves the field empty, the same as an absent member; false means
    // the wrong type.
    auto text = [&](const json::Json& v, std::optional<std::string>& out) {
        if (v.is_null()) return true;
        if (!v.is_string()) return false;
        out = v.get<std::string>();
        return true;
    };
    // Walks the member list rather than the object because it carries the offsets that the fault
    // message needs. Repeated names were already refused by read_document, so at() finds this very
    // member.
    for (const auto& m : document->members) {
        const json::Json& v = root.at(m.key);
        bool ok = true;
        if (m.key == "access_token") {
            ok = text(v, raw.access_token);
        } else if (m.key == "refresh_token") {
            ok = text(v, raw.refresh_token);
        } else if (m.key == "error") {
            ok = text(v, raw.error);
        } else if (m.key == "error_description") {
            ok = text(v, raw.error_description);
        } else if (m.key == "expires_in") {
            // -1, 1.5 and "3600" all fail this test, so no value is rounded or wrapped into the
            // unsigned field.
            if (v.is_number_unsigned()) {
                raw.expires_in = v.get<std::uint64_t>();
            } else {
                ok = v.is_null();
            }
        }
        if (!ok)
            return fail(
                ErrorKind::other,
                json::fault_at_zh(body, m.offset, fmt::format("成员 {} 的类型不对", m.key)));
    }
    return raw;
}

// The error is looked at first, so an answer with both an error and an access token fails.
Result<TokenResponse> token_response_from(const RawToken& raw) {
    if (raw.error) {
        // Kept apart because sending the same grant again cannot help: the user has to authorize
        // anew.
        if (*raw.error == "invalid_grant")
            return fail(ErrorKind::other, "Google 授权已失效，请在账号设置中重新授权");
        return fail(ErrorKind::other,
                    fmt::format("Google 授权失败：{}", raw.error_description.value_or(*raw.error)));
    }
    if (!raw.access_token || raw.access_token->empty())
        return fail(ErrorKind::other, "Google 没有返回访问令牌，请重试");
    // A missing lifetime counts as 3600 seconds. A missing refresh token stays empty and is no
    // failure.
    return TokenResponse{*raw.access_token, raw.expires_in.value_or(3600), raw.refresh_token};
}

FormFields authorization_code_grant(const OAuthClientConfig& config, std::string code,
                                    std::string code_verifier, std::string redirect_uri) {
    // form_urlencode writes the fields in this order, and the tests compare the body literally.
    FormFields fields{{"grant_type", "authorization_code"},
                      {"code", std::move(code)},
                      {"code_verifier", std::move(code_verifier)},
                      {"redirect_uri", std::move(redirect_uri)},
                      {"client_id", config.client_id}};
    // A client without a secret sends no such field, rather than an empty one.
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

// The parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once it suspends.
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
    // send() blocks, so it runs on a call pool apart from the general blocking pool. Capturing by
    // reference works because this frame stays suspended until the call has finished.
    auto response = co_await runtime::run_on_call_pool<net::ServerCalls>(
        [&client, &request] { return client->send(request); });
    if (!response) {
        // An answer whose body broke off after its head is an answer that cannot be
        // read, not a server that cannot be reached.
        if (response.error().stage == net::HttpFailure::Stage::body)
            co_return fail(ErrorKind::other, std::string(kUnrecognised));
        co_return fail(ErrorKind::other, std::string(kCannotConnect));
    }
    // The status is not examined: Google answers errors with a JSON body too.
    auto raw = parse_raw_token(response->body);
    // The parser's position and member name are dropped here; the user sees only the general
    // message.
    if (!raw) co_return fail(ErrorKind::other, std::string(kUnrecognised));
    co_return token_response_from(*raw);
}

}  // namespace mail_core::credentials
