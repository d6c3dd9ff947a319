/*
 * Pins the built-in mail provider presets and the lookup that picks one from an address. The first
 * test walks the list by position, so the order of the presets is part of what it checks; the
 * second maps sample addresses to preset ids.
 */
#include "credentials/providers.h"

#include <gtest/gtest.h>

#include <set>

using namespace mail_core::credentials;

TEST(Providers, PresetListShape) {
    auto list = provider_presets();
    std::vector<std::string> ids;
    for (auto& p : list) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"qq", "163", "126", "yeah", "exmail", "aliyun-qiye",
                                             "sina", "gmail", "outlook", "office365", "icloud",
                                             "yahoo", "foxmail"}));
    // In the same order as the ids above: qq has 2 domains, outlook 4. A preset added to the list
    // needs its count at the same position, since the loop indexes this array by the list's size.
    const std::size_t domains[] = {2, 1, 1, 1, 1, 1, 3, 2, 4, 1, 3, 3, 1};
    std::set<std::string> all_domains;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& p = list[i];
        SCOPED_TRACE(p.id);
        EXPECT_EQ(p.domains.size(), domains[i]);
        // second is false when the domain was already inserted. A domain owned by two presets
        // would make detection depend on list order.
        for (auto& d : p.domains) EXPECT_TRUE(all_domains.insert(d).second) << d;
        EXPECT_EQ(p.imap.port, 993);
        EXPECT_EQ(p.imap.security, Security::tls);
        // These three submit on port 587 and upgrade with STARTTLS; the others use TLS from the
        // first byte on 465.
        bool starttls = p.id == "outlook" || p.id == "office365" || p.id == "icloud";
        EXPECT_EQ(p.smtp.port, starttls ? 587 : 465);
        EXPECT_EQ(p.smtp.security, starttls ? Security::starttls : Security::tls);
        EXPECT_EQ(p.help_url.has_value(), p.id != "yeah");
        EXPECT_EQ(p.oauth_provider.has_value(), p.id == "gmail");
        EXPECT_FALSE(p.auth_hint.empty());
    }
    // Positions 8 and 9 are outlook and office365, 12 and 0 are foxmail and qq; each pair shares
    // its servers.
    EXPECT_EQ(list[8].imap, list[9].imap);
    EXPECT_EQ(list[8].smtp, list[9].smtp);
    EXPECT_EQ(list[12].imap, list[0].imap);
    EXPECT_EQ(list[12].smtp, list[0].smtp);
    EXPECT_EQ(list[12].help_url, list[0].help_url);
    EXPECT_EQ(list[0].name, "QQ 邮箱");
    EXPECT_EQ(list[9].name, "Microsoft 365 企业邮箱");

    auto gmail = gmail_preset();
    EXPECT_EQ(gmail.id, "gmail");
    EXPECT_EQ(gmail.oauth_provider, OAuthProvider::gmail);
    // Every call builds a fresh copy.
    list[0].name = "changed";
    EXPECT_EQ(provider_presets()[0].name, "QQ 邮箱");
}

TEST(Providers, DetectionTable) {
    struct Case {
        const char* address;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"someone@QQ.COM", "qq"},
        {"boss@exmail.qq.com", "exmail"},
        {"x@vip.qq.com", "qq"},
        {"a@b@gmail.com", "gmail"},
        {"a@gmail.com@example.org", std::nullopt},
        {"a@ gmail.com \n", "gmail"},
        {"a@mail.gmail.com", std::nullopt},
        {"a@googlemail.com", "gmail"},
        {"a@hotmail.com", "outlook"},
        {"a@foxmail.com", "foxmail"},
        {"no-at-sign", std::nullopt},
        {"a@", std::nullopt},
        {"a@   ", std::nullopt},
        {"a@unknown.example", std::nullopt},
        {"a@\u00a0gmail.com\u3000", "gmail"},
        {"a@\u3000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto p = provider_for_address(c.address);
        EXPECT_EQ(p ? std::optional<std::string>(p->id) : std::nullopt, c.id);
    }
}
