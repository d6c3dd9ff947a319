// The tool's vault over an in-memory keychain: caching, fall-back to the
// old one-item entries, shards, damaged vaults, and writes that keep what the
// desktop program wrote in between.
#include "cli/vault.h"

#include <gtest/gtest.h>

#include <functional>

#include "credentials/keychain_vault.h"
#include "credentials/tests/memory_keychain.h"

namespace orvanta::cli {
namespace {

namespace cred = mail_core::credentials;
using cred::kOAuthService;
using cred::kVaultAccount;
using cred::kVaultService;
using cred::testing::MemoryKeychain;

const std::string kReadFailed = "读取钥匙串失败：";
const std::string kPleaseAllow = "。请确认允许 orvanta 访问钥匙串";
const std::string kDamaged = "钥匙串保险库数据损坏（";

std::string header(int generation, int count) {
    return "\x01" + std::string("chunks:") + std::to_string(generation) + ":" +
           std::to_string(count);
}

// Runs `hook` before the `nth` lookup of the vault item (counting from 1).
class HookedKeychain : public cred::KeychainBackend {
  public:
    explicit HookedKeychain(std::shared_ptr<MemoryKeychain> inner) : inner_(std::move(inner)) {}
    Result<std::optional<std::string>> lookup(std::string_view service,
                                              std::string_view account) override {
        if (service == kVaultService && account == kVaultAccount && ++vault_reads == nth && hook)
            hook();
        return inner_->lookup(service, account);
    }
    Result<void> store(std::string_view s, std::string_view a, std::string_view t) override {
        return inner_->store(s, a, t);
    }
    Result<bool> remove(std::string_view s, std::string_view a) override {
        return inner_->remove(s, a);
    }
    int vault_reads = 0;
    int nth = 0;
    std::function<void()> hook;

