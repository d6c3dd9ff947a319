// What the tool's process tests share: running the program as a child process
// with its own environment and standard input, and the raw messages they
// deliver.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/api/events.h"
#include "fixture/process.h"
#include "fixture/temp_dir.h"
#include "model/cli_access.h"
#include "store/cli_access.h"
#include "store/message_store.h"
#include "store/store.h"
#include "text/encoding.h"

namespace orvanta::cli::testing {

struct Ran {
    int code = -1;
    std::string out;
    std::string err;
    nlohmann::json parsed() const { return nlohmann::json::parse(out); }
    std::string error() const { return parsed().at("error").get<std::string>(); }
};

// Environment values for one run (none: unset), restored afterwards.
using Env = std::map<std::string, std::optional<std::string>>;

// Runs the tool with `args` on the data directory `data` (unless `env` names
// ORVANTA_DATA_DIR itself), `input` on its standard input; with `wrapper`, that
// command line runs the tool (its arguments follow the wrapper's).
inline Ran run_tool(std::vector<std::string> args, const std::filesystem::path& data,
                    const Env& env = {}, const std::string& input = {},
                    const std::vector<std::string>& wrapper = {}) {
    std::map<std::string, std::optional<std::string>> saved;
    Env all = env;
    if (!all.contains("ORVANTA_DATA_DIR")) all["ORVANTA_DATA_DIR"] = data.string();
    for (const auto& [name, value] : all) {
        const char* old = std::getenv(name.c_str());
        saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    args.insert(args.begin(), ORVANTA_CLI_PATH);
    args.insert(args.begin(), wrapper.begin(), wrapper.end());
    auto r = orvanta::testing::detail::run(args, input);
    for (const auto& [name, value] : saved) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    return Ran{r.exit_code, r.out, r.err};
}

// The sink of the engines that fill a data directory before the tool runs.
class NoEvents : public mail_core::engine::EventSink {
  public:
    void emit(mail_core::engine::EngineEvent) override {}
};

// Runs `op` on a store of its own over the data directory `dir`.
inline void with_store(const std::filesystem::path& dir,
                       const std::function<void(mail_core::store::Store&)>& op) {
    auto st = mail_core::store::open_store(dir);
    ASSERT_TRUE(st) << st.error();
    op(**st);
}

inline void set_grant(const std::filesystem::path& dir, const mail_core::model::CliAccess& grant) {
    with_store(dir, [&](mail_core::store::Store& s) {
        ASSERT_TRUE(mail_core::store::save_cli_access(s, grant));
    });
}

// An RFC 2047 word of `text` in UTF-8.
inline std::string encoded(const std::string& text) {
    return "=?UTF-8?B?" + mail_core::text::base64_encode(text) + "?=";
}

// A plain-text message to alice (unless the extra headers say otherwise).
inline std::string mail_message(const std::string& from, const std::string& subject,
                                const std::string& date, const std::string& body,
                                const std::string& extra_headers = "",
                                const std::string& to = "alice@example.test") {
    return "From: " + from + "\r\nTo: " + to + "\r\nSubject: " + subject + "\r\nDate: " + date +
           "\r\nMessage-ID: <" + std::to_string(std::hash<std::string>{}(subject)) +
           "@test>\r\nMIME-Version: 1.0\r\n" + extra_headers +
           (extra_headers.find("Content-Type") == std::string::npos
                ? "Content-Type: text/plain; charset=utf-8\r\n"
                  "Content-Transfer-Encoding: 8bit\r\n"
                : "") +
           "\r\n" + body;
}

// A message row of `account` in its Inbox, without a body.
inline mail_core::model::StoredMessage bodiless(const std::string& account, const std::string& id) {
    mail_core::model::StoredMessage m;
    auto& s = m.summary;
    s.id = id;
    s.account_id = account;
    s.folder_id = account + ":INBOX";
    s.thread_id = account + "|" + id;
    s.subject = "No body yet";
    s.from = mail_core::model::Address{std::nullopt, "someone@example.com"};
    s.date = 1'700'000'000'000;
    m.uid = 7;
    return m;
}

// The second process of the tests that run the tool while another program
// writes the same mail.db: writes batches of 20 messages of acc-bob ("w{batch}-
// {k}") and holds write transactions, printing "writing" first and "+" after
// each batch, until it is stopped.
inline int write_into(const std::string& dir) {
    auto st = mail_core::store::open_store(dir);
    if (!st) {
        std::printf("failed: %s\n", st.error().text.c_str());
        return 1;
    }
    std::printf("writing\n");
    std::fflush(stdout);
    for (int i = 0;; ++i) {
        mail_core::store::MessageBatch batch;
        for (int k = 0; k < 20; ++k) {
            auto m = bodiless("acc-bob", "w" + std::to_string(i) + "-" + std::to_string(k));
            m.uid = static_cast<std::uint32_t>(100'000 + i * 20 + k);
            m.extra.text = "written meanwhile 财务报";
            batch.messages.push_back(std::move(m));
        }
        auto written = mail_core::store::write_message_batch(**st, batch);
        if (!written) {
            std::printf("failed: %s\n", written.error().text.c_str());
            std::fflush(stdout);
            return 1;
        }
        std::printf("+");
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Starts `self --write-into dir` (see write_into) with its output in `log` and
// waits until it writes; -1 when it does not start writing.
inline pid_t start_writer(const std::string& self, const std::filesystem::path& dir,
                          const std::filesystem::path& log) {
    pid_t writer = orvanta::testing::detail::spawn({self, "--write-into", dir.string()}, log);
    for (int i = 0; i < 200; ++i) {
        if (orvanta::testing::read_file(log).find("writing") != std::string::npos) return writer;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    orvanta::testing::detail::stop(writer);
    return -1;
}

}  // namespace orvanta::cli::testing
