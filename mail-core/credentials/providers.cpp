/*
 * Holds the table of known mail services and looks an address up in it. provider_presets builds
 * the list anew from make_provider and the small server helpers, then marks the Gmail entry for
 * Google sign-in. gmail_preset and provider_for_address both walk such a fresh list and return a
 * copy of one entry, so callers share no state and may change what they get.
 */
#include "credentials/providers.h"

#include <algorithm>

#include "model/json.h"
#include "text/case.h"

namespace mail_core::credentials {

// Uses the model's own JSON text for the value, so the name given here can't drift from the one
// the account record is written with.
std::string_view security_name(Security s) {
    return model::json::enum_text(s);
}

Provider make_provider(std::string id, std::string name, std::vector<std::string> domains,
                       ServerConfig imap, ServerConfig smtp, std::optional<std::string> help_url,
                       std::string auth_hint) {
    // The values are matched to the members by position, so the order here must follow the
    // declaration of Provider. The sign-in mark starts out empty and is set afterwards where it
    // applies.
    return Provider{std::move(id),   std::move(name),     std::move(domains),   std::move(imap),
                    std::move(smtp), std::move(help_url), std::move(auth_hint), std::nullopt};
}

namespace {

// The three helpers tie each port to its kind of security, so a preset can't combine them wrongly:
// 993 and 465 expect TLS from the first byte, 587 starts in plain text and switches with STARTTLS.
ServerConfig imap_tls(std::string host) {
    return {std::move(host), 993, Security::tls};
}
ServerConfig smtp_tls(std::string host) {
    return {std::move(host), 465, Security::tls};
}
ServerConfig smtp_starttls(std::string host) {
    return {std::move(host), 587, Security::starttls};
}

// These constants are shared by two presets each, so a changed address is corrected in one place.
constexpr const char* kQqHelp = "https://service.mail.qq.com/detail/0/75";
constexpr const char* kMicrosoftImap = "outlook.office365.com";
constexpr const char* kMicrosoftSmtp = "smtp.office365.com";

}  // namespace

// No domain appears in two presets, so the order doesn't affect which one an address finds. A new
// domain has to be written in lower case, because the lookup lowers the address but not the table.
std::vector<Provider> provider_presets() {
    std::vector<Provider> list;
    list.push_back(make_provider("qq", "QQ 邮箱", {"qq.com", "vip.qq.com"}, imap_tls("imap.qq.com"),
                                 smtp_tls("smtp.qq.com"), kQqHelp,
                                 "登录 QQ 邮箱网页版 → 设置 → 账户 → 开启 IMAP/SMTP "
                                 "服务，按提示用手机发送短信后获得 16 位授权码。"
                                 "这里填写的是授权码，不是 QQ 密码。"));
    list.push_back(make_provider(
        "163", "网易 163 邮箱", {"163.com"}, imap_tls("imap.163.com"), smtp_tls("smtp.163.com"),
        "https://help.mail.163.com/"
        "faqDetail.do?code=d7a5dc8471cd0c0e8b4b8f4f8e49998b374173cfe9171305fa1ce630d7f67ac2",
        "登录网页版邮箱 → 设置 → POP3/SMTP/IMAP，开启 IMAP "
        "服务并设置客户端授权密码。填写的是授权密码，不是登录密码。"));
    list.push_back(make_provider(
        "126", "网易 126 邮箱", {"126.com"}, imap_tls("imap.126.com"), smtp_tls("smtp.126.com"),
        "https://help.mail.163.com/"
        "faqDetail.do?code=d7a5dc8471cd0c0e8b4b8f4f8e49998b374173cfe9171305fa1ce630d7f67ac2",
        "登录网页版邮箱 → 设置 → POP3/SMTP/IMAP，开启 IMAP 服务并设置客户端授权密码。"));
    // This preset has no help link, so code that shows the link must cope with its absence.
    list.push_back(make_provider("yeah", "网易 yeah.net 邮箱", {"yeah.net"},
                                 imap_tls("imap.yeah.net"), smtp_tls("smtp.yeah.net"), std::nullopt,
                                 "在网页版设置中开启 IMAP，并设置客户端授权密码。"));
    // Listed by its full domain: the lookup doesn't match parent domains, so "exmail.qq.com" is
    // not taken for the "qq.com" of the first preset.
    list.push_back(make_provider("exmail", "腾讯企业邮", {"exmail.qq.com"},
                                 imap_tls("imap.exmail.qq.com"), smtp_tls("smtp.exmail.qq.com"),
                                 "https://open.work.weixin.qq.com/help2/pc/19886",
                                 "企业邮箱后台或网页版「设置 → 邮箱绑定 / 客户端设置」中开启 "
                                 "IMAP/SMTP，使用客户端专用密码。"));
    list.push_back(make_provider(
        "aliyun-qiye", "阿里企业邮", {"qiye.aliyun.com"}, imap_tls("imap.qiye.aliyun.com"),
        smtp_tls("smtp.qiye.aliyun.com"), "https://help.aliyun.com/document_detail/606337.html",
        "企业邮箱网页版 → 设置 → 客户端设置，开启 "
        "IMAP/SMTP；密码为邮箱登录密码或客户端专用密码（以管理员设置为准）。"));
    list.push_back(make_provider(
        "sina", "新浪邮箱", {"sina.com", "sina.cn", "vip.sina.com"}, imap_tls("imap.sina.com"),
        smtp_tls("smtp.sina.com"), "https://help.sina.com.cn/comquestiondetail/view/160/",
        "网页版邮箱 → 设置 → 客户端 → 开启 IMAP/SMTP 服务，并按提示设置客户端登录密码。"));
    // The identifier "gmail" is also what the loop at the end looks for; renaming it here alone
    // would remove the Google sign-in and leave gmail_preset with an empty provider.
    list.push_back(make_provider("gmail", "Gmail", {"gmail.com", "googlemail.com"},
                                 imap_tls("imap.gmail.com"), smtp_tls("smtp.gmail.com"),
                                 "https://support.google.com/mail/answer/185833",
                                 "需要先开启两步验证，然后在 Google 账号「应用专用密码」里生成一个 "
                                 "16 位密码，填在这里。普通登录密码无法使用。"));
    // Reading and sending differ here: IMAP uses TLS on 993, SMTP uses STARTTLS on 587. The
    // Microsoft 365 preset below has the same servers but its own domain and hint.
    list.push_back(make_provider(
        "outlook", "Outlook / Hotmail", {"outlook.com", "hotmail.com", "live.com", "msn.com"},
        imap_tls(kMicrosoftImap), smtp_starttls(kMicrosoftSmtp),
        "https://support.microsoft.com/office/"
        "pop-imap-and-smtp-settings-8361e398-8af4-4e97-b147-6c6c4ac95353",
        "Outlook 个人版已停用基础密码登录，需在微软账号安全设置里使用应用密码，或改用 "
        "OAuth（本应用暂不支持）。"));
    list.push_back(
        make_provider("office365", "Microsoft 365 企业邮箱", {"onmicrosoft.com"},
                      imap_tls(kMicrosoftImap), smtp_starttls(kMicrosoftSmtp),
                      "https://learn.microsoft.com/exchange/clients-and-mobile-in-exchange-online/"
                      "authenticated-client-smtp-submission",
                      "管理员需为邮箱开启 IMAP 和 SMTP AUTH；多数租户需要 "
                      "OAuth，本应用暂不支持，可能无法登录。"));
    list.push_back(make_provider(
        "icloud", "iCloud 邮件", {"icloud.com", "me.com", "mac.com"}, imap_tls("imap.mail.me.com"),
        smtp_starttls("smtp.mail.me.com"), "https://support.apple.com/102525",
        "登录 Apple 账户网站 account.apple.com → 登录与安全 → App 专用密码，生成一个密码填在这里。"
        "不是 Apple ID 密码。"));
    list.push_back(make_provider("yahoo", "Yahoo 邮箱",
                                 {"yahoo.com", "ymail.com", "rocketmail.com"},
                                 imap_tls("imap.mail.yahoo.com"), smtp_tls("smtp.mail.yahoo.com"),
                                 "https://help.yahoo.com/kb/SLN4075.html",
                                 "在 Yahoo 账户安全设置中生成「应用密码」，填在这里。"));
    // Same servers and help page as the QQ preset, but an entry of its own, so these addresses get
    // their own name and hint.
    list.push_back(make_provider(
        "foxmail", "Foxmail", {"foxmail.com"}, imap_tls("imap.qq.com"), smtp_tls("smtp.qq.com"),
        kQqHelp, "Foxmail 使用 QQ 邮箱的服务器，需在 QQ 邮箱网页版开启 IMAP/SMTP 并获取授权码。"));
    // Runs after the list is complete, since make_provider has no parameter for the mark.
    for (auto& p : list) {
        if (p.id == "gmail") p.oauth_provider = OAuthProvider::gmail;
    }
    return list;
}

Provider gmail_preset() {
    // The temporary list lives until the loop ends, and the return copies the entry out of it
    // before it is destroyed.
    for (auto& p : provider_presets()) {
        if (p.oauth_provider == OAuthProvider::gmail) return p;
    }
    return {};  // unreachable: the list always holds the Gmail preset
}

std::optional<Provider> provider_for_address(std::string_view address) {
    // The last "@" counts, because a quoted local part may contain one itself: for "a@b"@QQ.com
    // the domain is "QQ.com". Without any "@", or with nothing but white space after it, there is
    // no provider.
    auto at = address.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text::trim_unicode_white_space(address.substr(at + 1));
    if (rest.empty()) return std::nullopt;
    std::string domain(rest);
    // Lowers ASCII letters only, independent of the locale, and leaves the bytes of UTF-8
    // characters as they are.
    std::transform(domain.begin(), domain.end(), domain.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    for (auto& p : provider_presets()) {
        // Compares whole strings: "qq.com" matches, "mail.qq.com" and "myqq.com" do not. A company
        // domain hosted by one of these services therefore finds no preset.
        if (std::find(p.domains.begin(), p.domains.end(), domain) != p.domains.end()) return p;
    }
    return std::nullopt;
}

}  // namespace mail_core::credentials
