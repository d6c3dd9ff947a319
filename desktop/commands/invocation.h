// One call of a command by the web interface, as the window framework hands it to
// dispatch_command: the name, the body (JSON text or raw bytes), the request
// headers, where the call came from, and the reply that answers it exactly once.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "model/json.h"

namespace orvanta::commands {

using Json = mail_core::model::json::Json;

// The one-shot answer of an invocation: resolve with a JSON value or reject with
// one. The first answer is delivered; the reply is then spent and any later
// answer is dropped. A reply destroyed unanswered (its task ended early, the
// runtime stopped) rejects, so that the page never waits for ever.
class Reply {
  public:
    // Receives the answer: `ok` true for resolve, false for reject.
    using Deliver = std::function<void(bool ok, Json value)>;

    Reply() = default;
    explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
    Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(Json value) { answer(true, std::move(value)); }
    void reject(Json value) { answer(false, std::move(value)); }
    // Whether the reply can still answer.
    bool pending() const { return static_cast<bool>(deliver_); }

  private:
    void answer(bool ok, Json value);
    Deliver deliver_;
};

// The arguments as the page sent them: one JSON text (an object keyed by the
// arguments' camelCase keys) or, for a raw upload, the bytes of the body.
struct JsonBody {
    std::string text;
};
struct RawBody {
    std::string bytes;
};

struct Invocation {
    std::string name;
    std::variant<JsonBody, RawBody> body = JsonBody{"{}"};
    // Request header names in lower case.
    std::map<std::string, std::string> headers;
    // The label of the window whose own webview called; none when the calling
    // webview is not a window's own.
    std::optional<std::string> window_label;
    std::string webview_label;
    Reply reply;
};

}  // namespace orvanta::commands
