// The page's bridge messages as both front ends decode and answer them.
#include <gtest/gtest.h>

#include "app/bridge/app_uri.hpp"
#include "app/bridge/bridge_message.hpp"

namespace zorv {
namespace {

// A null `cmd` selects the failure checks, which need `error` to be set. With a `cmd`, a null
// `args` leaves the decoded arguments uncompared, as in the cases whose text is too long to
// repeat.
struct DecodeCase {
  const char* name;
  std::string text;
  const char* cmd;    // expected command, or null when decoding must fail
  const char* args;   // expected args as compact JSON, when decoding succeeds
  const char* error;  // expected start of the error text, when it fails
};

// Builds balanced empty arrays, so `nested(3)` is `[[[]]]`. With the 64 levels that the error text
// names, 63 arrays inside the message and `args` objects decode and 64 do not, so the outermost
// object does not count as a level.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(BridgeMessage, DecodesOrRefusesEachShape) {
  const std::string head = R"({"cmd":"publish_utf8","args":{"p":")", tail = R"("}})";
  // Pads the payload so that the whole message has exactly the permitted size. `head` takes 35
  // bytes and `tail` 3, which leaves 1048538 of the 1048576 bytes for `x`. Adding one space keeps
  // the JSON valid, so the case that does this can fail only on size.
  const std::string at_limit = head + std::string(kMaxBridgeMessageBytes - head.size() - tail.size(), 'x') + tail;
  const DecodeCase cases[] = {
      {"with args", R"({"cmd":"subscribe","args":{"filter":"#","from":"latest"}})", "subscribe",
       R"({"filter":"#","from":"latest"})", nullptr},
      {"without args", R"({"cmd":"session_status"})", "session_status", "{}", nullptr},
      {"unknown keys ignored", R"({"cmd":"x","args":{},"id":7})", "x", "{}", nullptr},
      {"unknown names are the core's to refuse", R"({"cmd":"SESSION_STATUS"})", "SESSION_STATUS", "{}", nullptr},
      {"exactly the size limit", at_limit, "publish_utf8", nullptr, nullptr},
      {"empty text", "", nullptr, nullptr, "bridge message is not valid JSON: "},
      {"malformed JSON", R"({"cmd":"session_status")", nullptr, nullptr, "bridge message is not valid JSON: "},
      {"invalid UTF-8", "{\"cmd\":\"\xff\"}", nullptr, nullptr, "bridge message is not valid JSON: "},
      {"trailing text", R"({"cmd":"a"} {})", nullptr, nullptr, "bridge message is not valid JSON: "},
      {"an array", R"(["session_status"])", nullptr, nullptr, "bridge message must be a JSON object"},
      {"a string", R"("session_status")", nullptr, nullptr, "bridge message must be a JSON object"},
      {"no cmd", R"({"args":{}})", nullptr, nullptr, "bridge message has no \"cmd\""},
      {"numeric cmd", R"({"cmd":7})", nullptr, nullptr, "bridge message \"cmd\" must be a string"},
      {"null cmd", R"({"cmd":null})", nullptr, nullptr, "bridge message \"cmd\" must be a string"},
      {"args an array", R"({"cmd":"connect","args":[1]})", nullptr, nullptr, "bridge message \"args\" must be an object"},
      {"args null", R"({"cmd":"connect","args":null})", nullptr, nullptr, "bridge message \"args\" must be an object"},
      {"args a string", R"({"cmd":"connect","args":"{}"})", nullptr, nullptr,
       "bridge message \"args\" must be an object"},
      {"one byte over the limit", at_limit + " ", nullptr, nullptr, "bridge message exceeds 1048576 bytes"},
      {"nested at the limit", R"({"cmd":"a","args":{"n":)" + nested(kMaxBridgeMessageDepth - 1) + "}}", "a", nullptr,
       nullptr},
      {"nested past the limit", R"({"cmd":"a","args":{"n":)" + nested(kMaxBridgeMessageDepth) + "}}", nullptr, nullptr,
       "bridge message is nested deeper than 64 levels"},
      {"hostile nesting", nested(400000), nullptr, nullptr, "bridge message is nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = decode_bridge_message(c.text);
    if (c.cmd) {
      // An assertion is needed here because the lines below read through `call`. It ends the whole
      // test, so the cases after a wrongly refused one do not run.
      ASSERT_TRUE(call) << call.error().text();
      EXPECT_EQ(call->cmd, c.cmd);
      EXPECT_TRUE(call->args.is_object());
      if (c.args) {
        EXPECT_EQ(call->args.dump(), c.args);
      }
    } else {
      ASSERT_FALSE(call) << "decoded as " << call->cmd;
      // Only the start is compared, because the texts for invalid JSON go on with details of the
      // parse error after the colon.
      EXPECT_TRUE(call.error().text().starts_with(c.error)) << call.error().text();
    }
  }
}

TEST(BridgeMessage, AnswersKeepTheResultOrTheErrorString) {
  // `ordered_json` keeps keys in insertion order, which lets the answers be compared as exact
  // strings.
  ordered_json status = {{"connected", false}, {"connectionId", nullptr}, {"detail", nullptr}};
  EXPECT_EQ(encode_bridge_answer(status), R"({"ok":{"connected":false,"connectionId":null,"detail":null}})");
  EXPECT_EQ(encode_bridge_answer(ordered_json(nullptr)), R"({"ok":null})");
  // The outer error says what was being done and the inner one why it failed; the text joins them
  // with a colon and a space.
  CommandResult failed = fail(Error("exchange ZORV HELLO with the Broker", Error("connection reset")));
  EXPECT_EQ(encode_bridge_answer(failed), R"({"error":"exchange ZORV HELLO with the Broker: connection reset"})");

  // `bridge_reply` carries success in a flag and leaves the text bare, while
  // `encode_bridge_answer` wraps the same result in an `ok` or `error` object.
  auto ok = bridge_reply(status);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.text, R"({"connected":false,"connectionId":null,"detail":null})");
  auto error = bridge_reply(failed);
  EXPECT_FALSE(error.ok);
  EXPECT_EQ(error.text, "exchange ZORV HELLO with the Broker: connection reset");
}

TEST(BridgeMessage, ErrorTextsFromHostilePeersBecomeValidUtf8) {
  // A Broker's error text may carry any bytes; the page must still get a readable string.
  CommandResult failed = fail(Error("Broker error", Error("bad \xff\xfe bytes \xc3")));
  // `ef bf bd` is U+FFFD, the replacement character. `ff` and `fe` cannot occur in UTF-8 and give
  // one each; `c3` opens a two-byte sequence that the end of the text cuts short, and gives a
  // third.
  EXPECT_EQ(encode_bridge_answer(failed), "{\"error\":\"Broker error: bad \xef\xbf\xbd\xef\xbf\xbd bytes \xef\xbf\xbd\"}");
  EXPECT_EQ(bridge_reply(failed).text, "Broker error: bad \xef\xbf\xbd\xef\xbf\xbd bytes \xef\xbf\xbd");
  // Well-formed sequences of two and three bytes must come through unchanged.
  EXPECT_EQ(valid_utf8("caf\xc3\xa9 \xe2\x9c\x93"), "caf\xc3\xa9 \xe2\x9c\x93");
  // `80` is a continuation byte with no lead byte before it, so it is replaced as well.
  EXPECT_EQ(encode_bridge_error("refused \x80"), "{\"error\":\"refused \xef\xbf\xbd\"}");
}

TEST(AppUri, OnlyTheApplicationsOwnOriginPasses) {
  const std::pair<const char*, bool> cases[] = {
      {"zorv://app/", true},
      {"zorv://app/index.html", true},
      {"zorv://app/assets/app.js?x=1", true},
      {"zorv://app", false},
      {"zorv://app.other/", false},
      {"zorv://app@other/", false},
      {"zorv://app:80/", false},
      {"zorv://other/", false},
      {"http://app/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_app_uri(uri), expected) << uri;
}

}  // namespace
}  // namespace zorv
