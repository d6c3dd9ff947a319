// The engine-event bridge: one interface event per engine event with the payloads
// the interface reads, and the new-mail notifications (counts, fallbacks, the
// white-space rule, the body's lines, the language).
#include "shell/event_bridge.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "model/json.h"
#include "runtime/log.h"
#include "shell/translations.h"
#include "shell/ui_event.h"

namespace orvanta::shell {
namespace {

namespace json = mail_core::model::json;
using mail_core::engine::EngineEvent;
using mail_core::engine::OAuthStage;
using mail_core::model::MessageSummary;

// Account and folder are fixed, so a notification target expected further down is "acc" plus the
// id given here. The name is optional because a missing sender name and an empty one are both
// tested.
MessageSummary summary(std::string id, std::optional<std::string> name, std::string email,
                       std::string subject, std::string snippet) {
    MessageSummary m;
    m.id = std::move(id);
    m.account_id = "acc";
    m.folder_id = "acc:INBOX";
    m.thread_id = "t";
    m.from = {std::move(name), std::move(email)};
    m.subject = std::move(subject);
    m.snippet = std::move(snippet);
    m.date = 1000;
    return m;
}

// The count and the number of listed items are set apart, as a round can bring more mail than the
// event lists: new_mail(7, 3) reports seven and lists three. The newest message has texts of its
// own, so an expected "Newest" shows that a notification was built from it and not from the list.
EngineEvent::NewMail new_mail(std::uint64_t count, std::size_t items) {
    EngineEvent::NewMail e;
    e.account_id = "acc";
    e.count = count;
    e.newest = summary("newest", "Newest", "n@x", "Newest subject", "newest text");
    for (std::size_t i = 0; i < items; ++i)
        e.latest.push_back(summary("m" + std::to_string(i), "Sender " + std::to_string(i), "s@x",
                                   "Subject " + std::to_string(i), "text"));
    return e;
}

// The mutex covers both vectors, since the callbacks can run on several threads at once. The tests
// read them without it, which holds only after emit has returned or the emitting threads are
// joined.
struct Recorded {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> events;
    std::vector<NativeNotification> notifications;
};

// Both callbacks keep a reference to r, so the Recorded must outlive the bridge. The send callback
// reports success, which keeps the error path out of these tests, and no channel callback is
// given.
EventBridge recording_bridge(const MenuState& menu, Recorded& r) {
    return EventBridge(
        menu,
        [&r](std::string_view event, const std::string& payload) -> mail_core::Result<void> {
            std::lock_guard lock(r.mutex);
            r.events.emplace_back(event, payload);
            return {};
        },
        [&r](const NativeNotification& n) {
            std::lock_guard lock(r.mutex);
            r.notifications.push_back(n);
        });
}

// Joins title and body into one string, so a failed comparison prints the whole list. Subtitle and
// target are not part of it and need checks of their own.
std::vector<std::string> titles(const std::vector<NativeNotification>& ns) {
    std::vector<std::string> out;
    for (const auto& n : ns) out.push_back(n.title + "|" + n.body);
    return out;
}

TEST(UiEvent, EveryVariantWithItsPayload) {
    // Comparing the written text, not the parsed value, also pins the key order and shows that an
    // absent field leaves no key behind.
    auto dump = [](const UiEvent& e) { return e.name + " " + *json::dump(e.payload); };
    EXPECT_EQ(dump(ui_event(EngineEvent{EngineEvent::Changed{"a", {"a:INBOX", "a:Sent"}}})),
              R"(mail://changed {"accountId":"a","folderIds":["a:INBOX","a:Sent"]})");
    EXPECT_EQ(dump(ui_event(EngineEvent{EngineEvent::OpFailed{"移动失败"}})),
              R"(mail://op-failed {"message":"移动失败"})");
    EXPECT_EQ(dump(ui_event(EngineEvent{EngineEvent::Blocked{3}})),
              R"(mail://blocked {"count":3})");
    // The event is built from a message and a stage only; the provider in the expected text is
    // filled in without the test naming it.
    EXPECT_EQ(dump(ui_event(EngineEvent{EngineEvent::OAuth{"denied", OAuthStage::failed}})),
              R"(mail://oauth {"provider":"gmail","stage":"failed","message":"denied"})");
    // Without a message the key is left out, not written as null.
    EXPECT_EQ(dump(ui_event(EngineEvent{EngineEvent::OAuth{std::nullopt, OAuthStage::exchanging}})),
              R"(mail://oauth {"provider":"gmail","stage":"exchanging"})");
    auto accounts = ui_event(EngineEvent{EngineEvent::Accounts{{mail_core::model::Account{}}}});
    EXPECT_EQ(accounts.name, "mail://accounts");
    // Stops here if the payload is no array, because the next line indexes it. The accounts travel
    // as a bare array with no object around them.
    ASSERT_TRUE(accounts.payload.is_array());
    EXPECT_EQ(accounts.payload[0], json::to_json(mail_core::model::Account{}));
    mail_core::model::OutboxItem item;
    item.id = "o1";
    item.error = "超时";
    auto outbox = ui_event(EngineEvent{EngineEvent::Outbox{item}});
    EXPECT_EQ(outbox.name, "mail://outbox");
    EXPECT_EQ(outbox.payload, json::to_json(item));

    // New mail: latest is the newest summary, items the list (left out when empty).
    auto three = ui_event(EngineEvent{new_mail(7, 3)});
    EXPECT_EQ(three.name, "mail://new-mail");
    // Collected in iteration order and compared as a vector, so the order counts. Sorted keys
    // would put "items" before "latest" and fail, so the payload type has to keep insertion order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : three.payload.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"accountId", "count", "latest", "items"}));
    // The names shift between the two sides: the event's newest becomes the payload's "latest",
    // and the event's latest becomes "items".
    EXPECT_EQ(three.payload["latest"]["id"], "newest");
    EXPECT_EQ(three.payload["items"].size(), 3u);
    EXPECT_EQ(three.payload["items"][0], json::to_json(new_mail(7, 3).latest[0]));
    EXPECT_FALSE(ui_event(EngineEvent{new_mail(4, 0)}).payload.contains("items"));
}

TEST(EventBridge, NewMailNotificationsThenTheEvent) {
    struct Case {
        std::uint64_t count;
        std::size_t items;
        std::vector<std::string> expected;  // title|body of each, in order
    };
    // At most three listed messages get a notification each, and a summary carries the rest: 7 - 3
    // = 4, and 5 - 3 = 2 although all five are listed. With an empty list the newest message
    // stands in, so a count of 4 leaves 3. A count of 0 still shows the newest and no summary, so
    // the unsigned subtraction must not wrap below zero.
    const Case cases[] = {
        {7,
         3,
         {"Sender 0|text", "Sender 1|text", "Sender 2|text", "Orvanta · 新邮件|另外 4 封新邮件"}},
        {5,
         5,
         {"Sender 0|text", "Sender 1|text", "Sender 2|text", "Orvanta · 新邮件|另外 2 封新邮件"}},
        {4, 0, {"Newest|newest text", "Orvanta · 新邮件|另外 3 封新邮件"}},
        {1, 0, {"Newest|newest text"}},
        {0, 0, {"Newest|newest text"}},
        {2, 2, {"Sender 0|text", "Sender 1|text"}},
    };
    MenuState menu;
    // The expected summary texts are the Chinese ones, so the language is set before the first
    // emit.
    menu.set_menu_language("zh");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // A fresh recorder for each case keeps the size checks below from counting earlier events.
        Recorded r;
        auto bridge = recording_bridge(menu, r);
        auto event = new_mail(c.count, c.items);
        bridge.emit(EngineEvent{event});
        EXPECT_EQ(titles(r.notifications), c.expected);
        // However many notifications a round gives, the interface gets one event. The assert also
        // guards the indexing that follows.
        ASSERT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.events[0].first, "mail://new-mail");
        EXPECT_EQ(r.events[0].second, *json::dump(ui_event(EngineEvent{event}).payload));
        // Single-message notifications open their message; the summary opens nothing.
        for (const auto& n : r.notifications)
            EXPECT_EQ(n.target.has_value(), n.title != "Orvanta · 新邮件");
    }
}

