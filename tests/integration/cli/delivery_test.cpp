// zorv-cli sub and pub keep their delivery promises against a scripted Broker: a message is
// acknowledged once it is printed and only then, a lost session is replaced and resumed without
// printing anything twice, a publish is repeated with its number, and a refusal ends at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/child_process.hpp"
#include "support/paths.hpp"
#include "support/scripted_broker.hpp"

namespace zorv::test {
namespace {

using namespace std::chrono_literals;

// A private folder with the password file, removed at the end.
struct Scratch {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable array
  // and not a string literal. The folder it creates is open to its owner alone.
  Scratch() {
    char pattern[] = "/tmp/zorv-delivery-XXXXXX";
    path = ::mkdtemp(pattern);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before a tool can read it. The refused-login test searches standard error for this
    // same word.
    std::ofstream(path + "/pw") << "secret\n";
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  std::string path;
};

// zorv-cli run with its output in files (or standard output as a pipe, read by the test).
class Tool {
 public:
  // With `stdin_pipe`, the test writes standard input as it goes (input is then ignored).
  Tool(const std::vector<std::string>& args, const std::string& input = "", bool stdout_pipe = false,
       bool stdin_pipe = false) {
    // The whole input is on disk before the child starts, so a tool reading it meets the end of
    // input right after the last line. With the default empty input it meets it at once.
    std::ofstream(scratch_.path + "/in", std::ios::binary) << input;
    ChildOptions o;
    o.argv.push_back(build_path("zorv-cli"));
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    if (!stdin_pipe) o.stdin_file = scratch_.path + "/in";
    if (!stdout_pipe) o.stdout_file = scratch_.path + "/out";
    o.stderr_file = scratch_.path + "/err";
    child_ = std::make_unique<ChildProcess>(o);
  }
  ChildProcess& child() { return *child_; }
  // Meant for a Tool whose standard output goes to the file; with `stdout_pipe` the test reads the
  // lines through child() instead.
  std::string out() const { return file_text(scratch_.path + "/out"); }
  std::string err() const { return file_text(scratch_.path + "/err"); }
  bool wait_for_err(const std::string& text, std::chrono::milliseconds limit = 20s) {
    return child_->wait_for_text(scratch_.path + "/err", text, limit);
  }
  // The exit status, or -1 when it did not end within `limit`.
  int finish(std::chrono::milliseconds limit = 30s) { return child_->wait(limit).value_or(-1); }

