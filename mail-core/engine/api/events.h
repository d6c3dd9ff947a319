// What the engine reports to its program: the EngineEvent variants and the
// EventSink that receives them. Producers call the sink directly from any task
// or thread, after releasing the store lock; the engine never waits for an answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/account.h"
#include "model/draft.h"
#include "model/message.h"
#include "result.h"

namespace mail_core::engine {

enum class OAuthStage { waiting, exchanging, done, failed };

struct EngineEvent {
    // The full account list, in the store's order.
    struct Accounts {
        std::vector<model::Account> accounts;
        bool operator==(const Accounts&) const = default;
    };
    // The lists of these folders of one account may have changed. Every event
    // names folders of one account only; a change over several accounts is one
    // event per account.
    struct Changed {
        std::string account_id;
        std::vector<std::string> folder_ids;
        bool operator==(const Changed&) const = default;
    };
    // A copy of an outbox item after a change of its status.
    struct Outbox {
        model::OutboxItem item;
        bool operator==(const Outbox&) const = default;
    };
    struct NewMail {
        std::string account_id;
        std::uint64_t count = 0;
        std::vector<model::MessageSummary> latest;  // at most three, newest first
        model::MessageSummary newest;
        bool operator==(const NewMail&) const = default;
    };
    // An operation that failed in the background: the text the user sees and the
    // kind of its error, for whoever decides on it (the page sees the text only).
    struct OpFailed {
        std::string message;
        ErrorKind kind = ErrorKind::other;
        bool operator==(const OpFailed&) const = default;
    };
    struct Blocked {
        std::uint64_t count = 0;
        bool operator==(const Blocked&) const = default;
    };
    struct OAuth {
        std::optional<std::string> message;
        OAuthStage stage = OAuthStage::waiting;
        bool operator==(const OAuth&) const = default;
    };

    std::variant<Accounts, Changed, Outbox, NewMail, OpFailed, Blocked, OAuth> value;
    bool operator==(const EngineEvent&) const = default;
};

// Receives the engine's events. emit must be callable from any thread and any
// task at any time, also concurrently.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void emit(EngineEvent event) = 0;
};

}  // namespace mail_core::engine