TEST(EventBridge, SenderAndSubjectFallbacks) {
    struct Case {
        std::optional<std::string> name;
        std::string email;
        std::string subject;
        std::string title;
        std::string subtitle;
    };
    // The title is the trimmed name, then the trimmed address, then the unknown-sender text; a
    // subject that trims to nothing gets the no-subject text. Trimming covers Unicode white space:
    // a name of only U+3000 counts as empty and gives "bob@x", and an address of only U+00A0 falls
    // through to the last text.
    const Case cases[] = {
        {"  Alice  ", "a@x", "  Hi\t", "Alice", "Hi"},
        {" \u3000 ", " bob@x ", "x", "bob@x", "x"},
        {std::nullopt, "", "\u2003", "未知发件人", "（无主题）"},
        {"", "\u00a0", "", "未知发件人", "（无主题）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EngineEvent::NewMail e;
        e.account_id = "acc";
        e.count = 1;
        e.latest = {summary("m", c.name, c.email, c.subject, "")};
        auto ns = new_mail_notifications(e, "zh");
        // One message counted and one listed leaves no remainder, so no summary may follow.
        ASSERT_EQ(ns.size(), 1u);
        EXPECT_EQ(ns[0].title, c.title);
        EXPECT_EQ(ns[0].subtitle, c.subtitle);
        EXPECT_EQ(ns[0].body, "");
        EXPECT_EQ(ns[0].target, (NotificationTarget{"acc", "m"}));
    }
}

TEST(EventBridge, BodyLinesAndWhiteSpace) {
    std::string sixty(60, 'a');
    std::string cjk60;
    // Sixty characters but 180 bytes in UTF-8; a limit counted in bytes would break this line
    // early or cut a character in two.
    for (int i = 0; i < 60; ++i) cjk60 += "汉";
    struct Case {
        std::string snippet;
        std::string body;
    };
    // White-space runs become one space and the ends are trimmed before the text is cut into at
    // most two lines of 60 characters. So 61 characters put one on the second line, 120 just fit,
    // and 121 keep 120 and add the ellipsis, which is not counted in the 60. The cut does not trim
    // again: after sixty CJK characters the collapsed U+2028 opens the second line as a space.
    const Case cases[] = {
        {"a\n\n  b\tc", "a b c"},
        {"  \u3000 ", ""},
        {"", ""},
        {sixty, sixty},
        {cjk60, cjk60},
        {sixty + "b", sixty + "\nb"},
        {sixty + std::string(60, 'b'), sixty + "\n" + std::string(60, 'b')},
        {sixty + std::string(61, 'b'), sixty + "\n" + std::string(60, 'b') + "…"},
        {cjk60 + "\u2028汉字", cjk60 + "\n 汉字"},
        {"x\u0085y\u00a0z\u1680w\u200a\u202f\u205fv", "x y z w v"},
        {"keep\u200bzero-width", "keep\u200bzero-width"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snippet);
        EXPECT_EQ(notification_body(c.snippet), c.body);
    }
    // The white space between pieces is Unicode's White_Space, nothing else.
    auto between = [](const char* c) { return std::string("a") + c + "b"; };
    for (const char* c : {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00a0", "\u1680", "\u2000",
                          "\u2005", "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"})
        EXPECT_EQ(notification_body(between(c)), "a b") << c;
    // These look like white space or are invisible, yet lack the property, so the text must come
    // back unchanged. A wider test for blanks or control characters would fail here.
    for (const char* c : {"x", "\u200b", "\u180e", "\ufeff", "\x1f"})
        EXPECT_EQ(notification_body(between(c)), between(c)) << c;
}

TEST(EventBridge, LanguageFollowsTheMenuLanguage) {
    MenuState menu;
    menu.set_menu_language("ja");
    Recorded r;
    auto bridge = recording_bridge(menu, r);
    // Two new and none listed: the newest message comes first, then a summary for 2 - 1 = 1.
    bridge.emit(EngineEvent{new_mail(2, 0)});
    ASSERT_EQ(r.notifications.size(), 2u);
    EXPECT_EQ(r.notifications[1].title, "orvanta · 新着メール");
    EXPECT_EQ(r.notifications[1].body, "ほか 1 件の新着メール");
    menu.set_menu_language("ko");
    // The language is read again after the change; one of the three messages is shown, so the
    // summary at the back counts 2.
    auto ko = new_mail_notifications(new_mail(3, 1), native_language(menu));
    EXPECT_EQ(ko.back().body, "새 메일 2건 더");
    EXPECT_EQ(new_mail_notifications(new_mail(2, 1), "en").back().body, "1 more new messages");
}

// Any thread, several at once: every event arrives exactly once.
TEST(EventBridge, ConcurrentEmits) {
    MenuState menu;
    Recorded r;
    auto bridge = recording_bridge(menu, r);
    std::vector<std::thread> threads;
    // Four threads with 50 events each give the 200 expected below; a lost or doubled event
    // changes that number.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                bridge.emit(EngineEvent{EngineEvent::Blocked{static_cast<std::uint64_t>(i)}});
        });
    // Joining first makes the unlocked read of r.events below free of races.
    for (auto& t : threads) t.join();
    EXPECT_EQ(r.events.size(), 200u);
}

