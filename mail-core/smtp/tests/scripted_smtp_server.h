// A small scripted SMTP peer on 127.0.0.1 for what the real server cannot do:
// stall at a chosen step, refuse NOOP after a good login, quote the client's AUTH
// lines in its refusal, or present a certificate for the wrong name. It serves
// connections one after the other on its own thread.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "fixture/test_ca.h"

namespace mail_core::smtp::testing {

class ScriptedSmtpServer {
  public:
    // The answer to one command line (without its CRLF): the reply text to send
    // (lines with CRLF), or none to stall until the client gives up.
    using Script = std::function<std::optional<std::string>(const std::string& line)>;

    // Plain: `greeting` (none: stall at once), then `script` for every line.
    ScriptedSmtpServer(std::optional<std::string> greeting, Script script);
    // Implicit TLS with `cert`: the handshake, then a greeting; nothing more.
    explicit ScriptedSmtpServer(const orvanta::testing::CertPair& cert);
    ~ScriptedSmtpServer();
    ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
    ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    void listen();
    void serve();
    void serve_plain(int fd);
    void serve_tls(int fd);
    bool wait_readable(int fd);

    std::optional<std::string> greeting_;
    Script script_;
    SSL_CTX* tls_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A script that announces the one SASL mechanism `mechanism` ("PLAIN", "LOGIN"
// or "XOAUTH2"), plays its exchange (an empty challenge, or LOGIN's two prompts,
// where the client sends no initial response) and then refuses the login with
// "535 5.7.8 rejected: " followed by the client's lines of the exchange, the
// AUTH command first, joined by spaces and cut to `quoted` bytes (with "..."
// after them) when they are longer, as a server may echo what it was sent.
ScriptedSmtpServer::Script quoting_auth_script(std::string mechanism,
                                               std::size_t quoted = std::string::npos);

}  // namespace mail_core::smtp::testing
