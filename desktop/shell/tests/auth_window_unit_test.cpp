// The authorisation window's provider table, its host rule and the guide's
// configuration in each language.
#include <gtest/gtest.h>

#include <set>

#include "config/permissions.h"
#include "shell/auth_window.h"

namespace orvanta::shell {
namespace {

TEST(AuthWindowTable, ProvidersAndTheirHosts) {
    auto providers = auth_window_providers();
    ASSERT_EQ(providers.size(), 3u);
    EXPECT_EQ(providers[0].id, "qq");
    EXPECT_EQ(providers[1].id, "163");
    EXPECT_EQ(providers[2].id, "126");
    // The webmail hosts together are the window's permitted origins, and each
    // login page is its first host's root.
    std::set<std::string_view> webmail;
    for (const auto& p : providers) {
        webmail.insert(p.webmail_hosts.begin(), p.webmail_hosts.end());
        EXPECT_EQ(p.login_page, "https://" + std::string(p.webmail_hosts.front()) + "/");
    }
    EXPECT_EQ(webmail, std::set<std::string_view>(config::kAuthWindowHosts.begin(),
                                                  config::kAuthWindowHosts.end()));
}

TEST(AuthWindowTable, HostAllowed) {
    const std::string_view hosts[] = {"mail.qq.com", "wx.mail.qq.com"};
    const std::pair<const char*, bool> cases[] = {
        {"https://mail.qq.com/", true},
        {"https://MAIL.QQ.com:8443/cgi?sid=1", true},
        {"https://wx.mail.qq.com", true},
        {"http://mail.qq.com/", false},
        {"https://mail.qq.com.evil.test/", false},
        {"https://evil.test/?https://mail.qq.com/", false},
        {"https://user@evil.test/", false},
        {"mail.qq.com", false},
        {"", false},
    };
    for (const auto& [address, allowed] : cases)
        EXPECT_EQ(host_allowed(address, hosts), allowed) << address;
}

TEST(AuthWindowTable, GuideConfigurationByLanguage) {
    const auto& qq = auth_window_providers()[0];
    const auto& netease = auth_window_providers()[2];
    auto zh = guide_configuration(qq, "zh")["t"];
    EXPECT_EQ(zh["brand"], "Orvanta · 获取授权码");
    EXPECT_EQ(zh["steps"],
              (mail_core::model::json::Json::array({"登录", "开启服务", "生成授权码"})));
    EXPECT_EQ(zh["loginHint"], "请用手机 QQ 扫码，或使用账号登录QQ 邮箱");
    EXPECT_EQ(zh["manualPath"], "请点左下角 设置 → 账号与安全 → 安全设置，开启 IMAP/SMTP 服务");
    EXPECT_EQ(zh.size(), 11u);
    auto ja = guide_configuration(netease, "ja")["t"];
    EXPECT_EQ(ja["loginHint"],
              "モバイル QQ でスキャンするか、NetEase 126 Mail のアカウントでログインしてください");
    EXPECT_EQ(ja["manualPath"],
              "Go to Settings → POP3/SMTP/IMAP, enable IMAP/SMTP and generate a "
              "client authorization code");
    // Another code: the Chinese texts, with the English name and path.
    auto fr = guide_configuration(qq, "fr")["t"];
    EXPECT_EQ(fr["brand"], "Orvanta · 获取授权码");
    EXPECT_EQ(fr["loginHint"], "请用手机 QQ 扫码，或使用账号登录QQ Mail");
    // The configuration goes into the script in place of its placeholder.
    auto script = guide_script(guide_configuration(qq, "en"));
    EXPECT_EQ(script.find("__AUTH_CONFIG__"), std::string::npos);
    EXPECT_NE(script.find("\"brand\":\"orvanta · Get authorization code\""), std::string::npos);
}

}  // namespace
}  // namespace orvanta::shell
