// What a mail server's own words say, where only its text tells: a refusal that
// says the service is switched off for the account. The server's text is read
// here, where its error is made, and code decides on the error's kind after.
#pragma once

#include <string_view>

namespace mail_core::net {

// True when `words` (a refusal of the server, in any case) say the service is
// not enabled: "未开启", "not enabled", or "imap" with "disabled", "denied" or
// "service". `about_imap`: the refusal answers an IMAP command, so the server
// speaks of IMAP whether or not it names it.
bool server_says_service_disabled(std::string_view words, bool about_imap);

}  // namespace mail_core::net
