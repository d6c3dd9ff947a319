// The accounts as the diagnostics show them: read from the store with their
// secrets from the secret store, and nothing secret left in what is handed out.
#include "engine/api/diagnostics.h"

#include "engine/tests/engine_fixture.h"
#include "store/accounts.h"

namespace mail_core::engine::testing {
namespace {

class DiagnosticsTest : public EngineTest {};

TEST_F(DiagnosticsTest, AccountsComeWithoutTheirSecretsOrServerNames) {
    auto engine = open_or_die();
    auto bob = account("bob");
    bob.email = "bob@example.test";
    bob.username = "bob.login";
    bob.imap = {"imap.mailhost.test", 993, model::Security::tls};
    bob.smtp = {"smtp.mailhost.test", 465, model::Security::tls};
    bob.status = model::AccountStatus::error;
    // The text mixes the server name, login, password, address and refresh token, so each kind of
    // value has to be removed from the same message.
    bob.last_error =
        "认证失败：imap.mailhost.test said: LOGIN bob.login hunter2@x rejected for "
        "bob@example.test (token 1//refresh-token-of-bob)";
    ok(store::upsert_account(*engine->store, bob));
    // These are the exact values quoted in the error above; neither is part of the account record
    // itself.
    ok(secrets->set_password("bob", "hunter2@x"));
    ok(secrets->set_refresh_token("bob", "1//refresh-token-of-bob"));
    auto carol = account("carol");
    carol.email = "carol@example.test";
    ok(store::upsert_account(*engine->store, carol));

    auto shown = diagnostics_accounts(*engine);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].email, "bob@example.test");
    EXPECT_EQ(shown[0].status, model::AccountStatus::error);
    EXPECT_EQ(shown[0].last_sync_at, bob.last_sync_at);
    ASSERT_TRUE(shown[0].last_error);
    const auto& text = *shown[0].last_error;
    // Fragments such as "hunter2" are searched for instead of the whole "hunter2@x", so a secret
    // that was only partly masked is caught as well.
    for (const char* hidden :
         {"hunter2", "refresh-token", "imap.mailhost.test", "bob.login", "bob@example.test"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << ": " << text;
    EXPECT_NE(text.find("认证失败："), std::string::npos) << text;
    EXPECT_NE(text.find("b***@example.test"), std::string::npos) << text;
    // Comparing the whole record also proves that an account without an error gets no error text.
    EXPECT_EQ(shown[1], (DiagnosticsAccount{"carol@example.test", carol.status, carol.last_sync_at,
                                            std::nullopt}));
}

TEST_F(DiagnosticsTest, NoAccountsShowNone) {
    // The temporary directory is new for each test, so this store holds no account rows.
    auto engine = open_or_die();
    EXPECT_TRUE(diagnostics_accounts(*engine).empty());
}

}  // namespace
}  // namespace mail_core::engine::testing
