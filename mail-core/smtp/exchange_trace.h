// Follows an SMTP exchange from the library's protocol trace: which step the last
// command began (by its verb only; the rest of an outgoing line, which may carry
// base64 credentials, is never kept), the server's reply lines as they arrive, and
// whether the opening exchange ended without the server offering AUTH, in which
// case the library would go on unauthenticated and the connection must be cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mail_core::smtp {

enum class SmtpStep { greeting, ehlo, helo, starttls, auth, mail, rcpt, data, noop, quit, other };
// step() never becomes `quit`: the closing QUIT leaves the step that came before.

struct SmtpReply {
    int code = 0;
    std::vector<std::string> lines;  // the text after each line's code
};

class ExchangeTrace {
  public:
    // `starttls_required`: the EHLO that counts is the one after STARTTLS.
    explicit ExchangeTrace(bool starttls_required) : starttls_required_(starttls_required) {}

    // An outgoing command line. Returns true when the line went out although the
    // opening exchange ended without authentication (the connection must be cut).
    bool command_sent(std::string_view line);

    // One incoming line. Returns true when it completed an opening exchange that
    // offers no authentication: nothing more may be sent on the connection.
    bool reply_line(std::string_view line);

    // The server accepted STARTTLS (its 220 arrived).
    bool tls_upgraded() const { return tls_upgraded_; }
    // The step of the last command before QUIT.
    SmtpStep step() const { return step_; }
    // The last complete reply, if any.
    const std::optional<SmtpReply>& last_reply() const { return last_; }
    // The server offered no AUTH (or took HELO), or a command followed the opening
    // exchange without AUTH.
    bool authentication_missing() const { return missing_; }

  private:
    bool starttls_required_;
    bool tls_upgraded_ = false;
    bool awaiting_auth_ = false;  // the opening exchange ended; AUTH must come next
    bool missing_ = false;
    bool closing_ = false;  // QUIT went out
    SmtpStep step_ = SmtpStep::greeting;
    SmtpReply pending_;
    std::optional<SmtpReply> last_;
};

}  // namespace mail_core::smtp
