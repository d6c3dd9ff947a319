/*
 * Checks how an SMTP failure becomes the text and the error kind that the user gets. A table of
 * cases runs through smtp_error, and a separate test reads describe() by itself. Two builders make
 * the inputs: one for refusals with a code and server lines, one for failures that carry only a
 * description. No login secrets are passed, so the expected texts show the server's lines
 * unchanged.
 */
#include "smtp/error.h"

#include <gtest/gtest.h>

namespace mail_core::smtp {
namespace {

// The sentence is written out again instead of calling smtp_login_failed_text, so that a change to
// the wording there makes these tests fail.
std::string login(std::string_view cause) {
    return "SMTP 登录失败：请确认使用的是授权码而不是登录密码（" + std::string(cause) + "）";
}

SmtpError reply(int code, std::vector<std::string> lines) {
    return {SmtpErrorKind::reply, code, std::move(lines), {}};
}

// Code 0 and no lines leave the rules on server words nothing to read, so the kind alone decides.
SmtpError failure(SmtpErrorKind kind, std::string detail) {
    return {kind, 0, {}, std::move(detail)};
}

// The name becomes part of the GoogleTest name, so it must be unique and hold only letters, digits
// and underscores.
struct Case {
    const char* name;
    SmtpError error;
    std::string expected;
    ErrorKind kind;
};

class SmtpErrorText : public ::testing::TestWithParam<Case> {};

TEST_P(SmtpErrorText, FollowsTheRule) {
    const auto error = smtp_error(GetParam().error);
    EXPECT_EQ(error.text, GetParam().expected);
    // The kind is checked apart from the text because several kinds share the "SMTP 错误" form and
    // differ in nothing else the user's text shows.
    EXPECT_EQ(error.kind, GetParam().kind);
}

// The rules run in order: login, time-out, then the rest. For example, 421 with "Timeout waiting
// for data" is no login code and has no "auth", but its lower-cased line holds "timeout", so the
// fixed text replaces the server's words. The reply 454 "auth timed out" fits both rules and stays
// a login failure. The 554 reply has one empty line, which is left out together with the colon. A
// service that is switched off keeps the ordinary refusal text and changes only the kind.
INSTANTIATE_TEST_SUITE_P(
    Rules, SmtpErrorText,
    ::testing::Values(
        Case{"code_535", reply(535, {"5.7.8 Username and model::Password not accepted"}),
             login("permanent error (535): 5.7.8 Username and model::Password not accepted"),
             ErrorKind::login},
        Case{"auth_in_any_case", reply(530, {"5.7.0 AuThEnTiCation required"}),
             login("permanent error (530): 5.7.0 AuThEnTiCation required"), ErrorKind::login},
        // The login codes decide without any word of the server's.
        Case{"code_534", reply(534, {"5.7.9 Please log in with your web browser"}),
             login("permanent error (534): 5.7.9 Please log in with your web browser"),
             ErrorKind::login},
        Case{"code_530", reply(530, {"5.7.0 Sign-in required first"}),
             login("permanent error (530): 5.7.0 Sign-in required first"), ErrorKind::login},
        Case{"code_454", reply(454, {"4.7.0 Temporary failure, try later"}),
             login("transient error (454): 4.7.0 Temporary failure, try later"), ErrorKind::login},
        // A size that holds 535 is no login failure: the message was too large.
        Case{"535_inside_a_longer_number",
             reply(552, {"5.3.4 Message size 15350000 exceeds the limit"}),
             "SMTP 错误：permanent error (552): 5.3.4 Message size 15350000 exceeds the limit",
             ErrorKind::protocol},
        Case{"no_mechanism", failure(SmtpErrorKind::authentication, std::string(kNoMechanismText)),
             login(kNoMechanismText), ErrorKind::login},
        Case{"timeout_kind",
             failure(SmtpErrorKind::timeout, "Operation timed out after 1000 milliseconds"),
             std::string(kTimeoutText), ErrorKind::timeout},
        Case{"timeout_in_server_words", reply(421, {"4.4.2 Timeout waiting for data"}),
             std::string(kTimeoutText), ErrorKind::timeout},
        Case{"timed_out_in_server_words", reply(451, {"4.4.2 Connection Timed Out"}),
             std::string(kTimeoutText), ErrorKind::timeout},
        Case{"login_wins_over_timeout", reply(454, {"4.7.0 auth timed out"}),
             login("transient error (454): 4.7.0 auth timed out"), ErrorKind::login},
        Case{"other_refusal", reply(550, {"5.1.1 Mailbox unavailable"}),
             "SMTP 错误：permanent error (550): 5.1.1 Mailbox unavailable", ErrorKind::protocol},
        Case{"transient_refusal_with_lines", reply(451, {"4.3.0 Try again", "later please"}),
             "SMTP 错误：transient error (451): 4.3.0 Try again later please", ErrorKind::protocol},
        Case{"reply_without_text", reply(554, {""}), "SMTP 错误：permanent error (554)",
             ErrorKind::protocol},
        // The library's own wording never decides: a certificate fault that says
        // "authority" and a port holding 535 are not login failures.
        Case{"library_words_with_auth",
             failure(SmtpErrorKind::tls, "SSL certificate problem: authority key mismatch"),
             "SMTP 错误：SSL certificate problem: authority key mismatch", ErrorKind::other},
        Case{"library_words_with_535",
             failure(SmtpErrorKind::connection, "Failed to connect to host port 5353"),
             "SMTP 错误：Failed to connect to host port 5353", ErrorKind::unreachable},
        Case{"library_words_with_timeout",
             failure(SmtpErrorKind::other, "timeout option unsupported"),
             "SMTP 错误：timeout option unsupported", ErrorKind::other},
        Case{"service_switched_off", reply(550, {"5.7.1 SMTP service not enabled"}),
             "SMTP 错误：permanent error (550): 5.7.1 SMTP service not enabled",
             ErrorKind::service_disabled}),
    [](const auto& info) { return std::string(info.param.name); });

// Codes from 500 up are permanent and lower ones transient, so 550 and 421 take different words.
// Lines are joined by one space, and a failure without a reply gives its description with nothing
// added.
TEST(SmtpErrorDescribe, NamesPermanentAndTransientReplies) {
    EXPECT_EQ(reply(550, {"a", "b"}).describe(), "permanent error (550): a b");
    EXPECT_EQ(reply(421, {"bye"}).describe(), "transient error (421): bye");
    EXPECT_EQ(failure(SmtpErrorKind::connection, "refused").describe(), "refused");
}

}  // namespace
}  // namespace mail_core::smtp
