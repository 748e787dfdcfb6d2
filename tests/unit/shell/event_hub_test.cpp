#include "shell/browser/event_hub.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace pelira {
namespace {

using namespace std::chrono_literals;

TEST(ServerSentEvent, DataIsTheLineAsJsonOrNull) {
  const std::pair<PageEvent, std::string> cases[] = {
      {{"pipeline-log", "a line"}, "event: pipeline-log\ndata: \"a line\"\n\n"},
      {{"pipeline-log-reset", std::nullopt}, "event: pipeline-log-reset\ndata: null\n\n"},
      {{"pipeline-log", ""}, "event: pipeline-log\ndata: \"\"\n\n"},
      // Quotes, backslashes, control characters and CR stay on one data line.
      {{"pipeline-log", "say \"hi\" \\ \t\r"},
       "event: pipeline-log\ndata: \"say \\\"hi\\\" \\\\ \\t\\r\"\n\n"},
      {{"pipeline-log", "步骤 完成"}, "event: pipeline-log\ndata: \"步骤 完成\"\n\n"},
      // A child program's stray byte does not break the stream.
      {{"pipeline-log", std::string("bad \xff byte")},
       "event: pipeline-log\ndata: \"bad \xEF\xBF\xBD byte\"\n\n"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(formatServerSentEvent(event), text);
}

TEST(EventHub, EverySubscriberGetsEveryEventInOrder) {
  EventHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  hub.publish({"pipeline-log-reset", std::nullopt});
  hub.publish({"pipeline-log", "one"});
  hub.publish({"pipeline-log", "two"});
  const std::vector<PageEvent> expected{
      {"pipeline-log-reset", std::nullopt}, {"pipeline-log", "one"}, {"pipeline-log", "two"}};
  EXPECT_EQ(a->next(0ms), expected);
  EXPECT_EQ(b->next(0ms), expected);
  EXPECT_TRUE(a->next(0ms).empty());
}

TEST(EventHub, LateSubscriberSeesOnlyLaterEvents) {
  EventHub hub;
  hub.publish({"pipeline-log", "before"});
  auto late = hub.subscribe();
  hub.publish({"pipeline-log", "after"});
  EXPECT_EQ(late->next(0ms), (std::vector<PageEvent>{{"pipeline-log", "after"}}));
}

TEST(EventHub, WaitingReaderWakesOnPublish) {
  EventHub hub;
  auto sub = hub.subscribe();
  std::vector<PageEvent> got;
  std::thread reader([&] { got = sub->next(std::chrono::hours(1)); });
  hub.publish({"pipeline-log", "x"});
  reader.join();
  EXPECT_EQ(got, (std::vector<PageEvent>{{"pipeline-log", "x"}}));
}

TEST(EventHub, CloseEndsWaitingAndLaterStreamsButKeepsWhatWasQueued) {
  EventHub hub;
  auto sub = hub.subscribe();
  hub.publish({"pipeline-log", "queued"});
  std::thread closer([&] { hub.close(); });
  closer.join();
  EXPECT_TRUE(sub->ended());
  EXPECT_EQ(sub->next(std::chrono::hours(1)), (std::vector<PageEvent>{{"pipeline-log", "queued"}}));
  EXPECT_TRUE(sub->next(std::chrono::hours(1)).empty());  // returns at once
  auto later = hub.subscribe();
  EXPECT_TRUE(later->ended());
  EXPECT_EQ(hub.subscriberCount(), 0u);
}

TEST(EventHub, ReaderThatFallsTooFarBehindIsDropped) {
  EventHub hub;
  auto slow = hub.subscribe();
  for (std::size_t i = 0; i <= EventSubscription::kMaxQueued; ++i) {
    hub.publish({"pipeline-log", std::to_string(i)});
  }
  EXPECT_TRUE(slow->ended());
  EXPECT_EQ(hub.subscriberCount(), 0u);
  EXPECT_EQ(slow->next(0ms).size(), EventSubscription::kMaxQueued);
}

TEST(EventHub, UnsubscribedStreamGetsNothingMore) {
  EventHub hub;
  auto sub = hub.subscribe();
  hub.unsubscribe(sub);
  hub.publish({"pipeline-log", "x"});
  EXPECT_TRUE(sub->ended());
  EXPECT_TRUE(sub->next(0ms).empty());
}

}  // namespace
}  // namespace pelira
