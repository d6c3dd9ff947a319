/*
 * Produces the message that goes out for a send or a reply, and then either sends it or stores it.
 * The body comes from one of three sources tried in a fixed order, and a source that might never
 * end is read on a detached thread under a time limit. One builder checks an outgoing message's
 * account, recipients and files before any body exists, so its text is left for the caller to fill
 * in; the reply builder takes the finished body and quotes the original below it. Both hand over a
 * Draft, which the last step moves into the engine after copying out what the result reports.
 */
#include "cli/compose.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <thread>

#include "cli/times.h"
#include "engine/api/drafts.h"
#include "text/case.h"
#include "text/utf8.h"

namespace orvanta::cli {

namespace engine = mail_core::engine;
namespace model = mail_core::model;
namespace text = mail_core::text;
using mail_core::fail;
using mail_core::runtime::awaitable;

namespace {

std::string system_text(int error) {
    return std::system_category().message(error);
}

std::string empty_body_text(std::string_view where) {
    return fmt::format(
        "正文为空：{}没有正文内容，已取消发送。如确实要发送空正文，请显式使用 --body \"\"", where);
}

// Decides only whether to refuse: a body that passes keeps its white space, since the callers
// return the untrimmed text.
bool blank(std::string_view s) {
    return text::trim_unicode_white_space(s).empty();
}

// Everything left on `fd` until its end, or the system's text of the failure.
Result<std::string> read_to_end(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal that interrupts the read is no failure; the same read is tried again and
            // nothing gathered so far is lost.
            if (errno == EINTR) continue;
            return fail(mail_core::ErrorKind::file, system_text(errno));
        }
        // Zero bytes mean the end, which on a pipe comes only once every writer has closed it. The
        // descriptor is left open for the caller.
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

constexpr std::string_view kNotUtf8 = "不是有效的 UTF-8 文本";

Result<std::string> read_file_to_end(const std::string& path) {
    // Opening a FIFO that has no writer blocks right here, so for anything but a regular file this
    // function has to run inside read_within.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(mail_core::ErrorKind::file, system_text(errno));
    // The result is held so that the descriptor is closed on success and failure alike; errno has
    // already become text, so close cannot overwrite it.
    auto content = read_to_end(fd);
    ::close(fd);
    return content;
}

// `read` on a thread of its own, detached at once, waited for until `wait`
// has passed on the monotonic clock: a pipe that never closes keeps only that
// thread waiting, and it ends with the process. None when the time ran out; a
// future_error when the thread ended without a result.
std::optional<Result<std::string>> read_within(std::function<Result<std::string>()> read,
                                               std::chrono::milliseconds wait) {
    // Shared with the thread, because after a timeout this function returns while the thread may
    // still be reading and later set the value. For the same reason the readers passed in capture
    // their path or descriptor by copy.
    auto promise = std::make_shared<std::promise<Result<std::string>>>();
    auto result = promise->get_future();
    // Taken before the thread starts, so its start-up counts against the limit.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::thread([promise, read = std::move(read)] { promise->set_value(read()); }).detach();
    if (result.wait_until(deadline) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// Rounds down, for messages only: 5000 ms gives 5, 1500 ms gives 1.
long whole_seconds(std::chrono::milliseconds wait) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
}

// Every failure here is a usage error, because the path was named on the command line.
CliResult<std::string> read_body_file(const std::string& path, std::chrono::milliseconds wait) {
    auto refused = [&](std::string_view why) {
        return std::unexpected(usage_error(fmt::format("读取正文文件失败 {}：{}", path, why)));
    };
    struct ::stat st {};
    // stat follows symbolic links, so a link to a regular file is read directly, without the time
    // limit.
    if (::stat(path.c_str(), &st) != 0) return refused(system_text(errno));
    // A placeholder, since a Result must hold something; both branches below replace it.
    Result<std::string> content = fail(mail_core::ErrorKind::other, std::string());
    if (S_ISREG(st.st_mode)) {
        content = read_file_to_end(path);
    } else {
        // A FIFO, /dev/stdin or a device may never reach its end (or even open):
        // it gets the same time limit as standard input.
        auto read = read_within([path] { return read_file_to_end(path); }, wait);
        if (!read)
            return refused(fmt::format(
                "{} 秒内没有读到结尾（它不是普通文件，可能是一直没有关闭的管道），已放弃读取"
                "正文，未发送任何邮件",
                whole_seconds(wait)));
        content = std::move(*read);
    }
    if (!content) return refused(content.error().text);
    // Encoding is checked before blankness, so the trimming never sees malformed text.
    if (!text::is_valid_utf8(*content)) return refused(kNotUtf8);
    if (blank(*content))
        return std::unexpected(usage_error(empty_body_text(fmt::format("正文文件 {} 里", path))));
    return std::move(*content);
}

// Unlike a body file, a failed read or bad encoding here is a runtime error (exit status 1); a
// timeout or a blank input stays a usage error (2).
CliResult<std::string> read_body_stdin(BodyInput input) {
    std::optional<Result<std::string>> arrived;
    try {
        arrived = read_within([fd = input.fd] { return read_to_end(fd); }, input.wait);
    } catch (const std::future_error&) {
        return std::unexpected(runtime_error(mail_core::Error("读取标准输入失败")));
    }
    if (!arrived)
        return std::unexpected(usage_error(fmt::format(
            "标准输入 {} 秒内没有关闭，已放弃读取正文，未发送任何邮件。请改用 --body \"…\" 或 "
            "--body-file <文件>；用管道时确保它会结束（如 echo \"…\" | orvanta …）",
            whole_seconds(input.wait))));
    Result<std::string> read = std::move(*arrived);
    if (!read)
        return std::unexpected(
            runtime_error(std::move(read).error().with_context("读取标准输入失败：")));
    if (!text::is_valid_utf8(*read))
        return std::unexpected(
            runtime_error(mail_core::Error(fmt::format("读取标准输入失败：{}", kNotUtf8))));
    if (blank(*read)) return std::unexpected(usage_error(empty_body_text("标准输入里")));
    return std::move(*read);
}

// Unicode white space removed at the end only.
std::string_view trim_end(std::string_view s) {
    const std::string_view both = text::trim_unicode_white_space(s);
    // An empty view need not point into s, so the pointer subtraction below must not be reached
    // with one.
    if (both.empty()) return {};
    // For two spaces, "hi" and a line feed, the trimmed view starts at offset 2 with size 2, so
    // the first 4 bytes are kept, leading spaces included.
    return s.substr(0, static_cast<std::size_t>(both.data() - s.data()) + both.size());
}

std::vector<std::string> emails(const std::vector<model::Address>& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a.email);
    return out;
}

// "> " before every line of the original's text; a final line feed starts no
// line, and a carriage return before a line feed is dropped.
std::string quote_lines(std::string_view body) {
    std::string out;
    std::size_t start = 0;
    // The text "a\r\n\nb" becomes "> a", "> " and "> b", each ended by a line feed; an empty text
    // gives nothing.
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        std::string_view line = body.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out += "> ";
        out += line;
        out += '\n';
        // Without this, npos + 1 would wrap to 0 and the loop would start over without end.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// A header value taken from mail never starts a header of its own: its line
// breaks become spaces.
std::string one_line(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return out;
}

}  // namespace

CliResult<std::string> read_body_text(const std::optional<std::string>& body,
                                      const std::optional<std::string>& body_file,
                                      BodyInput input) {
    // The one way to an empty body: this text skips the blank check that the other two sources
    // apply.
    if (body) return *body;
    if (body_file) return read_body_file(*body_file, input.wait);
    if (::isatty(input.fd))
        return std::unexpected(
            usage_error("缺少正文：请用 --body \"…\"、--body-file <文件>，或通过标准输入（如 echo "
                        "\"…\" | orvanta "
                        "…）提供正文"));
    return read_body_stdin(input);
}

Result<SendDraft> build_send_draft(const CliContext& ctx, std::string_view from,
                                   const std::vector<std::string>& to,
                                   const std::vector<std::string>& cc,
                                   const std::vector<std::string>& bcc, std::string subject,
                                   const std::vector<std::string>& attach) {
    // The account comes first, so a refused one ends the command before recipients or files are
    // looked at.
    auto account = TRY(find_account(ctx, from, CliAccessLevel::send));
    SendDraft out{std::move(account), {}};
    auto& d = out.draft;
    d.account_id = out.account.id;
    const std::pair<const std::vector<std::string>*, std::vector<model::Address>*> lists[] = {
        {&to, &d.to}, {&cc, &d.cc}, {&bcc, &d.bcc}};
    for (auto [texts, list] : lists) {
        auto parsed = TRY(parse_recipients(*texts));
        *list = std::move(parsed);
    }
    auto files = TRY(check_attachment_files(attach));
    d.attachments = std::move(files);
    d.subject = std::move(subject);
    return out;
}

model::Draft build_reply_draft(const model::Account& account, const model::StoredMessage& message,
                               std::string_view message_id, std::string_view body, bool all) {
    const auto& s = message.summary;
    const auto& x = message.extra;
    model::Draft d;
    d.account_id = account.id;
    d.to = x.reply_to.empty() ? std::vector<model::Address>{s.from} : x.reply_to;
    if (all) {
        // Lower-cased addresses already served, starting with the account and the direct
        // recipients. If me replies to ann, with To "Me, bob" and Cc "BOB, eve", the copy list
        // becomes bob and eve, each in its first spelling.
        std::vector<std::string> taken{text::to_lower_root(account.email)};
        for (const auto& a : d.to) taken.push_back(text::to_lower_root(a.email));
        for (const auto* list : {&s.to, &s.cc}) {
            for (const auto& a : *list) {
                std::string lowered = text::to_lower_root(a.email);
                if (std::ranges::find(taken, lowered) != taken.end()) continue;
                taken.push_back(std::move(lowered));
                d.cc.push_back(a);
            }
        }
    }
    // Trimmed first, so that leading white space cannot hide an existing prefix.
    const std::string subject = one_line(text::trim_unicode_white_space(s.subject));
    // "RE: Plan" stays as it is, "Plan" becomes "Re: Plan"; substr accepts subjects shorter than
    // three characters.
    d.subject = text::ascii_lower(std::string_view(subject).substr(0, 3)) == "re:"
                    ? subject
                    : "Re: " + subject;
    d.in_reply_to = x.message_id_header;
    d.references = x.references;
    // The answered message goes last, after its ancestors: references a, b and the id c give a, b,
    // c. An id already listed is not repeated.
    if (x.message_id_header &&
        std::ranges::find(d.references, *x.message_id_header) == d.references.end())
        d.references.push_back(*x.message_id_header);
    // A name that is present but empty also falls back to the address.
    const std::string author = s.from.name && !s.from.name->empty() ? *s.from.name : s.from.email;
    d.text = fmt::format("{}\n\n{} {} 写道：\n{}", trim_end(body), format_display_time(s.date),
                         author, x.text ? quote_lines(*x.text) : std::string());
    d.reply_to_message_id = std::string(message_id);
    return d;
}

// ctx and account are references held by the coroutine, so the caller must keep both alive until
// it completes; the draft is owned by value.
awaitable<Result<ComposeResult>> send_or_save_draft(const CliContext& ctx,
                                                    const model::Account& account,
                                                    model::Draft draft, bool save_only) {
    // Filled in before the draft is moved into the engine, which leaves nothing dependable to read
    // from it afterwards.
    ComposeResult result;
    result.account_id = account.id;
    result.to = emails(draft.to);
    result.cc = emails(draft.cc);
    result.subject = draft.subject;
    if (save_only) {
        // The files were named on this command line: they are the user's choice,
        // kept so that the desktop program may send the draft later.
        for (const auto& a : draft.attachments) engine::record_file_choice(*ctx.engine, a.path);
        CO_TRY(auto id, co_await engine::save_draft(ctx.engine, std::move(draft)));
        result.draft_id = std::move(id);
        co_return result;
    }
    // Checked only when sending, so a draft may be stored without recipients; a Bcc alone is
    // enough to send.
    if (draft.to.empty() && draft.cc.empty() && draft.bcc.empty())
        co_return fail(mail_core::ErrorKind::other, "请至少填写一个收件人（--to）");
    // The files were named on this command line: they may be read in this run.
    for (const auto& a : draft.attachments) engine::allow_file_for_this_run(*ctx.engine, a.path);
    CO_TRY_VOID(co_await engine::send_now(ctx.engine, std::move(draft)));
    // Reached only when send_now succeeded, since a failure has already returned above.
    result.sent = true;
    co_return result;
}

}  // namespace orvanta::cli
