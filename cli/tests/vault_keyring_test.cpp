// The tool's vault reader on a real Secret Service (gnome-keyring on a private
// session bus, started by run_with_keyring.sh), beside the desktop program's
// KeychainVault writing the same items.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "cli/vault.h"
#include "credentials/keychain_vault.h"
#include "credentials/secret_service_backend.h"

namespace orvanta::cli {
namespace {

namespace cred = mail_core::credentials;
using cred::kOAuthService;
using cred::kVaultAccount;
using cred::kVaultService;

// Passes every call to the real keyring, and lets the desktop program write
// right before the tool's `nth` read of the vault item.
class Interleaved : public cred::KeychainBackend {
  public:
    // Takes shared ownership, so the test can keep using the real keyring directly beside this
    // wrapper.
    explicit Interleaved(std::shared_ptr<cred::KeychainBackend> real) : real_(std::move(real)) {}
    mail_core::Result<std::optional<std::string>> lookup(std::string_view s,
                                                         std::string_view a) override {
        // The `&&` chain counts only lookups of the vault item itself; shards and old one-item
        // entries leave `reads` alone. `between` runs before the real lookup, so the nth read
        // already returns what it wrote.
        if (s == kVaultService && a == kVaultAccount && ++reads == nth && between) between();
        return real_->lookup(s, a);
    }
    mail_core::Result<void> store(std::string_view s, std::string_view a,
                                  std::string_view t) override {
        return real_->store(s, a, t);
    }
    mail_core::Result<bool> remove(std::string_view s, std::string_view a) override {
        return real_->remove(s, a);
    }
    int reads = 0;
    // Zero leaves the callback off, because `reads` is at least 1 whenever the two are compared.
    int nth = 0;
    std::function<void()> between;

  private:
    std::shared_ptr<cred::KeychainBackend> real_;
};

class VaultOnKeyring : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also skips the test body, so the null `keyring` is not used there.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
        keyring = cred::make_secret_service_backend();
        // Items outlive a test within the keyring, so leftovers are removed first. A test that
        // stores under another account name must add it here. Removal results are dropped because
        // the item may not exist.
        for (const char* account : {"__vault__", "__vault__#9.0", "__vault__#9.1", "acc-old"})
            (void)keyring->remove(kVaultService, account);
        (void)keyring->remove(kOAuthService, "acc-old");
    }
    std::optional<std::string> item(std::string_view service, std::string_view account) {
        return keyring->lookup(service, account).value();
    }
    std::shared_ptr<cred::KeychainBackend> keyring;
};

TEST_F(VaultOnKeyring, ReadsWhatTheDesktopProgramWrote) {
    cred::VaultCache desktop_cache;
    cred::KeychainVault desktop(keyring, desktop_cache);
    ASSERT_TRUE(desktop.set_password("acc-1", "pw-1 ü"));
    ASSERT_TRUE(desktop.set_refresh_token("acc-1", "rt-1"));

    // The two vaults share only the keyring, not `desktop_cache`, so the values read below must
    // have passed through stored items.
    auto owned = make_tool_vault(keyring);
    auto& tool = *owned;
    EXPECT_EQ(tool.get_password("acc-1").value(), "pw-1 ü");
    EXPECT_EQ(tool.get_refresh_token("acc-1").value(), "rt-1");
    EXPECT_EQ(tool.get_password("acc-2").value(), std::nullopt);
}

