// zorv-cli's subcommands end to end against a real zorv-devbroker.
#include <gtest/gtest.h>
#include <signal.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "core/crypto/base64url.hpp"
#include "support/paths.hpp"
#include "tool_run.hpp"

namespace zorv::cli::test {
namespace {

using namespace std::chrono_literals;
using devbroker::test::DevBroker;
using nlohmann::json;

// A subscriber that has confirmed its subscription (so that nothing published after this
// returns can be missed).
std::unique_ptr<ToolProcess> subscriber(const std::vector<std::string>& args) {
  // ASSERT macros need a function that returns void, so a missing confirmation is recorded with
  // EXPECT and the process is still returned. The caller goes on, and its own checks will usually
  // fail as well.
  auto p = std::make_unique<ToolProcess>(std::vector<std::string>{"sub"} + args, "");
  EXPECT_TRUE(p->wait_for_err("zorv-cli: subscribed to", 20s)) << p->err();
  return p;
}

// GoogleTest builds a new fixture for each test, so each one has its own broker and temporary
// directory, and principals or files made by one test are not seen by another.
class CliSubcommands : public ::testing::Test {
 protected:
  // The order of the members matters: conn and mgmt are computed from broker and dir, which must
  // already exist. Some tests also read dir.path + "/password", which they do not write
  // themselves.
  DevBroker broker;
  TempDir dir;
  std::vector<std::string> conn = demo_connection(broker.facts(), dir);
  std::vector<std::string> mgmt = demo_management(broker.facts());
};

TEST_F(CliSubcommands, SubReceivesExactlyWhatPubLinesSentInOrder) {
  constexpr int kMessages = 100000;
  std::string input;
  // Every seventh line, such as "message 7 \t tail", holds a tab between spaces. The default
  // output must keep it, unlike the -v format tested further down, which prints a tab as a space.
  for (int i = 1; i <= kMessages; ++i) input += "message " + std::to_string(i) + (i % 7 == 0 ? " \t tail" : "") + "\n";
  // The subscriber is confirmed before the publisher starts, so message 1 cannot be missed, and
  // --count makes it exit after the last one.
  auto sub = subscriber(conn + std::vector<std::string>{"--filter", "load/t", "--count", std::to_string(kMessages)});

  auto pub = run_tool(std::vector<std::string>{"pub"} + conn + std::vector<std::string>{"--topic", "load/t", "--lines"},
                      input, 300s);
  EXPECT_EQ(pub.status, 0) << pub.err;
  EXPECT_EQ(pub.out, "");

  auto got = sub->finish(60s);
  EXPECT_EQ(got.status, 0) << got.err;
  // The sizes are compared first, so a loss shows up as two numbers. The input is 1488890 bytes
  // long, which is why the next check uses EXPECT_TRUE: EXPECT_EQ would print both strings in full
  // on a mismatch.
  ASSERT_EQ(got.out.size(), input.size());
  EXPECT_TRUE(got.out == input) << "the subscriber's output differs from the published lines";
}

TEST_F(CliSubcommands, SubFormatsRoundTripBinaryPayloads) {
  // The payload holds each byte value once, including NUL, line feed and bytes that are not UTF-8.
  // A NUL cannot be passed in a command-line argument, so the payload goes through --file.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  const std::string file = dir.path + "/payload.bin";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before a tool reads it. The other one-line file writes in these tests rely on
  // the same thing.
  std::ofstream(file, std::ios::binary) << binary;

  // Both subscribers use the same login at the same time and each must receive both messages, so
  // each has a count of 2.
  auto as_json = subscriber(conn + std::vector<std::string>{"--filter", "bin/#", "--format", "json", "--count", "2"});
  auto as_hex = subscriber(conn + std::vector<std::string>{"--filter", "bin/#", "--format", "hex", "--count", "2"});
  for (const char* topic : {"bin/a", "bin/b"}) {
    auto pub = run_tool(std::vector<std::string>{"pub"} + conn + std::vector<std::string>{"--topic", topic, "--file", file});
    ASSERT_EQ(pub.status, 0) << pub.err;
  }

  auto j = as_json->finish(30s);
  ASSERT_EQ(j.status, 0) << j.err;
  auto lines = lines_of(j.out);
  ASSERT_EQ(lines.size(), 2u) << j.out;
  // The order of the lines is fixed because the first pub has exited before the second one starts.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto message = json::parse(lines[i]);
    EXPECT_EQ(message["topic"], i == 0 ? "bin/a" : "bin/b");
    EXPECT_TRUE(message["sequence"].is_number_unsigned());
    // "at" is a string of digits, not a JSON number; get<std::string>() would throw if it were a
    // number.
    EXPECT_TRUE(std::regex_match(message["at"].get<std::string>(), std::regex("[0-9]+")));
    auto payload = base64url_decode(message["payloadBase64"].get<std::string>());
    ASSERT_TRUE(payload);
    EXPECT_EQ(std::string(payload->begin(), payload->end()), binary);
  }

