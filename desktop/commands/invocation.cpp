/*
 * Empties deliver_ before calling it, so a second or re-entrant answer finds nothing to deliver.
 */
#include "commands/invocation.h"

#include <fmt/format.h>

namespace orvanta::commands {

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // Overwriting a pending callback would leave its caller waiting, so it is rejected first.
        if (deliver_) reject("the command ended without an answer");
        deliver_ = std::exchange(other.deliver_, nullptr);
    }
    return *this;
}

Reply::~Reply() {
    if (deliver_) reject("the command ended without an answer");
}

void Reply::answer(bool ok, Json value) {
    auto deliver = std::exchange(deliver_, nullptr);
    if (deliver) deliver(ok, std::move(value));
}

}  // namespace orvanta::commands
