// The keychain vault's layout, shared by the desktop program's KeychainVault and
// the command-line tool's reader: item names, the shard header, reading the
// (possibly sharded) vault, the three-way merge and writing the single item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "credentials/keychain_backend.h"
#include "credentials/strict_json.h"

namespace mail_core::credentials {

inline constexpr std::string_view kVaultService = "com.vortaplex.orvanta";
inline constexpr std::string_view kOAuthService = "com.vortaplex.orvanta.oauth";
inline constexpr std::string_view kVaultAccount = "__vault__";

// A handle on one item of the vault service (`kVaultService`).
class KeychainEntry {
  public:
    KeychainEntry(KeychainBackend& backend, std::string account)
        : backend_(&backend), account_(std::move(account)) {}
    const std::string& account() const { return account_; }
    Result<std::optional<std::string>> get_text() const {
        return backend_->lookup(kVaultService, account_);
    }
    Result<void> set_text(std::string_view text) const {
        return backend_->store(kVaultService, account_, text);
    }
    Result<bool> remove() const { return backend_->remove(kVaultService, account_); }

  private:
    KeychainBackend* backend_;
    std::string account_;
};

// The entry of the vault service named `account`, or the error text when the name
// cannot be used (empty, or not UTF-8).
Result<KeychainEntry> keychain_entry(KeychainBackend& backend, std::string_view account);

struct VaultHeader {
    std::uint8_t generation = 0;
    std::uint64_t shard_count = 0;
    bool operator==(const VaultHeader&) const = default;
};

// The header when `data` is one: the byte 0x01, "chunks:", then generation and
// count separated by the first colon, each decimal with an optional "+" (white
// space around each is ignored), fitting 8 and 64 bits. Anything else: none.
std::optional<VaultHeader> parse_vault_header(std::string_view data);

// "__vault__#{generation}.{index}".
std::string shard_account(std::uint8_t generation, std::uint64_t index);

// What went wrong reading the vault, so each program can word it.
struct VaultReadError {
    enum class Kind { keychain, damaged } kind;
    std::string
        detail;  // the keychain's error text, "保险库分片 i/n 丢失", or the parser's description
};

// The vault as one read found it: the map, and the shard header when the item
// held one (the layout a write replaces).
struct VaultSnapshot {
    StringMap secrets;
    std::optional<VaultHeader> header;
};

// Reads the vault item, joining shards when it holds a header; no item is the
// empty map.
std::expected<VaultSnapshot, VaultReadError> read_vault_snapshot(KeychainBackend& backend);
std::expected<StringMap, VaultReadError> read_vault_map(KeychainBackend& backend);

// The desktop program's wording of a vault read failure: "读取钥匙串失败：{}" or
// the damaged-vault text.
std::string describe_vault_read_error(const VaultReadError& e,
                                      std::string_view read_failure_suffix = "");

// Starts from `fresh` and applies the difference between `base` and `modified`:
// names that `modified` sets or changes are set, names of `base` that `modified`
// dropped are removed; everything else keeps `fresh`'s value.
StringMap merge_vault(const StringMap& fresh, const StringMap& base, const StringMap& modified);

// Stores `text` as the whole vault in the one item "__vault__", then deletes the
// shards of the header it replaced (failures there ignored). The error is the
// keychain's text.
Result<void> write_vault(KeychainBackend& backend, std::string_view text);
// The same over a layout already read: the shards of `replaced` are deleted.
Result<void> write_vault_over(KeychainBackend& backend, std::string_view text,
                              const std::optional<VaultHeader>& replaced);

}  // namespace mail_core::credentials