  auto h = as_hex->finish(30s);
  ASSERT_EQ(h.status, 0) << h.err;
  std::string hex;
  // The expected text is worked out here without the tool: two lower-case digits per byte and no
  // separators. For 171, 171 >> 4 is 10 and 171 & 15 is 11, which gives "ab".
  for (int i = 0; i < 256; ++i) {
    static const char digits[] = "0123456789abcdef";
    hex += digits[i >> 4];
    hex += digits[i & 15];
  }
  // Each message is one line of 512 digits, and the line feed byte inside the payload appears as
  // "0a" instead of breaking the line.
  EXPECT_EQ(h.out, hex + "\n" + hex + "\n");
}

TEST_F(CliSubcommands, SubEndsCleanlyOnSigterm) {
  // No --count is given, so no work is left unfinished when the signal arrives and the status is
  // 0. A subscriber that is interrupted short of its count is covered further down.
  auto sub = subscriber(conn + std::vector<std::string>{"--filter", "quiet"});
  sub->signal(SIGTERM);
  auto got = sub->finish(10s);
  EXPECT_EQ(got.status, 0) << got.err;
}

TEST_F(CliSubcommands, PrincipalsAddListUpdateDelete) {
  // A principal is named by client ID and user name together; add, update and delete below all
  // take this same pair.
  const std::vector<std::string> who{"--client-id", "sensor-7", "--username", "sensor"};
  auto added = run_tool(std::vector<std::string>{"principals", "add"} + mgmt + who +
                        std::vector<std::string>{"--kind", "client", "--publish", "s/#", "--subscribe", "s/#",
                                                 "--grant", "s/#:broadcast", "--max-payload", "1024"});
  ASSERT_EQ(added.status, 0) << added.err;
  // regex_match must cover the whole output, so a single token and its newline are all that add
  // may print. That is what lets the output be used as a password file unchanged.
  ASSERT_TRUE(std::regex_match(added.out, std::regex("[A-Za-z0-9_-]+\n"))) << "only the password: " << added.out;

  // The printed password is the principal's: it logs in with it.
  std::ofstream(dir.path + "/sensor-pw") << added.out;
  // The options are spelled out because conn carries the demo login. The password file still ends
  // with the newline that add printed, and the login has to work with it.
  auto ping = run_tool({"ping", "--port", std::to_string(broker.facts()["port"].get<int>()), "--client-id", "sensor-7",
                        "--username", "sensor", "--password-file", dir.path + "/sensor-pw", "--count", "1"});
  EXPECT_EQ(ping.status, 0) << ping.out << ping.err;

  auto table = run_tool(std::vector<std::string>{"principals", "list"} + mgmt);
  ASSERT_EQ(table.status, 0) << table.err;
  auto rows = lines_of(table.out);
  // The three rows are the heading, the demo principal that the broker starts with, and the new
  // one.
  ASSERT_EQ(rows.size(), 3u) << table.out;
  EXPECT_EQ(rows[0].find("CLIENT ID"), 0u);
  EXPECT_TRUE(std::regex_search(table.out, std::regex("sensor-7 +sensor +client +yes +1024 +s/# +s/# +s/#:broadcast")))
      << table.out;
  // Aligned: the user names start under their heading in every row.
  const auto column = rows[0].find("USERNAME");
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // The expected name is chosen by how the row starts, so the order of the rows does not matter.
    // The trailing space makes the name end there: without it the client ID "sensor-7" would also
    // match "sensor".
    const std::string name = rows[i].rfind("sensor-7", 0) == 0 ? "sensor " : "demo ";
    EXPECT_EQ(rows[i].substr(column, name.size()), name) << table.out;
  }

