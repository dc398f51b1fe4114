// A Broker that stops reading: the client's acknowledgements fill the socket and its writes
// stall. The stalled session ends on its own within the write time limit, the commands that
// need no network keep answering meanwhile, and a connect elsewhere is never held up by it.
#include <future>
#include <thread>

#include "core/session/connection.hpp"
#include "session_fixture.hpp"

namespace zorv::test {
namespace {

// Acknowledgements carry the topic: a long one fills the socket's buffers with few messages.
const std::string kLongTopic = "stall/" + std::string(600, 't');

// Makes the Broker stop reading, then delivers messages until its writes to the client stall
// too (the client no longer reads once its acknowledgements cannot be written).
void stall(Session& s) {
  s.broker.script([](BrokerScript& b) {
    b.stop_reading = true;
    b.keep_records = false;
  });
  // The first acknowledgement is the last record the Broker reads.
  Replies batch;
  for (std::uint64_t i = 1; i <= 500; ++i) batch.push_back(message(i, "m", kLongTopic));
  for (int round = 0; round < 80; ++round) s.broker.send(batch);
}

std::string write_timed_out() { return kWriteTimedOut; }

TEST(Stall, BrokerThatStopsReadingEndsOnlyItsOwnSession) {
  for (Protection p : {Protection::plain, Protection::aes_only}) {
    SCOPED_TRACE(name_of(p));
    Session s(p);
    stall(s);
    // Nothing here waits for the stream: answered while the stalled session is still up.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Behind the stalled writes (or, sent just before them, unanswered): it fails, never hangs.
    auto ping = s.client.start("tcp_ping");
    auto status = s.client.status();
    EXPECT_EQ(status["connected"], true);
    s.client.events();
    s.client.monitor();
    ASSERT_TRUE(s.client.call("clear_events"));
    ASSERT_TRUE(s.client.call("clear_monitor"));

    ASSERT_TRUE(SessionClient::eventually([&] { return s.client.status()["connected"] == false; },
                                          std::chrono::seconds(30)));
    auto events = s.client.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["kind"], "disconnected");
    EXPECT_EQ(events.back()["detail"], "Connection ended: " + write_timed_out());
    auto stopped = with_detail(s.client.monitor(), "TCP reader stopped: ", true);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(text(stopped[0], "detail"), "TCP reader stopped: " + write_timed_out());

    EXPECT_FALSE(ping.get());

    ScriptedBroker healthy;
    connect(s.client, healthy, Protection::plain);
    ASSERT_TRUE(s.client.call("tcp_ping"));
  }
}

TEST(Stall, ConnectElsewhereReplacesAStalledSession) {
  Session s;
  stall(s);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The old session's CLOSE cannot be written: its socket is closed instead of waited for, so
  // this connect returns long before the write time limit (a hang here fails the test).
  ScriptedBroker healthy;
  connect(s.client, healthy, Protection::plain);
  EXPECT_EQ(s.client.status()["connected"], true);
  ASSERT_TRUE(s.client.call("publish_utf8", json{{"topic", "t"}, {"payload", "after"}}));
  EXPECT_EQ(healthy.received(wire::PUBLISH).size(), 1u);
  EXPECT_TRUE(s.client.call("disconnect"));
  EXPECT_EQ(s.client.status()["connected"], false);
}

}  // namespace
}  // namespace zorv::test
