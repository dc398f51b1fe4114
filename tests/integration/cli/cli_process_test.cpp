// zorv-cli as a process: JSON lines in, one answer line per command out, malformed lines
// answered without stopping, commands running concurrently, and the end of input waiting
// for the commands still in flight.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/hostile_calls.hpp"
#include "support/paths.hpp"

namespace zorv {
namespace {

using nlohmann::json;

const std::string kCli = zorv::test::build_path("zorv-cli");
const char kDisconnected[] = R"({"connected":false,"connectionId":null,"encrypted":false,"udpBound":false,"detail":null})";

// A loopback listener that accepts and then stays silent until told otherwise.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot listen on loopback");
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    if (peer_ >= 0) ::close(peer_);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

  // Accepts one connection and reads the first record prefix it sends (bounded waits).
  std::string accept_and_read_prefix() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return "(no connection)";
    peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::string got;
    while (got.size() < 11) {
      pollfd q{peer_, POLLIN, 0};
      if (::poll(&q, 1, 10000) != 1) break;
      char buf[11];
      const ssize_t n = ::recv(peer_, buf, 11 - got.size(), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Ends the conversation cleanly: the client reads the end of the stream.
  void hang_up() { ::shutdown(peer_, SHUT_WR); }

 private:
  int fd_ = -1;
  int peer_ = -1;
  std::uint16_t port_ = 0;
};

TEST(CliProcess, AnswersEachLineAndGoesOnAfterMalformedOnes) {
  test::ChildProcess cli(kCli);
  const std::vector<std::string> input = {
      R"({"id":1,"cmd":"session_status"})",
      R"({"id":"two","cmd":"drain_monitor","args":{}})",
      R"(not json)",
      R"()",
      R"({"cmd":"session_status"})",
      R"({"id":9,"cmd":"Session_status"})",
      R"({"id":10,"cmd":"connect","args":{}})",
      R"({"id":11,"cmd":"connect","args":{"settings":{"host":" ","port":1,"tls":false,"clientId":"c","username":"u","password":"p"}}})",
      R"({"id":12,"cmd":"drain_events"})",
  };
  for (const auto& line : input) cli.write_line(line);
  cli.close_stdin();
  auto lines = cli.read_to_end();
  ASSERT_TRUE(cli.output_ended());
  EXPECT_EQ(cli.wait(), 0);

  // Parser messages are the JSON reader's own; only their form is fixed.
  std::size_t invalid_json = 0;
  std::erase_if(lines, [&](const std::string& l) {
    const bool match = l.rfind(R"({"id":null,"error":"call is not valid JSON: )", 0) == 0;
    invalid_json += match;
    return match;
  });
  EXPECT_EQ(invalid_json, 2u);
  std::vector<std::string> expected = {
      std::string(R"({"id":1,"ok":)") + kDisconnected + "}",
      R"({"id":"two","ok":[]})",
      std::string(R"({"id":null,"ok":)") + kDisconnected + "}",
      R"({"id":9,"error":"unknown command: Session_status"})",
      R"({"id":10,"error":"missing field `settings`"})",
      R"({"id":11,"error":"Broker host, client ID, username, and password are required"})",
      R"({"id":12,"ok":[]})",
  };
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

TEST(CliProcess, RefusesHostileLinesAndStaysUp) {
  test::ChildProcess cli(kCli);
  for (const auto& c : test::hostile_calls()) {
    SCOPED_TRACE(c.name);
    cli.write_line(c.text);
    nlohmann::ordered_json expected = {{"id", c.id}, {"error", c.error}};
    EXPECT_EQ(cli.read_line(), expected.dump());
  }
  cli.write_line(R"({"id":"after","cmd":"drain_events"})");
  EXPECT_EQ(cli.read_line(), R"({"id":"after","ok":[]})");
  cli.close_stdin();
  cli.read_to_end();
  EXPECT_EQ(cli.wait(), 0);
}

TEST(CliProcess, SlowCommandHoldsUpNeitherOthersNorItsOwnAnswerAtEndOfInput) {
  SilentListener broker;
  test::ChildProcess cli(kCli);
  const std::string remote = "127.0.0.1:" + std::to_string(broker.port());
  cli.write_line(R"({"id":"c","cmd":"connect","args":{"settings":{"host":"127.0.0.1","port":)" +
                 std::to_string(broker.port()) +
                 R"(,"tls":false,"clientId":"c","username":"u","password":"p"}}})");
  // The connect is now waiting for the Broker's answer to its HELLO.
  const std::string prefix = broker.accept_and_read_prefix();
  ASSERT_EQ(prefix.size(), 11u);
  EXPECT_EQ(prefix.substr(0, 4), std::string("ZS\x01\x01", 4));

  cli.write_line(R"({"id":"s","cmd":"session_status"})");
  EXPECT_EQ(cli.read_line(), std::string(R"({"id":"s","ok":)") + kDisconnected + "}");

  // End of input while the connect is in flight: its answer must still come out.
  cli.close_stdin();
  broker.hang_up();
  auto line = cli.read_line();
  ASSERT_TRUE(line);
  auto answer = json::parse(*line);
  EXPECT_EQ(answer["id"], "c");
  const std::string error = answer.value("error", "");
  EXPECT_EQ(error.rfind("Target: " + remote + "\nMode: ", 0), 0u) << error;
  EXPECT_NE(error.find("unexpected EOF"), std::string::npos) << error;
  EXPECT_NE(error.find("\nNext step: "), std::string::npos) << error;

  EXPECT_TRUE(cli.read_to_end().empty());
  EXPECT_EQ(cli.wait(), 0);
}

}  // namespace
}  // namespace zorv