 private:
  // Declared before child_ because members are destroyed in reverse order: the child object goes
  // first, and the folder with its files is removed after it.
  Scratch scratch_;
  std::unique_ptr<ChildProcess> child_;
};

// The password goes in as a file path, so it does not show up among the arguments. The path points
// into `scratch`, which therefore has to outlive the tool; the tests declare it before their Tool.
std::vector<std::string> login(const ScriptedBroker& broker, const Scratch& scratch) {
  return {"--port", std::to_string(broker.port()), "--client-id", "c1", "--username", "u1",
          "--password-file", scratch.path + "/pw"};
}

// Lets a test write its own options and append login(). The left operand has to be spelled as a
// vector, since a bare braced list cannot stand beside +. Argument-dependent lookup does not
// search this namespace for std types, so callers must be inside it.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The subscription id is copied from the SUBSCRIBE being answered, so after a reconnect a message
// belongs to the new subscription and not to the old one. The topic is fixed, which is why the
// tests here filter on "t".
Reply message(const Received& subscribe, std::uint64_t sequence, const std::string& payload) {
  return Reply::record(wire::MESSAGE,
                       json{{"subscriptionId", subscribe.header()["subscriptionId"]}, {"topic", "t"},
                            {"topicSequence", sequence}},
                       bytes_of(payload));
}

// Repeats are kept and nothing is sorted, so a message acknowledged twice shows up twice in the
// comparison.
std::vector<std::uint64_t> acknowledged(const ScriptedBroker& broker) {
  std::vector<std::uint64_t> sequences;
  for (const auto& r : broker.received(wire::MSG_ACK)) sequences.push_back(r.header()["topicSequence"].get<std::uint64_t>());
  return sequences;
}

// The search moves on by one character, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The Broker offers ten messages to a sub that wants three. The surplus seven may already have
// reached the process, and acknowledging one of them would lose it for the next resume.
TEST(CliDelivery, SubWithCountAcknowledgesExactlyWhatItPrinted) {
  ScriptedBroker broker;
  broker.script([](BrokerScript& s) {
    s.on_record = [](const Received& r) -> std::optional<Replies> {
      // Returning nullopt leaves the record to the scripted Broker's usual answer; an empty
      // Replies, as used for pings further down, means that no answer is sent.
      if (r.type() != wire::SUBSCRIBE) return std::nullopt;
      Replies out{answer(r, wire::SUB_ACK)};
      for (std::uint64_t i = 1; i <= 10; ++i) out.push_back(message(r, i, "m" + std::to_string(i)));
      return out;
    };
  });
  Scratch scratch;
  Tool sub(std::vector<std::string>{"sub", "--filter", "t", "--count", "3"} + login(broker, scratch));
  ASSERT_EQ(sub.finish(), 0) << sub.err();
  EXPECT_EQ(sub.out(), "m1\nm2\nm3\n");
  // The acknowledgements are compared after the connection has ended, when no late one can still
  // arrive and slip past the check.
  ASSERT_TRUE(broker.wait_ended(1));
  EXPECT_EQ(acknowledged(broker), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(broker.errors(), std::vector<std::string>{});
}

TEST(CliDelivery, SubLeavesMessagesItHasNotPrintedUnacknowledgedOnSigterm) {
  ScriptedBroker broker;
  broker.script([](BrokerScript& s) {
    s.on_record = [](const Received& r) -> std::optional<Replies> {
      if (r.type() != wire::SUBSCRIBE) return std::nullopt;
      return Replies{answer(r, wire::SUB_ACK), message(r, 1, "m1")};
    };
  });
  Scratch scratch;
  Tool sub(std::vector<std::string>{"sub", "--filter", "t"} + login(broker, scratch), "", true);
  ASSERT_EQ(sub.child().read_line(), "m1");
  // Printing comes before acknowledging, so having read "m1" does not yet prove that its
  // acknowledgement was sent. Without this wait the signal below could race with it.
  ASSERT_TRUE(broker.wait_count(wire::MSG_ACK, 1));

  // Nobody reads standard output any more: a payload larger than the pipe blocks the write, and
  // what comes after it waits in the feed.
  const Received subscribe = broker.received(wire::SUBSCRIBE).at(0);
  // With its newline this payload is 65537 bytes, one more than the 65536 a Linux pipe holds by
  // default. "m1" has already been read, so the pipe is empty and the write stalls near the very
  // end of the line.
  Replies more{message(subscribe, 2, std::string(65536, 'x'))};
  for (std::uint64_t i = 3; i <= 5; ++i) more.push_back(message(subscribe, i, "m" + std::to_string(i)));
  broker.send(std::move(more), 0, true);
  std::this_thread::sleep_for(300ms);  // no event to wait for: the feed is inside the process

  sub.child().signal(SIGTERM);
  // Ending within the limit shows that a write stuck on a full pipe does not hold up the exit.
  EXPECT_EQ(sub.finish(10s), 0) << sub.err();
  ASSERT_TRUE(broker.wait_ended(1));
  // Message 2 is missing although most of its bytes entered the pipe: a line written in part does
  // not count as printed.
  EXPECT_EQ(acknowledged(broker), std::vector<std::uint64_t>{1});
}

TEST(CliDelivery, SubResumesAfterALostSessionAndPrintsNothingTwice) {
  ScriptedBroker broker;
  broker.script([](BrokerScript& s) {
    s.on_record = [](const Received& r) -> std::optional<Replies> {
      if (r.type() != wire::SUBSCRIBE) return std::nullopt;
      // The connection number tells the two sessions apart: the first delivers 1 and 2, and any
      // later one begins again at 2.
      if (r.connection == 1) return Replies{answer(r, wire::SUB_ACK), message(r, 1, "m1"), message(r, 2, "m2")};
      // The resumed subscription starts again at a message already printed.
      return Replies{answer(r, wire::SUB_ACK), message(r, 2, "m2"), message(r, 3, "m3"), message(r, 4, "m4")};
    };
  });
  Scratch scratch;
  Tool sub(std::vector<std::string>{"sub", "--filter", "t", "--from", "earliest", "--worker", "w7", "--count", "4"} +
           login(broker, scratch));
  // Both messages must be acknowledged before the close. Otherwise the session could end with "m2"
  // still unprinted, and its second delivery would no longer be a repeat.
  ASSERT_TRUE(broker.wait_count(wire::MSG_ACK, 2));
  broker.send(Reply::close(), 1);

  // The count of 4 is reached by m1 and m2 from the first session and m3 and m4 from the second.
  // Had the repeated m2 been counted, sub would have stopped after m3.
  ASSERT_EQ(sub.finish(), 0) << sub.err();
  EXPECT_EQ(sub.out(), "m1\nm2\nm3\nm4\n");
  const std::string err = sub.err();
  EXPECT_NE(err.find("zorv-cli: connection lost (unexpected EOF); reconnecting in "), std::string::npos) << err;
  EXPECT_NE(err.find(" s\nzorv-cli: reconnected; resumed t\n"), std::string::npos) << err;

  auto subscribes = broker.received(wire::SUBSCRIBE);
  ASSERT_EQ(subscribes.size(), 2u);
  EXPECT_EQ(subscribes[0].header()["from"], "earliest");
  // The first subscription asks for "earliest", the second for "resume" under the same worker:
  // asking for "earliest" again would start the topic over.
  EXPECT_EQ(subscribes[1].header()["from"], "resume");
  EXPECT_EQ(subscribes[1].header()["workerId"], "w7");
  EXPECT_EQ(subscribes[1].header()["filter"], "t");
  // The repeated message is acknowledged again (its first acknowledgement may have been lost).
  EXPECT_EQ(acknowledged(broker), (std::vector<std::uint64_t>{1, 2, 2, 3, 4}));
}

TEST(CliDelivery, ARefusedLoginOnReconnectEndsAtOnceWithTheGuidance) {
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "reconnect" : "--no-reconnect");
    ScriptedBroker broker;
    Scratch scratch;
    auto args = std::vector<std::string>{"sub", "--filter", "t"} + login(broker, scratch);
    if (!reconnect) args.push_back("--no-reconnect");
    Tool sub(args);
    ASSERT_TRUE(sub.wait_for_err("zorv-cli: subscribed to t"));
    // The refusal is set after the first login has succeeded and before the connection is closed.
    // In the other order the reconnect could log in before the script changes.
    broker.script([](BrokerScript& s) { s.auth_error = json{{"code", "authentication_failed"}}; });
    broker.send(Reply::close(), 1);

    EXPECT_EQ(sub.finish(), 1);
    const std::string err = sub.err();
    if (reconnect) {
      // Exactly one such line, and two connections below, show that the refused login was not
      // followed by another attempt.
      EXPECT_EQ(occurrences(err, "zorv-cli: connection lost (unexpected EOF); reconnecting in "), 1u) << err;
      EXPECT_NE(err.find("\nTarget: 127.0.0.1:" + std::to_string(broker.port()) + "\n"), std::string::npos) << err;
      EXPECT_NE(err.find("authentication_failed"), std::string::npos) << err;
      EXPECT_NE(err.find("\nNext step: "), std::string::npos) << err;
      EXPECT_EQ(broker.connections(), 2u);
    } else {
      EXPECT_NE(err.find("\nzorv-cli: Connection ended: unexpected EOF\n"), std::string::npos) << err;
      EXPECT_EQ(broker.connections(), 1u);
    }
    // The password from the scratch file must not leak into the error report, with or without
    // reconnecting.
    EXPECT_EQ(err.find("secret"), std::string::npos);
  }
}

TEST(CliDelivery, ASilentConnectionIsNoticedByTheKeepaliveAndReplaced) {
  ScriptedBroker broker;
  broker.script([](BrokerScript& s) {
    s.on_record = [](const Received& r) -> std::optional<Replies> {
      // The connection stays open and only its pings go unanswered, so there is no end of stream
      // to notice; the missing answer is the sole sign of trouble.
      if (r.type() == wire::PING && r.connection == 1) return Replies{};  // the first session went silent
      return std::nullopt;
    };
  });
  Scratch scratch;
  Tool sub(std::vector<std::string>{"sub", "--filter", "t", "--keepalive", "0.5"} + login(broker, scratch));
  ASSERT_TRUE(sub.wait_for_err("zorv-cli: reconnected; resumed t", 30s)) << sub.err();
  EXPECT_NE(sub.err().find("zorv-cli: connection lost (ZORV request timed out); reconnecting in "), std::string::npos)
      << sub.err();
  // The tool has to give up the silent connection as well as open a new one; otherwise the old one
  // would linger beside it.
  EXPECT_TRUE(broker.ended(1));
  // The second session answers its pings and stays.
  ASSERT_TRUE(broker.wait_count(wire::PING, 3));
  EXPECT_EQ(broker.connections(), 2u);
  sub.child().signal(SIGTERM);
  EXPECT_EQ(sub.finish(10s), 0) << sub.err();
}

TEST(CliDelivery, PubWaitingForInputNoticesASilentConnectionAndReplacesIt) {
  ScriptedBroker broker;
  broker.script([](BrokerScript& s) {
    s.on_record = [](const Received& r) -> std::optional<Replies> {
      if (r.type() == wire::PING && r.connection == 1) return Replies{};
      return std::nullopt;
    };
  });
  Scratch scratch;
  // Standard input is a pipe with nothing written yet, so no publish is in flight whose time limit
  // could expire. The keepalive alone has to find the silence.
  Tool pub(std::vector<std::string>{"pub", "--topic", "t", "--lines", "--keepalive", "0.5"} + login(broker, scratch), "",
           false, true);
  ASSERT_TRUE(pub.wait_for_err("zorv-cli: reconnected\n", 30s)) << pub.err();
  EXPECT_NE(pub.err().find("zorv-cli: connection lost (ZORV request timed out: deadline has elapsed); reconnecting in "),
            std::string::npos)
      << pub.err();
  // Written after the reconnect was reported, so the line has to travel on connection 2, and it
  // must arrive there once.
  ASSERT_TRUE(pub.child().write_line("after the silence"));
  pub.child().close_stdin();
  EXPECT_EQ(pub.finish(), 0) << pub.err();
  auto publishes = broker.received(wire::PUBLISH);
  ASSERT_EQ(publishes.size(), 1u);
  EXPECT_EQ(publishes[0].connection, 2u);
}

TEST(CliDelivery, PubSendsTheLineInFlightAgainWithItsNumberAfterALostSession) {
  ScriptedBroker broker;
  broker.script([](BrokerScript& s) {
    s.on_record = [](const Received& r) -> std::optional<Replies> {
      // The first session breaks when the second line arrives; the third line is refused.
      if (r.type() != wire::PUBLISH) return std::nullopt;
      // The close depends on the connection as well as the number, so the same line sent again on
      // connection 2 is accepted instead of breaking that session too.
      if (r.connection == 1 && r.header()["publisherSequence"] == 2) return Replies{Reply::close()};
      if (r.header()["publisherSequence"] == 3)
        return Replies{answer(r, wire::ERROR, json{{"code", "not_allowed"}})};
      return std::nullopt;
    };
  });
  Scratch scratch;
  Tool pub(std::vector<std::string>{"pub", "--topic", "t", "--lines"} + login(broker, scratch), "one\ntwo\nthree\nfour\n");
  EXPECT_EQ(pub.finish(), 1);
  const std::string err = pub.err();
  EXPECT_NE(err.find("zorv-cli: connection lost (ZORV reader stopped: unexpected EOF); reconnecting in "),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("zorv-cli: reconnected\nzorv-cli: line 3: Broker rejected PUBLISH: not_allowed\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(pub.out(), "");

  auto publishes = broker.received(wire::PUBLISH);
  // Four lines and one repeat make five: "two" is sent on both connections, while the refused
  // "three" is sent once.
  ASSERT_EQ(publishes.size(), 5u);
  const std::vector<std::pair<std::string, int>> expected{{"one", 1}, {"two", 2}, {"two", 2}, {"three", 3}, {"four", 4}};
  for (std::size_t i = 0; i < publishes.size(); ++i) {
    const auto& p = publishes[i].record;
    EXPECT_EQ(std::string(p.payload.begin(), p.payload.end()), expected[i].first) << i;
    EXPECT_EQ(p.header["publisherSequence"], expected[i].second) << i;
    // The session id stays the same across the reconnect. Together with the unchanged number it
    // marks the second "two" as the same publish and not a new one.
    EXPECT_EQ(p.header["publisherSessionId"], publishes[0].header()["publisherSessionId"]) << i;
  }
  EXPECT_EQ(broker.connections(), 2u);
}

// Waits out the 10-second publish deadline twice.
TEST(CliDelivery, PubNamesTheLineABrokerNeverAcknowledgesAndStops) {
  ScriptedBroker broker;
  broker.script([](BrokerScript& s) {
    s.on_record = [](const Received& r) -> std::optional<Replies> {
      if (r.type() == wire::PUBLISH && r.header()["publisherSequence"].get<int>() > 3) return Replies{};
      return std::nullopt;
    };
  });
  Scratch scratch;
  std::string input;
  for (int i = 1; i <= 20; ++i) input += "line " + std::to_string(i) + "\n";
  Tool pub(std::vector<std::string>{"pub", "--topic", "t", "--lines"} + login(broker, scratch), input);
  // The default limit of 30 s would leave little room beside two 10-second deadlines and a
  // reconnect.
  EXPECT_EQ(pub.finish(60s), 1);
  const std::string err = pub.err();
  EXPECT_NE(err.find("zorv-cli: line 4 not acknowledged after 2 attempts (the Broker may have stored it): "
                     "ZORV request timed out: deadline has elapsed\n"
                     "zorv-cli: 3 of 20 published; line 4 unconfirmed; 16 not sent\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(occurrences(err, "reconnecting in"), 1u) << err;
  auto publishes = broker.received(wire::PUBLISH);
  ASSERT_EQ(publishes.size(), 5u);
  EXPECT_EQ(publishes[3].header()["publisherSequence"], 4);
  EXPECT_EQ(publishes[4].header()["publisherSequence"], 4);
  EXPECT_EQ(publishes[3].connection, 1u);
  // The second attempt goes out on a fresh connection with the same number 4, since the first
  // connection was given up when its deadline passed.
  EXPECT_EQ(publishes[4].connection, 2u);
}

}  // namespace
}  // namespace zorv::test
