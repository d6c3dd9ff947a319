// Cost of synchronising a large folder from Dovecot on loopback: the engine's
// round against a bare pipelined UID FETCH loop of the same items over the same
// kind of connection (plain TCP), and the process's peak memory. Run it once
// per folder size (each run is a fresh process, so the peak is its own):
//   bench_sync 2000; bench_sync 10000 (a second argument sets how many catch-up
//   rounds are timed, 5 by default). See bench/README.md.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/sync/sync_round.h"
#include "fixture/mail_server.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "log_watch.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/kv.h"
#include "store/message_store.h"

namespace {

using namespace mail_core;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kUser = "bench@example.test";

class Secrets : public credentials::SecretStore {
  public:
    Result<std::optional<std::string>> get_password(const std::string&) override {
        return std::optional<std::string>("pw");
    }
    Result<void> set_password(const std::string&, const std::string&) override { return {}; }
    Result<void> delete_password(const std::string&) override { return {}; }
    Result<std::optional<std::string>> get_refresh_token(const std::string&) override {
        return std::optional<std::string>();
    }
    Result<void> set_refresh_token(const std::string&, const std::string&) override { return {}; }
    Result<void> delete_refresh_token(const std::string&) override { return {}; }
};

class NoEvents : public engine::EventSink {
  public:
    void emit(engine::EngineEvent) override {}
};

std::string message(int i) {
    std::string body;
    for (int line = 0; line < 12; ++line)
        body += "Line " + std::to_string(line) + " of message " + std::to_string(i) +
                ": the quarterly figures are attached, please review them.\r\n";
    return "From: Sender " + std::to_string(i % 50) + " <s" + std::to_string(i % 50) +
           "@example.org>\r\nTo: bench@example.test\r\nSubject: Report " + std::to_string(i) +
           "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <bench" + std::to_string(i) +
           "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n" + body;
}

template <class T>
T must(Result<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().text);
    return std::move(*r);
}
void must(Result<void> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().text);
}

long peak_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// One "Name: N kB" line of /proc/self/status, in KiB.
long status_kib(const std::string& status, std::string_view name) {
    auto at = status.find(name);
    if (at == std::string::npos) return 0;
    return std::strtol(status.c_str() + at + name.size(), nullptr, 10);
}

// Samples the process's resident size every few milliseconds while it lives and
// keeps the highest anonymous part (heap, stacks, SQLite's page cache) and the
// highest file-backed part (the database's memory map, the program's own pages)
// apart: ru_maxrss counts both together.
class RssSampler {
  public:
    RssSampler()
        : thread_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  sample();
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~RssSampler() { thread_.request_stop(); }
    void sample() {
        std::ifstream in("/proc/self/status");
        std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::lock_guard lock(mutex_);
        anon_ = std::max(anon_, status_kib(status, "RssAnon:"));
        file_ = std::max(file_, status_kib(status, "RssFile:"));
    }
    std::pair<long, long> peaks() {
        sample();
        std::lock_guard lock(mutex_);
        return {anon_, file_};
    }

  private:
    std::mutex mutex_;
    long anon_ = 0;
    long file_ = 0;
    std::jthread thread_;
};

