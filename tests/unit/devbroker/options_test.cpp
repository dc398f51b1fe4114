// The command line: values, defaults and the errors a person sees.
#include <gtest/gtest.h>

#include "core/crypto/base64url.hpp"
#include "tools/devbroker/options.hpp"

namespace zorv::devbroker {
namespace {

Result<CommandLine> parse(std::vector<std::string_view> args) { return parse_command_line(args); }

TEST(Options, ValuesAndDefaults) {
  auto defaults = parse({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->options.host, "127.0.0.1");
  EXPECT_EQ(defaults->options.port, 6688);
  EXPECT_EQ(defaults->options.management_port, 6689);
  EXPECT_FALSE(defaults->options.aes_only_possible());

  const std::string key = base64url_encode(std::string(32, 'k'));
  const std::string service = "svc:one:" + key;  // the identifier may hold colons
  auto set = parse({"--port=0", "--management-port", "0", "--encryption-required", "--retention", "5", "--service",
                    service, "--demo"});
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->options.port, 0);
  EXPECT_EQ(set->options.retention, 5u);
  EXPECT_TRUE(set->options.aes_only_possible());
  ASSERT_EQ(set->options.services.size(), 1u);
  EXPECT_EQ(set->options.services[0].id, "svc:one");
  EXPECT_TRUE(set->options.demo);
}

TEST(Options, HelpAndVersionAreFlags) {
  auto help = parse({"-h"});
  auto version = parse({"--version"});
  ASSERT_TRUE(help && version);
  EXPECT_TRUE(help->help);
  EXPECT_FALSE(help->version);
  EXPECT_TRUE(version->version);
  EXPECT_FALSE(version->help);
}

TEST(Options, Errors) {
  struct Case {
    std::vector<std::string_view> args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--port"}, "--port needs a value"},
      {{"--port", "65536"}, "invalid value for --port"},
      {{"--retention", "0"}, "invalid value for --retention"},
      {{"--demo=yes"}, "--demo takes no value"},
      {{"--tls-cert", "c.pem"}, "--tls-cert and --tls-key must be given together"},
      {{"--tls-required"}, "--tls-required needs --tls-cert"},
      {{"--service", "svc:not-a-key"}, "invalid --service (expected ID:PUBLICKEY with a base64url Ed25519 public key)"},
  };
  for (const auto& c : cases) {
    auto out = parse(c.args);
    ASSERT_FALSE(out) << c.error;
    EXPECT_EQ(out.error().text(), c.error);
  }
}

}  // namespace
}  // namespace zorv::devbroker
