// The addresses the user corresponds with, for the address autocomplete and the
// contacts view.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/contact.h"
#include "model/message.h"
#include "result.h"
#include "runtime/runtime.h"

namespace mail_core::engine {

class Engine;

// At most eight addresses or names beginning with `prefix`, most used first.
runtime::awaitable<Result<std::vector<model::Address>>> suggest_contacts(
    std::shared_ptr<Engine> engine, std::string prefix);

// At most 2000 contacts matching `query` (all when it is empty), most used
// first; the user's own addresses are counted as mail goes out but are left out.
runtime::awaitable<Result<std::vector<model::Contact>>> list_contacts(
    std::shared_ptr<Engine> engine, std::string query);

runtime::awaitable<Result<void>> delete_contact(std::shared_ptr<Engine> engine, std::string email);

}  // namespace mail_core::engine
