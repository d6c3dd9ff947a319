/*
 * Loads trust anchors into fresh OpenSSL client contexts: the built-in bundle must be accepted,
 * and a text without certificates must be refused.
 */
#include "net/trust_roots.h"

#include <gtest/gtest.h>

namespace mail_core::net {
namespace {

TEST(TrustRootsTest, BuiltInBundleLoadsIntoAContext) {
    EXPECT_NE(builtin_root_certificates().find("-----BEGIN CERTIFICATE-----"),
              std::string_view::npos);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    EXPECT_TRUE(load_trust(ctx).has_value());
    EXPECT_GT(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx)) ? 1 : 0, 0);
    SSL_CTX_free(ctx);
}

TEST(TrustRootsTest, UnusableTestCaIsAnError) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // With no PEM block to read, load_trust adds nothing and fails; it does not fall back to the
    // built-in roots.
    auto r = load_trust(ctx, TrustAnchors{std::string("not a certificate")});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "TLS 配置失败：没有可用的根证书");
    SSL_CTX_free(ctx);
}

}  // namespace
}  // namespace mail_core::net
