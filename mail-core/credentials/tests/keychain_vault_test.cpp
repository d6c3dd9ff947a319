/*
 * Tests the keychain vault, which keeps an account's secrets as members of one JSON item, against
 * an in-memory keychain. The first tests take the header parser and the merge alone; the fixture
 * tests then follow reads, writes, migration and failures through one vault; the later ones put
 * two vaults with separate caches over one keychain, as two programs would have. Besides the
 * returned values they compare the raw item text and the keychain's counters, which show whether
 * an operation reached the keychain at all.
 */
#include "credentials/keychain_vault.h"

#include <gtest/gtest.h>

#include <functional>

#include "credentials/vault_format.h"
#include "memory_keychain.h"

using namespace mail_core::credentials;
using mail_core::credentials::testing::MemoryKeychain;

namespace {

// The {} stands for the fault's detail, which the last test puts in.
constexpr std::string_view kDamaged =
    "钥匙串保险库数据损坏（{}"
    "），已拒绝写入以免覆盖已保存的密码。请打开Orvanta重新保存账号密码后再试";

std::string vault_service() {
    return std::string(kVaultService);
}
std::string vault_account() {
    return std::string(kVaultAccount);
}

// A plain struct, so that a table test can build a fresh world for each row while the fixture
// inherits the same members. The keychain and the cache come before the vault because its
// initializer uses them.
struct VaultWorld {
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    VaultCache cache;
    KeychainVault vault{keychain, cache};

    // Writes into the map directly, so arranging a test does not add to the count in `stores`.
    void put(std::string_view service, std::string_view account, std::string text) {
        keychain->items[{std::string(service), std::string(account)}] = std::move(text);
    }
    std::optional<std::string> vault_text() { return keychain->item(kVaultService, kVaultAccount); }
};

struct VaultFixture : ::testing::Test, VaultWorld {};

// Checks only the fixed start and end; the detail between them differs from case to case.
bool is_damaged_text(const std::string& e) {
    return e.starts_with("钥匙串保险库数据损坏（") &&
           e.ends_with("请打开Orvanta重新保存账号密码后再试");
}

}  // namespace