// The new-mail log line names the channel the notifications go by, as the
// notification center reports it at that moment; without one, the plugin's.
TEST(EventBridge, NewMailLogLineNamesTheChannel) {
    MenuState menu;
    Recorded r;
    // Switched between two emits on the same bridge, so a channel looked up once at construction
    // would give the wrong second line.
    std::atomic<bool> center{false};
    auto bridge = EventBridge(
        menu, [](std::string_view, const std::string&) -> mail_core::Result<void> { return {}; },
        [](const NativeNotification&) {},
        [&center] { return center.load() ? kCenterChannel : kPluginChannel; });
    auto plain = recording_bridge(menu, r);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    // Only the message text is kept, without time or level, so whole lines can be compared.
    sink->set_pattern("%v");
    mail_core::log::set_sink(sink);
    bridge.emit(EngineEvent{new_mail(1, 0)});
    center.store(true);
    bridge.emit(EngineEvent{new_mail(1, 0)});
    plain.emit(EngineEvent{new_mail(1, 0)});
    // The log sink is set for the whole process, so it is replaced here before other tests log
    // anything.
    mail_core::log::set_sink(nullptr);
    const std::string line = "新邮件通知：账号 acc 本轮新增 1 封，发出 1 条通知（通道：";
    EXPECT_EQ(sink->last_formatted(), (std::vector<std::string>{
                                          line + "notification-plugin）\n",
                                          line + "UNUserNotificationCenter）\n",
                                          line + "notification-plugin）\n",
                                      }));
}

