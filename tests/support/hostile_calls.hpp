#pragma once
// Calls that every front end (the window's bridge, zorv-web, zorv-cli) must refuse the same
// way, with the same error, and then go on serving: one table for all three.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zorv::test {

struct HostileCall {
  const char* name;
  std::string text;
  nlohmann::ordered_json id;  // the id a line answer carries (null when it cannot be read)
  std::string error;
};

inline std::vector<HostileCall> hostile_calls() {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  return {
      {"deep nesting in the id", R"({"id":)" + nested(50000) + R"(,"cmd":"session_status"})", nullptr,
       "call is nested deeper than 64 levels"},
      {"deep nesting in the args", R"({"id":1,"cmd":"connect","args":{"settings":)" + nested(50000) + "}}", nullptr,
       "call is nested deeper than 64 levels"},
      {"an object id", R"({"id":{"n":[3]},"cmd":"clear_monitor"})", nullptr,
       "call \"id\" must be a string, a number or null"},
      {"not an object", "[1,2]", nullptr, "call must be a JSON object"},
      {"no cmd", R"({"id":7})", 7, "call has no \"cmd\""},
      {"a numeric cmd", R"({"id":8,"cmd":5})", 8, "call \"cmd\" must be a string"},
      {"args an array", R"({"id":"a","cmd":"connect","args":[1]})", "a", "call \"args\" must be an object"},
  };
}

}  // namespace zorv::test
