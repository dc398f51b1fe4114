// Many principal-administration commands at once on a multi-threaded runtime, as a front end
// starts them. Each exchange has its own listener with its own challenge (so its own session
// key): a signature, key, frame or answer that crossed over to another exchange would fail
// that listener's checks or show up in the wrong command's answer.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "core/base/runtime.hpp"
#include "core/management/commands.hpp"
#include "harness.hpp"

namespace zorv {
namespace {

using test::ListenerScript;
using test::ok_result;
using test::ScriptedListener;

constexpr int kCommands = 24;

// One command of the mix: what it sends, what its listener answers and what it must return.
struct Planned {
  awaitable<Result<ordered_json>> (*command)(json);
  json args;
  std::string response;
  std::string request;  // as the listener must decrypt it
  std::string result;   // the command's answer, dumped
};

Planned plan(int i) {
  const std::string n = std::to_string(i);
  const std::string names = R"("clientId":"c)" + n + R"(","username":"u)" + n + R"(","principalKind":"device","enabled":true,)";
  const std::string lists = R"("publish":[],"subscribe":[],"deliveryGrants":[])";
  const std::string view = "{" + names + R"("maxPayloadBytes":null,)" + lists;  // without its closing brace
  switch (i % 3) {
    case 0:
      return {management_list_principals, json::object(),
              ok_result(R"({"principals":[{)" + names + lists + "}]}"),
              R"({"operation":"listPrincipals"})", "[" + view + "}]"};
    case 1:
      return {management_provision_principal,
              {{"principal", {{"clientId", "c" + n}, {"username", "u" + n}, {"principalKind", "device"}}}},
              ok_result(R"({"client_id":"c)" + n + R"(","username":"u)" + n +
                        R"(","principal_kind":"device","publish":[],"subscribe":[],"delivery_grants":[],"password":"pw-)" +
                        n + "\"}"),
              R"({"clientId":"c)" + n +
                  R"(","deliveryGrants":[],"enabled":true,"maxPayloadBytes":null,"operation":"provisionPrincipal",)"
                  R"("passwordBytes":32,"principalKind":"device","publish":[],"subscribe":[],"username":"u)" +
                  n + "\"}",
              view + R"(,"password":"pw-)" + n + "\"}"};
    default:
      return {management_delete_principal, {{"clientId", "c" + n}, {"username", "u" + n}}, ok_result("null"),
              R"({"clientId":"c)" + n + R"(","operation":"deletePrincipal","username":"u)" + n + "\"}", "null"};
  }
}

TEST(ManagementConcurrency, CommandsStartedAtOnceEachKeepTheirOwnExchange) {
  // The listeners play the Brokers on a thread of their own.
  asio::io_context listener_io;
  std::vector<std::unique_ptr<ScriptedListener>> listeners;
  std::vector<Planned> plans;
  for (int i = 0; i < kCommands; ++i) {
    plans.push_back(plan(i));
    ListenerScript script;
    script.challenge = "challenge-" + std::to_string(i);
    script.response = plans.back().response;
    listeners.push_back(std::make_unique<ScriptedListener>(listener_io, std::move(script)));
    plans.back().args["settings"] = test::settings_for(*listeners.back());
    asio::co_spawn(listener_io, listeners.back()->run(), asio::detached);
  }
  std::thread listener_thread([&] { listener_io.run(); });

  // Every command is started before the first one is awaited.
  std::vector<std::optional<Result<ordered_json>>> results(kCommands);
  {
    Runtime runtime(4);
    std::vector<std::future<Result<ordered_json>>> running;
    for (auto& p : plans) running.push_back(asio::co_spawn(runtime.executor(), p.command(p.args), asio::use_future));
    for (int i = 0; i < kCommands; ++i) {
      if (running[i].wait_for(std::chrono::seconds(60)) == std::future_status::ready) results[i] = running[i].get();
    }
  }
  asio::post(listener_io, [&] {
    for (auto& l : listeners) l->stop();
  });
  listener_thread.join();

  for (int i = 0; i < kCommands; ++i) {
    ASSERT_TRUE(results[i]) << i << " did not finish";
    ASSERT_TRUE(*results[i]) << i << ": " << results[i]->error().text();
    EXPECT_EQ((*results[i])->dump(), plans[i].result) << i;
  }
  for (int i = 0; i < kCommands; ++i) {
    const auto& log = listeners[i]->log();
    EXPECT_EQ(log.failure, "") << i;
    EXPECT_TRUE(log.signature_valid) << i;
    EXPECT_EQ(log.request, plans[i].request) << i;
  }
}

}  // namespace
}  // namespace zorv
