// zorv-cli against a hostile Broker and a hostile management listener: nothing they choose
// (topics, error texts, principal fields, a generated password) reaches the terminal raw, and
// management failures name the listener.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scripted_broker.hpp"
#include "tool_run.hpp"
#include "unit/management/listener.hpp"

namespace zorv::cli::test {
namespace {

using namespace std::chrono_literals;
using ::zorv::test::ListenerScript;
using ::zorv::test::Reply;
using ::zorv::test::Replies;
using ::zorv::test::ScriptedBroker;
using ::zorv::test::ScriptedListener;
namespace wire = ::zorv::test::wire;
using nlohmann::json;

// The name labels a failing case where a test runs the tool once per text. The text is sent with
// its raw bytes.
struct Hostile {
  const char* name;
  std::string text;
};

// What a hostile peer sends to reach the terminal. Each must come out as data on one line.
const std::vector<Hostile>& hostile_texts() {
  // The tests share this one table and take their expected line counts from its size. Two literals
  // are split because a hex escape swallows every hex digit after it: "\x9B31" would be one
  // oversized escape, not U+009B followed by "31m".
  static const std::vector<Hostile> texts{
      {"clear screen, forged line, bell", "\x1b[2J\x1b[H\r\nzorv-cli: forged\a"},
      {"C1 control sequence introducer", "a\xC2\x9B" "31mred"},
      {"C1 next line", "up\xC2\x85" "down"},
      {"line separator", "one\xE2\x80\xA8two"},
      {"tab, DEL and a bare LF", "x\ty\x7Fz\nsecond"},
  };
  return texts;
}

// The first byte sequence in `text` that a terminal could act on, other than the LF that ends
// each line; "" when there is none.
std::string terminal_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A byte past the end reads as 0, so a sequence cut off at the end of the text matches none of
    // the multi-byte cases.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
    // The multi-byte cases are the UTF-8 forms of U+0080 to U+009F and of U+2028 and U+2029.
    // Requiring the lead byte lets ordinary characters through: U+00DB is C3 9B and passes, while
    // "a" followed by C2 9B gives "byte 194 at 1".
    if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && next >= 0x80 && next <= 0x9F) ||
        (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9))) {
      return "byte " + std::to_string(c) + " at " + std::to_string(i);
    }
  }
  return "";
}

