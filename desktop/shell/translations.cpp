/*
 * Parses the embedded JSON texts into one sorted map per language when a text is first asked for,
 * and answers later lookups from those maps. translate tries the table of the language, then en,
 * and translate_with_value fills a placeholder in whatever translate returns. A malformed text
 * therefore ends the process at the first lookup, not at start-up. The maps are constant once
 * built, so lookups take no lock.
 */
#include "shell/translations.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "model/json.h"

namespace orvanta::shell {

namespace {

// One JSON object per language, key to text; placeholders are written {name}.
constexpr std::string_view kZh = R"json({
  "notify.title": "Orvanta · 新邮件",
  "notify.more": "另外 {n} 封新邮件",
  "notify.unknown-sender": "未知发件人",
  "notify.no-subject": "（无主题）"
})json";

constexpr std::string_view kEn = R"json({
  "notify.title": "orvanta · New mail",
  "notify.more": "{n} more new messages",
  "notify.unknown-sender": "Unknown sender",
  "notify.no-subject": "(No subject)"
})json";

constexpr std::string_view kJa = R"json({
  "notify.title": "orvanta · 新着メール",
  "notify.more": "ほか {n} 件の新着メール",
  "notify.unknown-sender": "不明な差出人",
  "notify.no-subject": "（件名なし）"
})json";

constexpr std::string_view kKo = R"json({
  "notify.title": "orvanta · 새 메일",
  "notify.more": "새 메일 {n}건 더",
  "notify.unknown-sender": "알 수 없는 발신자",
  "notify.no-subject": "(제목 없음)"
})json";

// zh and en must stay in this list: translate uses both tables without checking that they were
// found.
constexpr TranslationSource kSources[] = {{"zh", kZh}, {"en", kEn}, {"ja", kJa}, {"ko", kKo}};

using Table = std::map<std::string, std::string, std::less<>>;

[[noreturn]] void stop(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::exit(101);
}

// Built on first use, once, from the four JSON texts; members that are not texts
// are left out.
const std::map<std::string, Table, std::less<>>& tables() {
    // A static local is initialised once even when several threads arrive together; the others
    // wait for it.
    static const auto built = [] {
        std::map<std::string, Table, std::less<>> out;
        for (const auto& source : kSources) {
            auto parsed = mail_core::model::json::parse(source.json);
            if (!parsed) stop("菜单语言文件 JSON 格式错误");
            if (!parsed->is_object()) stop("菜单语言文件应为 JSON 对象");
            Table table;
            for (const auto& [key, value] : parsed->items())
                if (value.is_string()) table.emplace(key, value.get<std::string>());
            out.emplace(std::string(source.language), std::move(table));
        }
        return out;
    }();
    return built;
}

}  // namespace

std::span<const TranslationSource> translation_sources() {
    return kSources;
}

std::string translate(std::string_view language, std::string_view key) {
    const auto& all = tables();
    // The maps compare with std::less<>, so a string_view is looked up without building a string.
    auto table = all.find(language);
    if (table == all.end()) table = all.find(std::string_view("zh"));
    if (auto it = table->second.find(key); it != table->second.end()) return it->second;
    const auto& en = all.find(std::string_view("en"))->second;
    if (auto it = en.find(key); it != en.end()) return it->second;
    return std::string(key);
}

std::string translate_with_value(std::string_view language, std::string_view key,
                                 std::string_view name, std::string_view value) {
    auto text = translate(language, key);
    const std::string placeholder = "{" + std::string(name) + "}";
    std::string out;
    std::size_t from = 0;
    // The search runs over the template, not over out, so a value that itself contains "{n}" is
    // not expanded again. With "{n} more new messages" and the value 3, the match is at 0, from
    // becomes 3, and the rest is added after the loop.
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        out += value;
        from = at + placeholder.size();
    }
    out.append(text, from);
    return out;
}

}  // namespace orvanta::shell