  // An update changes only what its options name.
  const auto sensor = [&] {
    auto listed = run_tool(std::vector<std::string>{"principals", "list", "--json"} + mgmt);
    EXPECT_EQ(listed.status, 0) << listed.err;
    for (const auto& p : json::parse(listed.out)) {
      if (p["clientId"] == "sensor-7") return p;
    }
    ADD_FAILURE() << "sensor-7 is not listed: " << listed.out;
    return json();
  };
  // This is the grant that add made from "s/#:broadcast", as the JSON listing shows it. The update
  // below does not name it, so it must come back unchanged.
  const json grant = json::array({{{"topicFilter", "s/#"}, {"deliveryMode", "broadcast"}, {"shareGroup", ""}}});
  auto updated = run_tool(std::vector<std::string>{"principals", "update"} + mgmt + who +
                          std::vector<std::string>{"--kind", "client", "--disabled", "--publish", "x/#"});
  ASSERT_EQ(updated.status, 0) << updated.err;
  json p = sensor();
  EXPECT_EQ(p["enabled"], false);
  EXPECT_EQ(p["publish"], json::array({"x/#"}));
  EXPECT_EQ(p["subscribe"], json::array({"s/#"}));
  EXPECT_EQ(p["deliveryGrants"], grant);
  EXPECT_EQ(p["maxPayloadBytes"], 1024);
  // A patch pairs command-line options with the same change made by hand to the JSON of the
  // previous listing.
  struct Patch {
    std::vector<std::string> options;
    std::function<void(json&)> expect;
  };
  // The patches build on each other, so their order matters: the first undoes the --disabled
  // above, and the fourth adds a grant after the second cleared them. Repeated options make up one
  // new list that replaces the old one, so "a/#" and "b/#" take the place of "s/#".
  const std::vector<Patch> patches{
      {{"--enabled"}, [](json& e) { e["enabled"] = true; }},
      {{"--clear-grants", "--clear-max-payload"}, [](json& e) { e["deliveryGrants"] = json::array(); e["maxPayloadBytes"] = nullptr; }},
      {{"--subscribe", "a/#", "--subscribe", "b/#", "--kind", "device"},
       [](json& e) { e["subscribe"] = json::array({"a/#", "b/#"}); e["principalKind"] = "device"; }},
      {{"--clear-publish", "--grant", "g/#:shared:team", "--max-payload", "7"},
       [](json& e) {
         e["publish"] = json::array();
         e["deliveryGrants"] = json::array({{{"topicFilter", "g/#"}, {"deliveryMode", "shared"}, {"shareGroup", "team"}}});
         e["maxPayloadBytes"] = 7;
       }},
      {{"--disabled"}, [](json& e) { e["enabled"] = false; }},
  };
  for (const auto& patch : patches) {
    std::string joined;
    for (const auto& o : patch.options) joined += o + " ";
    // The expectation starts from the last listing and the whole object is compared. A field that
    // the options did not name is therefore checked too, even one that this test never mentions.
    json expected = p;
    patch.expect(expected);
    auto patched = run_tool(std::vector<std::string>{"principals", "update"} + mgmt + who + patch.options);
    // A failed update ends the test, because the later patches start from the state this one
    // should have left.
    ASSERT_EQ(patched.status, 0) << joined << patched.err;
    p = sensor();
    EXPECT_EQ(p, expected) << joined;
  }
  // Updating a principal that does not exist is an error and must not create one. The status is 1,
  // since the command line itself was valid.
  auto nobody = run_tool(std::vector<std::string>{"principals", "update", "-i", "nobody", "-u", "none", "--disabled"} + mgmt);
  EXPECT_EQ(nobody.status, 1);
  EXPECT_NE(nobody.err.find("no principal with client ID 'nobody' and user name 'none'"), std::string::npos) << nobody.err;

  auto deleted = run_tool(std::vector<std::string>{"principals", "delete", "--yes"} + mgmt + who);
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  auto after = run_tool(std::vector<std::string>{"principals", "list"} + mgmt);
  EXPECT_EQ(after.out.find("sensor-7"), std::string::npos) << after.out;
  // Deleting twice is not treated as success: the second call fails and names the reason.
  auto again = run_tool(std::vector<std::string>{"principals", "delete", "--yes"} + mgmt + who);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("not_found"), std::string::npos) << again.err;
}

TEST_F(CliSubcommands, PingPrintsEachRoundTripAndASummary) {
  // The same output is required over the default transport and over UDP. The interval of 0.05
  // seconds keeps both rounds short and shows that fractions are accepted.
  for (const bool udp : {false, true}) {
    auto args = std::vector<std::string>{"ping"} + conn + std::vector<std::string>{"--count", "3", "--interval", "0.05"};
    if (udp) args.push_back("--udp");
    auto got = run_tool(args);
    ASSERT_EQ(got.status, 0) << got.err;
    const std::regex pong("pong [123]: time=[0-9.]+ ms");
    // The distance between the first match and the end iterator is the number of pong lines found.
    EXPECT_EQ(std::distance(std::sregex_iterator(got.out.begin(), got.out.end(), pong), std::sregex_iterator()), 3)
        << got.out;
    EXPECT_NE(got.out.find("3 sent, 3 answered, 0 lost"), std::string::npos) << got.out;
    // Timings differ from run to run, so only the shape is checked: four figures separated by
    // slashes.
    EXPECT_TRUE(std::regex_search(got.out, std::regex("round trip min/median/p90/max = [0-9.]+/[0-9.]+/[0-9.]+/[0-9.]+ ms")))
        << got.out;
  }
}

