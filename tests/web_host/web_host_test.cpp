// The bench host's pure pieces: its event stream and the top-frame tokens.
#include <gtest/gtest.h>

#include "web_host/event_hub.h"
#include "web_host/frame_proof.h"

namespace orvanta::web_host {
namespace {

using mail_core::engine::EngineEvent;

// The events themselves are the desktop program's mapping (shell/ui_event.h, tested
// there); the bench only frames them for its event stream.
TEST(EventHub, EventsAsServerSentEvents) {
    // The blank line made by the closing \n\n ends a server-sent event; without it a browser keeps
    // buffering and dispatches nothing.
    EXPECT_EQ(sse_message(ui_event({EngineEvent::Blocked{3}})),
              "event: mail://blocked\ndata: {\"count\":3}\n\n");
    // An empty payload still gets a data line, as null, because browsers drop an event that has no
    // data.
    EXPECT_EQ(sse_message({"update://check", Json()}), "event: update://check\ndata: null\n\n");
    EventHub hub;
    std::vector<std::string> got;
    int id = hub.subscribe([&](const std::string& m) { got.push_back(m); });
    hub.emit({EngineEvent::OpFailed{"操作失败：x"}});
    hub.unsubscribe(id);
    // Emitted after unsubscribe, so it must not reach got; the exact comparison below fails if a
    // second message arrives.
    hub.emit({EngineEvent::Blocked{1}});
    EXPECT_EQ(got, (std::vector<std::string>{
                       "event: mail://op-failed\ndata: {\"message\":\"操作失败：x\"}\n\n"}));
}

TEST(FrameProof, TokensGoOnlyIntoTopLevelDocumentsAndExpireOldestFirst) {
    EXPECT_TRUE(is_top_level_navigation("document"));
    // Streaming dest names the failing value, since all five share one assertion.
    for (auto dest : {"iframe", "frame", "empty", "script", ""})
        EXPECT_FALSE(is_top_level_navigation(dest)) << dest;

    EXPECT_EQ(with_frame_token("<html><head><title>t</title></head></html>", "abc"),
              "<html><head><meta name=\"orvanta-frame\" content=\"abc\"><title>t</title></head>"
              "</html>");
    // With no head tag to insert after, the meta tag goes in front of the whole document.
    EXPECT_EQ(with_frame_token("<p>x</p>", "abc"),
              "<meta name=\"orvanta-frame\" content=\"abc\"><p>x</p>");

    FrameProofs proofs;
    auto first = proofs.issue();
    EXPECT_EQ(first.size(), 48u);
    EXPECT_TRUE(proofs.valid(first));
    EXPECT_FALSE(proofs.valid(""));
    // Dropping one character leaves a 47-character suffix, which must not match.
    EXPECT_FALSE(proofs.valid(first.substr(1)));
    std::string last;
    // With first, this makes 33 tokens issued, enough to push out the oldest while the newest
    // stays valid.
    for (int i = 0; i < 32; ++i) last = proofs.issue();
    EXPECT_NE(last, first);
    EXPECT_FALSE(proofs.valid(first));
    EXPECT_TRUE(proofs.valid(last));
}

}  // namespace
}  // namespace orvanta::web_host