// The header is a 0x01 byte, "chunks:", then the generation and the shard count. The table fixes
// the limits of both numbers and the spellings that are accepted.
TEST(VaultHeader, ParseTable) {
    struct Case {
        std::string data;
        std::optional<VaultHeader> expected;
    };
    // The literal is split because c is a hex digit: written together, \x01c would be read as one
    // escape.
    const std::string m =
        "\x01"
        "chunks:";
    // The generation ends at 255 and the count at 2^64-1; one more in either is no header. A
    // leading plus and surrounding spaces are accepted, while a minus sign, an empty number, a
    // third field or a missing 0x01 is not.
    const Case cases[] = {
        {m + "3:2", VaultHeader{3, 2}},
        {m + "+0:+0", VaultHeader{0, 0}},
        {m + "255:18446744073709551615", VaultHeader{255, 18446744073709551615ull}},
        {m + " 7 : 2 ", VaultHeader{7, 2}},
        {m + "256:1", std::nullopt},
        {m + "1:18446744073709551616", std::nullopt},
        {m + "1", std::nullopt},
        {m + ":1", std::nullopt},
        {m + "1:", std::nullopt},
        {m + "+:1", std::nullopt},
        {m + "-1:1", std::nullopt},
        {m + "1:2:3", std::nullopt},
        {m + "1x:2", std::nullopt},
        {"chunks:1:2", std::nullopt},
        {"\x01"
         "chunk",
         std::nullopt},
        {R"({"pw:a":"x"})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        EXPECT_EQ(parse_vault_header(c.data), c.expected);
    }
    // The generation comes first, then the shard's index, counted from 0.
    EXPECT_EQ(shard_account(7, 0), "__vault__#7.0");
}

// A three-way merge: names this program changed against `base` take its version, the rest follow
// `fresh`.
TEST(VaultMerge, KeepsOtherProgramsChanges) {
    StringMap base{{"a", "1"}, {"b", "2"}, {"c", "3"}};
    StringMap fresh{
        {"a", "1"}, {"b", "other"}, {"d", "new"}};  // other program: changed b, removed c, added d
    StringMap modified{
        {"a", "mine"}, {"b", "2"}, {"e", "5"}};  // this one: changed a, removed c, added e
    // a is "mine" because only this side changed it, and b is "other" because this side left it at
    // "2". c was removed by both. d and e were each added by one side, and both stay.
    EXPECT_EQ(merge_vault(fresh, base, modified),
              (StringMap{{"a", "mine"}, {"b", "other"}, {"d", "new"}, {"e", "5"}}));
    // Removing a name the other program changed still removes it.
    EXPECT_EQ(merge_vault({{"x", "theirs"}}, {{"x", "old"}}, {}), StringMap{});
}

// A lookup in an empty keychain is an empty result, not an error. The second set adds to the same
// item instead of making another.
TEST_F(VaultFixture, EmptyKeychainThenSetCreatesOneMemberVault) {
    EXPECT_EQ(vault.get_password("acc").value(), std::nullopt);
    ASSERT_TRUE(vault.set_password("acc", "secret"));
    EXPECT_EQ(vault_text(), R"({"pw:acc":"secret"})");
    ASSERT_TRUE(vault.set_refresh_token("acc", "rt"));
    EXPECT_EQ(vault_text(), R"({"pw:acc":"secret","rt:acc":"rt"})");
    EXPECT_EQ(vault.get_password("acc").value(), "secret");
    EXPECT_EQ(vault.get_refresh_token("acc").value(), "rt");
}

TEST_F(VaultFixture, ShardedVaultIsReadAndCollapsedByTheNextWrite) {
    put(kVaultService, kVaultAccount,
        "\x01"
        "chunks:3:2");
    // The cut falls between two members, so neither shard is valid JSON alone; they have to be
    // joined in index order before parsing.
    put(kVaultService, "__vault__#3.0", R"({"pw:a":"x",)");
    put(kVaultService, "__vault__#3.1", R"("rt:a":"y"})");
    EXPECT_EQ(vault.get_password("a").value(), "x");
    EXPECT_EQ(vault.get_refresh_token("a").value(), "y");

    ASSERT_TRUE(vault.set_password("b", "z"));
    // The write puts the whole map into the main item, which no longer has a header. The shards
    // would then be leftovers holding secrets, so they have to go.
    EXPECT_EQ(vault_text(), R"({"pw:a":"x","pw:b":"z","rt:a":"y"})");
    EXPECT_FALSE(keychain->item(kVaultService, "__vault__#3.0"));
    EXPECT_FALSE(keychain->item(kVaultService, "__vault__#3.1"));
}

// A vault that cannot be read must never be taken for an empty one: the next write would replace
// the stored secrets with a single new entry. So get, set and delete all have to fail and leave
// the keychain as it was.
TEST_F(VaultFixture, UnreadableVaultBlocksEveryOperationAndIsNeverOverwritten) {
    struct Case {
        const char* name;
        std::function<void(VaultWorld&)> arrange;
        std::function<bool(const std::string&)> check;
    };
    // The 1 is the index counted from 0: of the two shards, #3.0 exists and #3.1 does not.
    const std::string missing_shard = "读取钥匙串失败：保险库分片 1/2 丢失";
    const Case cases[] = {
        {"missing shard",
         [](VaultWorld& f) {
             f.put(kVaultService, kVaultAccount,
                   "\x01"
                   "chunks:3:2");
             f.put(kVaultService, "__vault__#3.0", R"({"pw:a":"x"})");
         },
         [&](const std::string& e) { return e == missing_shard; }},
        {"generation 256 is no header",
         [](VaultWorld& f) {
             f.put(kVaultService, kVaultAccount,
                   "\x01"
                   "chunks:256:1");
         },
         is_damaged_text},
        {"header with count 0",
         [](VaultWorld& f) {
             // The header itself parses, since the parser accepts a count of 0; it is the vault
             // that treats it as damage.
             f.put(kVaultService, kVaultAccount,
                   "\x01"
                   "chunks:1:0");
         },
         is_damaged_text},
        {"not JSON", [](VaultWorld& f) { f.put(kVaultService, kVaultAccount, "pw=hunter2"); },
         is_damaged_text},
        {"number value",
         [](VaultWorld& f) { f.put(kVaultService, kVaultAccount, R"({"pw:a":1})"); },
         is_damaged_text},
        {"vault lookup refused",
         [](VaultWorld& f) {
             f.keychain->failing_lookups.insert({vault_service(), vault_account()});
         },
         [](const std::string& e) { return e == "读取钥匙串失败：访问被拒绝"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VaultWorld f;
        c.arrange(f);
        f.put(kVaultService, "a", "legacy");  // never migrated while the vault is unreadable
        // Taken after the old item is added, so the comparison below also shows that this item was
        // neither moved nor removed.
        auto before = f.keychain->items;
        auto g = f.vault.get_password("a");
        ASSERT_FALSE(g);
        EXPECT_TRUE(c.check(g.error().text)) << g.error();
        // Guards the "not JSON" row, whose content holds this marker.
        EXPECT_EQ(g.error().text.find("hunter2"), std::string::npos);
        auto s = f.vault.set_password("a", "new");
        ASSERT_FALSE(s);
        EXPECT_TRUE(c.check(s.error().text)) << s.error();
        auto d = f.vault.delete_refresh_token("a");
        ASSERT_FALSE(d);
        EXPECT_TRUE(c.check(d.error().text)) << d.error();
        // Shows that no store was even tried, which comparing the items alone could not.
        EXPECT_EQ(f.keychain->stores, 0);
        EXPECT_EQ(f.keychain->items, before);
        // Each attempt reads again: once the item is gone the vault works.
        f.keychain->failing_lookups.clear();
        f.keychain->items.clear();
        // The same vault object recovers, so a failed read must not stay in the cache.
        EXPECT_TRUE(f.vault.set_password("a", "new"));
    }
}

// An item of the older layout holds one secret under its account name. The first get finds no such
// name in the vault, reads the old item and writes its value into the vault.
TEST_F(VaultFixture, LegacyItemIsMigratedOnFirstGet) {
    put(kVaultService, "acc", "old-password");
    put(kOAuthService, "acc", "old-token");
    EXPECT_EQ(vault.get_password("acc").value(), "old-password");
    EXPECT_EQ(vault_text(), R"({"pw:acc":"old-password"})");
    // Counted after the migration, so the next get must add nothing.
    int lookups = keychain->lookups;
    EXPECT_EQ(vault.get_password("acc").value(), "old-password");
    EXPECT_EQ(keychain->lookups, lookups) << "the second get must come from the cache";
    EXPECT_EQ(vault.get_refresh_token("acc").value(), "old-token");
    EXPECT_EQ(vault_text(), R"({"pw:acc":"old-password","rt:acc":"old-token"})");
    // The per-secret items stay until the secret is deleted.
    EXPECT_TRUE(keychain->item(kVaultService, "acc"));
    // Deleting has to remove the old item too, or the next get would migrate the secret back in.
    // Only the password's item goes; the token's stays.
    ASSERT_TRUE(vault.delete_password("acc"));
    EXPECT_FALSE(keychain->item(kVaultService, "acc"));
    EXPECT_TRUE(keychain->item(kOAuthService, "acc"));
    EXPECT_EQ(vault_text(), R"({"rt:acc":"old-token"})");
}

// Unlike a refused read of the vault item, a refused read of an old item counts as absent, so it
// does not block the account.
TEST_F(VaultFixture, FailingLegacyLookupIsNone) {
    keychain->failing_lookups.insert({std::string(kOAuthService), "acc"});
    EXPECT_EQ(vault.get_refresh_token("acc").value(), std::nullopt);
}

// Writes are skipped when the vault's content would not change: the second set leaves the count at
// 1.
TEST_F(VaultFixture, RepeatedSetWritesOnceAndDeleteOfAbsentNameWritesNothing) {
    ASSERT_TRUE(vault.set_password("acc", "same"));
    ASSERT_TRUE(vault.set_password("acc", "same"));
    EXPECT_EQ(keychain->stores, 1);

    put(kOAuthService, "acc", "legacy-token");
    // The token is not in the vault, so the vault is not written, but the old item must still be
    // deleted.
    ASSERT_TRUE(vault.delete_refresh_token("acc"));
    EXPECT_EQ(keychain->stores, 1);
    EXPECT_FALSE(keychain->item(kOAuthService, "acc"));
}

// The cache may take a new value only after the keychain has accepted it; otherwise get would
// return "two", which was never stored.
TEST_F(VaultFixture, FailedWriteLeavesKeychainAndCacheUnchanged) {
    ASSERT_TRUE(vault.set_password("acc", "one"));
    keychain->fail_stores = true;
    auto r = vault.set_password("acc", "two");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "保存到钥匙串失败：钥匙串已锁定");
    EXPECT_EQ(vault.get_password("acc").value(), "one");
    EXPECT_EQ(vault_text(), R"({"pw:acc":"one"})");
    keychain->fail_stores = false;
    // The failed attempt must not make this look like a repeated set, or the value would be
    // skipped and never written.
    ASSERT_TRUE(vault.set_password("acc", "two"));
    EXPECT_EQ(vault_text(), R"({"pw:acc":"two"})");
}

// Two caches over one keychain behave like the desktop program and the
// command-line tool: each write re-reads and merges, so neither loses the
// other's change.
TEST(VaultTwoPrograms, ChangesMerge) {
    auto keychain = std::make_shared<MemoryKeychain>();
    VaultCache desktop_cache, cli_cache;
    KeychainVault desktop(keychain, desktop_cache), cli(keychain, cli_cache);

    ASSERT_TRUE(desktop.set_password("a", "pa"));
    EXPECT_EQ(cli.get_password("a").value(), "pa");  // cli loads its cache now
    ASSERT_TRUE(desktop.set_password("b", "pb"));
    ASSERT_TRUE(desktop.delete_password("a"));
    // The cli's cache is stale, yet its write keeps b and does not bring a back.
    ASSERT_TRUE(cli.set_refresh_token("c", "tc"));
    // a is gone though the cli still had it cached: the cli did not change it, so the fresh state
    // decides.
    EXPECT_EQ(keychain->item(kVaultService, kVaultAccount), R"({"pw:b":"pb","rt:c":"tc"})");
    // The cli's cache now holds the merged map.
    EXPECT_EQ(cli.get_password("b").value(), "pb");
    EXPECT_EQ(cli.get_password("a").value(), std::nullopt);
    // The desktop does not see c until it commits a change of its own.
    ASSERT_TRUE(desktop.set_password("d", "pd"));
    // The desktop's own write re-read the vault, and its cache took over the merged map with c in
    // it.
    EXPECT_EQ(desktop.get_refresh_token("c").value(), "tc");
    EXPECT_EQ(keychain->item(kVaultService, kVaultAccount),
              R"({"pw:b":"pb","pw:d":"pd","rt:c":"tc"})");
}

// A write reads the vault right before it writes, not the cache: a secret the
// other program deleted since is written again when it is set to the value the
// cache still holds, and a delete of a name the cache lacks reaches the keychain.
TEST(VaultTwoPrograms, WritesReadTheVaultNotTheCache) {
    auto keychain = std::make_shared<MemoryKeychain>();
    VaultCache desktop_cache, cli_cache;
    KeychainVault desktop(keychain, desktop_cache);
    KeychainVault cli(keychain, cli_cache,
                      VaultRules{.move_old_entries = false, .read_failure_suffix = ""});

    ASSERT_TRUE(desktop.set_password("a", "pa"));
    EXPECT_EQ(cli.get_password("b").value(), std::nullopt);  // the cli caches {a}
    // The desktop's cache still holds a, now missing from the keychain. The next set uses the same
    // value, so comparing with the cache would wrongly skip the write.
    ASSERT_TRUE(cli.delete_password("a"));
    ASSERT_TRUE(desktop.set_password("a", "pa"));
    EXPECT_EQ(keychain->item(kVaultService, kVaultAccount), R"({"pw:a":"pa"})");

    ASSERT_TRUE(desktop.set_password("b", "pb"));
    // The cli cached the vault before b existed, so a delete that trusted its cache would do
    // nothing.
    ASSERT_TRUE(cli.delete_password("b"));
    EXPECT_EQ(keychain->item(kVaultService, kVaultAccount), R"({"pw:a":"pa"})");
}

// With the tool's rules a secret of the older layout is read where it is: it is
// neither copied into the vault nor deleted with the secret.
TEST(VaultRulesOfTheTool, OldEntriesStayWhereTheyAre) {
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->items[{vault_service(), "acc"}] = "old-password";
    // Without a cache argument; the two programs' tests above pass one in to keep them apart.
    KeychainVault cli(keychain, VaultRules{.move_old_entries = false, .read_failure_suffix = ""});
    EXPECT_EQ(cli.get_password("acc").value(), "old-password");
    EXPECT_EQ(keychain->item(kVaultService, kVaultAccount), std::nullopt);
    ASSERT_TRUE(cli.delete_password("acc"));
    EXPECT_EQ(keychain->item(kVaultService, "acc"), "old-password");
    // Neither the get nor the delete wrote anything, so reading an old item under these rules has
    // no side effect.
    EXPECT_EQ(keychain->stores, 0);
    // The vault remembers the values it has handed out, those from old items included.
    EXPECT_EQ(cli.secrets_seen(), std::vector<std::string>{"old-password"});
    // From here on get and set fail with this text, even for a secret that was read before.
    cli.refuse_secrets("no");
    const int lookups = keychain->lookups;
    EXPECT_EQ(cli.get_password("acc").error(), "no");
    EXPECT_EQ(cli.set_password("acc", "x").error(), "no");
    // The refusal comes before any keychain access, so the count stays the same.
    EXPECT_EQ(keychain->lookups, lookups);
}

// The kind selects the sentence: a keychain error is the detail behind a prefix, with the caller's
// suffix at the end, while a damaged vault puts the detail inside the fixed text.
TEST(VaultFormat, DescribesReadErrorsForEitherProgram) {
    VaultReadError e{VaultReadError::Kind::keychain, "保险库分片 1/3 丢失"};
    EXPECT_EQ(describe_vault_read_error(e, "。请确认允许 orvanta 访问钥匙串"),
              "读取钥匙串失败：保险库分片 1/3 丢失。请确认允许 orvanta 访问钥匙串");
    VaultReadError d{VaultReadError::Kind::damaged, "JSON 语法错误（第 1 行第 1 列）"};
    std::string expected(kDamaged);
    // Replaces the two characters of the {} with the detail.
    expected.replace(expected.find("{}"), 2, d.detail);
    EXPECT_EQ(describe_vault_read_error(d), expected);
}
