// Exchanges as transcripts: "C:" lines are what the client sent, "S:" lines what
// the server answered; `cut` marks the line after which the connection must end.
#include "smtp/exchange_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mail_core::smtp {
namespace {

// The index counts from 0 over all rows of the transcript, those of the client and the server
// together.
struct Outcome {
    bool cut = false;        // some line asked for the connection to be cut
    std::size_t cut_at = 0;  // index of that line
};

// Feeds the rows to the trace in order and keeps the first request to cut. Later rows are still
// played, so the trace ends in the state after the whole transcript.
Outcome play(ExchangeTrace& trace, const std::vector<std::string>& transcript) {
    Outcome out;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        const std::string& row = transcript[i];
        // Drops the three-character mark and adds the line end that a line on the wire has, which
        // the trace must strip itself.
        std::string line = row.substr(3) + "\r\n";
        bool cut = row.starts_with("C: ") ? trace.command_sent(line) : trace.reply_line(line);
        if (cut && !out.cut) out = {true, i};
    }
    return out;
}

// The offer of AUTH makes the trace expect AUTH as the next command. Once that has come, MAIL is
// an ordinary step.
TEST(ExchangeTrace, AuthenticatedSendRunsThrough) {
    ExchangeTrace trace(false);
    auto out = play(trace, {"S: 220 mail.example ESMTP", "C: EHLO me", "S: 250-mail.example",
                            "S: 250-AUTH PLAIN LOGIN", "S: 250 HELP", "C: AUTH PLAIN AGFsaWNl",
                            "S: 235 2.7.0 ok", "C: MAIL FROM:<a@example.test>", "S: 250 ok"});
    EXPECT_FALSE(out.cut);
    EXPECT_FALSE(trace.authentication_missing());
    EXPECT_EQ(trace.step(), SmtpStep::mail);
    ASSERT_TRUE(trace.last_reply());
    EXPECT_EQ(trace.last_reply()->code, 250);
}

// The reply is judged when its last line arrives, the one with a space after the code. That is row
// 4, so the lines before it cannot ask for the cut.
TEST(ExchangeTrace, EhloWithoutAuthCutsAtItsLastLine) {
    ExchangeTrace trace(false);
    auto out = play(trace, {"S: 220 hi", "C: EHLO me", "S: 250-mail.example", "S: 250-SIZE 100",
                            "S: 250 HELP"});
    EXPECT_TRUE(out.cut);
    EXPECT_EQ(out.cut_at, 4u);
    EXPECT_TRUE(trace.authentication_missing());
}

TEST(ExchangeTrace, AuthInLowerCaseOrGluedIsNotTakenAsOffered) {
    // The library reads the keyword only in upper case and followed by a space or
    // "=": anything else means it would skip authentication.
    for (const char* line : {"S: 250-auth PLAIN", "S: 250-AUTHX PLAIN"}) {
        ExchangeTrace trace(false);
        auto out =
            play(trace, {"S: 220 hi", "C: EHLO me", "S: 250-mail.example", line, "S: 250 HELP"});
        EXPECT_TRUE(out.cut) << line;
    }
    ExchangeTrace eq(false);
    EXPECT_FALSE(
        play(eq, {"S: 220 hi", "C: EHLO me", "S: 250-x", "S: 250-AUTH=PLAIN", "S: 250 HELP"}).cut);
}

TEST(ExchangeTrace, AuthOnTheLastLineIsOffered) {
    ExchangeTrace trace(false);
    auto out = play(trace, {"S: 220 hi", "C: EHLO me", "S: 250-x", "S: 250-SIZE 100",
                            "S: 250 AUTH PLAIN LOGIN", "C: AUTH PLAIN AGFsaWNl", "S: 235 ok"});
    EXPECT_FALSE(out.cut);
    EXPECT_FALSE(trace.authentication_missing());
    EXPECT_EQ(trace.step(), SmtpStep::auth);
}

// The first line of an EHLO reply is the server's name, and the search for AUTH starts at the
// second.
TEST(ExchangeTrace, DomainLineNamedAuthDoesNotCount) {
    ExchangeTrace trace(false);
    auto out = play(trace, {"S: 220 hi", "C: EHLO me", "S: 250-AUTH hello", "S: 250 HELP"});
    EXPECT_TRUE(out.cut);
}

