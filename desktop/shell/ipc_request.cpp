#include "shell/ipc_request.h"

#include <openssl/rand.h>

#include "model/json.h"

namespace orvanta::shell {

namespace json = mail_core::model::json;
using mail_core::fail;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

mail_core::Result<IpcRequest> parse_ipc_request(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object())
        return fail(mail_core::ErrorKind::other, std::string("invalid invocation message"));
    const auto& m = *parsed;
    auto cmd = m.find("cmd");
    if (cmd == m.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return fail(mail_core::ErrorKind::other,
                    std::string("invalid invocation message: no command name"));
    IpcRequest r;
    r.command = cmd->get<std::string>();
    if (auto args = m.find("args"); args != m.end() && !args->is_null()) {
        if (!args->is_string())
            return fail(mail_core::ErrorKind::other,
                        std::string("invalid invocation message: arguments are not JSON text"));
        r.args_json = args->get<std::string>();
    }
    if (auto upload = m.find("upload"); upload != m.end() && !upload->is_null()) {
        if (!upload->is_object())
            return fail(mail_core::ErrorKind::other,
                        std::string("invalid invocation message: bad upload"));
        r.upload = true;
        if (auto headers = upload->find("headers"); headers != upload->end()) {
            if (!headers->is_object())
                return fail(mail_core::ErrorKind::other,
                            std::string("invalid invocation message: bad upload headers"));
            for (const auto& [name, value] : headers->items()) {
                if (!value.is_string())
                    return fail(mail_core::ErrorKind::other,
                                std::string("invalid invocation message: bad upload headers"));
                r.headers[lower(name)] = value.get<std::string>();
            }
        }
    }
    return r;
}

std::string UploadTickets::issue(Upload upload, std::chrono::steady_clock::time_point now) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string ticket;
    for (unsigned char b : bytes) {
        ticket += kHex[b >> 4];
        ticket += kHex[b & 15];
    }
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.second.expires <= now; });
    entries_.emplace(ticket, Entry{std::move(upload), now + life_});
    return ticket;
}

std::optional<UploadTickets::Upload> UploadTickets::take(
    std::string_view ticket, const void* view, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(ticket);
    if (it == entries_.end()) return std::nullopt;
    auto entry = std::move(it->second);
    entries_.erase(it);
    if (entry.expires <= now || entry.upload.view != view) return std::nullopt;
    return std::move(entry.upload);
}

}  // namespace orvanta::shell
