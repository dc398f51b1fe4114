// The hub's retention, replay and gap reporting, resumption from acknowledged positions,
// publisher deduplication and shared delivery, without any network.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tools/devbroker/hub.hpp"
#include "tools/devbroker/hub_store.hpp"

namespace zorv::devbroker {
namespace {

Payload text(const std::string& s) { return std::make_shared<const std::vector<std::uint8_t>>(s.begin(), s.end()); }

std::uint64_t publish(Hub& hub, const std::string& topic, const std::string& body) {
  auto out = hub.publish(PublishRequest{"p", std::nullopt, std::nullopt, topic, text(body)}, 0);
  EXPECT_TRUE(out.has_value());
  return out ? out->topic_sequence : 0;
}

struct Received {
  std::vector<std::string> items;  // "topic:sequence", plus "gap:earliest-latest"
};

SubscriptionSpec spec(const std::string& worker, const std::string& filter, StartFrom from, Received& live,
                      const std::string& group = "") {
  SubscriptionSpec s;
  s.principal = principal_key("client", "user");
  s.worker_id = worker;
  s.subscription_id = worker + "-sub";
  s.filter = filter;
  s.share_group = group;
  s.from = from;
  s.deliver = [&live](Delivery d) { live.items.push_back(d.topic + ":" + std::to_string(d.message.sequence)); };
  return s;
}

// Everything a subscription replays, as the writer of a session would take it.
std::vector<std::string> drain(Hub& hub, std::vector<ReplayCursor> cursors) {
  std::vector<std::string> out;
  for (auto& c : cursors) {
    while (!c.done()) {
      auto batch = hub.replay(c, 2);
      if (batch.gap) out.push_back("gap:" + std::to_string(batch.gap->earliest) + "-" + std::to_string(batch.gap->latest));
      for (const auto& m : batch.messages) out.push_back(c.topic + ":" + std::to_string(m.sequence));
    }
  }
  return out;
}

TEST(Hub, StartPositions) {
  Hub hub(HubLimits{.retention_per_topic = 3});
  for (int i = 0; i < 5; ++i) publish(hub, "t/a", "x");
  publish(hub, "t/b", "y");
  Received live;

  struct Case {
    StartFrom from;
    std::vector<std::string> replay;
  };
  const std::vector<Case> cases = {
      {StartFrom::latest, {}},
      {StartFrom::earliest, {"gap:3-5", "t/a:3", "t/a:4", "t/a:5", "t/b:1"}},
      {StartFrom::resume, {"gap:3-5", "t/a:3", "t/a:4", "t/a:5", "t/b:1"}},  // nothing acknowledged yet
  };
  for (const auto& c : cases) {
    auto sub = hub.subscribe(spec("w", "t/#", c.from, live));
    EXPECT_EQ(drain(hub, sub.replay), c.replay) << static_cast<int>(c.from);
    hub.unsubscribe(sub.handle);
  }
}

TEST(Hub, ResumeContinuesAfterTheWorkersAcknowledgementForThatFilter) {
  Hub hub;
  for (int i = 0; i < 4; ++i) publish(hub, "t/a", "x");
  const auto principal = principal_key("client", "user");
  EXPECT_TRUE(hub.acknowledge(principal, "w1", "t/#", "t/a", 2));
  EXPECT_TRUE(hub.acknowledge(principal, "w1", "t/#", "t/a", 1));  // an older one does not go back
  EXPECT_FALSE(hub.acknowledge(principal, "w1", "t/#", "t/a", 9));  // never published

  Received live;
  auto same = hub.subscribe(spec("w1", "t/#", StartFrom::resume, live));
  EXPECT_EQ(drain(hub, same.replay), (std::vector<std::string>{"t/a:3", "t/a:4"}));
  auto other_worker = hub.subscribe(spec("w2", "t/#", StartFrom::resume, live));
  EXPECT_EQ(drain(hub, other_worker.replay).size(), 4u);
  auto other_filter = hub.subscribe(spec("w1", "t/a", StartFrom::resume, live));
  EXPECT_EQ(drain(hub, other_filter.replay).size(), 4u);
}

TEST(Hub, ReplayStopsAtSubscriptionTimeAndLiveMessagesFollow) {
  Hub hub;
  publish(hub, "t", "1");
  Received live;
  auto sub = hub.subscribe(spec("w", "t", StartFrom::earliest, live));
  publish(hub, "t", "2");
  EXPECT_EQ(drain(hub, sub.replay), (std::vector<std::string>{"t:1"}));
  EXPECT_EQ(live.items, (std::vector<std::string>{"t:2"}));
}

TEST(Hub, GapWhenRetentionMovesAheadOfAReplay) {
  Hub hub(HubLimits{.retention_per_topic = 2});
  publish(hub, "t", "1");
  publish(hub, "t", "2");
  Received live;
  auto sub = hub.subscribe(spec("w", "t", StartFrom::earliest, live));
  for (int i = 0; i < 3; ++i) publish(hub, "t", "later");  // 3..5 evict 1 and 2 before the replay runs
  EXPECT_EQ(drain(hub, sub.replay), (std::vector<std::string>{"gap:4-5"}));
}

TEST(Hub, RetriedPublishIsNotStoredTwice) {
  Hub hub;
  Received live;
  hub.subscribe(spec("w", "t", StartFrom::latest, live));
  auto attempt = [&](const std::string& principal, std::uint64_t sequence) {
    return hub.publish(PublishRequest{principal, "session-1", sequence, "t", text("x")}, 0).value();
  };
  auto first = attempt("p", 1);
  auto retry = attempt("p", 1);
  EXPECT_FALSE(first.duplicate);
  EXPECT_TRUE(retry.duplicate);
  EXPECT_EQ(retry.topic_sequence, first.topic_sequence);
  EXPECT_FALSE(attempt("p", 2).duplicate);
  EXPECT_FALSE(attempt("another principal", 1).duplicate);
  EXPECT_EQ(live.items, (std::vector<std::string>{"t:1", "t:2", "t:3"}));
}

TEST(Hub, DedupTableForgetsTheOldestBeyondItsBound) {
  DedupTable table(2);
  table.remember("p", "s", 1, {"t", 1});
  table.remember("p", "s", 2, {"t", 2});
  table.remember("p", "s", 3, {"t", 3});
  EXPECT_FALSE(table.find("p", "s", 1).has_value());
  EXPECT_EQ(table.find("p", "s", 3)->topic_sequence, 3u);
  EXPECT_EQ(table.size(), 2u);
}

TEST(Hub, SharedGroupTakesTurnsWhileBroadcastGetsEverything) {
  Hub hub;
  Received a, b, watcher;
  auto sa = hub.subscribe(spec("a", "jobs/#", StartFrom::latest, a, "g"));
  hub.subscribe(spec("b", "jobs/#", StartFrom::latest, b, "g"));
  hub.subscribe(spec("watcher", "jobs/#", StartFrom::latest, watcher));
  for (int i = 0; i < 4; ++i) publish(hub, "jobs/x", "j");
  EXPECT_EQ(a.items, (std::vector<std::string>{"jobs/x:1", "jobs/x:3"}));
  EXPECT_EQ(b.items, (std::vector<std::string>{"jobs/x:2", "jobs/x:4"}));
  EXPECT_EQ(watcher.items.size(), 4u);

  hub.unsubscribe(sa.handle);
  publish(hub, "jobs/x", "j");
  publish(hub, "jobs/x", "j");
  EXPECT_EQ(b.items.size(), 4u);  // the remaining member takes every message
}

TEST(Hub, RetentionMemoryIsBounded) {
  Hub hub(HubLimits{.max_topics = 2, .max_retained_bytes = 10});
  EXPECT_TRUE(hub.publish(PublishRequest{"p", {}, {}, "a", text("123456")}, 0).has_value());
  // Over the budget the topic gives up its own oldest message.
  EXPECT_TRUE(hub.publish(PublishRequest{"p", {}, {}, "a", text("123456")}, 0).has_value());
  // Another topic cannot take what "a" holds.
  auto full = hub.publish(PublishRequest{"p", {}, {}, "b", text("123456")}, 0);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().code, "retention_full");
  EXPECT_TRUE(hub.publish(PublishRequest{"p", {}, {}, "b", text("1")}, 0).has_value());
  auto third = hub.publish(PublishRequest{"p", {}, {}, "c", text("1")}, 0);
  ASSERT_FALSE(third.has_value());
  EXPECT_EQ(third.error().code, "topic_limit");
}

TEST(Hub, ARestartWithTheSameStoreNumbersOnAndReportsWhatItLostAsAGap) {
  std::string dir = (std::filesystem::temp_directory_path() / "zorv-hub-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string db = dir + "/broker.db";
  const auto principal = principal_key("client", "user");
  {
    Hub before;
    for (int i = 0; i < 5; ++i) publish(before, "t/a", "x");
    ASSERT_TRUE(before.publish(PublishRequest{principal, "session-1", 7, "t/b", text("once")}, 0));
    EXPECT_TRUE(before.acknowledge(principal, "w", "t/#", "t/a", 3));
    ASSERT_TRUE(save_hub_state(db, before.state()));
  }
  auto saved = load_hub_state(db);
  ASSERT_TRUE(saved) << saved.error().text();
  ASSERT_TRUE(saved->has_value());
  Hub after;
  after.restore(**saved);

  Received live;
  // t/a:4 and t/a:5 were not kept: the worker is told, nothing is replayed as if it were new.
  auto resumed = after.subscribe(spec("w", "t/a", StartFrom::resume, live));
  EXPECT_EQ(drain(after, resumed.replay), (std::vector<std::string>{"gap:6-5"}))
      << "a filter the worker never acknowledged starts at 1, which is gone too";
  auto same_filter = after.subscribe(spec("w", "t/#", StartFrom::resume, live));
  EXPECT_EQ(drain(after, same_filter.replay), (std::vector<std::string>{"gap:6-5", "gap:2-1"}));
  EXPECT_EQ(publish(after, "t/a", "new"), 6u);
  // A retry of a publish stored before the restart is still recognised.
  auto retry = after.publish(PublishRequest{principal, "session-1", 7, "t/b", text("once")}, 0);
  ASSERT_TRUE(retry);
  EXPECT_TRUE(retry->duplicate);
  EXPECT_EQ(retry->topic_sequence, 1u);

  // A store without a saved state gives nothing.
  auto fresh = load_hub_state(dir + "/other.db");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zorv::devbroker
