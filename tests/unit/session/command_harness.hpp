#pragma once
// One application state on a private io_context, and commands run against it with their
// answer written as the line protocol shows it: "ok <json>" or "error <text>".
#include <string>

#include "core/commands/dispatch.hpp"
#include "unit/async_run.hpp"

namespace zorv::test {

class CommandHarness {
 public:
  CommandHarness() : app_(make_app_state(context_.get_executor())) {}

  std::string call(const std::string& name, json args = json::object()) {
    auto result = run(context_, dispatch(app_, name, std::move(args)));
    return result ? "ok " + dump_safe(*result) : "error " + result.error().text();
  }
  ordered_json ok(const std::string& name, json args = json::object()) {
    auto result = run(context_, dispatch(app_, name, std::move(args)));
    if (!result) throw std::runtime_error(name + ": " + result.error().text());
    return *result;
  }

  AppHandle app() { return app_; }
  asio::io_context& context() { return context_; }

 private:
  asio::io_context context_;
  AppHandle app_;
};

}  // namespace zorv::test