TEST_F(CliSubcommands, BenchPrintsItsFigures) {
  // The receiver has to be confirmed before the sender starts, or it would wait for messages it
  // had missed. The subscriber() helper cannot be used because it starts "sub", not "bench sub".
  auto receiver = std::make_unique<ToolProcess>(
      std::vector<std::string>{"bench", "sub"} + conn + std::vector<std::string>{"--topic", "bench/t", "--messages", "2000"},
      "");
  ASSERT_TRUE(receiver->wait_for_err("zorv-cli: subscribed to", 20s)) << receiver->err();
  // --messages is the total for the run, not the number per publisher: with two publishers the
  // report must still say 2000, and the receiver stops at 2000.
  auto sender = run_tool(std::vector<std::string>{"bench", "pub"} + conn +
                         std::vector<std::string>{"--topic", "bench/t", "--messages", "2000", "--size", "100",
                                                  "--publishers", "2", "--json"});
  ASSERT_EQ(sender.status, 0) << sender.err;
  auto figures = json::parse(sender.out);
  EXPECT_EQ(figures["messages"], 2000);
  EXPECT_GT(figures["messagesPerSecond"].get<double>(), 0);
  // The measured times cannot be predicted, but the percentiles of one set of samples must rise in
  // this order.
  const auto& rt = figures["roundTripMs"];
  EXPECT_LE(rt["min"].get<double>(), rt["p50"].get<double>());
  EXPECT_LE(rt["p50"].get<double>(), rt["p90"].get<double>());
  EXPECT_LE(rt["p90"].get<double>(), rt["p99"].get<double>());
  EXPECT_LE(rt["p99"].get<double>(), rt["max"].get<double>());

  auto received = receiver->finish(30s);
  ASSERT_EQ(received.status, 0) << received.err;
  // The byte count follows from the options: 2000 messages of 100 bytes are 200000 bytes. The
  // durations and rates may be any number.
  EXPECT_TRUE(std::regex_match(received.out,
                               std::regex("bench sub: 2000 messages, 200000 bytes in [0-9.]+ s: [0-9]+ msg/s, [0-9]+ bytes/s\n")))
      << received.out;
}

TEST_F(CliSubcommands, FailedConnectPrintsTheGuidanceReport) {
  // The file holds a well-formed password that the broker does not accept, so the command line is
  // valid and the failure comes from connecting. That is why the status is 1 and not 2.
  std::ofstream(dir.path + "/wrong") << "not-the-password\n";
  auto got = run_tool({"pub", "--port", std::to_string(broker.facts()["port"].get<int>()), "--client-id", "demo-client",
                       "--username", "demo", "--password-file", dir.path + "/wrong", "--topic", "t", "--message", "m"});
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err.find("Target: 127.0.0.1:"), 0u) << got.err;
  EXPECT_NE(got.err.find("\nNext step: "), std::string::npos) << got.err;
  // The report is meant to be read and passed on, so the password that was tried must not be in
  // it.
  EXPECT_EQ(got.err.find("not-the-password"), std::string::npos);
}

TEST_F(CliSubcommands, ShortOptionsSeveralFiltersAndTheLineFormat) {
  // The login is given with short options here, and the filters stand before it on the command
  // line, so the order of the options must not matter.
  const std::vector<std::string> login{"-H", "127.0.0.1", "-p", std::to_string(broker.facts()["port"].get<int>()),
                                       "-i", "demo-client", "-u", "demo", "--password-file", dir.path + "/password"};
  auto lines = subscriber(std::vector<std::string>{"-t", "left/#", "-t", "right/+"} + login +
                          std::vector<std::string>{"-v", "-c", "3"});
  auto json_lines = subscriber(std::vector<std::string>{"-t", "left/#", "-t", "right/+"} + login +
                               std::vector<std::string>{"--format", "json", "-c", "3"});
  // The payload mixes a tab, CR LF, an escape sequence and a byte that is not UTF-8, the things
  // that would upset a format with one message per line.
  std::ofstream(dir.path + "/odd", std::ios::binary) << "tab\there\r\nnext\x1b[0m\xff";
  // "other/x" matches neither filter. If it were delivered it would use up one of the three
  // counted messages and push out "left/a/deep", which in turn shows that "#" covers more than one
  // level.
  const std::vector<std::vector<std::string>> publishes{
      {"-t", "left/a", "-m", "first"},
      {"-t", "other/x", "-m", "not subscribed"},
      {"-t", "right/b", "--file", dir.path + "/odd"},
      {"-t", "left/a/deep", "-m", "third"},
  };
  for (const auto& p : publishes) {
    auto pub = run_tool(std::vector<std::string>{"pub"} + login + p);
    ASSERT_EQ(pub.status, 0) << pub.err;
  }
  auto got = lines->finish(30s);
  ASSERT_EQ(got.status, 0) << got.err;
  // With -v a line is the topic, a space and the payload, where each control character becomes one
  // space. CR LF therefore turns into two spaces, ESC into the one before "[0m", and 0xFF into
  // U+FFFD.
  EXPECT_EQ(got.out, "left/a first\nright/b tab here  next [0m\xEF\xBF\xBD\nleft/a/deep third\n");
  auto j = json_lines->finish(30s);
  ASSERT_EQ(j.status, 0) << j.err;
  std::vector<std::string> topics;
  for (const auto& line : lines_of(j.out)) topics.push_back(json::parse(line)["topic"]);
  EXPECT_EQ(topics, (std::vector<std::string>{"left/a", "right/b", "left/a/deep"}));
}

