// The bench host's pure pieces: the interface form of every engine event and the
// top-frame tokens.
#include <gtest/gtest.h>

#include "web_host/event_hub.h"
#include "web_host/frame_proof.h"

namespace orvanta::web_host {
namespace {

using mail_core::engine::EngineEvent;
using mail_core::engine::OAuthStage;

TEST(UiEvent, EveryEngineEventHasItsNameAndPayloadKeys) {
    mail_core::store::Account account;
    account.id = "a1";
    struct Case {
        EngineEvent event;
        std::string name;
        std::string payload;
    };
    std::vector<Case> cases = {
        {{EngineEvent::Changed{"a1", {"a1:INBOX", "a1:Sent"}}},
         "mail://changed",
         R"({"accountId":"a1","folderIds":["a1:INBOX","a1:Sent"]})"},
        {{EngineEvent::OpFailed{"操作失败：x"}},
         "mail://op-failed",
         R"({"message":"操作失败：x"})"},
        {{EngineEvent::Blocked{3}}, "mail://blocked", R"({"count":3})"},
        {{EngineEvent::NewMail{"a1", 2, {}, {}}},
         "mail://new-mail",
         R"({"accountId":"a1","count":2,"latest":[]})"},
        {{EngineEvent::OAuth{std::nullopt, OAuthStage::exchanging}},
         "mail://oauth",
         R"({"provider":"gmail","stage":"exchanging"})"},
        {{EngineEvent::OAuth{"denied", OAuthStage::failed}},
         "mail://oauth",
         R"({"provider":"gmail","stage":"failed","message":"denied"})"},
    };
    for (const auto& c : cases) {
        auto e = ui_event(c.event);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(*mail_core::model::json::dump(e.payload), c.payload) << c.name;
    }
    auto accounts = ui_event({EngineEvent::Accounts{{account}}});
    EXPECT_EQ(accounts.name, "mail://accounts");
    ASSERT_TRUE(accounts.payload.is_array());
    EXPECT_EQ(accounts.payload[0]["id"], "a1");
    EXPECT_EQ(sse_message({"mail://blocked", Json{{"count", 1}}}),
              "event: mail://blocked\ndata: {\"count\":1}\n\n");
    EXPECT_EQ(sse_message({"update://check", Json()}), "event: update://check\ndata: null\n\n");
}

TEST(FrameProof, TokensGoOnlyIntoTopLevelDocumentsAndExpireOldestFirst) {
    EXPECT_TRUE(is_top_level_navigation("document"));
    for (auto dest : {"iframe", "frame", "empty", "script", ""})
        EXPECT_FALSE(is_top_level_navigation(dest)) << dest;

    EXPECT_EQ(with_frame_token("<html><head><title>t</title></head></html>", "abc"),
              "<html><head><meta name=\"orvanta-frame\" content=\"abc\"><title>t</title></head>"
              "</html>");
    EXPECT_EQ(with_frame_token("<p>x</p>", "abc"),
              "<meta name=\"orvanta-frame\" content=\"abc\"><p>x</p>");

    FrameProofs proofs;
    auto first = proofs.issue();
    EXPECT_EQ(first.size(), 48u);
    EXPECT_TRUE(proofs.valid(first));
    EXPECT_FALSE(proofs.valid(""));
    EXPECT_FALSE(proofs.valid(first.substr(1)));
    std::string last;
    for (int i = 0; i < 32; ++i) last = proofs.issue();
    EXPECT_NE(last, first);
    EXPECT_FALSE(proofs.valid(first));
    EXPECT_TRUE(proofs.valid(last));
}

}  // namespace
}  // namespace orvanta::web_host
