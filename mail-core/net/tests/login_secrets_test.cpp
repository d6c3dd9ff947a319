/*
 * Checks which texts login_secrets derives from a credential and how scrub_server_line uses them
 * to keep that credential out of a server's line. The first test pins the clear and encoded forms
 * of a password and of a token. The second runs lines against such sets: a long enough piece of an
 * encoded form replaces the whole line with kOmittedLine, while a clear secret is masked in place.
 */
#include "net/login_secrets.h"

#include <gtest/gtest.h>

#include <string>

#include "text/encoding.h"

namespace mail_core::net {
namespace {

const std::string kUser = "alice@example.test";

// What each mechanism sends, by its own rule: the forms a server may quote.
TEST(LoginSecrets, EveryFormALoginSends) {
    auto password = login_secrets(kUser, model::Password{"pa\"ss\\w0rd"});
    // The second clear form puts a backslash before each quote and backslash, as in a quoted
    // string; the comparison also fixes the order.
    EXPECT_EQ(password.clear, (std::vector<std::string>{"pa\"ss\\w0rd", "pa\\\"ss\\\\w0rd"}));
    // The first form joins user and password with NUL bytes; the other two encode each alone. The
    // explicit length 1 keeps the leading NUL, which a plain literal would lose.
    EXPECT_EQ(password.encoded,
              (std::vector<std::string>{
                  text::base64_encode(std::string("\0", 1) + kUser + '\0' + "pa\"ss\\w0rd"),
                  text::base64_encode(kUser), text::base64_encode("pa\"ss\\w0rd")}));
    auto token = login_secrets(kUser, model::OAuthToken{"ya29.tok"});
    EXPECT_EQ(token.clear, std::vector<std::string>{"ya29.tok"});
    EXPECT_EQ(token.encoded, std::vector<std::string>{xoauth2_argument(kUser, "ya29.tok")});
    // The literal is split after \x01 because the "a" of "auth" is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ(*text::base64_decode(xoauth2_argument("u", "t")),
              "user=u\x01"
              "auth=Bearer t\x01\x01");
}

TEST(LoginSecrets, AServerLineThatQuotesAnArgumentIsLeftOut) {
    const std::string pw = "s3cret-pw";
    const auto secrets = login_secrets(kUser, model::Password{pw});
    const std::string plain = text::base64_encode(std::string("\0", 1) + kUser + '\0' + pw);
    const std::string token_arg = xoauth2_argument(kUser, "tok-123456");
    const auto token = login_secrets(kUser, model::OAuthToken{"tok-123456"});
    struct Case {
        std::string line;
        const LoginSecrets* secrets;
        std::string shown;
    };
    const std::string omitted(kOmittedLine);
    // Pieces count from anywhere in an argument: the nine characters taken from offset 10 hide the
    // line, while the seven of "AGFsaWN", the true start of the PLAIN argument, do not.
    const Case cases[] = {
        {"5.7.8 rejected: AUTH PLAIN " + plain, &secrets, omitted},
        {"5.7.8 rejected: AUTH PLAIN " + plain.substr(0, 12) + "...", &secrets, omitted},
        {"5.7.8 bad password " + text::base64_encode(pw), &secrets, omitted},
        {"5.7.8 rejected: " + token_arg.substr(10, 9), &token, omitted},
        // The clear secret, decoded by the server, is replaced where it stands.
        {"5.7.8 " + pw + " is not the password", &secrets, "5.7.8 ****** is not the password"},
        {"5.7.8 token tok-123456 expired", &token, "5.7.8 token ****** expired"},
        {"5.7.8 Username and Password not accepted", &secrets,
         "5.7.8 Username and Password not accepted"},
        // Short pieces of an argument are too likely to be other words.
        {"5.7.8 AGFsaWN", &secrets, "5.7.8 AGFsaWN"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub_server_line(c.line, *c.secrets), c.shown) << c.line;
}

}  // namespace
}  // namespace mail_core::net
