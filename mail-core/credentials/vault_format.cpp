/*
 * Reads the vault item into a string map and writes a changed map's text back as one item. A read
 * takes the item's bytes, looks for a shard header, joins the shards it counts or uses the bytes
 * as they are, then parses the resulting text. The header travels with the snapshot, because a
 * later write needs it to know which shards to delete. A caller that edited an older copy merges
 * it over a fresh read before writing.
 */
#include "credentials/vault_format.h"

#include <fmt/format.h>

#include <charconv>

#include "text/case.h"
#include "text/utf8.h"

namespace mail_core::credentials {

namespace {

// Decimal digits with an optional leading "+", the whole text, fitting T.
template <class T>
std::optional<T> parse_decimal(std::string_view s) {
    s = text::trim_ascii(s);
    // Only one sign is dropped, so "+7" gives 7 while "++7" and "-7" fail the digit check below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    T value{};
    // Digits alone do not guarantee a fit: "256" for an 8-bit generation makes from_chars report
    // out of range, and the result is none instead of a wrapped 0.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

}  // namespace

Result<KeychainEntry> keychain_entry(KeychainBackend& backend, std::string_view account) {
    if (account.empty()) return fail(ErrorKind::other, "钥匙串条目名为空");
    if (!text::is_valid_utf8(account))
        return fail(ErrorKind::other, "钥匙串条目名不是有效的 UTF-8 文本");
    return KeychainEntry(backend, std::string(account));
}

std::optional<VaultHeader> parse_vault_header(std::string_view data) {
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the "c"
    // of "chunks" would become part of the escape.
    constexpr std::string_view magic =
        "\x01"
        "chunks:";
    if (data.size() < magic.size() || !data.starts_with(magic)) return std::nullopt;
    std::string_view rest = data.substr(magic.size());
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto generation = parse_decimal<std::uint8_t>(rest.substr(0, colon));
    // A second colon stays in this part and fails the digit check, so "1:2:3" after the prefix is
    // no header.
    auto count = parse_decimal<std::uint64_t>(rest.substr(colon + 1));
    if (!generation || !count) return std::nullopt;
    return VaultHeader{*generation, *count};
}

std::string shard_account(std::uint8_t generation, std::uint64_t index) {
    return fmt::format("{}#{}.{}", kVaultAccount, static_cast<unsigned>(generation), index);
}

std::expected<VaultSnapshot, VaultReadError> read_vault_snapshot(KeychainBackend& backend) {
    auto keychain_error = [](std::string detail) {
        return std::unexpected(VaultReadError{VaultReadError::Kind::keychain, std::move(detail)});
    };
    auto vault = backend.lookup(kVaultService, kVaultAccount);
    if (!vault) return keychain_error(std::move(vault.error().text));
    if (!*vault) return VaultSnapshot{};

    std::string text;
    auto header = parse_vault_header(**vault);
    if (header) {
        for (std::uint64_t i = 0; i < header->shard_count; ++i) {
            auto shard = backend.lookup(kVaultService, shard_account(header->generation, i));
            if (!shard) return keychain_error(std::move(shard.error().text));
            // A gap ends the read, since joining the remaining shards would yield text with a
            // piece missing. It counts as a keychain failure, not as damage. The index in the
            // message starts at 0.
            if (!*shard)
                return keychain_error(fmt::format("保险库分片 {}/{} 丢失", i, header->shard_count));
            text += **shard;
        }
    } else {
        text = std::move(**vault);
    }
    auto map = parse_string_map(text);
    if (!map)
        return std::unexpected(
            VaultReadError{VaultReadError::Kind::damaged, std::move(map.error().text)});
    return VaultSnapshot{std::move(*map), header};
}

std::expected<StringMap, VaultReadError> read_vault_map(KeychainBackend& backend) {
    auto snapshot = TRY(read_vault_snapshot(backend));
    return std::move(snapshot.secrets);
}

std::string describe_vault_read_error(const VaultReadError& e,
                                      std::string_view read_failure_suffix) {
    // The suffix is used only for keychain failures; the damaged text ignores it.
    if (e.kind == VaultReadError::Kind::damaged) {
        return fmt::format(
            "钥匙串保险库数据损坏（{}"
            "），已拒绝写入以免覆盖已保存的密码。请打开Orvanta重新保存账号密码后再试",
            e.detail);
    }
    return fmt::format("读取钥匙串失败：{}{}", e.detail, read_failure_suffix);
}

// With fresh {a:1, b:2, c:3}, base {a:1, b:2} and modified {a:9}, a becomes 9, b is erased and c
// survives, giving {a:9, c:3}. When fresh and modified both changed a name, modified wins.
StringMap merge_vault(const StringMap& fresh, const StringMap& base, const StringMap& modified) {
    StringMap merged = fresh;
    for (const auto& [name, value] : modified) {
        auto it = base.find(name);
        if (it == base.end() || it->second != value) merged.insert_or_assign(name, value);
    }
    for (const auto& [name, value] : base) {
        if (!modified.contains(name)) merged.erase(name);
    }
    return merged;
}

Result<void> write_vault(KeychainBackend& backend, std::string_view text) {
    // A failed lookup returns before anything is stored, because the old shards could not be
    // identified.
    auto current = TRY(backend.lookup(kVaultService, kVaultAccount));
    std::optional<VaultHeader> old_header;
    if (current) old_header = parse_vault_header(*current);
    return write_vault_over(backend, text, old_header);
}

Result<void> write_vault_over(KeychainBackend& backend, std::string_view text,
                              const std::optional<VaultHeader>& replaced) {
    // The store comes before the deletions: if it fails, no shard has been removed, so a header
    // still in place keeps the shards it counts.
    if (auto stored = backend.store(kVaultService, kVaultAccount, text); !stored) return stored;
    if (replaced) {
        for (std::uint64_t i = 0; i < replaced->shard_count; ++i) {
            (void)backend.remove(kVaultService, shard_account(replaced->generation, i));
        }
    }
    return {};
}

}  // namespace mail_core::credentials