TEST(CliHostilePeer, BrokerTextReachesSubsTerminalAsOneLineOfData) {
  ScriptedBroker broker;
  TempDir dir;
  std::ofstream(dir.path + "/pw") << "secret\n";
  const auto& texts = hostile_texts();
  // The count equals the number of texts, so the tool exits by itself after the fifth message. Gap
  // and error records must not count towards it.
  auto sub = std::make_unique<ToolProcess>(
      std::vector<std::string>{"sub", "-p", std::to_string(broker.port()), "-i", "c1", "-u", "alice",
                               "--password-file", dir.path + "/pw", "-t", "a/#", "-t", "b/+", "-v", "-c",
                               std::to_string(texts.size())},
      "");
  ASSERT_TRUE(sub->wait_for_err("zorv-cli: subscribed to", 20s)) << sub->err();
  EXPECT_EQ(broker.count(wire::SUBSCRIBE), 2u) << "one subscription per filter";

  Replies replies;
  std::uint64_t sequence = 0;
  // The message comes last in each group, so the count is reached only after the gap and the error
  // of the last text have gone out ahead of it.
  for (const auto& h : texts) {
    replies.push_back(Reply::record(wire::GAP, json{{"topic", h.text}, {"earliestSequence", 1}, {"latestSequence", 2}}));
    replies.push_back(Reply::record(wire::ERROR, json{{"code", h.text}}));
    // The topic has to be valid UTF-8 to travel as JSON, but a payload is free bytes. 0xFF occurs
    // in no UTF-8 text, so each printed line must show a replacement character.
    Bytes payload(h.text.begin(), h.text.end());
    payload.push_back(0xFF);  // not UTF-8
    replies.push_back(Reply::record(
        wire::MESSAGE, json{{"subscriptionId", "s"}, {"topic", h.text}, {"topicSequence", ++sequence}}, payload));
  }
  broker.send(replies);

  auto got = sub->finish(30s);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(terminal_control(got.out), "") << got.out;
  // terminal_control lets a line feed pass, so a raw line break is left to the line counts and the
  // prefix check that follow.
  EXPECT_EQ(terminal_control(got.err), "") << got.err;
  const auto out = lines_of(got.out);
  // Two of the five texts hold a line feed, so printing them raw would give seven lines.
  ASSERT_EQ(out.size(), texts.size()) << "one line per message:\n" << got.out;
  for (const auto& line : out) EXPECT_NE(line.find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD for 0xFF: " << line;
  // Every line of standard error is the tool's own: none starts where the peer's text wanted.
  for (const auto& line : lines_of(got.err)) EXPECT_EQ(line.rfind("zorv-cli: ", 0), 0u) << line;
  // Counting the gap reports shows that the hostile topics did reach standard error; without it
  // the checks above would also pass if the tool dropped them.
  std::size_t gaps = 0;
  for (const auto& line : lines_of(got.err)) gaps += line.find("Retention gap") != std::string::npos;
  EXPECT_EQ(gaps, texts.size()) << got.err;
}

// One scripted management listener served on its own thread for one zorv-cli run.
class ListenerRun {
 public:
  explicit ListenerRun(ListenerScript script) : listener_(io_, std::move(script)) {
    // The coroutine is spawned before the thread starts, because io_.run() returns at once when it
    // has no work.
    asio::co_spawn(io_, listener_.run(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
    std::ofstream(dir_.path + "/service.pem") << ScriptedListener::service_pem();
  }
  ~ListenerRun() {
    // stop() is posted so that it runs on the thread that serves the listener. The join must
    // follow before the members go, since destroying a joinable std::thread ends the process.
    asio::post(io_, [this] { listener_.stop(); });
    thread_.join();
  }
  // The thread's lambda holds `this`, so the object must stay where it was built. Deleting the
  // copy operations also leaves it without moves.
  ListenerRun(const ListenerRun&) = delete;
  ListenerRun& operator=(const ListenerRun&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // The key file lives in this object's temporary directory, so the options are good only while
  // the ListenerRun exists.
  std::vector<std::string> options() const {
    return {"--mgmt-port", std::to_string(port()), "--broker-key", listener_.broker_public_key(), "--service-id",
            "svc-1", "--key-file", dir_.path + "/service.pem"};
  }

 private:
  // listener_ is constructed from io_, so io_ has to be declared before it.
  asio::io_context io_;
  ScriptedListener listener_;
  TempDir dir_;
  std::thread thread_;
};

ListenerScript answering(const json& result) {
  ListenerScript script;
  // dump() escapes C0 controls but sends U+009B and U+2028 as plain UTF-8, so the tool has to deal
  // with them itself.
  script.response = json{{"ok", true}, {"result", result}}.dump();
  return script;
}

TEST(CliHostilePeer, ListenerTextInThePrincipalTableAndJsonIsData) {
  json principals = json::array();
  for (const auto& h : hostile_texts()) {
    // Every text field gets the hostile text, down to the nested grant, so a column or key that
    // skips the cleaning shows up.
    principals.push_back({{"clientId", h.text},
                          {"username", h.text},
                          {"principalKind", h.text},
                          {"enabled", true},
                          {"maxPayloadBytes", nullptr},
                          {"publish", {h.text, "p/#"}},
                          {"subscribe", {h.text}},
                          {"deliveryGrants", {{{"topicFilter", h.text}, {"deliveryMode", h.text}, {"shareGroup", h.text}}}}});
  }
  const json result{{"principals", principals}};
  {
    ListenerRun listener(answering(result));
    auto table = run_tool(std::vector<std::string>{"principals", "list"} + listener.options());
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(terminal_control(table.out), "") << table.out;
    // One heading row and one row per principal: five texts give six lines.
    EXPECT_EQ(lines_of(table.out).size(), hostile_texts().size() + 1) << table.out;
  }
  {
    ListenerRun listener(answering(result));
    auto listed = run_tool(std::vector<std::string>{"principals", "list", "--json"} + listener.options());
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(terminal_control(listed.out), "") << listed.out;
    // The table may replace characters, but JSON must keep them: they are escaped, and parsing the
    // single line gives back the bare principals array.
    EXPECT_NE(listed.out.find("\\u009b"), std::string::npos) << "C1 escaped like C0: " << listed.out;
    EXPECT_EQ(lines_of(listed.out).size(), 1u);
    EXPECT_EQ(json::parse(listed.out), principals) << "the JSON round-trips";
  }
}

TEST(CliHostilePeer, AGeneratedPasswordThatCannotBeTypedIsRefusedNotPrinted) {
  for (const auto& h : hostile_texts()) {
    SCOPED_TRACE(h.name);
    // The reply reports success, so the failure expected below comes from the tool's own check of
    // the password.
    ListenerRun listener(answering({{"client_id", "s1"},
                                    {"username", "sensor"},
                                    {"principal_kind", "client"},
                                    {"publish", json::array()},
                                    {"subscribe", json::array()},
                                    {"delivery_grants", json::array()},
                                    {"password", "pw" + h.text}}));
    auto added = run_tool(std::vector<std::string>{"principals", "add", "-i", "s1", "-u", "sensor", "--kind", "client"} +
                          listener.options());
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.out, "") << "nothing on standard output";
    EXPECT_EQ(terminal_control(added.err), "") << added.err;
    ASSERT_EQ(lines_of(added.err).size(), 1u) << added.err;
    // rfind with position 0 tests only the start of the string, so the listener's address must
    // open the line.
    EXPECT_EQ(added.err.rfind("zorv-cli: management listener 127.0.0.1:" + std::to_string(listener.port()) + ": ", 0), 0u)
        << added.err;
    EXPECT_NE(added.err.find("control character or a line break"), std::string::npos) << added.err;
  }
}

TEST(CliHostilePeer, ManagementFailuresSayWhereAsOneLine) {
  for (const auto& h : hostile_texts()) {
    SCOPED_TRACE(h.name);
    ListenerScript script;
    script.response = json{{"ok", false}, {"error", h.text}, {"message", h.text}}.dump();
    ListenerRun listener(script);
    auto deleted = run_tool(std::vector<std::string>{"principals", "delete", "--yes", "-i", "s1", "-u", "sensor"} +
                            listener.options());
    EXPECT_EQ(deleted.status, 1);
    EXPECT_EQ(terminal_control(deleted.err), "") << deleted.err;
    ASSERT_EQ(lines_of(deleted.err).size(), 1u) << deleted.err;
    EXPECT_EQ(deleted.err.rfind("zorv-cli: management listener 127.0.0.1:" + std::to_string(listener.port()) +
                                    ": Broker management request failed (",
                                0),
              0u)
        << deleted.err;
  }

  // A listener that is gone: the port of one that was just closed.
  TempDir dir;
  std::ofstream(dir.path + "/service.pem") << ScriptedListener::service_pem();
  std::uint16_t port = 0;
  {
    ListenerRun closed{ListenerScript{}};
    port = closed.port();
  }
  // With no listener left to ask, the Broker key comes from a static function. The whole of
  // standard error is compared, so the system's reason must be the only detail given.
  auto refused = run_tool({"principals", "list", "--mgmt-port", std::to_string(port), "--broker-key",
                           ScriptedListener::fixed_broker_public_key(), "--service-id", "svc-1", "--key-file",
                           dir.path + "/service.pem"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "zorv-cli: management listener 127.0.0.1:" + std::to_string(port) + ": Connection refused\n");
}

}  // namespace
}  // namespace zorv::cli::test
