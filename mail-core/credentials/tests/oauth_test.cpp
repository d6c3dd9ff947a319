/*
 * Checks the building blocks of the OAuth sign-in against literal expected strings, with no
 * network involved. They cover the PKCE pair and state, the authorization address that carries
 * them, the form coding, the pages shown after the redirect, and the clean-up of a typed or pasted
 * authorization code. Most comparisons are exact to the byte, so a change in field order or
 * escaping shows up here.
 */
#include "credentials/oauth.h"

#include <gtest/gtest.h>

using namespace mail_core::credentials;

TEST(Pkce, Rfc7636AppendixB) {
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, FreshPairsAndStatesHaveTheirShape) {
    // Accepts the base64url alphabet only: plus, slash and the padding sign would need escaping
    // inside an address.
    auto safe = [](const std::string& s) {
        return s.find_first_not_of(
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
               std::string::npos;
    };
    auto a = pkce_pair(), b = pkce_pair();
    EXPECT_EQ(a.verifier.size(), 43u);
    // A SHA-256 digest has 256 bits; at 6 bits a character that takes 43 characters once the
    // padding is left off.
    EXPECT_EQ(a.challenge.size(), 43u);
    EXPECT_TRUE(safe(a.verifier) && safe(a.challenge));
    // The server recomputes the challenge from the verifier, so a pair that does not match would
    // make the code exchange fail.
    EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
    EXPECT_NE(a.verifier, b.verifier);

    auto state = new_oauth_state();
    // Must stop the test on failure, because state[12] below needs a string of that length.
    ASSERT_EQ(state.size(), 32u);
    EXPECT_EQ(state.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(state[12], '4');  // version 4
    EXPECT_NE(state, new_oauth_state());
    EXPECT_EQ(redirect_uri(54321), "http://127.0.0.1:54321/callback");
}

TEST(OAuthUrl, ExactAddress) {
    auto config = build_google_client_config("id 1~x.apps", "never-in-url");
    EXPECT_EQ(config.token_endpoint, "https://oauth2.googleapis.com/token");
    const std::string params =
        "client_id=id+1%7Ex.apps&redirect_uri=http%3A%2F%2F127.0.0.1%3A8765%2Fcallback&response_"
        "type=code"
        "&scope=https%3A%2F%2Fmail.google.com%2F+openid+email+profile&state=abc&code_challenge=ch-_"
        "&code_challenge_method=S256&access_type=offline&prompt=consent";
    auto url = google_authorization_url(config, "http://127.0.0.1:8765/callback", "abc", "ch-_");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, "https://accounts.google.com/o/oauth2/v2/auth?" + params);
    // The address is opened in a browser and may stay in its history, so the client secret must
    // not appear in it.
    EXPECT_EQ(url->find("never-in-url"), std::string::npos);

    config.authorization_endpoint = "https://auth.example.test/authorize?hd=example.com";
    url = google_authorization_url(config, "http://127.0.0.1:8765/callback", "abc", "ch-_");
    ASSERT_TRUE(url) << url.error();
    // The endpoint already has a query, so the parameters are joined with an ampersand rather than
    // a second question mark, and hd stays in front.
    EXPECT_EQ(*url, "https://auth.example.test/authorize?hd=example.com&" + params);

    config.authorization_endpoint = "not a url";
    url = google_authorization_url(config, "x", "y", "z");
    ASSERT_FALSE(url);
    // Only the fixed beginning is compared; the detail after it is left open.
    EXPECT_TRUE(url.error().text.starts_with("授权地址无效：")) << url.error();
}

TEST(OAuthForm, EncodeAndDecode) {
    // Escaping works on UTF-8 bytes, so é becomes %C3%A9. A pair with an empty name still writes
    // its equals sign.
    EXPECT_EQ(form_urlencode({{"a b", "*-._~!é"}, {"", "="}}), "a+b=*-._%7E%21%C3%A9&=%3D");
    // The empty piece between the two ampersands is dropped, and b without an equals sign gets an
    // empty value. %41 decodes to A, while the malformed %zz and the cut-off %4 stay as written.
    // Both values of a are kept, in order.
    auto pairs = form_urldecode("a=1&&b&c=x+y%41%zz%4&=v&a=2");
    EXPECT_EQ(pairs,
              (FormFields{{"a", "1"}, {"b", ""}, {"c", "x yA%zz%4"}, {"", "v"}, {"a", "2"}}));
}

TEST(LoopbackPages, ExactResponses) {
    EXPECT_EQ(
        build_loopback_response("404 Not Found", ""),
        "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\n"
        "Connection: close\r\n\r\n");
    EXPECT_EQ(
        oauth_success_page(),
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Orvanta</title></head><body "
        "style=\"font-family:-apple-system,sans-serif;padding:48px\"><h2>"
        "授权成功，可以关闭此页面返回Orvanta</h2>"
        "</body></html>");
    auto r = build_loopback_response("200 OK", oauth_failure_page());
    // The length counts bytes, not characters: the page holds Chinese text, which takes three
    // bytes a character in UTF-8.
    EXPECT_NE(r.find("Content-Length: " + std::to_string(oauth_failure_page().size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(r.find("<h2>授权未完成，请回到Orvanta重试</h2>"), std::string::npos);
}

TEST(AuthCode, ExtractTable) {
    struct Case {
        const char* text;
        std::optional<std::string> code;
    };
    // A code is exactly 16 lowercase letters, so 15 or 17 letters, a capital or a digit are
    // refused. White space is trimmed at the ends only, never removed from the middle. The final
    // \xc2 is the first byte of a no-break space without its second, and must not be trimmed as if
    // it were one.
    const Case cases[] = {
        {"abcdefghijklmnop", "abcdefghijklmnop"},
        {"  abcdefghijklmnop\r\n", "abcdefghijklmnop"},
        {"\tabcdefghijklmnop\n", "abcdefghijklmnop"},
        {"abcdefghijklmno", std::nullopt},
        {"abcdefghijklmnopq", std::nullopt},
        {"abcdefghijklmnoP", std::nullopt},
        {"abcdefghijklmno1", std::nullopt},
        {"abcdefgh ijklmnop", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        // Copied from a web page: no-break spaces, an ideographic space, a line
        // separator and a narrow no-break space around the code.
        {"\u00a0abcdefghijklmnop\u00a0", "abcdefghijklmnop"},
        {"\u3000abcdefghijklmnop\u2028\u202f", "abcdefghijklmnop"},
        {"\u00a0\u00a0", std::nullopt},
        // White space inside the code, and characters that are not white space.
        {"abcdefgh\u00a0ijklmnop", std::nullopt},
        {"\u200babcdefghijklmnop", std::nullopt},
        {"abcdefghijklmnop\xc2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_auth_code(c.text), c.code);
    }
}
