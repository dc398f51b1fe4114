// zorv-web as a user runs it: a real process on a loopback port, driven over HTTP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <regex>

#include "support/child_process.hpp"
#include "http_client.hpp"
#include "support/hostile_calls.hpp"
#include "support/paths.hpp"
#include "support/scripted_broker.hpp"
#include "support/session_client.hpp"

namespace zorv::test {
namespace {

const std::string kProgram = build_path("zorv-web");
const std::string kPageDir = build_path("app/ui-dist");
// Compared as one exact string with the header of the replies, so a change to the server's policy,
// even in order or spacing, has to be made here too.
const std::string kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// The whole answer to `session_status` while nothing is connected, compared byte for byte, key
// order included. Tests on the shared server rely on it, so none of them may leave a session open
// there.
const std::string kNoSession =
    R"({"ok":{"connected":false,"connectionId":null,"encrypted":false,"udpBound":false,"detail":null}})";

// Port 0 marks an address that could not be parsed.
struct Address {
  int port = 0;
  std::string token;
};

// Parses the one line zorv-web prints; fails the test on any other shape.
Address parse_url_line(const std::optional<std::string>& line) {
  // `regex_match` must cover the whole line, so extra text before or after the address fails. The
  // first group is the port and the second the token.
  static const std::regex shape(R"(http://127\.0\.0\.1:([0-9]{1,5})/#token=([A-Za-z0-9_-]{43}))");
  std::smatch m;
  if (!line || !std::regex_match(*line, m, shape)) {
    // Records a failure without leaving the function, which a fatal assertion could not do here
    // because the function returns a value. The caller goes on with port 0.
    ADD_FAILURE() << "unexpected address line: " << line.value_or("<none>");
    return {};
  }
  return {std::stoi(m[1]), m[2]};
}

// Binding with port 0 makes the kernel pick an unused port, and `getsockname` reads back which
// one. The socket has to be closed before returning, or the server under test could not bind the
// same port.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// One server process is shared by the tests of this suite and stopped after the last of them.
// Tests that look at process exit, the page seat or the connection count start a server of their
// own, so that they neither disturb the others nor depend on them.
class WebProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the program, `server_` stays null: `SetUp` then skips each test and
    // `TearDownTestSuite` has nothing to stop.
    if (!std::filesystem::exists(kProgram)) return;
    // `--port 0` leaves the choice of port to the system; the address line is how the tests learn
    // it.
    server_ = std::make_unique<ChildProcess>(kProgram, std::vector<std::string>{"--port", "0"});
    address_ = parse_url_line(server_->read_line());
  }
  static void TearDownTestSuite() {
    if (!server_) return;
    server_->signal(SIGTERM);
    // This also shows that the shared server outlived the tests, since a crash on the way would
    // give another status than 0.
    EXPECT_EQ(server_->wait(), 0);
    server_.reset();
  }
  void SetUp() override {
    if (!std::filesystem::exists(kProgram)) GTEST_SKIP() << kProgram << " was not built";
    // Stops a test early when the address line was missing or malformed, instead of letting it
    // fail on connections to port 0.
    ASSERT_NE(address_.port, 0);
  }

  static std::string host() { return "127.0.0.1:" + std::to_string(address_.port); }
  // The fields of a call the server should accept. The caller gets its own vector and may append
  // to it, as the `Origin` check does.
  static std::vector<std::string> invoke_fields() {
    return {"Host: " + host(), "Authorization: Bearer " + address_.token, "Content-Type: application/json"};
  }

  static inline std::unique_ptr<ChildProcess> server_;
  static inline Address address_;
};

