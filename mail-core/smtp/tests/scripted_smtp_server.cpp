/*
 * Plays an SMTP peer on a loopback port, answering either from a reply function or with a TLS
 * handshake and a greeting. Each constructor fills in what the conversation needs before it opens
 * the socket and starts the thread, so the thread reads those members without a lock. The thread
 * accepts one connection at a time, hands it to the plain or the TLS routine and closes it
 * afterwards. The atomic stop flag is the only state written while the thread runs, and the waits
 * poll it. The function at the end builds a reply function that plays one AUTH exchange and quotes
 * it back in the refusal.
 */
#include "scripted_smtp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace mail_core::smtp::testing {

ScriptedSmtpServer::ScriptedSmtpServer(std::optional<std::string> greeting, Script script)
    : greeting_(std::move(greeting)), script_(std::move(script)) {
    listen();
}

ScriptedSmtpServer::ScriptedSmtpServer(const orvanta::testing::CertPair& cert)
    : greeting_("220 scripted ESMTP\r\n") {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, cert.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, cert.key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load the test certificate");
    listen();
}

ScriptedSmtpServer::~ScriptedSmtpServer() {
    // The order matters: the flag makes the polls give up, the join waits until the thread has
    // finished with the listener and the context, and only then are both released.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
    if (tls_) SSL_CTX_free(tls_);
}

void ScriptedSmtpServer::listen() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one, which getsockname then writes back into
    // addr. The socket is listening before the constructor returns, so a client can connect before
    // the thread reaches accept.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// Waits in short slices so that the destructor can end a stalled conversation.
bool ScriptedSmtpServer::wait_readable(int fd) {
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        int n = ::poll(&p, 1, 20);
        // A hang-up counts as readable too; the read that follows then reports the end.
        if (n > 0) return true;
        if (n < 0) return false;
    }
    return false;
}

void ScriptedSmtpServer::serve() {
    // OpenSSL writes to the socket itself: a client that already hung up would
    // raise SIGPIPE, which is directed at this thread and kept pending here.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (wait_readable(listener_)) {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        if (tls_) {
            serve_tls(fd);
        } else {
            serve_plain(fd);
        }
        ::close(fd);
    }
}

void ScriptedSmtpServer::serve_plain(int fd) {
    auto send_all = [fd](const std::string& text) {
        // MSG_NOSIGNAL turns a closed peer into a failed send, and a short write counts as failure
        // as well.
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    };
    auto stall = [&] {
        // Read and drop whatever comes until the client closes or the test ends.
        char sink[512];
        while (wait_readable(fd) && ::recv(fd, sink, sizeof sink, 0) > 0) {
        }
    };
    // Stalling keeps the connection open, so the client has to run into its own limit instead of
    // seeing a close.
    if (!greeting_) return stall();
    if (!send_all(*greeting_)) return;
    std::string buffer;
    while (wait_readable(fd)) {
        char chunk[1024];
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One read may hold several lines or part of one: "EHLO a\r\nQU" answers the EHLO and
        // leaves "QU" for the next read.
        for (std::size_t end; (end = buffer.find("\r\n")) != std::string::npos;) {
            std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 2);
            auto answer = script_(line);
            if (!answer) return stall();
            if (!send_all(*answer)) return;
        }
    }
}

void ScriptedSmtpServer::serve_tls(int fd) {
    SSL* ssl = SSL_new(tls_);
    SSL_set_fd(ssl, fd);
    // The handshake does not go through wait_readable and cannot see the stop flag, so this limits
    // each blocking read to five seconds.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // A client that refuses the certificate ends the handshake here.
    if (SSL_accept(ssl) == 1) {
        SSL_write(ssl, greeting_->data(), static_cast<int>(greeting_->size()));
        char sink[512];
        while (wait_readable(fd) && SSL_read(ssl, sink, sizeof sink) > 0) {
        }
    }
    SSL_free(ssl);
}

ScriptedSmtpServer::Script quoting_auth_script(std::string mechanism, std::size_t quoted) {
    struct Exchange {
        std::vector<std::string> lines;  // the client's lines since AUTH
        int prompts = 0;                 // LOGIN's prompts still to send
    };
    // Copies of the returned function share this one exchange, and a new AUTH line resets it.
    auto state = std::make_shared<Exchange>();
    return [state, mechanism, quoted](const std::string& line) -> std::optional<std::string> {
        if (line.starts_with("EHLO")) return "250-scripted\r\n250 AUTH " + mechanism + "\r\n";
        if (line.starts_with("QUIT")) return "221 bye\r\n";
        if (line.starts_with("AUTH")) {
            state->lines = {line};
            // The search starts after "AUTH ", so "AUTH PLAIN" has no initial response while "AUTH
            // PLAIN xyz" has one, found at index 10.
            const bool initial = line.find(' ', 5) != std::string::npos;
            state->prompts = mechanism == "LOGIN" ? (initial ? 1 : 2) : (initial ? 0 : 1);
        } else if (!state->lines.empty()) {
            state->lines.push_back(line);
        } else {
            return "250 ok\r\n";
        }
        // With no prompt left, control falls through to the refusal, which also closes the
        // exchange by clearing the lines.
        if (state->prompts > 0) {
            const bool user = mechanism == "LOGIN" && state->prompts == 2;
            --state->prompts;
            if (mechanism != "LOGIN") return "334 \r\n";
            return user ? "334 VXNlcm5hbWU6\r\n" : "334 UGFzc3dvcmQ6\r\n";
        }
        std::string echo;
        for (const auto& l : state->lines) echo += (echo.empty() ? "" : " ") + l;
        state->lines.clear();
        // With a limit of 30, a 59-byte echo becomes its first 30 bytes and "..."; npos never
        // cuts.
        if (echo.size() > quoted) echo = echo.substr(0, quoted) + "...";
        return "535 5.7.8 rejected: " + echo + "\r\n";
    };
}

}  // namespace mail_core::smtp::testing
