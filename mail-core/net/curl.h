// Owning handles for libcurl objects and its one-time global set-up, shared by the
// HTTP client and the SMTP transport.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "result.h"

namespace mail_core::net {

struct CurlEasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct CurlListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

struct CurlStringDeleter {
    void operator()(char* s) const { curl_free(s); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
// A string that libcurl allocated (curl_url_get's parts, curl_easy_escape).
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// curl_global_init, once per process; the error is curl's text for its code.
Result<void> curl_global_ready();

}  // namespace mail_core::net
