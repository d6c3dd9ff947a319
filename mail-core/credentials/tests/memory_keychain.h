// An in-memory keychain for tests, with counters and injected failures.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "credentials/keychain_backend.h"

namespace mail_core::credentials::testing {

// Items are keyed by service and account together, so one account name can exist under several
// services. Each method takes the mutex, which makes calls from several threads possible; code
// that touches the public fields directly while other threads run must lock it too.
class MemoryKeychain : public KeychainBackend {
  public:
    using Key = std::pair<std::string, std::string>;

    Result<std::optional<std::string>> lookup(std::string_view service,
                                              std::string_view account) override {
        std::lock_guard lock(mutex);
        // Counted before the injected failure, so refused lookups are included.
        ++lookups;
        Key key{std::string(service), std::string(account)};
        if (failing_lookups.contains(key)) return fail(ErrorKind::other, "访问被拒绝");
        auto it = items.find(key);
        // A missing item is a success that holds nullopt, distinct from a failed lookup.
        if (it == items.end()) return std::optional<std::string>{};
        return std::optional<std::string>(it->second);
    }
    Result<void> store(std::string_view service, std::string_view account,
                       std::string_view text) override {
        std::lock_guard lock(mutex);
        if (fail_stores) return fail(ErrorKind::other, "钥匙串已锁定");
        // Unlike lookups, this counts only writes that took place; a refused store leaves the old
        // item as it was.
        ++stores;
        items[{std::string(service), std::string(account)}] = std::string(text);
        return {};
    }
    Result<bool> remove(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex);
        // Counts calls, even those that find nothing to erase and return false.
        ++removes;
        return items.erase({std::string(service), std::string(account)}) > 0;
    }

    // Lets a test inspect an item without changing the counters or meeting an injected failure.
    std::optional<std::string> item(std::string_view service, std::string_view account) {
        std::lock_guard lock(mutex);
        auto it = items.find({std::string(service), std::string(account)});
        if (it == items.end()) return std::nullopt;
        return it->second;
    }

    std::mutex mutex;
    std::map<Key, std::string> items;
    std::set<Key> failing_lookups;
    bool fail_stores = false;
    int lookups = 0;
    int stores = 0;
    int removes = 0;
};

}  // namespace mail_core::credentials::testing