// The first EHLO reply has no AUTH, yet does not cut, because replies count only after the 220
// that answers STARTTLS. The greeting is also a 220, but comes before that step and upgrades
// nothing. The base64 rows match no verb and keep the step at auth.
TEST(ExchangeTrace, StarttlsCountsOnlyTheEhloAfterTheUpgrade) {
    ExchangeTrace trace(true);
    auto out = play(trace, {"S: 220 hi", "C: EHLO me", "S: 250-x", "S: 250 STARTTLS", "C: STARTTLS",
                            "S: 220 go ahead", "C: EHLO me", "S: 250-x", "S: 250-AUTH LOGIN",
                            "S: 250 HELP", "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6",
                            "C: YWxpY2U=", "S: 334 UGFzc3dvcmQ6", "C: c2VjcmV0", "S: 235 ok"});
    EXPECT_FALSE(out.cut);
    EXPECT_EQ(trace.step(), SmtpStep::auth);
}

// The reply at row 2 is passed over as it comes before the upgrade, and the one completed at row 7
// decides.
TEST(ExchangeTrace, StarttlsWithoutAuthAfterTheUpgradeCuts) {
    ExchangeTrace trace(true);
    auto out = play(trace, {"S: 220 hi", "C: EHLO me", "S: 250 STARTTLS", "C: STARTTLS",
                            "S: 220 go ahead", "C: EHLO me", "S: 250-x", "S: 250 HELP"});
    EXPECT_TRUE(out.cut);
    EXPECT_EQ(out.cut_at, 7u);
}

// The 502 is not a positive reply, so the client may still try HELO. It is the acceptance of HELO
// that cuts.
TEST(ExchangeTrace, HeloAcceptedCuts) {
    ExchangeTrace trace(false);
    auto out = play(trace, {"S: 220 hi", "C: EHLO me", "S: 502 no", "C: HELO me", "S: 250 ok"});
    EXPECT_TRUE(out.cut);
    EXPECT_TRUE(trace.authentication_missing());
}

// Here the cut comes from command_sent: AUTH was offered, but MAIL at row 5 went out in its place.
TEST(ExchangeTrace, CommandOtherThanAuthAfterTheOpeningCuts) {
    ExchangeTrace trace(false);
    auto out = play(trace, {"S: 220 hi", "C: EHLO me", "S: 250-x", "S: 250-AUTH PLAIN",
                            "S: 250 HELP", "C: MAIL FROM:<a@b>"});
    EXPECT_TRUE(out.cut);
    EXPECT_EQ(out.cut_at, 5u);
}

// QUIT leaves the step at rcpt, and the 221 after it is ignored. The two 550 lines form one reply,
// each without its code and separator.
TEST(ExchangeTrace, RefusalIsTheLastReplyAndQuitDoesNotHideIt) {
    ExchangeTrace trace(false);
    play(trace,
         {"S: 220 hi", "C: EHLO me", "S: 250-x", "S: 250-AUTH PLAIN", "S: 250 HELP",
          "C: AUTH PLAIN x", "S: 235 ok", "C: MAIL FROM:<a@b>", "S: 250 ok", "C: RCPT TO:<c@d>",
          "S: 550-5.1.1 No such", "S: 550 5.1.1 user", "C: QUIT", "S: 221 bye"});
    EXPECT_EQ(trace.step(), SmtpStep::rcpt);
    ASSERT_TRUE(trace.last_reply());
    EXPECT_EQ(trace.last_reply()->code, 550);
    EXPECT_EQ(trace.last_reply()->lines, (std::vector<std::string>{"5.1.1 No such", "5.1.1 user"}));
}

// A line that is no known verb keeps the auth step only when the step before was auth, so the 535
// is still seen as the answer to the login.
TEST(ExchangeTrace, AuthContinuationLinesKeepTheAuthStep) {
    ExchangeTrace trace(false);
    play(trace, {"S: 220 hi", "C: EHLO me", "S: 250-x", "S: 250-AUTH=LOGIN", "S: 250 HELP",
                 "C: AUTH LOGIN", "S: 334 VXNlcm5hbWU6", "C: TUFJTCBGUk9N", "S: 535 5.7.8 no"});
    EXPECT_EQ(trace.step(), SmtpStep::auth);
    EXPECT_EQ(trace.last_reply()->code, 535);
}

// The first line does not begin with three digits, and the second is too short once its line end
// is removed. Neither may leave a reply behind.
TEST(ExchangeTrace, LinesThatAreNoReplyAreIgnored) {
    ExchangeTrace trace(false);
    EXPECT_FALSE(trace.reply_line("garbage\r\n"));
    EXPECT_FALSE(trace.reply_line("2\r\n"));
    EXPECT_FALSE(trace.last_reply());
}

}  // namespace
}  // namespace mail_core::smtp
