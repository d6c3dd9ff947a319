// The HTTP client of the credentials subsystem (Google's token and userinfo
// endpoints), on libcurl: https only, no redirects, the built-in root bundle (or
// a test CA that only tests pass), and one time limit from connecting until the
// whole answer has been read. Blocking for up to its time limit: run it on a pool
// of long calls (server_calls.h, outside_calls.h), not on the blocking pool.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "net/trust_roots.h"
#include "result.h"

namespace mail_core::net {

struct HttpClientOptions {
    TrustAnchors trust;
    std::chrono::milliseconds timeout{30'000};
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent as "Name: value"
    std::string body;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// Why a request failed: the stage tells callers whether an answer came at all.
struct HttpFailure {
    enum class Stage {
        request,  // no answer: resolution, connection, TLS, the time limit before the head
        body,     // the answer's head arrived, then its body broke off or ran out of time
    };
    Stage stage = Stage::request;
    std::string message;  // libcurl's description
};

class HttpClient {
  public:
    explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

    // Sends the request and reads the whole answer.
    std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

  private:
    HttpClientOptions options_;
};

// A new client; fails with "网络组件初始化失败：{}" when libcurl cannot start.
Result<HttpClient> build_http_client(HttpClientOptions options = {});

}  // namespace mail_core::net
