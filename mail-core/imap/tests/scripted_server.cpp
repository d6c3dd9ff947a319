/*
 * Plays a fixed script against one client on a loopback socket. The constructor opens the
 * listening socket and starts a thread; run() accepts a connection, wraps it in a Wire and carries
 * out the steps in order until one fails or ends the script. Received lines and the first failure
 * are shared with the test's thread under mutex_. finish() joins the thread before it reports, so
 * its answer covers the whole script.
 */
#include "imap/tests/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "fixture/test_ca.h"

namespace mail_core::imap::testing {

namespace {

// One accepted connection, plain or TLS, with blocking reads bounded by a poll.
class Wire {
  public:
    // Takes ownership of the descriptor, which the destructor closes after the TLS objects that
    // use it.
    explicit Wire(int fd) : fd_(fd) {}
    ~Wire() {
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        ::close(fd_);
    }

    bool start_tls(Certificate cert) {
        const auto& ca = orvanta::testing::TestCa::get();
        const auto& pair = cert == Certificate::Localhost   ? ca.localhost
                           : cert == Certificate::WrongName ? ca.wrong_name
                                                            : ca.untrusted;
        // Once ssl_ is set, reads and writes go through TLS, so a script can switch in the middle
        // of a connection.
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx_, pair.cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, pair.key.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        // Bytes the client sent before the handshake (none expected) stay in the socket.
        bool ok = SSL_accept(ssl_) == 1;
        // OpenSSL keeps errors in a queue per thread; a refused handshake must not leave entries
        // that confuse later calls.
        ERR_clear_error();
        return ok;
    }

    bool write(const std::string& bytes) {
        std::size_t done = 0;
        // A send may take only part of the bytes, so it continues from done. MSG_NOSIGNAL turns a
        // closed peer into an error return on the plain path instead of a SIGPIPE that ends the
        // process.
        while (done < bytes.size()) {
            int n =
                ssl_ ? SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done))
                     : static_cast<int>(
                           ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Whether the client has sent anything not read yet (or closed), waiting up
    // to `timeout_ms` for it.
    bool heard(int timeout_ms) {
        // poll sees only the socket, so bytes already moved into buffer_ or decrypted inside
        // OpenSSL have to be checked first.
        if (!buffer_.empty() || (ssl_ && SSL_pending(ssl_) > 0)) return true;
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) > 0;
    }

    // One line without CRLF; false at the end of the stream or after 20 s of silence.
    bool read_line(std::string& line) {
        while (true) {
            // Searches the whole buffer each time, so a CRLF split between two reads is still
            // found. Bytes after it stay for the next call.
            auto crlf = buffer_.find("\r\n");
            if (crlf != std::string::npos) {
                line = buffer_.substr(0, crlf);
                buffer_.erase(0, crlf + 2);
                return true;
            }
            char chunk[16384];
            // Data that OpenSSL has already decrypted does not wake poll; waiting here would stall
            // for 20 s with input at hand.
            if (!ssl_ || SSL_pending(ssl_) == 0) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20000) <= 0) return false;
            }
            int n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk)
                         : static_cast<int>(::recv(fd_, chunk, sizeof chunk, 0));
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
};

}  // namespace

ScriptedServer::ScriptedServer(std::vector<Step> script, bool implicit_tls, Certificate cert)
    : script_(std::move(script)), implicit_tls_(implicit_tls), cert_(cert) {
    orvanta::testing::TestCa::get();  // created before the thread needs it
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back for port().
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0)
        throw std::runtime_error("scripted server: cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because run() uses the socket at once and port_ is read without the lock.
    thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer() {
    finish();
}

void ScriptedServer::run() {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) {
        std::lock_guard lock(mutex_);
        failure_ = "no client connected";
        return;
    }
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    Wire wire(fd);
    // Keeps the first failure. It takes mutex_, so a caller must not hold that lock.
    auto failed = [this](std::string why) {
        std::lock_guard lock(mutex_);
        if (failure_.empty()) failure_ = std::move(why);
    };
    if (implicit_tls_ && !wire.start_tls(cert_)) {
        failed("TLS handshake failed");
        return;
    }
    for (const auto& step : script_) {
        std::string line;
        switch (step.kind) {
            case Step::Kind::Send:
                if (!wire.write(step.text)) return failed("cannot send: " + step.text);
                break;
            case Step::Kind::Expect:
            case Step::Kind::ReadLine:
                if (!wire.read_line(line))
                    return failed("connection ended, expected: " + step.text);
                {
                    // Recorded before the comparison, so an unexpected line also shows up in
                    // received(). The block releases the lock before failed() takes it again.
                    std::lock_guard lock(mutex_);
                    received_.push_back(line);
                }
                if (step.kind == Step::Kind::Expect && line != step.text)
                    return failed("expected '" + step.text + "', got '" + line + "'");
                break;
            case Step::Kind::Stall:
                // Ends when the client closes or after 20 s of silence, without a failure in
                // either case; later steps are not run.
                while (wire.read_line(line)) {
                    std::lock_guard lock(mutex_);
                    received_.push_back(line);
                }
                return;
            case Step::Kind::Close:
                // Returning destroys wire, which closes the connection.
                return;
            case Step::Kind::Pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(step.text)));
                break;
            case Step::Kind::StartTls:
                if (!wire.start_tls(cert_)) return failed("TLS handshake failed");
                break;
            case Step::Kind::SendUntilHeard: {
                int sent = 0;
                while (!wire.heard(step.every_ms)) {
                    // With most = 3 there are three sends and four waits: the first wait precedes
                    // the first send, and the fourth silent one fails the step.
                    if (sent++ == step.most)
                        return failed("the client stayed silent through " +
                                      std::to_string(step.most) + " sends of: " + step.text);
                    if (!wire.write(step.text)) return failed("cannot send: " + step.text);
                }
                break;
            }
        }
    }
}

std::string ScriptedServer::finish() {
    // Runs once, so the destructor can call finish() again after a test did. The socket is closed
    // only after the join, since run() polls it.
    if (!joined_) {
        if (thread_.joinable()) thread_.join();
        ::close(listen_fd_);
        joined_ = true;
    }
    std::lock_guard lock(mutex_);
    return failure_;
}

std::vector<std::string> ScriptedServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace mail_core::imap::testing