TEST_F(VaultOnKeyring, ReadsAShardedVaultAndCollapsesItOnWrite) {
    // The header names generation 9 and 2 shards, hence the accounts ending in `#9.0` and `#9.1`.
    // The literal is split because `\x01c` would be read as the single byte 0x1c.
    ASSERT_TRUE(keyring->store(kVaultService, kVaultAccount,
                               "\x01"
                               "chunks:9:2"));
    // The cut falls inside the value: `sha` and `rded` give `sharded`. Neither shard is valid JSON
    // alone, so they must be joined before parsing.
    ASSERT_TRUE(keyring->store(kVaultService, "__vault__#9.0", R"({"pw:acc-1":"sha)"));
    ASSERT_TRUE(keyring->store(kVaultService, "__vault__#9.1", R"(rded"})"));
    auto owned = make_tool_vault(keyring);
    auto& tool = *owned;
    EXPECT_EQ(tool.get_password("acc-1").value(), "sharded");

    ASSERT_TRUE(tool.set_password("acc-2", "two"));
    // The comparison is on exact text, so key order and spacing matter too.
    EXPECT_EQ(item(kVaultService, kVaultAccount), R"({"pw:acc-1":"sharded","pw:acc-2":"two"})");
    EXPECT_EQ(item(kVaultService, "__vault__#9.0"), std::nullopt);
    EXPECT_EQ(item(kVaultService, "__vault__#9.1"), std::nullopt);
}

TEST_F(VaultOnKeyring, ReadsAnOldOneItemEntryAndLeavesItWhereItIs) {
    // The vault item exists but lacks `acc-old`, so both gets below have to fall back to the
    // separate entries.
    ASSERT_TRUE(keyring->store(kVaultService, kVaultAccount, R"({"pw:acc-9":"x"})"));
    ASSERT_TRUE(keyring->store(kVaultService, "acc-old", "old-password"));
    ASSERT_TRUE(keyring->store(kOAuthService, "acc-old", "old-token"));
    auto owned = make_tool_vault(keyring);
    auto& tool = *owned;
    EXPECT_EQ(tool.get_password("acc-old").value(), "old-password");
    EXPECT_EQ(tool.get_refresh_token("acc-old").value(), "old-token");
    EXPECT_EQ(item(kVaultService, kVaultAccount), R"({"pw:acc-9":"x"})");
    EXPECT_EQ(item(kVaultService, "acc-old"), "old-password");
    EXPECT_EQ(item(kOAuthService, "acc-old"), "old-token");
}

// The desktop program saves another account's password after the tool read
// the vault and while its own write is under way: both passwords are kept.
TEST_F(VaultOnKeyring, AWriteDoesNotLoseTheDesktopProgramsConcurrentOne) {
    cred::VaultCache desktop_cache;
    cred::KeychainVault desktop(keyring, desktop_cache);
    ASSERT_TRUE(desktop.set_password("acc-1", "one"));

    auto interleaved = std::make_shared<Interleaved>(keyring);
    auto owned = make_tool_vault(interleaved);
    auto& tool = *owned;
    // Read 1 fills the tool's cache before `acc-2` exists, so a write built from that cache alone
    // would lose it.
    EXPECT_EQ(tool.get_password("acc-1").value(), "one");
    // The tool's second and third reads are its write's; the desktop program
    // writes between them.
    interleaved->nth = 3;
    // A failing ASSERT here leaves only the lambda, not the test. The desktop vault uses `keyring`
    // directly, so its own reads do not advance the count.
    interleaved->between = [&] { ASSERT_TRUE(desktop.set_password("acc-2", "two")); };
    ASSERT_TRUE(tool.set_refresh_token("acc-1", "token"));
    // Confirms the callback ran at the intended point; with another number of reads the
    // interleaving would differ.
    ASSERT_EQ(interleaved->reads, 3);

    EXPECT_EQ(item(kVaultService, kVaultAccount),
              R"({"pw:acc-1":"one","pw:acc-2":"two","rt:acc-1":"token"})");
    // An empty cache makes the desktop side read the merged item from the keyring instead of
    // repeating what it remembers.
    cred::VaultCache fresh;
    cred::KeychainVault reread(keyring, fresh);
    EXPECT_EQ(reread.get_password("acc-2").value(), "two");
    EXPECT_EQ(reread.get_refresh_token("acc-1").value(), "token");
}

}  // namespace
}  // namespace orvanta::cli
