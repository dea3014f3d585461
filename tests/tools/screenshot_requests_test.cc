// Screenshot answers go to the oldest request waiting for their path.

#include "parent/screenshot_requests.h"

#include <gtest/gtest.h>

#include "parent/protocol.h"

namespace {

using parent::ScreenshotOutcome;
using parent::ScreenshotRequests;

// Two requests for b.png stand among requests for other paths, so the test can tell matching by
// path from matching by place in the queue.
TEST(ScreenshotRequests, AnAnswerGoesToTheOldestRequestForItsPathAndPassesOlderOnesOver) {
  ScreenshotRequests requests;
  const auto a = *requests.ask("a.png"), b1 = *requests.ask("b.png"), c = *requests.ask("c.png"),
             b2 = *requests.ask("b.png");
  // b1 was asked before b2 and takes this answer. That settles a, asked earlier still, as passed
  // over, while c, asked after b1, goes on waiting.
  EXPECT_EQ(requests.answer("{\"png\":\"b.png\",\"ok\":false}"), b1);
  EXPECT_EQ(requests.outcome(a), ScreenshotOutcome::passedOver);
  EXPECT_EQ(requests.outcome(b1), ScreenshotOutcome::notSaved);
  EXPECT_EQ(requests.outcome(c), ScreenshotOutcome::waiting);
  // The key order makes no difference. The answer falls to b2, now the oldest request for b.png,
  // and passes over c, which leaves none waiting.
  EXPECT_EQ(requests.answer("{\"ok\":true,\"png\":\"b.png\"}"), b2);
  EXPECT_EQ(requests.outcome(c), ScreenshotOutcome::passedOver);
  EXPECT_EQ(requests.outcome(b2), ScreenshotOutcome::saved);
  EXPECT_EQ(requests.waiting(), 0u);
}

TEST(ScreenshotRequests, AnswersThatAreNoAnswerOrForNobodyAnswerNobody) {
  ScreenshotRequests requests;
  const auto a = *requests.ask("a.png");
  // The last two paths differ from the one asked only by case or a trailing space, so neither may
  // match.
  for (const char* payload :
       {"{\"png\":\"nobody.png\",\"ok\":true}", "{\"png\":\"a.png\",\"ok\":\"yes\"}",
        "{\"png\":\"a.png\"}", "{\"png\":1,\"ok\":true}", "not json", "[\"a.png\",true]",
        "{\"png\":\"A.png\",\"ok\":true}", "{\"png\":\"a.png \",\"ok\":true}"})
    EXPECT_FALSE(requests.answer(payload)) << payload;
  EXPECT_EQ(requests.outcome(a), ScreenshotOutcome::waiting);
  requests.end();
  EXPECT_EQ(requests.outcome(a), ScreenshotOutcome::ended);
  EXPECT_FALSE(requests.answer("{\"png\":\"a.png\",\"ok\":true}")) << "after the end";
}

TEST(ScreenshotRequests, ARequestPastTheBoundIsRefusedNotHeld) {
  ScreenshotRequests requests;
  for (std::uint64_t i = 0; i < parent::protocol::waitingScreenshots; ++i)
    ASSERT_TRUE(requests.ask("same.png"));
  // Requests for one path count separately towards the bound.
  EXPECT_FALSE(requests.ask("same.png"));
  ASSERT_TRUE(requests.answer("{\"png\":\"same.png\",\"ok\":true}"));
  EXPECT_TRUE(requests.ask("same.png")) << "one answered makes room for one";
}

}  // namespace
