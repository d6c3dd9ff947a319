/*
 * Each `*_output` function turns a command's result into a CliOutput that carries a JSON value and
 * human text side by side, and print_output writes just one of them. The two forms are cleaned at
 * different times. JSON values go in raw and are repaired and escaped when render_json serialises
 * them. Human text is written exactly as built, so the builders must pass whatever comes from mail
 * or accounts through human_line or human_body while assembling it. Writes report failure as an
 * errno, which exit_status_after_writing turns into the process status.
 */
#include "cli/output.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "cli/times.h"
#include "text/utf8.h"

namespace orvanta::cli {

namespace model = mail_core::model;
using nlohmann::json;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// C0 and C1 controls, and the bidirectional embeddings, overrides and isolates,
// which make a terminal show text out of order ("gpj.exe" read backwards).
bool is_control(char32_t c) {
    // Tab, line feed and carriage return count as controls here too. A caller that wants to let
    // some of them through says so with the `keep` argument of replace_controls.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// The JSON writer escapes only C0 controls: DEL and the C1 controls (which a
// terminal takes as commands, U+009B as CSI) become \u00XX too. In well-formed
// UTF-8 the byte 0x7F and the lead byte 0xC2 occur only as the start of a
// character, so a byte scan finds exactly these.
std::string escape_del_and_c1(std::string text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, bytes from 0x80 up are negative, and the comparison with 0xC2
        // would never match without this cast.
        const auto byte = static_cast<unsigned char>(text[i]);
        unsigned code = 0;
        if (byte == 0x7F) {
            code = 0x7F;
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // After the lead byte 0xC2 the second byte equals the code point: C2 9B is U+009B. The
            // increment consumes that byte, so the next round does not copy it as well.
            code = static_cast<unsigned char>(text[++i]);
        } else {
            out += text[i];
            continue;
        }
        out += "\\u00";
        out += kHex[code >> 4];
        out += kHex[code & 0xF];
    }
    return out;
}

// Ill-formed UTF-8 and control characters become U+FFFD, except those `keep` allows.
template <class Keep>
std::string replace_controls(std::string_view text, Keep keep) {
    // The loop below decodes one sequence after another, so it works on a repaired copy. `keep`
    // gets that copy too, because the index it is given counts bytes in `source`, which may differ
    // from those in `text`.
    const std::string source = mail_core::text::is_valid_utf8(text)
                                   ? std::string(text)
                                   : mail_core::text::utf8_lossy(text);
    std::string out;
    out.reserve(source.size());
    for (std::size_t i = 0; i < source.size();) {
        char32_t c = 0;
        const std::size_t len = mail_core::text::utf8_sequence_at(source, i, &c);
        if (is_control(c) && !keep(source, i, c))
            out += kReplacement;
        else
            out.append(source, i, len);
        i += len;
    }
    return out;
}

// A copy of `value` whose texts are all well-formed UTF-8.
json well_formed(const json& value) {
    if (value.is_string()) {
        // The JSON library's dump throws on ill-formed UTF-8 with its default error handler, so
        // one bad byte in a subject would otherwise cost the whole output.
        const auto& s = value.get_ref<const std::string&>();
        if (mail_core::text::is_valid_utf8(s)) return value;
        return mail_core::text::utf8_lossy(s);
    }
    if (value.is_array()) {
        json out = json::array();
        for (const auto& item : value) out.push_back(well_formed(item));
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        // Keys are repaired as well as values. Two keys that become equal after the repair leave
        // one entry, holding the later value.
        for (const auto& [key, item] : value.items())
            out[mail_core::text::utf8_lossy(key)] = well_formed(item);
        return out;
    }
    return value;
}

// An absent name leaves the key out, while a name that is present but empty is written as an empty
// string.
json address_json(const model::Address& a) {
    json out = {{"email", a.email}};
    if (a.name) out["name"] = *a.name;
    return out;
}

json addresses_json(const std::vector<model::Address>& list) {
    json out = json::array();
    for (const auto& a : list) out.push_back(address_json(a));
    return out;
}

// Inline parts are listed in the JSON too and told apart by `inline`; the human text leaves them
// out through attachment_names.
json attachment_json(const model::Attachment& a) {
    json out = {{"filename", a.filename},
                {"id", a.id},
                {"inline", a.is_inline},
                {"mimeType", a.mime_type},
                {"size", a.size}};
    if (a.content_id) out["contentId"] = *a.content_id;
    return out;
}

std::string_view level_word(CliAccessLevel level) {
    return mail_core::model::json::enum_text(level);
}

std::string_view status_word(model::AccountStatus status) {
    return mail_core::model::json::enum_text(status);
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += item;
    }
    return out;
}

