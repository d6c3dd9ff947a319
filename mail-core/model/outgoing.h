// A message ready to be sent: its exact bytes and the SMTP envelope (the sender
// and every recipient, Bcc included).
#pragma once

#include <string>
#include <vector>

namespace mail_core::model {

struct Envelope {
    std::string from;
    std::vector<std::string> recipients;  // To, then Cc, then Bcc
};

struct OutgoingMessage {
    std::string bytes;  // the serialised message, CRLF line ends, 7-bit clean
    Envelope envelope;
};

}  // namespace mail_core::model
