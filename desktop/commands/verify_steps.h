// The account-verification command's pieces: the payload of one step event,
// which tests read on their own, and the account a wizard's arguments describe.
#pragma once

#include <optional>
#include <string_view>

#include "commands/call.h"
#include "commands/command_records.h"
#include "engine/api/accounts.h"

namespace orvanta::commands {

// {step, status} and, for a failed step, hint and message.
Json account_step_payload(std::string_view step, std::string_view status,
                          std::optional<std::string_view> hint,
                          std::optional<std::string_view> message);

// The new account of add_account's and test_account_steps' arguments, moved out
// of them (the password stays).
mail_core::engine::NewAccount new_account(args::NewAccount& a);

}  // namespace orvanta::commands