// The bare loop: connect, the greeting, LOGIN, SELECT, then every UID FETCH of
// 25 UIDs written at once and the answers read until the last command's
// completion. It is timed from the connect, as the engine's round is.
double bare_fetch_seconds(std::uint16_t port, std::uint32_t first, std::uint32_t last) {
    const auto start = Clock::now();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("connect");
    std::string in;
    auto read_until = [&](const std::string& marker) {
        char buf[65536];
        while (in.find(marker) == std::string::npos) {
            auto n = ::read(fd, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("read");
            in.append(buf, static_cast<std::size_t>(n));
            // Keep only the tail, where the marker can still begin.
            if (in.size() > 1 << 20) in.erase(0, in.size() - 4096);
        }
        in.clear();
    };
    auto write_all = [&](const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            auto n = ::write(fd, s.data() + done, s.size() - done);
            if (n <= 0) throw std::runtime_error("write");
            done += static_cast<std::size_t>(n);
        }
    };
    read_until("\r\n");
    write_all("L LOGIN \"" + kUser + "\" \"pw\"\r\nS SELECT \"Big\"\r\n");
    read_until("\r\nS OK");
    std::string commands;
    int tag = 0;
    for (std::uint32_t a = first; a <= last; a += 25) {
        std::string set;
        for (std::uint32_t u = a; u < a + 25 && u <= last; ++u)
            set += (set.empty() ? "" : ",") + std::to_string(u);
        commands += "F" + std::to_string(++tag) + " UID FETCH " + set +
                    " (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER] "
                    "BODY.PEEK[TEXT]<0.2048>)\r\n";
    }
    write_all(commands);
    read_until("\r\nF" + std::to_string(tag) + " OK");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int size = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    orvanta::testing::MailServerOptions options;
    options.users = {{kUser, "pw", "tok"}};
    options.smtp = false;
    orvanta::testing::MailServer server(options);

    runtime::Runtime rt{2};
    // The folder: 20 distinct messages, then copies of its own messages.
    {
        auto s = must(rt.block_on(imap::imap_connect_with_password(
                          {"127.0.0.1", server.imap_port(), model::Security::none}, kUser, "pw")),
                      "login");
        must(rt.block_on(imap::create_mailbox(s, "Big")), "create");
        for (int i = 0; i < 20; ++i)
            must(rt.block_on(imap::append_message(s, "Big", std::nullopt, message(i))), "append");
        int count = 20;
        while (count < size) {
            const int add = std::min(count, size - count);
            server.doveadm(
                {"copy", "-u", kUser, "Big", "mailbox", "Big", "uid", "1:" + std::to_string(add)});
            count += add;
        }
        rt.block_on(imap::imap_logout(std::move(s)));
    }

    // ORVANTA_BENCH_KEEP=DIR keeps the synced data directory there (emptied
    // first) for bench/sync_floor.py.
    const char* keep = std::getenv("ORVANTA_BENCH_KEEP");
    const auto dir = keep ? std::filesystem::path(keep)
                          : std::filesystem::temp_directory_path() /
                                ("orvanta-sync-bench-" + std::to_string(::getpid()));
    if (keep) std::filesystem::remove_all(dir);
    engine::EngineOptions o;
    o.executor = rt.get_executor();
    o.hooks.account_loop = [](std::shared_ptr<engine::Engine>,
                              std::string) -> runtime::awaitable<void> { co_return; };
    auto eng = must(engine::open_engine(dir, std::make_shared<Secrets>(),
                                        std::make_shared<NoEvents>(), std::move(o)),
                    "open");
    model::Account account;
    account.id = "bench";
    account.email = kUser;
    account.username = kUser;
    account.imap = {"127.0.0.1", server.imap_port(), model::Security::none};
    must(store::upsert_account(*eng->store, account), "account");

    RssSampler sampler;
    // First sync: the newest messages of the folder.
    auto t0 = Clock::now();
    must(rt.block_on(engine::sync_account_round(eng, "bench")), "first round");
    const double first = std::chrono::duration<double>(Clock::now() - t0).count();

    // Catching up on the whole folder, `rounds` times: each time the folder's
    // rows are dropped and the cursor put back at UID 1 (the older mail check
    // done), so the round lists, fetches and stores every later UID; before each,
    // the bare loop over the same UIDs. The machine's speed drifts, so the
    // figures are the medians of the pairs.
    std::vector<double> engine_runs, bare_runs;
    long peak = 0, peak_anon = 0, peak_file = 0;
    double largest_log = 0, cleared_log = 0;
    for (int round = 0; round < rounds; ++round) {
        auto folder = must(store::load_folder(*eng->store, "bench:Big"), "folder");
        must(store::clear_folder_messages(*eng->store, "bench:Big"), "clear");
        must(store::set_folder_sync_state(*eng->store, "bench:Big", folder->uidvalidity.value_or(0),
                                          1),
             "cursor");
        must(store::kv_set(*eng->store, store::backfill_key("bench:Big"), "1"), "marker");
        bare_runs.push_back(
            bare_fetch_seconds(server.imap_port(), 2, static_cast<std::uint32_t>(size)));
        // The clear above is one transaction over the folder's rows, whose log
        // the round's first restart cuts back: empty it first, so that the
        // figure is the round's own.
        {
            std::error_code ec;
            cleared_log =
                std::max(cleared_log,
                         static_cast<double>(std::filesystem::file_size(dir / "mail.db-wal", ec)) /
                             (1 << 20));
        }
        eng->store->settle_log(0);
        t0 = Clock::now();
        {
            orvanta::bench::LogWatch log(dir / "mail.db");
            must(rt.block_on(engine::sync_account_round(eng, "bench")), "catch-up round");
            largest_log = std::max(largest_log, log.largest_mib());
        }
        engine_runs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        // The peaks of the first round, before any round has dropped a whole
        // folder's rows (the deletes fill SQLite's page cache, which the sync
        // itself keeps small).
        if (round == 0) {
            peak = peak_rss_kib();
            std::tie(peak_anon, peak_file) = sampler.peaks();
        }
    }

    const double engine_seconds = median(engine_runs);
    const double bare = median(bare_runs);
    std::printf("folder %d messages, %d rounds\n", size, rounds);
    std::printf("first sync (newest 300)      %.2f s\n", first);
    for (int round = 0; round < rounds; ++round)
        std::printf("round %d: engine %.2f s, bare %.2f s\n", round + 1, engine_runs[round],
                    bare_runs[round]);
    std::printf("engine catch-up round        %.2f s (median)\n", engine_seconds);
    std::printf("bare pipelined UID FETCH     %.2f s (median)\n", bare);
    std::printf("ratio engine / bare          %.2f\n", engine_seconds / bare);
    std::printf("largest mail.db-wal          %.1f MiB (round), %.1f MiB (after the clear)\n",
                largest_log, cleared_log);
    std::printf("peak RSS                     %ld KiB\n", peak);
    std::printf("peak RssAnon                 %ld KiB\n", peak_anon);
    std::printf("peak RssFile                 %ld KiB\n", peak_file);
    std::error_code ec;
    std::printf(
        "database file                %ju KiB\n",
        static_cast<std::uintmax_t>(std::filesystem::file_size(dir / "mail.db", ec) / 1024));
    engine::shutdown_engine(*eng, 10s);
    if (!keep) std::filesystem::remove_all(dir);
    return 0;
}
