// The account-verification command's pieces that tests read on their own: the
// payload of one step event, and the readers of secret arguments.
#pragma once

#include <optional>
#include <string_view>

#include "commands/call.h"

namespace orvanta::commands {

// {step, status} and, for a failed step, hint and message.
Json account_step_payload(std::string_view step, std::string_view status,
                          std::optional<std::string_view> hint,
                          std::optional<std::string_view> message);

// A password argument. A refusal names the key only: the value of an ill-typed
// argument (a password sent as a number) never reaches the error text.
Result<std::string> secret_arg(CommandCall& call, std::string_view key);
Result<std::optional<std::string>> optional_secret_arg(CommandCall& call, std::string_view key);

}  // namespace orvanta::commands