TEST_F(WebProcess, PrintsOneAddressWithAFreshTokenAndStopsOnSignal) {
  // The chain starts with the shared server's token. The SIGTERM run is compared with that one,
  // and the SIGINT run with the SIGTERM run's.
  std::string previous_token = address_.token;
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    ChildProcess web(kProgram, {});
    Address address = parse_url_line(web.read_line());
    EXPECT_NE(address.port, 0);
    EXPECT_NE(address.token, previous_token);
    previous_token = address.token;
    web.signal(sig);
    EXPECT_EQ(web.wait(), 0);
    // Output written before the exit would still be in the pipe, so reading after `wait` catches a
    // late second line. With none, the read meets end of output and returns at once.
    EXPECT_EQ(web.read_line(), std::nullopt) << "more than one line on standard output";
  }
}

TEST_F(WebProcess, ListensOnTheRequestedPortOnly) {
  const int port = free_port();
  ChildProcess web(kProgram, {"--port", std::to_string(port)});
  EXPECT_EQ(parse_url_line(web.read_line()).port, port);

  ChildProcess second(kProgram, {"--port", std::to_string(port)});
  // `web` is still running in this scope and holds the port, which is what makes the second bind
  // fail.
  EXPECT_EQ(second.wait(), 1) << "a second server on a port in use must fail";
  EXPECT_EQ(second.read_line(), std::nullopt);

  ChildProcess wrong(kProgram, {"--port", "65536"});
  // 65535 is the highest TCP port, so 65536 is the first value out of range. A bad argument exits
  // with 2, a port in use with 1.
  EXPECT_EQ(wrong.wait(), 2);
}

TEST_F(WebProcess, ServesThePageFilesWithTheirTypesAndPolicy) {
  struct Case {
    const char* target;
    const char* file;
    const char* type;
  } const cases[] = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/assets/app.js", "assets/app.js", "text/javascript; charset=utf-8"},
      {"/assets/app.css", "assets/app.css", "text/css; charset=utf-8"},
  };
  // Reusing the connection also checks the framing: if a reply's Content-Length did not match its
  // body, the next `receive` would start in the wrong place.
  HttpConnection http(address_.port);  // one kept-alive connection for all of them
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(http.send(http_request("GET", c.target, {"Host: " + host()})));
    auto reply = http.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), c.type);
    EXPECT_EQ(reply->header("content-security-policy"), kPolicy);
    EXPECT_EQ(reply->header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply->header("cache-control"), "no-store");
    const std::string expected = file_text(kPageDir + "/" + c.file);
    // Keeps an empty expected text from matching an empty body and passing unnoticed.
    EXPECT_FALSE(expected.empty());
    // Compared inside `EXPECT_TRUE` so that a mismatch names the file instead of printing both
    // texts in full.
    EXPECT_TRUE(reply->body == expected) << "body differs from the built " << c.file;
  }
}

// A well-formed call that the command layer refuses still gets status 200, with the reason in
// `error`; 400 is for a body that is not a call at all, such as an array.
TEST_F(WebProcess, InvokesCommandsWithTheToken) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string answer;
  } const cases[] = {
      {"session status", R"({"cmd":"session_status","args":{}})", 200, kNoSession},
      {"args may be left out", R"({"cmd":"session_status"})", 200, kNoSession},
      {"names match exactly", R"({"cmd":"Session_Status"})", 200, R"({"error":"unknown command: Session_Status"})"},
      {"a session command without a session", R"({"cmd":"tcp_ping"})", 200, R"({"error":"No active ZORV session"})"},
      {"not a message", R"(["session_status"])", 400, R"({"error":"call must be a JSON object"})"},
  };
  HttpConnection http(address_.port);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fields = invoke_fields();
    fields.push_back("Origin: http://" + host());  // the page's own origin is welcome
    ASSERT_TRUE(http.send(http_request("POST", "/invoke", fields, c.body)));
    auto reply = http.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(reply->header("content-security-policy"), kPolicy);
    EXPECT_EQ(reply->body, c.answer);
  }
}

