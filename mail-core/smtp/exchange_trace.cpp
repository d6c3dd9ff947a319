#include "smtp/exchange_trace.h"

#include <array>
#include <utility>

#include "text/case.h"

namespace mail_core::smtp {

namespace {

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

// The step a command line begins, from its verb. Lines that are not a known verb
// (the base64 lines of an AUTH exchange) keep the step of the command before.
SmtpStep step_of(std::string_view line, SmtpStep current) {
    static constexpr std::array<std::pair<std::string_view, SmtpStep>, 10> verbs{{
        {"EHLO", SmtpStep::ehlo},
        {"HELO", SmtpStep::helo},
        {"STARTTLS", SmtpStep::starttls},
        {"AUTH", SmtpStep::auth},
        {"MAIL", SmtpStep::mail},
        {"RCPT", SmtpStep::rcpt},
        {"DATA", SmtpStep::data},
        {"NOOP", SmtpStep::noop},
        {"QUIT", SmtpStep::quit},
        {"RSET", SmtpStep::other},
    }};
    std::size_t end = line.find_first_of(" \r\n");
    std::string_view verb = line.substr(0, end);
    for (const auto& [name, step] : verbs) {
        if (text::ascii_iequals(verb, name)) return step;
    }
    return current == SmtpStep::auth ? SmtpStep::auth : SmtpStep::other;
}

// An EHLO line announcing AUTH, read at least as strictly as the library reads it
// (upper-case keyword at the start of the line), so that whenever this says yes, the
// library authenticates or fails.
bool announces_auth(std::string_view text) {
    if (!text.starts_with("AUTH")) return false;
    return text.size() == 4 || text[4] == ' ' || text[4] == '=';
}

}  // namespace

bool ExchangeTrace::command_sent(std::string_view line) {
    SmtpStep step = step_of(line, step_);
    if (step == SmtpStep::quit) {
        // The library says goodbye after a failure too: keep the step that failed.
        closing_ = true;
        return false;
    }
    step_ = step;
    pending_ = {};
    if (awaiting_auth_) {
        awaiting_auth_ = false;
        if (step_ != SmtpStep::auth) {
            missing_ = true;
            return true;
        }
    }
    return false;
}

bool ExchangeTrace::reply_line(std::string_view raw) {
    // The answer to QUIT, sent while the library closes the connection, must not
    // hide the reply that made the operation fail.
    if (closing_) return false;
    std::string_view line = without_line_end(raw);
    if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
        !std::isdigit(static_cast<unsigned char>(line[1])) ||
        !std::isdigit(static_cast<unsigned char>(line[2])))
        return false;
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    bool more = line.size() > 3 && line[3] == '-';
    pending_.code = code;
    pending_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view{});
    if (more) return false;

    SmtpReply reply = std::move(pending_);
    pending_ = {};
    bool positive = reply.code / 100 == 2;
    bool cut = false;
    if (step_ == SmtpStep::starttls && reply.code == 220) tls_upgraded_ = true;
    bool counts = !starttls_required_ || tls_upgraded_;
    if (positive && step_ == SmtpStep::helo) {
        // HELO opens a session without extensions: there will be no AUTH.
        missing_ = cut = true;
    } else if (positive && step_ == SmtpStep::ehlo && counts) {
        // Every line after the first names a capability, the last one included
        // (some servers announce AUTH there); the first line is the server's name.
        bool offered = false;
        for (std::size_t i = 1; i < reply.lines.size() && !offered; ++i)
            offered = announces_auth(reply.lines[i]);
        if (offered) {
            awaiting_auth_ = true;
        } else {
            missing_ = cut = true;
        }
    }
    last_ = std::move(reply);
    return cut;
}

}  // namespace mail_core::smtp
