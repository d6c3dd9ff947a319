// What an upgrade of an older mail.db reports while it runs, so that a program
// can show it; small on purpose, for the engine's interface to include.
#pragma once

#include <cstdint>
#include <functional>

namespace mail_core::store {

// How far the upgrade of an older mail.db has come. `done` counts units of work
// out of `total` (both 0 until the amount is known); a program shows it as a
// fraction.
struct UpgradeProgress {
    std::uint32_t from_version = 0;
    std::uint32_t to_version = 0;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
// Called on the opening thread: once as an upgrade begins (done 0), as it
// advances, and once with done == total when it has ended. Never called when the
// file is new or already current.
using UpgradeProgressFn = std::function<void(const UpgradeProgress&)>;

}  // namespace mail_core::store
