// Folder and provider commands: folders listed from the store and created on
// Dovecot, and the provider presets.
#include <gtest/gtest.h>

#include "mail_commands_fixture.h"

namespace orvanta::commands::testing {
namespace {

using mail_core::engine::EngineEvent;

class FolderCommandsTest : public MailCommandsTest {
  protected:
    // The arguments go through Json so that quotes and control characters in a name are escaped. A
    // name such as q"uote would otherwise break the argument text before the command could judge
    // the name.
    std::string create(const std::string& name, const std::string& account = "a1") {
        Json args = {{"accountId", account}, {"name", name}};
        return args.dump();
    }
    // Compares whole lines of the listing, so a mailbox whose name merely contains the path does
    // not count.
    bool server_has(const std::string& path) {
        auto list = server_->doveadm({"mailbox", "list", "-u", alice().login});
        std::istringstream in(list);
        for (std::string line; std::getline(in, line);)
            if (line == path) return true;
        return false;
    }
};

// Follows one new folder through the answer, the server, the event and the stored list, which must
// all agree on the same path.
TEST_F(FolderCommandsTest, CreatesTheFolderOnTheServerAndStoresIt) {
    store_alice();
    auto folder = ok("create_folder", create("  项目 & Co  "));
    const std::string path = folder["path"];
    EXPECT_EQ(folder["name"], "项目 & Co");
    // IMAP paths use modified UTF-7, where a plain "&" is written "&-". The display name keeps the
    // readable text, trimmed of the spaces around it.
    EXPECT_NE(path.find("&-"), std::string::npos);
    EXPECT_EQ(folder, (Json{{"id", "a1:" + path},
                            {"accountId", "a1"},
                            {"name", "项目 & Co"},
                            {"path", path},
                            {"role", "other"},
                            {"unread", 0},
                            {"total", 0}}));
    // The server's listing shows the readable name, so the check uses that and not the encoded
    // path.
    EXPECT_TRUE(server_has("项目 & Co"));
    auto changed = sink->of<EngineEvent::Changed>();
    ASSERT_FALSE(changed.empty());
    EXPECT_EQ(changed.back(), (EngineEvent::Changed{"a1", {"a1:" + path}}));
    EXPECT_EQ(ok("list_folders", R"({"accountId":"a1"})"), Json::array({folder}));

    // The same name in another letter case, or the same path, is taken.
    et::ok(
        store::upsert_folder(*engine->store, et::folder("a1", "Work", model::FolderRole::other)));
    // "Work" was put in the store alone, so this refusal comes from the local rows and not from
    // the server. The message repeats the name as typed, not as stored.
    EXPECT_EQ(rejected("create_folder", create("work")), "已经有叫「work」的文件夹了");
    EXPECT_EQ(rejected("create_folder", create("项目 & Co")), "已经有叫「项目 & Co」的文件夹了");
}

TEST_F(FolderCommandsTest, RefusesBadNamesAndUnknownAccountsBeforeTheServer) {
    store_alice();
    const std::string refused = "文件夹名称不能包含 / \\ * % \" 等字符";
    struct Case {
        std::string name;
        std::string text;
    };
    // Besides the listed signs, control characters are refused: tab, DEL, and U+0085, which is the
    // two bytes C2 85 in UTF-8. That last literal is split because a "d" directly after \x85 would
    // be read as another hex digit.
    for (const auto& c : std::vector<Case>{{"   ", "请输入文件夹名称"},
                                           {"a/b", refused},
                                           {"tab\there", refused},
                                           {"100%", refused},
                                           {"q\"uote", refused},
                                           {"del\x7f", refused},
                                           {"c\xc2\x85"
                                            "d",
                                            refused}}) {
        EXPECT_EQ(rejected("create_folder", create(c.name)), c.text) << c.name;
    }
    EXPECT_EQ(rejected("create_folder", create("Fine", "nobody")), "找不到这个账号，可能已被删除");
    // No folder row for any account shows that a refused name leaves nothing behind in the store.
    EXPECT_TRUE(store::load_folders(*engine->store, std::nullopt)->empty());
}

// Account b is stored before a, yet a's folder comes first, so the answer does not follow the
// order of insertion. An unknown account gives an empty list and not an error.
TEST_F(FolderCommandsTest, ListsEveryAccountsFolders) {
    et::ok(store::upsert_account(*engine->store, et::account("b")));
    et::ok(store::upsert_account(*engine->store, et::account("a")));
    et::ok(
        store::upsert_folder(*engine->store, et::folder("b", "INBOX", model::FolderRole::inbox)));
    et::ok(
        store::upsert_folder(*engine->store, et::folder("a", "INBOX", model::FolderRole::inbox)));
    auto all = ok("list_folders");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["accountId"], "a");
    EXPECT_EQ(all[1]["accountId"], "b");
    EXPECT_EQ(ok("list_folders", R"({"accountId":"zzz"})"), Json::array());
}

TEST_F(FolderCommandsTest, ProvidersAreListedAndDetected) {
    auto providers = ok("list_providers");
    ASSERT_EQ(providers.size(), mail_core::credentials::provider_presets().size());
    bool some_without_help = false, gmail_marked = false;
    for (const auto& p : providers) {
        // The key order of the answer is checked as well, so id has to stay the first field
        // written.
        EXPECT_EQ(p.begin().key(), "id");
        if (!p.contains("helpUrl")) some_without_help = true;
        if (p.contains("oauthProvider")) {
            EXPECT_EQ(p["oauthProvider"], "gmail");
            gmail_marked = true;
        }
    }
    EXPECT_TRUE(gmail_marked);
    (void)some_without_help;

    const auto gmail = mail_core::credentials::gmail_preset();
    const std::string domain = gmail.domains.at(0);
    auto upper = domain;
    // The cast to unsigned char is needed because toupper is undefined for a negative char value.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The domain matches in any letter case and with trailing spaces.
    EXPECT_EQ(ok("detect_provider", Json{{"email", "me@" + upper + "  "}}.dump())["id"], gmail.id);
    EXPECT_EQ(ok("detect_provider", R"({"email":"no-at-sign"})"), Json(nullptr));
    // Two @ signs give no match, even though the text ends in a known domain.
    EXPECT_EQ(ok("detect_provider", Json{{"email", "a@b@" + domain}}.dump()), Json(nullptr));
    EXPECT_EQ(ok("detect_provider", R"({"email":"me@unknown.example"})"), Json(nullptr));
}

}  // namespace
}  // namespace orvanta::commands::testing