TEST_F(CliSubcommands, ContextsHoldConnectionOptionsButNeverAPassword) {
  const std::string config = dir.path + "/config";
  // XDG_CONFIG_HOME moves the stored contexts into the temporary directory, so the test neither
  // reads nor changes those of the user who runs it.
  const ToolProcess::Environment env{{"XDG_CONFIG_HOME", config}};
  const json& f = broker.facts();
  // Every call through this lambda gets that variable; `extra` adds more for a single call. A call
  // that went straight to run_tool would look in another configuration directory.
  const auto cli = [&](const std::vector<std::string>& args, ToolProcess::Environment extra = {}) {
    extra.insert(env.begin(), env.end());
    return run_tool(args, "", 60s, extra);
  };
  auto saved = cli({"context", "save", "local", "-p", std::to_string(f["port"].get<int>()), "-i", "demo-client", "-u",
                    "demo", "--password-file", dir.path + "/password"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  // A context can hold management options as well as a login, which the "principals list" call
  // below relies on.
  auto admin = cli(std::vector<std::string>{"context", "save", "admin"} + mgmt);
  ASSERT_EQ(admin.status, 0) << admin.err;

  struct stat folder {}, file{};
  ASSERT_EQ(::stat((config + "/zorv/contexts").c_str(), &folder), 0);
  ASSERT_EQ(::stat((config + "/zorv/contexts/local.json").c_str(), &file), 0);
  // The mask removes the file type and keeps the permission bits along with the set-ID and sticky
  // bits: a mode of 0100600 becomes 0600. Only the owner may enter the folder or read the file.
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  const std::string stored = ::zorv::test::file_text(config + "/zorv/contexts/local.json");
  EXPECT_EQ(stored.find(f["password"].get<std::string>()), std::string::npos) << "no password in " << stored;
  // Only the path is stored, so the password file must still be there when the context is used.
  EXPECT_NE(stored.find(dir.path + "/password"), std::string::npos) << "the password file's path: " << stored;

  // The list is in order of name, not of creation: "local" was saved first.
  EXPECT_EQ(cli({"context", "list"}).out, "admin\nlocal\n");
  auto shown = cli({"context", "show", "local"});
  EXPECT_NE(shown.out.find("client-id:     demo-client\n"), std::string::npos) << shown.out;

  // The context replaces the whole login, so ping needs only its own option. The next call selects
  // the same context through the environment.
  auto by_option = cli({"ping", "--context", "local", "-c", "1"});
  EXPECT_EQ(by_option.status, 0) << by_option.err;
  auto by_environment = cli({"ping", "-c", "1"}, {{"ZORV_CONTEXT", "local"}});
  EXPECT_EQ(by_environment.status, 0) << by_environment.err;
  auto principals = cli({"principals", "list", "--context", "admin"});
  EXPECT_EQ(principals.status, 0) << principals.err;
  EXPECT_NE(principals.out.find("demo-client"), std::string::npos) << principals.out;

  // The command line wins over the context.
  auto overridden = cli({"ping", "--context", "local", "-u", "somebody-else", "-c", "1"});
  EXPECT_EQ(overridden.status, 1);
  EXPECT_NE(overridden.err.find("authentication"), std::string::npos) << overridden.err;

  EXPECT_EQ(cli({"context", "delete", "local"}).status, 0);
  EXPECT_EQ(cli({"context", "list"}).out, "admin\n");
  // The missing context is found when the command runs, so the status is 1, unlike an invalid
  // context name, which is refused with status 2.
  auto gone = cli({"ping", "--context", "local", "-c", "1"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_NE(gone.err.find("no context named 'local'"), std::string::npos) << gone.err;
}

TEST_F(CliSubcommands, CtrlCEndsPubLinesAtOnceAndUnfinishedWorkExits130) {
  // This subscriber is the signal that the line has gone through: when it exits with its one
  // message, pub has published and is reading again.
  auto confirm = subscriber(conn + std::vector<std::string>{"-t", "ctrl-c/t", "-c", "1"});
  // run_tool is given its whole input in advance, but this test needs pub to stay blocked on a
  // read. It therefore starts the program directly and keeps the pipe open.
  ChildOptions options;
  options.argv = std::vector<std::string>{::zorv::test::build_path("zorv-cli"), "pub"} + conn +
                 std::vector<std::string>{"-t", "ctrl-c/t", "--lines"};
  options.stdout_file = dir.path + "/pub.out";
  options.stderr_file = dir.path + "/pub.err";
  ChildProcess pub(options);  // standard input is a pipe that stays open
  ASSERT_TRUE(pub.write_line("first"));
  auto first = confirm->finish(30s);
  ASSERT_EQ(first.out, "first\n") << first.err;

  // pub has published its line and now waits for the next one.
  const auto start = std::chrono::steady_clock::now();
  pub.signal(SIGINT);
  const auto status = pub.wait(10s);
  const auto took = std::chrono::steady_clock::now() - start;
  // 130 is the shell convention of 128 plus the signal number, and SIGINT is 2.
  EXPECT_EQ(status, 130) << ::zorv::test::file_text(dir.path + "/pub.err");
  // The two-second limit is tighter than the ten-second wait, so an exit that is correct but slow
  // also fails.
  EXPECT_LT(took, 2s) << "pub --lines did not stop promptly on SIGINT";

  // A subscriber interrupted before its N messages arrived did not finish its work.
  auto counting = subscriber(conn + std::vector<std::string>{"-t", "ctrl-c/none", "-c", "5"});
  counting->signal(SIGINT);
  EXPECT_EQ(counting->finish(10s).status, 130);
  auto pinging = std::make_unique<ToolProcess>(std::vector<std::string>{"ping"} + conn +
                                                   std::vector<std::string>{"-c", "100", "--interval", "5"},
                                               "");
  // Waiting for the first pong makes sure that the signal arrives during the five-second pause and
  // not while connecting.
  ASSERT_TRUE(pinging->wait_for_out("pong 1:", 20s)) << pinging->err();  // now waiting 5 s for the next
  pinging->signal(SIGINT);
  EXPECT_EQ(pinging->finish(10s).status, 130);
}

TEST_F(CliSubcommands, TheReadmeExamplesRunAsWritten) {
  std::ifstream readme(::zorv::test::source_path("README.md"));
  // With these shell options the script stops with a failure at the first failing command, failing
  // pipeline or unset variable, so a broken example cannot go unnoticed. The cd keeps files made
  // by the examples in the temporary directory.
  std::string script = "set -euo pipefail\ncd '" + dir.path + "'\n";
  const json& f = broker.facts();
  // The build directory comes first in PATH, so a plain "zorv-cli" in the README means the program
  // under test and not an installed one.
  script += "export PATH='" + ::zorv::test::build_path("") + "':\"$PATH\"\n";
  // These are the variables that the examples may refer to, filled in from the running broker. The
  // values are in single quotes so that the shell does not expand anything in them.
  script += "PORT=" + std::to_string(f["port"].get<int>()) + " MGMT_PORT=" + std::to_string(f["managementPort"].get<int>()) +
            " DEMO_PASSWORD='" + f["password"].get<std::string>() + "' BROKER_KEY='" +
            f["managementBrokerPublicKey"].get<std::string>() + "' SERVICE_ID='" + f["serviceId"].get<std::string>() +
            "' KEY_FILE='" + f["privateKeyPemFile"].get<std::string>() + "'\n";
  bool inside = false;
  int example_lines = 0;
  for (std::string line; std::getline(readme, line);) {
    // The markers are compared with the whole line, so extra spaces around one would hide it.
    if (line == "<!-- cli-examples: begin -->") {
      inside = true;
    } else if (line == "<!-- cli-examples: end -->") {
      inside = false;
    } else if (inside && line.rfind("```", 0) != 0) {
      script += line + "\n";
      ++example_lines;
    }
  }
  // If the markers were renamed, the script would hold only the lines set up here and would
  // succeed. Requiring at least eleven example lines turns that into a failure.
  ASSERT_GT(example_lines, 10) << "the README's examples were not found";
  std::ofstream(dir.path + "/examples.sh") << script;
  ChildOptions options;
  options.argv = {"/bin/bash", dir.path + "/examples.sh"};
  options.stdout_file = dir.path + "/out.txt";
  options.stderr_file = dir.path + "/err.txt";
  ChildProcess examples(options);
  // The status is compared as an optional, so a script that has not ended within the time limit
  // counts as a failure too.
  const std::optional<int> status = examples.wait(120s);
  const std::string out = ::zorv::test::file_text(dir.path + "/out.txt");
  const std::string err = ::zorv::test::file_text(dir.path + "/err.txt");
  ASSERT_EQ(status, 0) << out << err;
  // Each fragment belongs to a different example, so leaving one out of the README, or changing
  // what it prints, fails here.
  EXPECT_NE(out.find("hello\nworld\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\"topic\":\"greetings/en\""), std::string::npos) << out;
  EXPECT_NE(out.find("3 sent, 3 answered, 0 lost"), std::string::npos) << out;
  EXPECT_NE(out.find("bench pub: 2000 messages"), std::string::npos) << out;
  EXPECT_NE(out.find("sensor-1"), std::string::npos) << out;
}

// Bad command lines never reach the network: they need no Broker.
TEST(CliCommandLine, BadOptionsGiveOneLineAndTheUsageWithStatus2) {
  // A complete login is added to most cases so that the option under test is the only mistake;
  // without it a missing login could be reported instead. The key file does not exist, yet the
  // errors expected are about options, so it must not be needed before they are checked.
  const std::vector<std::string> who{"--client-id", "c", "--username", "u", "--password", "p"};
  const std::vector<std::string> mgmt{"--broker-key", "k", "--service-id", "s", "--key-file", "/nonexistent"};
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each message is only the start of the expected line, so a case may leave out the end. The
  // table also fixes finer rules: "--fil" is not taken as short for "--filter", a near miss such
  // as "--fliter" gets a suggestion, and the ESC in a context name is shown as a space.
  const std::vector<Case> cases{
      {{"sub", "--bogus"}, "zorv-cli sub: unrecognised option '--bogus'"},
      {std::vector<std::string>{"sub"} + who, "zorv-cli sub: the option '--filter' is required but missing"},
      {{"sub", "--filter"}, "zorv-cli sub: the required argument for option '--filter' is missing"},
      {std::vector<std::string>{"sub", "--filter", "f", "--count", "0"} + who, "zorv-cli sub: invalid value for --count: '0'"},
      {std::vector<std::string>{"sub", "--filter", "f", "--format", "xml"} + who, "zorv-cli sub: invalid value for --format"},
      {std::vector<std::string>{"sub", "--filter", "f", "--port", "70000"} + who, "zorv-cli sub: invalid value for --port"},
      {std::vector<std::string>{"sub", "--filter", "f", "extra"} + who, "zorv-cli sub: too many positional options"},
      {{"sub", "--filter", "f", "--client-id", "c", "--username", "u"}, "zorv-cli sub: no password"},
      {std::vector<std::string>{"sub", "--fil", "f"} + who, "zorv-cli sub: unrecognised option '--fil'"},
      {std::vector<std::string>{"pub", "--topic", "t"} + who, "zorv-cli pub: give exactly one of --message, --file and --lines"},
      {std::vector<std::string>{"pub", "--topic", "t", "--message", "m", "--lines"} + who, "zorv-cli pub: give exactly one of"},
      {{"pub", "--topic", "t", "--lines", "--client-id", "c", "--username", "u", "--password-stdin"},
       "zorv-cli pub: --password-stdin cannot be used with --lines"},
      {std::vector<std::string>{"pub", "--topic", "t", "--message", "m", "--password-stdin"} + who,
       "zorv-cli pub: give only one of --password-file, --password-stdin and --password"},
      {std::vector<std::string>{"ping", "--interval", "-1"} + who, "zorv-cli ping: invalid value for --interval"},
      {std::vector<std::string>{"ping", "--count", "abc"} + who, "zorv-cli ping: invalid value for --count: 'abc'"},
      {{"principals"}, "zorv-cli principals: missing action (list, add, update, delete)"},
      {{"principals", "remove"}, "zorv-cli principals: unknown action 'remove'"},
      {std::vector<std::string>{"principals", "add", "--client-id", "c", "--username", "u"} + mgmt,
       "zorv-cli principals add: the option '--kind' is required but missing"},
      {std::vector<std::string>{"principals", "add", "--client-id", "c", "--username", "u", "--kind", "k", "--grant",
                                "nomode"} + mgmt,
       "zorv-cli principals add: invalid value for --grant: 'nomode'"},
      {std::vector<std::string>{"principals", "update", "--client-id", "c", "--username", "u", "--kind", "k",
                                "--enabled", "--disabled"} + mgmt,
       "zorv-cli principals update: give only one of --enabled and --disabled"},
      {std::vector<std::string>{"principals", "list", "--mgmt-port", "x"} + mgmt,
       "zorv-cli principals list: invalid value for --mgmt-port"},
      {std::vector<std::string>{"bench", "pub", "--topic", "t", "--size", "70000"} + who,
       "zorv-cli bench pub: invalid value for --size"},
      {{"bench"}, "zorv-cli bench: missing action (pub, sub)"},
      {{"subscribe"}, "zorv-cli: unknown subcommand 'subscribe'"},
      {std::vector<std::string>{"sub", "--fliter", "f"} + who,
       "zorv-cli sub: unrecognised option '--fliter'; did you mean --filter?"},
      {std::vector<std::string>{"pub", "--mesage", "m", "-t", "t"} + who,
       "zorv-cli pub: unrecognised option '--mesage'; did you mean --message?"},
      {std::vector<std::string>{"sub", "-t", "f", "-v", "--format", "hex"} + who,
       "zorv-cli sub: give only one of -v and --format"},
      {std::vector<std::string>{"principals", "add", "-i", "c", "-u", "u", "--kind", "robot"} + mgmt,
       "zorv-cli principals add: invalid value for --kind: 'robot' (expected client, device or service)"},
      {std::vector<std::string>{"principals", "add", "-i", "c", "-u", "u", "--kind", "client", "--grant", "a/#:fanout"} +
           mgmt,
       "zorv-cli principals add: invalid value for --grant: 'a/#:fanout' (the mode must be broadcast or shared)"},
      {std::vector<std::string>{"principals", "update", "-i", "c", "-u", "u", "--kind", "robot"} + mgmt,
       "zorv-cli principals update: invalid value for --kind: 'robot'"},
      {std::vector<std::string>{"principals", "update", "-i", "c", "-u", "u", "--publish", "p", "--clear-publish"} + mgmt,
       "zorv-cli principals update: give only one of --publish and --clear-publish"},
      {{"context", "save", "x", "-p", "1", "--password", "p"}, "zorv-cli context save: a context never stores a password"},
      {{"context", "save", "x"}, "zorv-cli context save: nothing to save"},
      {{"context", "save", "../escape", "-p", "1"}, "zorv-cli context save: invalid context name '../escape'"},
      {{"context", "save", "..", "-p", "1"}, "zorv-cli context save: invalid context name '..'"},
      {{"context", "save", "", "-p", "1"}, "zorv-cli context save: invalid context name ''"},
      {{"context", "save", "a\x1b[2Jb", "-p", "1"}, "zorv-cli context save: invalid context name 'a [2Jb'"},
      {{"context", "show", "/etc/passwd"}, "zorv-cli context show: invalid context name '/etc/passwd'"},
      {{"context", "delete"}, "zorv-cli context delete: the option '--name' is required but missing"},
      {{"help", "nosuch"}, "zorv-cli help: no such subcommand: nosuch"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    auto got = run_tool(c.args, "", 20s);
    // Status 2 marks a wrong command line, as opposed to 1 for a valid command that failed.
    EXPECT_EQ(got.status, 2) << joined << got.err;
    EXPECT_EQ(got.out, "") << joined;
    auto lines = lines_of(got.err);
    // This has to be an ASSERT because the next checks index the first two lines.
    ASSERT_GE(lines.size(), 2u) << joined << got.err;
    EXPECT_EQ(lines[0].find(c.message), 0u) << joined << "\n" << got.err;
    EXPECT_TRUE(lines[1].rfind("usage: ", 0) == 0 || lines[1].rfind("Run 'zorv-cli help", 0) == 0) << joined << got.err;
  }
}

// These runs need no broker either, so the test uses TEST and not the fixture.
TEST(CliCommandLine, HelpAndVersionEverywhere) {
  auto version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("zorv-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;
  auto overview = run_tool({"--help"});
  EXPECT_EQ(overview.status, 0);
  EXPECT_EQ(run_tool({"help"}).out, overview.out);
  // Only the first entry spells out its type: the loop deduces the list's element type from it,
  // and the other braces are then converted to the same type.
  for (std::vector<std::string> sub : {std::vector<std::string>{"sub"}, {"pub"}, {"ping"}, {"principals", "list"},
                                       {"principals", "add"}, {"principals", "update"}, {"principals", "delete"},
                                       {"bench", "pub"}, {"bench", "sub"}, {"context", "save"}, {"context", "list"},
                                       {"context", "show"}, {"context", "delete"}}) {
    auto help = run_tool(std::vector<std::string>{"help"} + sub);
    EXPECT_EQ(help.status, 0);
    // Only the first word is checked, since the rest of the usage line differs between actions.
    // The next check requires "help X" and "X --help" to print exactly the same text.
    EXPECT_EQ(help.out.find("usage: zorv-cli " + sub[0]), 0u) << help.out;
    EXPECT_EQ(run_tool(sub + std::vector<std::string>{"--help"}).out, help.out);
    auto v = run_tool(sub + std::vector<std::string>{"--version"});
    EXPECT_EQ(v.out, version.out);
    // back() is the action for a two-word command and the command itself otherwise, so the general
    // help must mention every one of them.
    EXPECT_NE(overview.out.find(sub.back()), std::string::npos);
  }
  auto pub_help = run_tool({"help", "pub"});
  EXPECT_NE(pub_help.out.find("process list"), std::string::npos) << "the help says why not to use --password";
  // Help for "principals" without an action must work too, although running "principals" alone is
  // an error. The kinds and grant modes named there are the values that the option checks accept.
  auto principals_help = run_tool({"help", "principals"});
  EXPECT_NE(principals_help.out.find("Kinds: client, device, service."), std::string::npos) << principals_help.out;
  EXPECT_NE(principals_help.out.find("Grant modes: broadcast"), std::string::npos) << principals_help.out;
}

}  // namespace
}  // namespace zorv::cli::test
