/*
 * Fills an OpenSSL context's certificate store from PEM text, either the built-in bundle or a test
 * CA that replaces it entirely.
 */
#include "net/trust_roots.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace mail_core::net {

namespace detail {
extern const std::string_view root_bundle_pem;
}

std::string_view builtin_root_certificates() {
    return detail::root_bundle_pem;
}

Result<void> load_trust(SSL_CTX* ctx, const TrustAnchors& anchors) {
    std::string_view pem =
        anchors.test_ca_pem ? std::string_view(*anchors.test_ca_pem) : builtin_root_certificates();
    // The BIO reads the text in place, so `pem` must outlive it.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    int loaded = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // The store takes its own reference, so the loop frees its own either way. A certificate
        // that is refused is skipped; one success is enough.
        if (X509_STORE_add_cert(store, cert) == 1) ++loaded;
        X509_free(cert);
    }
    ERR_clear_error();  // the read loop ends with a "no start line" error
    if (loaded == 0) return fail(ErrorKind::other, "TLS 配置失败：没有可用的根证书");
    return {};
}

}  // namespace mail_core::net
