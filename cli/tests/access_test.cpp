// The helpers of the access layer that need no store: recipients, the event
// collector's warnings and the level names.
#include "cli/access.h"

#include <gtest/gtest.h>

namespace orvanta::cli {
namespace {

namespace engine = mail_core::engine;

TEST(Recipients, SplitAndCheckedAsATable) {
    struct Case {
        std::vector<std::string> texts;
        std::vector<std::string> emails;  // when it succeeds
        std::string error;                // when it fails
    };
    const Case cases[] = {
        {{"a@x.org, b@y.org;c@z.org"}, {"a@x.org", "b@y.org", "c@z.org"}, ""},
        {{"a@x.org", "a@x.org\u3000d@w.cn"}, {"a@x.org", "a@x.org", "d@w.cn"}, ""},
        {{" ,;  ", ""}, {}, ""},
        {{"x@y@z.org"}, {"x@y@z.org"}, ""},  // several at signs are let through
        {{"ok@x.org,nodot@example"}, {}, "收件人地址不对：nodot@example"},
        {{"@x.org"}, {}, "收件人地址不对：@x.org"},
        {{"a@.x.org"}, {}, "收件人地址不对：a@.x.org"},
        {{"a@x.org."}, {}, "收件人地址不对：a@x.org."},
        {{"plain"}, {}, "收件人地址不对：plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.texts));
        auto parsed = parse_recipients(c.texts);
        // An empty error text marks the row as one that must parse.
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error();
        std::vector<std::string> emails;
        for (const auto& a : *parsed) {
            // A bare address leaves the name absent, not empty.
            EXPECT_FALSE(a.name.has_value());
            emails.push_back(a.email);
        }
        EXPECT_EQ(emails, c.emails);
    }
}

// The Changed event between the two failures adds no warning. The first drain hands over both
// texts and empties the collector, so the second returns an empty list.
TEST(EventCollector, DrainsTheFailuresOnceInOrder) {
    EventCollector collector;
    collector.emit({engine::EngineEvent::OpFailed{"first"}});
    collector.emit({engine::EngineEvent::Changed{"a", {"a:INBOX"}}});
    collector.emit({engine::EngineEvent::OpFailed{"second"}});
    EXPECT_EQ(collector.drain_warnings(), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(collector.drain_warnings(), std::vector<std::string>{});
    EXPECT_EQ(level_name(CliAccessLevel::read), "只读");
    EXPECT_EQ(level_name(CliAccessLevel::organize), "可整理");
    EXPECT_EQ(level_name(CliAccessLevel::send), "可发送");
}

}  // namespace
}  // namespace orvanta::cli