// 0, or the errno of a write that failed (a closed pipe: EPIPE, as SIGPIPE is
// ignored). Nothing here ends the tool; the caller decides on the status.
int write_all(std::FILE* stream, std::string_view text) {
    // A successful write need not reset errno, so a value left by an earlier call could be taken
    // for the cause of this failure.
    errno = 0;
    const std::size_t written = std::fwrite(text.data(), 1, text.size(), stream);
    // The flush makes errors of the underlying write, such as a full disk, show up here and not
    // after the status was chosen. It comes first in the condition so that it runs even after a
    // short fwrite.
    if (std::fflush(stream) == 0 && written == text.size()) return 0;
    // EIO stands in when the failure set no errno, as returning 0 would report success. The value
    // is saved before clearerr resets the stream's error flag for later writes.
    const int error = errno != 0 ? errno : EIO;
    std::clearerr(stream);
    return error;
}

}  // namespace

// The order matters: the repair comes first because dump throws on bad UTF-8, and the escaping
// last because dump would double the backslash of an escape already in the text.
std::string render_json(const json& value) {
    return escape_del_and_c1(well_formed(value).dump(2, ' ', false)) + "\n";
}

// An indent of -1 selects the compact form. Line breaks within the message are escaped by the JSON
// writer, so the error stays on one line.
std::string render_error_json(std::string_view message) {
    json object = {{"error", std::string(message)}};
    return escape_del_and_c1(well_formed(object).dump(-1, ' ', false)) + "\n";
}

std::string human_line(std::string_view text) {
    return replace_controls(text, [](std::string_view, std::size_t, char32_t) { return false; });
}

// For example, "a\r\nb\rc" becomes "a\nb", U+FFFD, "c": the first carriage return is kept by the
// filter and then erased, while the lone one, which could send the cursor back over printed text,
// is replaced.
std::string human_body(std::string_view text) {
    std::string out = replace_controls(text, [](std::string_view s, std::size_t i, char32_t c) {
        return c == '\n' || c == '\t' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n');
    });
    // The kept carriage returns are those before a line feed: drop them.
    std::erase(out, '\r');
    return out;
}

// The result is raw text from mail; list_output and show_output pass it through human_line before
// printing.
std::string sender_text(const model::Address& address) {
    if (address.name && !address.name->empty())
        return fmt::format("{} <{}>", *address.name, address.email);
    return address.email;
}

std::vector<std::string> attachment_names(const std::vector<model::Attachment>& list) {
    std::vector<std::string> names;
    for (const auto& a : list) {
        if (!a.is_inline) names.push_back(a.filename);
    }
    return names;
}

// Both list items and the top level of show are built from this object, so a key added here
// appears in both.
json summary_json(const model::MessageSummary& s) {
    json out = {
        {"accountId", s.account_id},
        {"answered", s.answered},
        {"cc", addresses_json(s.cc)},
        {"date", s.date},
        {"dateIso", format_iso_time(s.date)},
        {"flagged", s.flagged},
        {"folderId", s.folder_id},
        {"from", address_json(s.from)},
        {"hasAttachments", s.has_attachments},
        {"id", s.id},
        {"pinned", s.pinned},
        {"seen", s.seen},
        {"snippet", s.snippet},
        {"subject", s.subject},
        {"threadCount", s.thread_count},
        {"threadId", s.thread_id},
        {"to", addresses_json(s.to)},
    };
    if (s.snooze_until) out["snoozeUntil"] = *s.snooze_until;
    return out;
}

// `level` is one value for the whole listing and is repeated on each account, not looked up per
// account.
CliOutput accounts_output(const std::vector<model::Account>& accounts, CliAccessLevel level) {
    CliOutput out;
    out.json = json::array();
    for (const auto& a : accounts) {
        out.json.push_back({
            {"displayName", a.display_name},
            {"email", a.email},
            {"id", a.id},
            {"lastError", a.last_error ? json(*a.last_error) : json(nullptr)},
            {"lastSyncAt", a.last_sync_at ? json(*a.last_sync_at) : json(nullptr)},
            {"level", level_word(level)},
            {"status", status_word(a.status)},
        });
        // Tabs separate the columns. human_line replaces tabs and line feeds inside the values, so
        // an account name cannot add a column or a row.
        out.human += fmt::format("{}\t{}\t{}\t{}\n", human_line(a.id), human_line(a.email),
                                 human_line(a.display_name), level_name(level));
    }
    // Only the human text gets this hint; the JSON stays an empty array.
    if (accounts.empty()) out.human = "还没有共享任何账号。请在Orvanta 设置 → AI 智能体 中勾选。\n";
    return out;
}

