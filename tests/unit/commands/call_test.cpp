// Calls as every front end decodes, runs and answers them.
#include <gtest/gtest.h>

#include "core/base/runtime.hpp"
#include "core/commands/runner.hpp"
#include "unit/async_run.hpp"

namespace zorv {
namespace {

// Follows a call from its text through decoding and running to the answer in each of its output
// forms. Decoding is tested with tables of accepted and refused shapes, including the limits on
// size and nesting, and with ids that must survive into the answer. Answers are then built from
// given results, and finally whole calls are run, first with a small test command and then without
// one. Throughout, text that cannot be decoded is kept apart from a command that was run and
// failed.
struct DecodeCase {
  const char* name;
  std::string text;
  const char* cmd;    // expected command, or null when decoding must fail
  const char* args;   // expected args as compact JSON, when decoding succeeds
  const char* error;  // expected start of the error text, when it fails
};

// Gives balanced empty arrays: a depth of 2 is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Call, DecodesOrRefusesEachShape) {
  const std::string head = R"({"cmd":"publish_utf8","args":{"p":")", tail = R"("}})";
  // Fills the payload so that head, filler and tail add up to exactly kMaxCallBytes. One appended
  // space then makes the smallest text over the limit, although it would still be valid JSON.
  const std::string at_limit = head + std::string(kMaxCallBytes - head.size() - tail.size(), 'x') + tail;
  // The two rows around the nesting limit differ by a single array level, so they pin the exact
  // point of refusal. The very deep rows stay below the size limit, so it is the depth check that
  // must stop them, even when the nesting sits in the id.
  const DecodeCase cases[] = {
      {"with args", R"({"cmd":"subscribe","args":{"filter":"#","from":"latest"}})", "subscribe",
       R"({"filter":"#","from":"latest"})", nullptr},
      {"without args", R"({"cmd":"session_status"})", "session_status", "{}", nullptr},
      {"unknown keys ignored", R"({"cmd":"x","args":{},"id":7})", "x", "{}", nullptr},
      {"unknown names are the core's to refuse", R"({"cmd":"SESSION_STATUS"})", "SESSION_STATUS", "{}", nullptr},
      {"exactly the size limit", at_limit, "publish_utf8", nullptr, nullptr},
      {"empty text", "", nullptr, nullptr, "call is not valid JSON: "},
      {"malformed JSON", R"({"cmd":"session_status")", nullptr, nullptr, "call is not valid JSON: "},
      {"invalid UTF-8", "{\"cmd\":\"\xff\"}", nullptr, nullptr, "call is not valid JSON: "},
      {"trailing text", R"({"cmd":"a"} {})", nullptr, nullptr, "call is not valid JSON: "},
      {"an array", R"(["session_status"])", nullptr, nullptr, "call must be a JSON object"},
      {"a string", R"("session_status")", nullptr, nullptr, "call must be a JSON object"},
      {"no cmd", R"({"args":{}})", nullptr, nullptr, "call has no \"cmd\""},
      {"numeric cmd", R"({"cmd":7})", nullptr, nullptr, "call \"cmd\" must be a string"},
      {"null cmd", R"({"cmd":null})", nullptr, nullptr, "call \"cmd\" must be a string"},
      {"args an array", R"({"cmd":"connect","args":[1]})", nullptr, nullptr, "call \"args\" must be an object"},
      {"args null", R"({"cmd":"connect","args":null})", nullptr, nullptr, "call \"args\" must be an object"},
      {"args a string", R"({"cmd":"connect","args":"{}"})", nullptr, nullptr,
       "call \"args\" must be an object"},
      {"one byte over the limit", at_limit + " ", nullptr, nullptr, "call exceeds 1048576 bytes"},
      {"nested at the limit", R"({"cmd":"a","args":{"n":)" + nested(kMaxCallDepth - 1) + "}}", "a", nullptr,
       nullptr},
      {"nested past the limit", R"({"cmd":"a","args":{"n":)" + nested(kMaxCallDepth) + "}}", nullptr, nullptr,
       "call is nested deeper than 64 levels"},
      {"hostile nesting", nested(400000), nullptr, nullptr, "call is nested deeper than 64 levels"},
      {"hostile nesting in the id", R"({"cmd":"session_status","id":)" + nested(50000) + "}", nullptr, nullptr,
       "call is nested deeper than 64 levels"},
      {"an object id", R"({"cmd":"session_status","id":{"n":1}})", nullptr, nullptr,
       "call \"id\" must be a string, a number or null"},
      {"an array id", R"({"cmd":"session_status","id":[1]})", nullptr, nullptr,
       "call \"id\" must be a string, a number or null"},
      {"a boolean id", R"({"cmd":"session_status","id":true})", nullptr, nullptr,
       "call \"id\" must be a string, a number or null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto call = decode_call(c.text);
    // A null cmd marks a row that must be refused, and only then is the error column read.
    if (c.cmd) {
      ASSERT_TRUE(call) << call.error().error.text();
      EXPECT_EQ(call->cmd, c.cmd);
      EXPECT_TRUE(call->args.is_object());
      // Accepted rows may leave args null when the content is long and only its being an object
      // matters.
      if (c.args) {
        EXPECT_EQ(call->args.dump(), c.args);
      }
    } else {
      ASSERT_FALSE(call) << "decoded as " << call->cmd;
      // Only the start is compared, because the JSON parser's own wording follows "call is not
      // valid JSON: ".
      EXPECT_TRUE(call.error().error.text().starts_with(c.error)) << call.error().error.text();
    }
  }
}

TEST(Call, KeepsAScalarIdForTheAnswer) {
  // The last row has an invalid cmd and still yields id 3, so a caller can match the refusal to
  // its request. A missing id reads as null, and the largest unsigned 64-bit value must come back
  // digit for digit, which a double could not hold.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"a","cmd":"x"})", R"("a")"},   {R"({"id":-7,"cmd":"x"})", "-7"},
      {R"({"id":18446744073709551615,"cmd":"x"})", "18446744073709551615"},
      {R"({"id":1.5,"cmd":"x"})", "1.5"},      {R"({"id":null,"cmd":"x"})", "null"},
      {R"({"cmd":"x"})", "null"},               {R"({"id":3,"cmd":7})", "3"},
  };
  for (const auto& [text, id] : cases) {
    auto call = decode_call(text);
    EXPECT_EQ(call ? call->id.dump() : call.error().id.dump(), id) << text;
  }
}

TEST(Call, AnswersKeepTheResultOrTheErrorString) {
  // Null members must stay in the answer, and the keys keep the order in which they are written
  // here.
  ordered_json status = {{"connected", false}, {"connectionId", nullptr}, {"detail", nullptr}};
  EXPECT_EQ(answer_body(status), R"({"ok":{"connected":false,"connectionId":null,"detail":null}})");
  EXPECT_EQ(answer_body(ordered_json(nullptr)), R"({"ok":null})");
  CommandResult failed = fail(Error("exchange ZORV HELLO with the Broker", Error("connection reset")));
  EXPECT_EQ(answer_body(failed), R"({"error":"exchange ZORV HELLO with the Broker: connection reset"})");
  // The line form is the body with the id put in front, and the id keeps its JSON type: "c1" is
  // quoted while 7 below is not.
  EXPECT_EQ(answer_line(CallAnswer{"c1", "connect", false, failed}),
            R"({"id":"c1","error":"exchange ZORV HELLO with the Broker: connection reset"})");
  EXPECT_EQ(answer_line(CallAnswer{7, "session_status", false, status}),
            R"({"id":7,"ok":{"connected":false,"connectionId":null,"detail":null}})");

  // The reply form carries success as a flag, so its text is the bare result without an "ok"
  // wrapper, or the plain error message without JSON quoting.
  auto ok = answer_reply(status);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.text, R"({"connected":false,"connectionId":null,"detail":null})");
  auto error = answer_reply(failed);
  EXPECT_FALSE(error.ok);
  EXPECT_EQ(error.text, "exchange ZORV HELLO with the Broker: connection reset");
}

TEST(Call, ErrorTextsFromHostilePeersBecomeValidUtf8) {
  // A Broker's error text may carry any bytes; the page must still get a readable string.
  CommandResult failed = fail(Error("Broker error", Error("bad \xff\xfe bytes \xc3")));
  // Each bad byte is replaced on its own: ff and fe give two replacement characters, and the
  // unfinished c3 at the end gives a third.
  EXPECT_EQ(answer_body(failed), "{\"error\":\"Broker error: bad \xef\xbf\xbd\xef\xbf\xbd bytes \xef\xbf\xbd\"}");
  EXPECT_EQ(answer_reply(failed).text, "Broker error: bad \xef\xbf\xbd\xef\xbf\xbd bytes \xef\xbf\xbd");
  EXPECT_EQ(answer_body(fail("refused \x80")), "{\"error\":\"refused \xef\xbf\xbd\"}");
}

// Sends the arguments back as the result, or throws for the name "throw" to imitate a command that
// breaks.
awaitable<CommandResult> echo_args(AppHandle, std::string cmd, json args) {
  if (cmd == "throw") throw std::runtime_error("boom");
  // Dumping plain json writes the keys sorted, and parsing into ordered_json keeps that order, so
  // {"b":1,"a":2} comes back with "a" first.
  co_return ordered_json::parse(args.dump());
}

TEST(Call, RunsTheDecodedCallAndNeverThrows) {
  asio::io_context io;
  auto app = make_app_state(io.get_executor());
  const CommandRunner runner = &echo_args;
  struct Case {
    const char* text;
    const char* line;
    bool refused;
  };
  // refused is true only where the text could not be decoded. The throwing command was decoded and
  // started, so its exception becomes an ordinary error answer with refused false.
  const Case cases[] = {
      {R"({"id":1,"cmd":"echo","args":{"b":1,"a":2}})", R"({"id":1,"ok":{"a":2,"b":1}})", false},
      {R"({"id":2,"cmd":"throw"})", R"({"id":2,"error":"the command failed unexpectedly: boom"})", false},
      {R"({"id":3,"cmd":5})", R"({"id":3,"error":"call \"cmd\" must be a string"})", true},
      {"", nullptr, true},
  };
  for (const auto& c : cases) {
    auto answer = test::run(io, run_call(app, c.text, runner));
    EXPECT_EQ(answer.refused, c.refused) << c.text;
    // For the empty text only the flag is checked, since its message would include the parser's
    // own wording.
    if (c.line) {
      EXPECT_EQ(answer_line(answer), c.line);
    }
  }
}

TEST(Call, UnknownNamesAreRefusedByTheTable) {
  asio::io_context io;
  auto app = make_app_state(io.get_executor());
  // No runner is passed here, so the name reaches the real commands. The text itself is well
  // formed, which is why the answer is an error but not a refusal.
  auto answer = test::run(io, run_call(app, R"({"id":"x","cmd":"SESSION_STATUS"})"));
  EXPECT_FALSE(answer.refused);
  EXPECT_EQ(answer_line(answer), R"({"id":"x","error":"unknown command: SESSION_STATUS"})");
}

}  // namespace
}  // namespace zorv
