#include "commands/message_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/blocking.h"
#include "engine/credential.h"
#include "imap/commands.h"
#include "imap/fetch.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/message_store.h"
#include "text/case.h"
#include "text/encoding.h"

namespace orvanta::commands {

namespace engine = mail_core::engine;
namespace store = mail_core::store;
namespace imap = mail_core::imap;
using mail_core::fail;
using mail_core::Result;
using mail_core::runtime::awaitable;

awaitable<Result<store::StoredMessage>> stored_body(std::shared_ptr<engine::Engine> eng,
                                                    std::string id) {
    auto& st = *eng->store;
    auto message = co_await engine::run_store_call([&]() { return store::load_message(st, id); });
    if (!message) co_return fail(message.error());
    if (!*message) co_return fail(std::string(kMessageGoneText));
    if (!(*message)->body_raw && !(*message)->extra.text)
        co_return fail(std::string(kBodyNotStoredText));
    co_return std::move(**message);
}

awaitable<Result<std::string>> fetch_raw_message(std::shared_ptr<engine::Engine> eng,
                                                 std::string id) {
    auto& st = *eng->store;
    auto message = co_await engine::run_store_call([&]() { return store::load_message(st, id); });
    if (!message) co_return fail(message.error());
    if (!*message) co_return fail(std::string(kMessageGoneText));
    const std::string folder_id = (*message)->summary.folder_id;
    const std::string account_id = (*message)->summary.account_id;
    const std::uint32_t uid = (*message)->uid;
    auto folder =
        co_await engine::run_store_call([&]() { return store::load_folder(st, folder_id); });
    if (!folder) co_return fail(folder.error());
    if (!*folder) co_return fail(std::string("文件夹不存在"));
    auto account =
        co_await engine::run_store_call([&]() { return store::load_account(st, account_id); });
    if (!account) co_return fail(account.error());
    if (!*account) co_return fail(std::string("账号不存在"));

    auto credential = co_await engine::account_credential(eng, **account);
    if (!credential) co_return fail(credential.error());
    const auto& a = **account;
    std::string user = mail_core::text::trim_unicode(a.username).empty() ? a.email : a.username;
    imap::ConnectOptions options;
    options.trust = eng->trust;
    options.timings = eng->timings.imap;
    auto session = co_await imap::imap_connect_and_login(a.imap, std::move(user),
                                                         std::move(*credential), options);
    if (!session) co_return fail(session.error());
    Result<std::string> raw = fail(std::string(imap::kNoBodyText));
    if (auto selected = co_await imap::select_mailbox(*session, (*folder)->folder.path); !selected)
        raw = fail(selected.error());
    else
        raw = co_await imap::fetch_full_message(*session, uid);
    co_await imap::imap_logout(std::move(*session));
    co_return raw;
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    auto error = [](int code) { return fail(std::string(std::strerror(code))); };
    const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    const auto temp =
        dir / ("." + path.filename().string() + "." + mail_core::text::random_hex(8) + ".tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return error(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return error(code);
        }
        done += static_cast<std::size_t>(n);
    }
    int code = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code != 0) {
        ::unlink(temp.c_str());
        return error(code);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        code = errno;
        ::unlink(temp.c_str());
        return error(code);
    }
    return {};
}

}  // namespace orvanta::commands
