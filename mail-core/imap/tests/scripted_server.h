// A scripted IMAP server on loopback for tests of misbehaving peers: it accepts
// one connection and plays its script step by step (exact lines in, exact lines
// out, stalls, disconnects, TLS), on a thread of its own.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mail_core::imap::testing {

struct Step {
    enum class Kind { Send, Expect, ReadLine, Stall, Close, StartTls, Pause, SendUntilHeard };
    Kind kind;
    std::string text;
    // SendUntilHeard: the period of the sends and how many at the most.
    int every_ms = 0;
    int most = 0;
};

// A line to send (CRLF is added).
inline Step send(std::string line) {
    return {Step::Kind::Send, std::move(line) + "\r\n"};
}
// Bytes to send as they are.
inline Step send_raw(std::string bytes) {
    return {Step::Kind::Send, std::move(bytes)};
}
// A line the client must send, compared exactly (without CRLF).
inline Step expect(std::string line) {
    return {Step::Kind::Expect, std::move(line)};
}
// Reads one line whatever it is (it is recorded).
inline Step read_line() {
    return {Step::Kind::ReadLine, {}};
}
// Reads and records lines until the client closes the connection.
inline Step stall() {
    return {Step::Kind::Stall, {}};
}
inline Step close() {
    return {Step::Kind::Close, {}};
}
// Server side of a TLS handshake with the given certificate files.
inline Step start_tls() {
    return {Step::Kind::StartTls, {}};
}

// Waits `ms` milliseconds.
inline Step pause(int ms) {
    return {Step::Kind::Pause, std::to_string(ms)};
}

// Sends `line` every `every_ms` milliseconds until the client sends something
// (which the next step reads); fails when the client is still silent after
// `most` sends.
inline Step send_until_heard(std::string line, int every_ms, int most) {
    return {Step::Kind::SendUntilHeard, std::move(line) + "\r\n", every_ms, most};
}

enum class Certificate { Localhost, WrongName, Untrusted };

class ScriptedServer {
  public:
    // `implicit_tls`: handshake right after accepting.
    explicit ScriptedServer(std::vector<Step> script, bool implicit_tls = false,
                            Certificate cert = Certificate::Localhost);
    ~ScriptedServer();

    std::uint16_t port() const { return port_; }
    // Waits until the script ended; the empty text when every step passed, else what went wrong.
    std::string finish();
    // The lines the client sent so far (without CRLF).
    std::vector<std::string> received() const;

  private:
    void run();

    std::vector<Step> script_;
    bool implicit_tls_;
    Certificate cert_;
    std::uint16_t port_ = 0;
    int listen_fd_ = -1;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::string failure_;
    bool joined_ = false;
};

}  // namespace mail_core::imap::testing