  private:
    std::shared_ptr<MemoryKeychain> inner_;
};

struct VaultTest : ::testing::Test {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    void put(std::string_view service, std::string_view account, std::string text) {
        keychain->items[{std::string(service), std::string(account)}] = std::move(text);
    }
    std::optional<std::string> vault_text() { return keychain->item(kVaultService, kVaultAccount); }
};

TEST_F(VaultTest, GetsCacheTheVaultAndFallBackToOldEntries) {
    // No vault item at all: old entries only, and none without them.
    put(kVaultService, "a", "old-pw");
    {
        auto owned = make_tool_vault(keychain);
        auto& vault = *owned;
        EXPECT_EQ(vault.get_password("a").value(), "old-pw");
        EXPECT_EQ(vault.get_refresh_token("a").value(), std::nullopt);
        EXPECT_EQ(vault.get_password("b").value(), std::nullopt);
    }
    // A vault with only a refresh token: the password comes from the old entry,
    // which stays where it is.
    put(kVaultService, kVaultAccount, R"({"rt:a":"tok"})");
    auto owned = make_tool_vault(keychain);
    auto& vault = *owned;
    EXPECT_EQ(vault.get_refresh_token("a").value(), "tok");
    const int lookups = keychain->lookups;
    EXPECT_EQ(vault.get_refresh_token("a").value(), "tok");
    EXPECT_EQ(keychain->lookups, lookups) << "the map read once is used again";
    EXPECT_EQ(vault.get_password("a").value(), "old-pw");
    EXPECT_EQ(keychain->item(kVaultService, "a"), "old-pw");
    EXPECT_EQ(vault_text(), R"({"rt:a":"tok"})") << "nothing is moved into the vault";
    EXPECT_EQ(keychain->stores, 0);

    // A failing old entry is simply none.
    keychain->failing_lookups.insert({std::string(kOAuthService), "c"});
    EXPECT_EQ(vault.get_refresh_token("c").value(), std::nullopt);
    EXPECT_EQ(vault.secrets_seen(), (std::vector<std::string>{"tok", "old-pw"}));
}

TEST_F(VaultTest, ShardsAndDamagedVaults) {
    struct Case {
        std::string name;
        std::function<void()> setup;
        std::string error;  // empty: reads "pw:a" = "one"
    };
    const Case cases[] = {
        {"shards joined",
         [&] {
             put(kVaultService, kVaultAccount, header(7, 2));
             put(kVaultService, "__vault__#7.0", R"({"pw:a")");
             put(kVaultService, "__vault__#7.1", R"(:"one"})");
         },
         ""},
        {"a shard missing",
         [&] {
             put(kVaultService, kVaultAccount, header(3, 3));
             put(kVaultService, "__vault__#3.0", "{");
             put(kVaultService, "__vault__#3.2", "}");
         },
         kReadFailed + "保险库分片 1/3 丢失" + kPleaseAllow},
        {"a shard unreadable",
         [&] {
             put(kVaultService, kVaultAccount, header(3, 1));
             keychain->failing_lookups.insert({std::string(kVaultService), "__vault__#3.0"});
         },
         kReadFailed + "访问被拒绝" + kPleaseAllow},
        {"the item unreadable",
         [&] {
             keychain->failing_lookups.insert(
                 {std::string(kVaultService), std::string(kVaultAccount)});
         },
         kReadFailed + "访问被拒绝" + kPleaseAllow},
        {"no shards", [&] { put(kVaultService, kVaultAccount, header(1, 0)); }, kDamaged},
        {"empty item", [&] { put(kVaultService, kVaultAccount, ""); }, kDamaged},
        {"an array", [&] { put(kVaultService, kVaultAccount, R"(["pw:a"])"); }, kDamaged},
        {"a number value", [&] { put(kVaultService, kVaultAccount, R"({"pw:a":1})"); }, kDamaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain = std::make_shared<MemoryKeychain>();
        c.setup();
        auto owned = make_tool_vault(keychain);
        auto& vault = *owned;
        auto got = vault.get_password("a");
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, "one");
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_TRUE(got.error().text.starts_with(c.error)) << got.error();
        // Nothing was cached: the next get reads again, and fails the same way.
        const int lookups = keychain->lookups;
        EXPECT_FALSE(vault.get_password("a"));
        EXPECT_GT(keychain->lookups, lookups);
        // A damaged or unreadable vault refuses every write and stays as it is.
        const auto before = keychain->items;
        auto set = vault.set_password("a", "new");
        ASSERT_FALSE(set);
        EXPECT_TRUE(set.error().text.starts_with(c.error)) << set.error();
        EXPECT_EQ(keychain->items, before);
        if (c.error == kDamaged) {
            EXPECT_TRUE(set.error().text.ends_with(
                "），已拒绝写入以免覆盖已保存的密码。请打开Orvanta重新保存账号密码后再试"));
        }
    }
}

TEST_F(VaultTest, WritesCollapseShardsAndAreSeenByLaterGets) {
    put(kVaultService, kVaultAccount, header(7, 2));
    put(kVaultService, "__vault__#7.0", R"({"pw:a":"one",)");
    put(kVaultService, "__vault__#7.1", R"("rt:a":"tok"})");
    auto owned = make_tool_vault(keychain);
    auto& vault = *owned;
    ASSERT_TRUE(vault.set_password("b", "two"));
    EXPECT_EQ(vault_text(), R"({"pw:a":"one","pw:b":"two","rt:a":"tok"})");
    EXPECT_EQ(keychain->item(kVaultService, "__vault__#7.0"), std::nullopt);
    EXPECT_EQ(keychain->item(kVaultService, "__vault__#7.1"), std::nullopt);
    const int lookups = keychain->lookups;
    EXPECT_EQ(vault.get_password("b").value(), "two");
    EXPECT_EQ(keychain->lookups, lookups);

    ASSERT_TRUE(vault.delete_refresh_token("a"));
    EXPECT_EQ(vault_text(), R"({"pw:a":"one","pw:b":"two"})");
    EXPECT_EQ(vault.get_refresh_token("a").value(), std::nullopt);
    // A failing write reports the keychain's text and leaves the cache as it was.
    keychain->fail_stores = true;
    auto failed = vault.set_password("a", "changed");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "保存到钥匙串失败：钥匙串已锁定");
    EXPECT_EQ(vault.get_password("a").value(), "one");
}

// The desktop program writes the vault after the tool's first read and before
// its write: both changes survive, and the tool's own change wins only on the
// name it set.
TEST_F(VaultTest, AWriteKeepsTheDesktopProgramsWriteInBetween) {
    put(kVaultService, kVaultAccount, R"({"pw:a":"one","pw:b":"old-b"})");
    auto hooked = std::make_shared<HookedKeychain>(keychain);
    auto owned = make_tool_vault(hooked);
    auto& vault = *owned;
    EXPECT_EQ(vault.get_password("a").value(), "one");  // read 1: the cache

    cred::VaultCache desktop_cache;
    cred::KeychainVault desktop(keychain, desktop_cache);
    // Reads 2 and 3 are the tool's write: its base, and the vault right before
    // it writes. The desktop program writes between them.
    hooked->nth = 3;
    hooked->hook = [&] {
        ASSERT_TRUE(desktop.set_password("c", "desk-c"));
        ASSERT_TRUE(desktop.set_password("b", "desk-b"));
    };
    ASSERT_TRUE(vault.set_password("a", "tool-a"));
    EXPECT_EQ(hooked->vault_reads, 3);
    EXPECT_EQ(vault_text(), R"({"pw:a":"tool-a","pw:b":"desk-b","pw:c":"desk-c"})");
    EXPECT_EQ(vault.get_password("c").value(), "desk-c");
}

}  // namespace
}  // namespace orvanta::cli
