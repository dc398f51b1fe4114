#pragma once
// Decoding of named command arguments. A missing key or a value of the wrong type fails
// with an error naming the key, before any handler code runs.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zorv {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

Result<const json*> arg_member(const json& args, std::string_view key);
Result<std::string> arg_string(const json& args, std::string_view key);
Result<bool> arg_bool(const json& args, std::string_view key);
Result<std::uint16_t> arg_u16(const json& args, std::string_view key);
Result<const json*> arg_object(const json& args, std::string_view key);

// One named argument and where it goes; read_args reads it by the destination's type.
template <class T>
struct Arg {
  std::string_view key;
  T& out;
};
template <class T>
Arg(std::string_view, T&) -> Arg<T>;
Status read_arg(const json& args, Arg<std::string> arg);
Status read_arg(const json& args, Arg<bool> arg);
Status read_arg(const json& args, Arg<std::uint16_t> arg);

// Reads the arguments in order into their destinations; the first missing or mistyped one
// fails with the error of arg_string, arg_bool or arg_u16.
template <class... T>
Status read_args(const json& args, Arg<T>... each) {
  Status status;
  (void)((status = read_arg(args, each)) && ...);
  return status;
}

// The null answer of a command whose operation succeeded, or the operation's error.
Result<ordered_json> null_answer(Status done);

// Serialises a value for a page or a line-based front end. Invalid UTF-8 in strings
// (for example parser messages quoting hostile bytes) is replaced, never thrown on.
std::string dump_safe(const ordered_json& value);
std::string dump_safe(const json& value);

}  // namespace zorv