TEST(EventBridge, PayloadThatCannotBeWrittenGoesToStandardError) {
    MenuState menu;
    Recorded r;
    auto bridge = recording_bridge(menu, r);
    ::testing::internal::CaptureStderr();
    // The byte 0xff never occurs in UTF-8, so the payload cannot be written as JSON. The failure
    // comes before the send callback, which is why no event is recorded.
    bridge.emit(EngineEvent{EngineEvent::OpFailed{"bad \xff byte"}});
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.events.empty());
    EXPECT_TRUE(err.starts_with("事件发送失败：")) << err;
    // The second way to fail: the payload is fine but the send callback returns an error. Its text
    // is chosen here, so the whole output line can be compared, not just its start.
    auto failing =
        EventBridge(menu, [](std::string_view, const std::string&) -> mail_core::Result<void> {
            return mail_core::fail(mail_core::ErrorKind::other,
                                   std::string("no window labelled main"));
        });
    ::testing::internal::CaptureStderr();
    failing.emit(EngineEvent{EngineEvent::Blocked{1}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "事件发送失败：no window labelled main\n");
}

TEST(Translations, EveryKeyInEveryTableAndTheFallbacks) {
    // The union of the keys of all tables. Each table is compared with it below, so a key missing
    // from one language fails under that language's name.
    std::set<std::string> keys;
    std::map<std::string, std::set<std::string>> per_language;
    for (const auto& source : translation_sources()) {
        auto parsed = json::parse(source.json);
        ASSERT_TRUE(parsed && parsed->is_object()) << source.language;
        for (const auto& [k, v] : parsed->items()) {
            EXPECT_TRUE(v.is_string()) << k;
            keys.insert(k);
            per_language[std::string(source.language)].insert(k);
        }
    }
    EXPECT_EQ(per_language.size(), 4u);
    // A fixed total catches a key dropped from every table at once, which the comparison with the
    // union cannot see. Adding a key means changing this number.
    EXPECT_EQ(keys.size(), 110u);
    for (const auto& [language, present] : per_language) EXPECT_EQ(present, keys) << language;
    // An unknown, empty or differently cased language code falls back to the Chinese table; "EN"
    // is not taken for "en".
    EXPECT_EQ(translate("fr", "notify.no-subject"), "（无主题）");
    EXPECT_EQ(translate("", "notify.no-subject"), "（无主题）");
    EXPECT_EQ(translate("EN", "notify.no-subject"), "（无主题）");
    EXPECT_EQ(translate("en", "no.such.key"), "no.such.key");
    EXPECT_EQ(translate_with_value("en", "notify.more", "n", "5"), "5 more new messages");
    // A value whose name is not in the text changes nothing, and the placeholder stays visible.
    EXPECT_EQ(translate_with_value("en", "notify.more", "m", "5"), "{n} more new messages");
    EXPECT_EQ(translate_with_value("zh", "auth.title", "name", "QQ 邮箱"), "QQ 邮箱 · 获取授权码");
    EXPECT_EQ(translate("fr", "tray.quit"), "退出Orvanta");
    EXPECT_EQ(translate("ko", "tray.quit"), "orvanta 종료");
}

}  // namespace
}  // namespace orvanta::shell
