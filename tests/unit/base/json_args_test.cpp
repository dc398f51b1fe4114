// Decoding of named command arguments: each missing or mistyped key is named in the error,
// in the order the keys are read.
#include <gtest/gtest.h>

#include "core/base/json_args.hpp"
#include "core/protocol/connection_settings.hpp"

namespace zorv {
namespace {

// Checks how typed values are read out of JSON command arguments and how a failure is worded. The
// single-key readers are tried first, then the connection settings that read several keys in a
// fixed order, and last the dump that must cope with bytes that are not UTF-8. Results pass
// through one helper that turns success or failure into a string, so that a table row can compare
// either against its expected error.
template <class T>
std::string error_of(const Result<T>& r) {
  // An unexpected success becomes "(ok)", which shows up as a plain mismatch instead of reading an
  // error that does not exist.
  return r ? "(ok)" : r.error().text();
}

TEST(JsonArgs, PortMustBeAnIntegerFrom0To65535) {
  const char* const kPortError = "invalid type for `port`: expected an integer from 0 to 65535";
  struct Case {
    const char* args;
    std::optional<std::uint16_t> port;
    const char* error;
  };
  // The limits are tried on both sides, 65535 against 65536 and 0 against -1. The value
  // 18446744073709551615 is the largest unsigned 64-bit integer and would turn into -1 if read as
  // signed. 1.0 is refused because it is parsed as a floating-point number, and "Port" counts as
  // missing because keys are case-sensitive.
  const Case cases[] = {
      {R"({"port":0})", 0, nullptr},
      {R"({"port":6688})", 6688, nullptr},
      {R"({"port":65535})", 65535, nullptr},
      {R"({"port":-1})", std::nullopt, kPortError},
      {R"({"port":65536})", std::nullopt, kPortError},
      {R"({"port":18446744073709551615})", std::nullopt, kPortError},
      {R"({"port":1.5})", std::nullopt, kPortError},
      {R"({"port":1.0})", std::nullopt, kPortError},
      {R"({"port":"1"})", std::nullopt, kPortError},
      {R"({"port":true})", std::nullopt, kPortError},
      {R"({"port":null})", std::nullopt, kPortError},
      {R"({"Port":1})", std::nullopt, "missing field `port`"},
      {R"([1])", std::nullopt, "invalid arguments: expected an object"},
  };
  for (const auto& c : cases) {
    auto port = arg_u16(json::parse(c.args), "port");
    if (c.error) {
      EXPECT_EQ(error_of(port), c.error) << c.args;
    } else {
      ASSERT_TRUE(port) << c.args << ": " << port.error().text();
      EXPECT_EQ(*port, *c.port) << c.args;
    }
  }
}

TEST(JsonArgs, OtherKindsNameTheirKey) {
  const json args = json::parse(R"({"s":"text","b":false,"o":{},"n":1})");
  EXPECT_EQ(*arg_string(args, "s"), "text");
  EXPECT_EQ(*arg_bool(args, "b"), false);
  EXPECT_TRUE(arg_object(args, "o"));
  // The key exists here with another type, which must be told apart from the absent `password`
  // below.
  EXPECT_EQ(error_of(arg_string(args, "n")), "invalid type for `n`: expected a string");
  EXPECT_EQ(error_of(arg_bool(args, "s")), "invalid type for `s`: expected a boolean");
  EXPECT_EQ(error_of(arg_object(args, "s")), "invalid type for `s`: expected an object");
  EXPECT_EQ(error_of(arg_string(args, "password")), "missing field `password`");
}

TEST(JsonArgs, ConnectionSettingsReadTheirKeysInOrder) {
  // The key "extra" belongs to no setting and must not make the decoding fail.
  const json full = json::parse(R"({"host":"h","port":6688,"tls":true,"aesOnlyBrokerPublicKey":"k",
                                    "clientId":"c","username":"u","password":"p","extra":[1]})");
  auto s = ConnectionSettings::from_json(full);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->host, "h");
  EXPECT_EQ(s->port, 6688);
  EXPECT_TRUE(s->tls);
  EXPECT_EQ(s->aes_only_broker_public_key, "k");
  EXPECT_EQ(s->client_id, "c");
  EXPECT_EQ(s->username, "u");
  EXPECT_EQ(s->password, "p");
  EXPECT_EQ(s->remote(), "h:6688");

  struct Case {
    const char* name;
    json patch;  // merged into the full settings; null removes a key
    const char* error;
  };
  // Where a row spoils two keys, the error names the one read first: `host` comes before
  // `password`, and `clientId` before `username`.
  const Case cases[] = {
      {"no pin", {{"aesOnlyBrokerPublicKey", nullptr}}, nullptr},
      {"no password", {{"password", nullptr}}, "missing field `password`"},
      {"password of another type", {{"password", 1}}, "invalid type for `password`: expected a string"},
      {"port as text", {{"port", "6688"}}, "invalid type for `port`: expected an integer from 0 to 65535"},
      {"tls as text", {{"tls", "false"}}, "invalid type for `tls`: expected a boolean"},
      {"pin of another type", {{"aesOnlyBrokerPublicKey", false}},
       "invalid type for `aesOnlyBrokerPublicKey`: expected a string"},
      {"first missing key wins", {{"host", nullptr}, {"password", nullptr}}, "missing field `host`"},
      {"keys are read in order", {{"username", nullptr}, {"clientId", 5}},
       "invalid type for `clientId`: expected a string"},
  };
  for (const auto& c : cases) {
    // Each row patches a fresh copy, so a key removed by one row is present again for the next.
    json settings = full;
    settings.merge_patch(c.patch);
    auto parsed = ConnectionSettings::from_json(settings);
    if (c.error) {
      EXPECT_EQ(error_of(parsed), c.error) << c.name;
    } else {
      ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().text();
      // The row without a pin is the only one that succeeds, so an absent pin must read as an
      // empty string.
      EXPECT_EQ(parsed->aes_only_broker_public_key, "") << c.name;
    }
  }
}

TEST(JsonArgs, DumpSafeReplacesInvalidUtf8) {
  // The byte ff cannot occur in UTF-8 and is replaced by U+FFFD, written ef bf bd.
  const json value = {{"error", std::string("bad \xff byte")}};
  EXPECT_EQ(dump_safe(value), "{\"error\":\"bad \xEF\xBF\xBD byte\"}");
  ordered_json ordered = ordered_json::object();
  ordered["z"] = 1;
  // c3 opens a two-byte sequence that is cut off here, giving one replacement character. "z" stays
  // ahead of "a" because an ordered object keeps insertion order.
  ordered["a"] = std::string("\xc3");
  EXPECT_EQ(dump_safe(ordered), "{\"z\":1,\"a\":\"\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace zorv