// The calls share one connection, so each refusal must leave it usable for the next. The valid
// call at the end shows that the process still answers and that no session was opened.
TEST_F(WebProcess, RefusesHostileCallsAndStaysUp) {
  HttpConnection http(address_.port);
  for (const auto& c : test::hostile_calls()) {
    SCOPED_TRACE(c.name);
    auto fields = invoke_fields();
    ASSERT_TRUE(http.send(http_request("POST", "/invoke", fields, c.text)));
    auto reply = http.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 400);
    // Building the expected body with the JSON library escapes quotes and control characters in
    // the error text as JSON requires.
    EXPECT_EQ(reply->body, nlohmann::ordered_json({{"error", c.error}}).dump());
  }
  ASSERT_TRUE(http.send(http_request("POST", "/invoke", invoke_fields(), R"({"cmd":"session_status"})")));
  auto reply = http.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, kNoSession);
}

// The first case is a complete, valid call that must succeed. It shows that the shared ingredients
// are right, so the refusals come from what the other cases change.
TEST_F(WebProcess, RefusesRequestsFromElsewhere) {
  const std::string body = R"({"cmd":"session_status"})";
  const std::string token = address_.token;
  std::string near_token = token;
  // Swaps the last character for a different one, so the length stays right and only the content
  // is wrong: a token ending in `A` now ends in `B`, and one with another ending now ends in `A`.
  near_token.back() = near_token.back() == 'A' ? 'B' : 'A';
  const std::string own = "Host: " + host();
  const std::string big_header = "X-Filler: " + std::string(20000, 'x');
  // Requests are complete texts because some cases need a missing or repeated Host. The case for a
  // body over 1 MiB only declares 1048577 bytes, one more than 1024 times 1024, and sends none:
  // the server has to refuse on the header alone, or `receive` would time out.
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* allow = "";  // the Allow field, "" for none
  } const cases[] = {
      {"control: everything right", http_request("POST", "/invoke", {own, "Authorization: Bearer " + token}, body), 200},
      {"no token", http_request("POST", "/invoke", {own}, body), 401},
      {"token one character off", http_request("POST", "/invoke", {own, "Authorization: Bearer " + near_token}, body),
       401},
      {"token without scheme", http_request("POST", "/invoke", {own, "Authorization: " + token}, body), 401},
      {"token as basic credentials", http_request("POST", "/invoke", {own, "Authorization: Basic " + token}, body), 401},
      {"token twice", http_request("POST", "/invoke", {own, "Authorization: Bearer " + token,
                                                       "Authorization: Bearer " + token}, body), 401},
      {"foreign origin", http_request("POST", "/invoke", {own, "Authorization: Bearer " + token,
                                                          "Origin: http://attacker.example"}, body), 403},
      {"opaque origin", http_request("POST", "/invoke", {own, "Authorization: Bearer " + token, "Origin: null"}, body),
       403},
      {"same host, other port", http_request("GET", "/", {own, "Origin: http://127.0.0.1:1"}), 403},
      {"rebound host name", http_request("GET", "/", {"Host: attacker.example:" + std::to_string(address_.port)}), 403},
      {"localhost", http_request("POST", "/invoke", {"Host: localhost:" + std::to_string(address_.port),
                                                     "Authorization: Bearer " + token}, body), 403},
      {"host without port", http_request("GET", "/", {"Host: 127.0.0.1"}), 403},
      {"no host", http_request("GET", "/", {}), 403},
      {"host twice", http_request("GET", "/", {own, own}), 403},
      {"body over 1 MiB", http_request("POST", "/invoke", {own, "Authorization: Bearer " + token,
                                                           "Content-Length: 1048577"}), 413},
      {"oversized header", http_request("GET", "/", {own, big_header}), 431},
      {"invoke by GET", http_request("GET", "/invoke", {own, "Authorization: Bearer " + token}), 405, "POST"},
      {"seat release by PUT", http_request("PUT", "/page/release", {own, "Authorization: Bearer " + token}), 405,
       "POST"},
      {"page by POST", http_request("POST", "/", {own}, body), 405, "GET"},
      {"favicon by DELETE", http_request("DELETE", "/favicon.ico", {own}), 405, "GET"},
      {"page source", http_request("GET", "/src/main.tsx", {own}), 404},
      {"path climbing", http_request("GET", "/assets/../../CMakeLists.txt", {own}), 404},
      {"absolute form", http_request("GET", "http://" + host() + "/", {own}), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh connection per case keeps the result independent of whether the server closes a
    // connection after refusing a request.
    HttpConnection http(address_.port);
    ASSERT_TRUE(http.send(c.request));
    auto reply = http.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << reply->body;
    // `header` returns an empty string for an absent field, which is why an empty `allow` stands
    // for no Allow field.
    EXPECT_EQ(reply->header("allow"), c.allow);
    EXPECT_EQ(reply->header("content-security-policy"), kPolicy);
    if (c.status != 200) {
      EXPECT_TRUE(reply->body.starts_with(R"({"error":")")) << reply->body;
      // An error text must not repeat the token back to the caller.
      EXPECT_EQ(reply->body.find(token), std::string::npos);
    }
  }
}

TEST_F(WebProcess, AnswersTheFaviconRequestWithNoContent) {
  HttpConnection http(address_.port);
  ASSERT_TRUE(http.send(http_request("GET", "/favicon.ico", {"Host: " + host()})));
  auto reply = http.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 204);
  EXPECT_EQ(reply->body, "");
  // The connection stays usable.
  ASSERT_TRUE(http.send(http_request("GET", "/", {"Host: " + host()})));
  // If the 204 reply had carried body bytes, they would sit in front of this reply's status line
  // and spoil its parsing.
  auto page = http.receive();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(WebProcess, ServesOneTabAtATime) {
  // Its own server: the seat is state of the process.
  ChildProcess web(kProgram, {});
  const Address address = parse_url_line(web.read_line());
  const std::string own = "Host: 127.0.0.1:" + std::to_string(address.port);
  const std::string bearer = "Authorization: Bearer " + address.token;
  const std::string status = R"({"cmd":"session_status"})";
  const std::string other_tab = R"({"error":"ZORV Client is open in another tab"})";
  // Opens a new connection for each call, so the seat can follow only the page id in the header
  // and not the connection. Without a reply it returns status 0, which no step expects.
  auto call = [&](const std::string& target, std::vector<std::string> fields, const std::string& body = "") {
    HttpConnection http(address.port);
    EXPECT_TRUE(http.send(http_request("POST", target, fields, body)));
    auto reply = http.receive();
    return reply ? *reply : HttpReply{};
  };
  const auto page = [](const std::string& id) { return "X-Zorv-Page: " + id; };
  // The steps run in order and build on each other. `tab-A` gets the free seat by its first call,
  // `tab-B` takes it over with a claim, and a release by `tab-A` is answered with 200 but has no
  // effect. Once `tab-B` releases, `tab-A` gets the seat again, and the last step shows that the
  // rejected requests did not move it.
  struct Step {
    const char* name;
    std::string target;
    std::vector<std::string> fields;
    int status;
    std::string body;  // expected; empty: not checked
  } const steps[] = {
      {"the first tab takes the free seat", "/invoke", {own, bearer, page("tab-A")}, 200, kNoSession},
      {"a second tab is told", "/invoke", {own, bearer, page("tab-B")}, 409, other_tab},
      {"a caller that is not a page is served", "/invoke", {own, bearer}, 200, kNoSession},
      {"the second tab takes the seat", "/page/claim", {own, bearer, page("tab-B")}, 200, R"({"ok":null})"},
      {"now the first tab is told", "/invoke", {own, bearer, page("tab-A")}, 409, other_tab},
      {"the second tab is served", "/invoke", {own, bearer, page("tab-B")}, 200, kNoSession},
      {"a release by a tab without the seat changes nothing", "/page/release", {own, bearer, page("tab-A")}, 200, ""},
      {"so the first tab is still told", "/invoke", {own, bearer, page("tab-A")}, 409, other_tab},
      {"the second tab goes away", "/page/release", {own, bearer, page("tab-B")}, 200, R"({"ok":null})"},
      {"and the first tab takes the free seat", "/invoke", {own, bearer, page("tab-A")}, 200, kNoSession},
      {"a claim needs the token", "/page/claim", {own, page("tab-B")}, 401, ""},
      {"a claim needs a page id", "/page/claim", {own, bearer}, 400, ""},
      {"a page id is short and plain", "/invoke", {own, bearer, page(std::string(65, 'a'))}, 400, ""},
      {"a page id has no spaces", "/invoke", {own, bearer, page("tab A")}, 400, ""},
      {"a page names itself once", "/invoke", {own, bearer, page("tab-A"), page("tab-B")}, 400, ""},
      {"the refused claims changed nothing", "/invoke", {own, bearer, page("tab-A")}, 200, kNoSession},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Only `/invoke` is given a command. The claim and release calls go out with no body and hence
    // no Content-Length.
    auto reply = call(step.target, step.fields, step.target == "/invoke" ? status : "");
    EXPECT_EQ(reply.status, step.status) << reply.body;
    if (!step.body.empty()) {
      EXPECT_EQ(reply.body, step.body);
    }
  }
}

TEST_F(WebProcess, EndsItsSessionWithCloseOnSigterm) {
  // Declared before the process so that it is destroyed after it: the broker has to be there while
  // the server closes its session.
  ScriptedBroker broker;
  ChildProcess web(kProgram, {});
  const Address address = parse_url_line(web.read_line());
  const std::string own = "Host: 127.0.0.1:" + std::to_string(address.port);
  HttpConnection http(address.port);
  const json call{{"cmd", "connect"}, {"args", connect_args(settings_for(broker.port()))}};
  ASSERT_TRUE(http.send(http_request("POST", "/invoke", {own, "Authorization: Bearer " + address.token}, call.dump())));
  auto reply = http.receive();
  ASSERT_TRUE(reply);
  // The session must be up before the signal is sent, or there would be nothing to close and the
  // checks below would prove nothing.
  ASSERT_EQ(reply->body, R"({"ok":null})");

  EXPECT_EQ(web.stop(SIGTERM, std::chrono::seconds(10)), 0);
  // CLOSE was written before the process ended, not merely the socket dropped.
  EXPECT_TRUE(broker.wait_count(wire::CLOSE, 1));
  EXPECT_TRUE(broker.wait_ended(1));
}

TEST_F(WebProcess, BoundsItsConnections) {
  // Its own server, so that no other test's connections count.
  ChildProcess web(kProgram, {});
  const int port = parse_url_line(web.read_line()).port;
  // Holds the connections open until the test ends; dropping one would free a place for the extra
  // connection. They sit behind pointers because `HttpConnection` cannot be copied.
  std::vector<std::unique_ptr<HttpConnection>> open;
  for (int i = 0; i < 64; ++i) {
    open.push_back(std::make_unique<HttpConnection>(port));
    ASSERT_TRUE(open.back()->connected());
  }
  HttpConnection extra(port);
  // Connecting can succeed even over the limit, since the kernel completes the handshake before
  // the server accepts. The refusal shows only in the missing reply.
  ASSERT_TRUE(extra.connected());
  // The result is not checked because the server may already have closed the connection, and a
  // failed send is as good as an unanswered one.
  extra.send(http_request("GET", "/", {"Host: 127.0.0.1:" + std::to_string(port)}));
  auto served = extra.receive();
  // The message is evaluated only when the check fails, and then `served` holds a reply, so
  // reading its status is valid.
  EXPECT_FALSE(served) << "the 65th connection was served with status " << served->status;

  // The ones already admitted are still served.
  ASSERT_TRUE(open.front()->send(http_request("GET", "/", {"Host: 127.0.0.1:" + std::to_string(port)})));
  auto reply = open.front()->receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace zorv::test
