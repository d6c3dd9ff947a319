// The mail mode of the browser test bench: the fixture's Dovecot and SMTP servers
// with a corpus delivered into them, two accounts added and synced through the
// engine's own rounds, and the controls that reach the servers for the tests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "fixture/mail_server.h"
#include "model/json.h"
#include "result.h"
#include "runtime/runtime.h"

namespace orvanta::web_host {

using mail_core::model::json::Json;

// The outcome of a sync round a test asked for: empty on success, else the error.
using RoundDone = std::function<void(std::string error)>;

// Rounds asked for through the bench, per account, until the account's loop takes
// them. Shared between the host's thread and the engine's loop tasks.
class RoundRequests {
  public:
    void add(const std::string& account_id, RoundDone done);
    std::vector<RoundDone> take(const std::string& account_id);

  private:
    std::mutex mutex_;
    std::map<std::string, std::vector<RoundDone>> waiting_;
};

class MailBench {
  public:
    // Starts the servers and delivers the corpus; construct it on the thread that
    // runs the host (the servers stop when that thread ends).
    MailBench();

    // The account loop the engine runs in mail mode: one real sync round per
    // wake-up (a bench request, a new account, a sync-now), no Inbox watch, so the
    // stored state changes only when a test or the interface asks for it.
    std::function<mail_core::runtime::awaitable<void>(std::shared_ptr<mail_core::engine::Engine>,
                                                      std::string)>
    account_loop() const;

    // Adds alice's and bob's accounts through the engine, runs their first rounds
    // and pins and snoozes a few messages. Call it before the engine is started.
    mail_core::Result<void> prepare(mail_core::runtime::Runtime& runtime,
                                    const std::shared_ptr<mail_core::engine::Engine>& engine);

    // The ports, users and account ids, printed as the "mail" line.
    Json info() const;

    // Runs a blocking control (doveadm, LMTP, the SMTP server's files): POST
    // deliver, GET messages, POST doveadm, POST smtp, GET smtp_received, by the
    // path after /__bench/mail/. Errors are texts for the test.
    mail_core::Result<Json> control(const std::string& name, const Json& body,
                                    const std::map<std::string, std::string>& query) const;

    // Asks the account's loop for one round; `done` is called when it has ended.
    void request_round(mail_core::engine::Engine& engine, const std::string& account_id,
                       RoundDone done);

  private:
    testing::MailServer server_;
    std::shared_ptr<RoundRequests> rounds_ = std::make_shared<RoundRequests>();
    std::map<std::string, std::string> account_ids_;  // login → account id
    std::int64_t corpus_base_ = 0;
};

}  // namespace orvanta::web_host
