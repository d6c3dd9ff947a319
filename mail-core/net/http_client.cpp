/*
 * Performs one HTTPS request per call on a fresh libcurl easy handle and returns either the whole
 * answer or a failure with its stage. build_http_client runs the process-wide libcurl set-up
 * before it hands out a client. During the transfer two callbacks run inside curl_easy_perform:
 * one gathers the body, the other follows the header lines, so that an error can be placed before
 * or after the end of the answer's head.
 */
#include "net/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "net/curl.h"

namespace mail_core::net {

namespace {

// Called once per chunk, so it appends. Returning anything other than the number of bytes received
// would make libcurl abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Notes when the head of the final answer (not a 1xx interim one) is complete.
struct HeadState {
    long status = 0;
    bool complete = false;
};

// libcurl passes one complete header line per call, without a terminating NUL. A status line
// starts a new head; the blank line ends it.
size_t watch_head(char* data, size_t size, size_t count, void* user) {
    auto* head = static_cast<HeadState*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        head->status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
        // A status line after an interim answer begins another head. With "HTTP/1.1 100 Continue"
        // the blank line that follows leaves complete false, because 100 is below 200; after
        // "HTTP/1.1 200 OK" the next blank line sets it.
        head->complete = false;
    } else if ((line == "\r\n" || line == "\n") && head->status >= 200) {
        head->complete = true;
    }
    return size * count;
}

}  // namespace

// Concurrent first callers wait in call_once until the set-up has finished. The code is kept in a
// static, so later calls report the same outcome, and a failed set-up is not tried again.
Result<void> curl_global_ready() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (code != CURLE_OK) return fail(ErrorKind::other, curl_easy_strerror(code));
    return {};
}

Result<HttpClient> build_http_client(HttpClientOptions options) {
    if (auto r = curl_global_ready(); !r)
        return fail(r.error().with_context("网络组件初始化失败："));
    return HttpClient(std::move(options));
}

// An HTTP error status is not a failure here: a 404 or a 302 comes back as a response with that
// status, and the caller must check it.
std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
    auto failed = [](HttpFailure::Stage stage, std::string message) {
        return std::unexpected(HttpFailure{stage, std::move(message)});
    };
    constexpr auto kRequest = HttpFailure::Stage::request;
    CurlEasy easy(curl_easy_init());
    if (!easy) return failed(kRequest, "无法创建 HTTP 请求");
    CURL* c = easy.get();
    // Starts empty so that the first byte tells below whether libcurl wrote a description.
    char errbuf[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    HeadState head;

    std::string_view pem = options_.trust.test_ca_pem
                               ? std::string_view(*options_.trust.test_ca_pem)
                               : builtin_root_certificates();
    // CURL_BLOB_COPY makes libcurl keep its own copy of the certificates. The const_cast is needed
    // only because the struct's pointer is not const.
    curl_blob ca{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};

    CurlList headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = name + ": " + value;
        // On failure this returns null and leaves the existing list alone, so headers still owns
        // it and frees it on the early return.
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) return failed(kRequest, "无法创建 HTTP 请求");
        (void)headers.release();
        // For a list that is not empty, next is the same head pointer that headers held. Without
        // the release before it, reset would free the very list it is about to own.
        headers.reset(next);
    }

    // The && chain stops at the first option that is refused. The pointers to errbuf,
    // response.body, head and the header list are not copied, so these locals have to outlive the
    // transfer. A URL with another scheme is accepted here and fails in curl_easy_perform, at the
    // request stage. A timeout of 0 would mean no limit to libcurl.
    bool ok = curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                               static_cast<long>(options_.timeout.count())) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
              // Only the bundle passed here: neither the system's CA file nor its folder.
              curl_easy_setopt(c, CURLOPT_CAINFO, nullptr) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CAPATH, nullptr) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &ca) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, watch_head) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HEADERDATA, &head) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
    // The explicit size lets the body contain NUL bytes. CURLOPT_POSTFIELDS keeps only the
    // pointer, which stays valid because request outlives this call.
    if (ok && request.method == "POST") {
        ok = curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
             curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    } else if (ok && request.method != "GET") {
        // Changes only the method word of the request; request.body is handed over for POST alone.
        ok = curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
    if (!ok) return failed(kRequest, "无法创建 HTTP 请求");

    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        // A timeout during the TLS handshake gives the request stage, one after the blank line
        // that ends a 200 head gives the body stage. Any part of the body already received is
        // dropped with response.
        return failed(head.complete ? HttpFailure::Stage::body : kRequest,
                      errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code)));
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace mail_core::net
