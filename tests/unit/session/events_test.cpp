// The protocol-event log: the nine keys of an event, the identity copied from its session,
// the bound of 250 and draining newest first.
#include <gtest/gtest.h>

#include "core/session/connection.hpp"
#include "unit/session/command_harness.hpp"

namespace zorv {
namespace {

// Pushes events into a log and checks the JSON that comes out, both straight from an EventLog and
// through the drain and clear commands. The time of an event differs on each run, so this helper
// checks that it is a non-empty string of digits and puts "T" in its place. The rest can then be
// compared as exact text, key order included.
std::string shown(ordered_json j) {
  const std::string at = j.at("at").get<std::string>();
  EXPECT_FALSE(at.empty());
  EXPECT_EQ(at.find_first_not_of("0123456789"), std::string::npos) << at;
  j["at"] = "T";
  return j.dump();
}

TEST(Events, ShapeWithAndWithoutASession) {
  asio::io_context context;
  Connection connection(context.get_executor(), nullptr);
  connection.settings.client_id = "client-1";
  connection.settings.username = "alice";
  // The password is set so that the exact comparison below would fail if it ever appeared in an
  // event.
  connection.settings.password = "secret-password";
  connection.credential_fingerprint = "UtptP6UiDXHePpKqPFR148U-elGIMW9svXyssiWGP7b";

  EventLog log(kEventLimit);
  push_event(log, nullptr, {.kind = "record", .detail = "Received Pong"});
  push_event(log, event_identity(connection),
             {.kind = "message",
              .detail = "Message received",
              .topic = "a/b",
              .sequence = 18446744073709551615u,
              .payload = Bytes{'h', 'i'}});
  ASSERT_EQ(log.size(), 2u);
  // The newest event is at index 0. The sequence is the largest 64-bit value, which a detour
  // through a double would change, and "aGk" is "hi" in Base64 without padding.
  EXPECT_EQ(shown(to_json(log[0])),
            R"({"at":"T","kind":"message","detail":"Message received","topic":"a/b",)"
            R"("sequence":18446744073709551615,"payloadBase64":"aGk","clientId":"client-1","username":"alice",)"
            R"("credentialFingerprint":"UtvaN1SiUOLlBsNjFIF209J-wuITHE2lhHdhbnLTW8o"})");
  EXPECT_EQ(shown(to_json(log[1])),
            R"({"at":"T","kind":"record","detail":"Received Pong","topic":null,"sequence":null,)"
            R"("payloadBase64":null,"clientId":null,"username":null,"credentialFingerprint":null})");
}

TEST(Events, KeepsThe250NewestAndDrainsNewestFirst) {
  test::CommandHarness h;
  auto fill = [](AppHandle app) -> awaitable<void> {
    // Event log access happens under the state's mutex, held here for the whole fill.
    auto guard = co_await app->mutex.lock();
    // Pushes 251 events, 0 to 250, one more than the bound, so "0" is dropped and "1" becomes the
    // oldest.
    for (int i = 0; i <= 250; ++i)
      push_event(app->events, nullptr, {.kind = "record", .detail = std::to_string(i)});
  };
  test::run(h.context(), fill(h.app()));

  auto drained = h.ok("drain_events");
  ASSERT_EQ(drained.size(), 250u);
  EXPECT_EQ(drained.front()["detail"], "250");
  EXPECT_EQ(drained[1]["detail"], "249");
  EXPECT_EQ(drained.back()["detail"], "1");
  EXPECT_EQ(h.call("drain_events"), "ok []");

  test::run(h.context(), fill(h.app()));
  EXPECT_EQ(h.call("clear_events"), "ok null");
  EXPECT_EQ(h.call("drain_events"), "ok []");
}

}  // namespace
}  // namespace zorv
