// The vault on a real Secret Service (gnome-keyring), run by run_with_keyring.sh
// inside a private D-Bus session.
#include <gtest/gtest.h>

#include <cstdlib>

#include "credentials/keychain_vault.h"
#include "credentials/secret_service_backend.h"
#include "credentials/vault_format.h"

using namespace mail_core::credentials;

// Takes one item through absent, stored, replaced and removed. The keyring keeps items between
// tests, so the first lookup relies on no leftover, and the removals at the end restore that
// state.
TEST(SecretService, BackendRoundTrip) {
    // Without a session bus there is no Secret Service to reach, so the test is skipped rather
    // than failed.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    auto backend = make_secret_service_backend();
    const std::string account = "round-trip-item";
    auto missing = backend->lookup(kVaultService, account);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(*missing, std::nullopt);

    ASSERT_TRUE(backend->store(kVaultService, account, "eins"));
    ASSERT_TRUE(backend->store(kVaultService, account, "zwei \xc3\xa9"));
    // Another service with the same account is another item.
    ASSERT_TRUE(backend->store(kOAuthService, account, "token"));
    // The second store replaced the first value instead of adding an item, and the two bytes of é
    // came back unchanged.
    EXPECT_EQ(backend->lookup(kVaultService, account).value(), "zwei \xc3\xa9");
    EXPECT_EQ(backend->lookup(kOAuthService, account).value(), "token");

    EXPECT_EQ(backend->remove(kVaultService, account).value(), true);
    // Removing an absent item is a success that reports false, not an error.
    EXPECT_EQ(backend->remove(kVaultService, account).value(), false);
    EXPECT_EQ(backend->lookup(kVaultService, account).value(), std::nullopt);
    EXPECT_EQ(backend->lookup(kOAuthService, account).value(), "token");
    EXPECT_TRUE(backend->remove(kOAuthService, account));
}

// Starts from an older layout, a password split over two shards and a token in an item of its own,
// and expects ordinary reads to merge both into one vault item.
TEST(SecretService, VaultMigratesAndCollapsesShards) {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no D-Bus session";
    auto backend = make_secret_service_backend();
    // The literal is split because c is a hexadecimal digit: written in one piece, the escape
    // would swallow it. The 4 recurs in both shard names, and two shards follow.
    ASSERT_TRUE(backend->store(kVaultService, kVaultAccount,
                               "\x01"
                               "chunks:4:2"));
    // The JSON is cut in the middle, so neither shard parses alone; joined in order they give
    // {"pw:a":"one"}.
    ASSERT_TRUE(backend->store(kVaultService, "__vault__#4.0", R"({"pw:a":)"));
    ASSERT_TRUE(backend->store(kVaultService, "__vault__#4.1", R"("one"})"));
    ASSERT_TRUE(backend->store(kOAuthService, "a", "legacy-token"));

    VaultCache cache;
    KeychainVault vault(backend, cache);
    EXPECT_EQ(vault.get_password("a").value(), "one");
    EXPECT_EQ(vault.get_refresh_token("a").value(), "legacy-token");
    // The item that held the chunks marker now holds the vault itself, with the password under pw:
    // and the imported token under rt:.
    EXPECT_EQ(backend->lookup(kVaultService, kVaultAccount).value(),
              R"({"pw:a":"one","rt:a":"legacy-token"})");
    EXPECT_EQ(backend->lookup(kVaultService, "__vault__#4.0").value(), std::nullopt);
    EXPECT_EQ(backend->lookup(kVaultService, "__vault__#4.1").value(), std::nullopt);

    ASSERT_TRUE(vault.set_password("b", "two"));
    ASSERT_TRUE(vault.delete_refresh_token("a"));
    // The separate item must go as well, or a later vault could import the deleted token again, as
    // happened above.
    EXPECT_EQ(backend->lookup(kOAuthService, "a").value(), std::nullopt);

    // A second program reading the same keychain sees the same vault.
    VaultCache other_cache;
    // Its own empty cache forces a read from the keyring, so the values below prove what was
    // stored, not what the first vault remembers.
    KeychainVault other(backend, other_cache);
    EXPECT_EQ(other.get_password("b").value(), "two");
    EXPECT_EQ(other.get_refresh_token("a").value(), std::nullopt);
    // Leaves no vault behind for a later run in the same keyring.
    EXPECT_TRUE(backend->remove(kVaultService, kVaultAccount));
}
