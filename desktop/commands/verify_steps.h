// The pieces of the account-verification steps that tests read on their own: the
// hint a failure text is sorted into and the payload of one step event.
#pragma once

#include <optional>
#include <string_view>

#include "commands/call.h"

namespace orvanta::commands {

// "auth", "imapOff", "network" or "other" for a step's failure text.
std::string_view classify_step_hint(std::string_view failure);

// {step, status} and, for a failed step, hint and message.
Json account_step_payload(std::string_view step, std::string_view status,
                          std::optional<std::string_view> hint,
                          std::optional<std::string_view> message);

// A password argument. A refusal names the key only: the value of an ill-typed
// argument (a password sent as a number) never reaches the error text.
Result<std::string> secret_arg(CommandCall& call, std::string_view key);
Result<std::optional<std::string>> optional_secret_arg(CommandCall& call, std::string_view key);

}  // namespace orvanta::commands