CliOutput list_output(const MessageListing& listing) {
    CliOutput out;
    json items = json::array();
    for (const auto& m : listing.messages) items.push_back(summary_json(m));
    // `count` is the number of messages in this listing and `total` the figure the listing
    // reports: 20 messages shown out of 120 give count 20 and total 120.
    out.json = {{"count", listing.messages.size()},
                {"items", std::move(items)},
                {"notices", listing.warnings},
                {"total", listing.total}};
    for (const auto& notice : listing.warnings) out.human += "提示：" + human_line(notice) + "\n";
    out.human += fmt::format("共 {} 封，显示 {} 封\n", listing.total, listing.messages.size());
    for (const auto& m : listing.messages) {
        out.human += fmt::format("{}  {}  {}  {}  {}\n", format_display_time(m.date),
                                 human_line(sender_text(m.from)), human_line(m.subject),
                                 m.seen ? "" : "未读", human_line(m.id));
    }
    return out;
}

CliOutput show_output(const mail_core::engine::PrintableMessage& shown, bool with_html) {
    const auto& s = shown.message.summary;
    const auto& x = shown.message.extra;
    CliOutput out;
    // The summary's keys form the base, and the message's further fields are added beside them at
    // the same level, not nested.
    out.json = summary_json(s);
    json attachments = json::array();
    for (const auto& a : x.attachments) attachments.push_back(attachment_json(a));
    out.json["attachments"] = std::move(attachments);
    out.json["bcc"] = addresses_json(x.bcc);
    // Whether the body refers to remote images, which the printed HTML loads.
    out.json["hasRemoteImages"] = shown.remote_images;
    // The key is missing both when HTML was not asked for and when the message has none.
    if (with_html && shown.html) out.json["html"] = *shown.html;
    if (x.in_reply_to) out.json["inReplyTo"] = *x.in_reply_to;
    if (x.message_id_header) out.json["messageIdHeader"] = *x.message_id_header;
    out.json["references"] = x.references;
    out.json["replyTo"] = addresses_json(x.reply_to);
    if (x.text) out.json["text"] = *x.text;

    std::vector<std::string> to;
    for (const auto& a : s.to) to.push_back(a.email);
    // Header values go through human_line, so a line feed in a subject cannot produce a line that
    // looks like another header.
    out.human = fmt::format("主题：{}\n发件人：{}\n收件人：{}\n时间：{}\nID：{}\n",
                            human_line(s.subject), human_line(sender_text(s.from)),
                            human_line(joined(to)), format_display_time(s.date), human_line(s.id));
    if (!x.attachments.empty())
        out.human += "附件：" + human_line(joined(attachment_names(x.attachments))) + "\n";
    out.human += "\n";
    // The placeholder stands for an absent text only; a text that is present but empty prints as
    // an empty body. In the JSON an absent text leaves the key out.
    out.human += x.text ? human_body(*x.text) : std::string("（没有正文）");
    out.human += "\n";
    return out;
}

namespace {

constexpr std::string_view kSentNotice =
    "邮件已发出。本地的「已发送」列表要运行 orvanta sync（需要「可整理」权限）后才会显示，在那之前 "
    "list --folder sent 可能是空的";
// The draft lives only in the local database, never on the server.
constexpr std::string_view kDraftNotice =
    "草稿只存在本机：打开Orvanta的「草稿」可以继续编辑和发送；它不会上传到服务器的草稿箱，list "
    "--folder drafts 能列出它";

}  // namespace

// The send and reply commands get here only after the sending or saving succeeded, so `ok` is
// constant and `sent` tells which of the two happened.
CliOutput send_output(const ComposeResult& result, const std::vector<std::string>& warnings) {
    CliOutput out;
    const std::string_view notice = result.sent ? kSentNotice : kDraftNotice;
    out.json = {{"accountId", result.account_id},
                {"cc", result.cc},
                {"draftId", result.draft_id ? json(*result.draft_id) : json(nullptr)},
                {"notices", json::array({notice})},
                {"ok", true},
                {"sent", result.sent},
                {"subject", result.subject},
                {"to", result.to},
                {"warnings", warnings}};
    if (result.sent)
        out.human = fmt::format("已发送：{}（收件人：{}）\n", human_line(result.subject),
                                human_line(joined(result.to)));
    else
        out.human = fmt::format("已存入草稿箱：{}（草稿 id：{}）\n", human_line(result.subject),
                                human_line(result.draft_id.value_or("")));
    out.human += fmt::format("提示：{}\n", notice);
    return out;
}

