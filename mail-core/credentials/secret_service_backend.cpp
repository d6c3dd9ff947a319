/*
 * Keeps secrets in the desktop's Secret Service through libsecret's blocking calls. Each operation
 * copies its arguments into null-terminated strings, makes one libsecret call with the shared
 * schema and the service/account pair, and turns a GError into a failed Result. The backend holds
 * no state of its own, so the calls need no set-up and no order among themselves.
 */
#include "credentials/secret_service_backend.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <string>

#include "text/utf8.h"

namespace mail_core::credentials {

namespace {

// A function-local static gives libsecret one address that stays valid for the whole run. The null
// name ends the attribute list.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.vortaplex.orvanta.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// Takes the error's text and frees it.
std::string take_error(GError* error) {
    // The text must be copied before g_error_free, which releases the message too. A null error or
    // a null message gives the fallback text.
    std::string text = error && error->message ? error->message : "未知错误";
    if (error) g_error_free(error);
    return text;
}

class SecretServiceBackend final : public KeychainBackend {
  public:
    // Three outcomes: a failure, an empty optional when no item matches, or the text. A missing
    // item is thus not an error.
    Result<std::optional<std::string>> lookup(std::string_view service,
                                              std::string_view account) override {
        // A string_view need not end in a null byte, but the C interface needs one.
        std::string s(service), a(account);
        GError* error = nullptr;
        // The attributes are a variadic list of name and value pairs, so the closing nullptr is
        // required.
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                    "account", a.c_str(), nullptr);
        // Must come before the null check: a failed lookup also returns null and would otherwise
        // read as "no such item".
        if (error) return fail(ErrorKind::other, take_error(error));
        if (!secret) return std::optional<std::string>{};
        std::string text(secret);
        // libsecret owns the allocation's form, so its own function frees it, after the copy.
        secret_password_free(secret);
        if (!text::is_valid_utf8(text))
            return fail(ErrorKind::other, "钥匙串条目的内容不是有效的 UTF-8 文本");
        return std::optional<std::string>(std::move(text));
    }

    Result<void> store(std::string_view service, std::string_view account,
                       std::string_view text) override {
        std::string s(service), a(account), t(text);
        // The label is only what keyring programs display; lookups go by the attributes.
        std::string label = fmt::format("Orvanta {}/{}", s, a);
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 t.c_str(), nullptr, &error, "service", s.c_str(),
                                                 "account", a.c_str(), nullptr);
        if (error) return fail(ErrorKind::other, take_error(error));
        // Catches a refusal that comes without a GError.
        if (!ok) return fail(ErrorKind::other, "钥匙串不可用：保存失败");
        return {};
    }

    // Gives false, not a failure, when nothing matched.
    Result<bool> remove(std::string_view service, std::string_view account) override {
        std::string s(service), a(account);
        GError* error = nullptr;
        gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service",
                                                      s.c_str(), "account", a.c_str(), nullptr);
        if (error) return fail(ErrorKind::other, take_error(error));
        return removed != FALSE;
    }
};

}  // namespace

std::shared_ptr<KeychainBackend> make_secret_service_backend() {
    return std::make_shared<SecretServiceBackend>();
}

}  // namespace mail_core::credentials