// Warnings do not change `ok` or the human text; they are visible in the JSON alone.
CliOutput archive_output(std::int64_t moved, const std::vector<std::string>& warnings) {
    CliOutput out;
    out.json = {{"moved", moved}, {"ok", true}, {"warnings", warnings}};
    out.human = fmt::format("已归档 {} 封\n", moved);
    return out;
}

CliOutput mark_output(bool read, std::int64_t updated, const std::vector<std::string>& warnings) {
    CliOutput out;
    out.json = {{"ok", true}, {"updated", updated}, {"warnings", warnings}};
    out.human = fmt::format("{} {} 封\n", read ? "已标为已读" : "已标为未读", updated);
    return out;
}

// One failed account does not end the loop. With two accounts of which one fails, `results` holds
// one true and one false `ok`, the overall `ok` is false, and run_and_print exits with 1. Warnings
// have no influence on it.
CliOutput sync_output(const std::vector<SyncOutcome>& outcomes,
                      const std::vector<std::string>& warnings) {
    CliOutput out;
    json results = json::array();
    for (const auto& [account, error] : outcomes) {
        json one = {{"accountId", account.id}, {"email", account.email}, {"ok", !error}};
        if (error) {
            one["error"] = *error;
            out.ok = false;
            out.human +=
                fmt::format("{}：同步失败：{}\n", human_line(account.email), human_line(*error));
        } else {
            out.human += fmt::format("{}：同步完成\n", human_line(account.email));
        }
        results.push_back(std::move(one));
    }
    // Built after the loop because `out.ok` is final only then.
    out.json = {{"ok", out.ok}, {"results", std::move(results)}, {"warnings", warnings}};
    return out;
}

// The human text is not cleaned here, so a builder that skips human_line sends raw mail text to
// the terminal.
int print_output(const CliOutput& output, bool human) {
    return write_all(stdout, human ? output.human : render_json(output.json));
}

int print_error(bool human, const CliError& error) {
    if (human) return write_all(stderr, "错误：" + human_line(error.text) + "\n");
    return write_all(stdout, render_error_json(error.text));
}

// A real write error overrides even a failing status: 2 with a full disk becomes 1. The result of
// writing the message itself is dropped, as no further channel is left to report it on.
int exit_status_after_writing(int status, int write_error) {
    // A reader that closed the pipe early (orvanta list | head) took what it
    // wanted: that is not a failure of the command.
    if (write_error == 0 || write_error == EPIPE) return status;
    (void)write_all(stderr, fmt::format("错误：无法写出结果：{}\n",
                                        std::system_category().message(write_error)));
    return 1;
}

std::string upgrade_progress_text(const mail_core::store::UpgradeProgress& progress) {
    // A total of 0 gives 0 and avoids the division. Multiplying first keeps the fraction: 1 of 3
    // is 100 / 3 = 33, where dividing first would give 0. The cap turns 12 of 10 into 100.
    const std::uint64_t percent =
        progress.total == 0 ? 0
                            : std::min<std::uint64_t>(progress.done * 100 / progress.total, 100);
    // The number is padded to three places, so each redraw has the same width and covers the one
    // before.
    std::string line = fmt::format("\r正在升级本地数据库（版本 {} → {}）：{:3}%",
                                   progress.from_version, progress.to_version, percent);
    if (progress.total > 0 && progress.done >= progress.total) line += '\n';
    return line;
}

mail_core::store::UpgradeProgressFn terminal_upgrade_progress() {
    // Standard error is tested, not standard output, because the progress goes there: it still
    // shows when the result itself is piped.
    if (::isatty(STDERR_FILENO) != 1) return {};
    // The function captures nothing, so it can be kept after this call returns. A failed write is
    // ignored and does not disturb the upgrade.
    return [](const mail_core::store::UpgradeProgress& progress) {
        const std::string line = upgrade_progress_text(progress);
        (void)std::fwrite(line.data(), 1, line.size(), stderr);
        (void)std::fflush(stderr);
    };
}

}  // namespace orvanta::cli
