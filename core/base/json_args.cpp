/*
 * Turns members of a JSON argument object into typed values or errors. The typed readers go
 * through arg_member first, so a non-object or a missing key is reported before the type is looked
 * at. The read_arg overloads pick a reader by the destination's type and hand its result to store.
 */
#include "core/base/json_args.hpp"

namespace zorv {

namespace {
std::string quoted(std::string_view key) { return "`" + std::string(key) + "`"; }
Error invalid(std::string_view key, std::string_view expected) {
  return Error("invalid type for " + quoted(key) + ": expected " + std::string(expected));
}
}  // namespace

// The pointer leads into `args`, so it must not outlive that object or a change to it.
Result<const json*> arg_member(const json& args, std::string_view key) {
  if (!args.is_object()) return fail("invalid arguments: expected an object");
  auto it = args.find(key);
  if (it == args.end()) return fail("missing field " + quoted(key));
  return &*it;
}

Result<std::string> arg_string(const json& args, std::string_view key) {
  auto m = arg_member(args, key);
  if (!m) return fail(m.error());
  if (!(*m)->is_string()) return fail(invalid(key, "a string"));
  return (*m)->get<std::string>();
}

Result<bool> arg_bool(const json& args, std::string_view key) {
  auto m = arg_member(args, key);
  if (!m) return fail(m.error());
  if (!(*m)->is_boolean()) return fail(invalid(key, "a boolean"));
  return (*m)->get<bool>();
}

Result<std::uint16_t> arg_u16(const json& args, std::string_view key) {
  auto m = arg_member(args, key);
  if (!m) return fail(m.error());
  const json& v = **m;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) return static_cast<std::uint16_t>(v.get<std::uint64_t>());
  // Integers held as signed, such as json(5) built from an int, miss the unsigned test and are
  // accepted here. 65536 fails both ranges, and an unsigned value above 2^63-1 turns negative in
  // the conversion and is refused.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 65535)
    return static_cast<std::uint16_t>(v.get<std::int64_t>());
  return fail(invalid(key, "an integer from 0 to 65535"));
}

Result<const json*> arg_object(const json& args, std::string_view key) {
  auto m = arg_member(args, key);
  if (!m) return fail(m.error());
  if (!(*m)->is_object()) return fail(invalid(key, "an object"));
  return *m;
}

namespace {
template <class T>
Status store(Result<T> value, T& out) {
  // On failure `out` keeps its old value, so arguments read before a failing one stay assigned.
  if (!value) return fail(std::move(value.error()));
  out = std::move(*value);
  return {};
}
}  // namespace

Result<ordered_json> null_answer(Status done) {
  if (!done) return fail(std::move(done).error());
  return ordered_json(nullptr);
}

Status read_arg(const json& args, Arg<std::string> arg) { return store(arg_string(args, arg.key), arg.out); }
Status read_arg(const json& args, Arg<bool> arg) { return store(arg_bool(args, arg.key), arg.out); }
Status read_arg(const json& args, Arg<std::uint16_t> arg) { return store(arg_u16(args, arg.key), arg.out); }

std::string dump_safe(const ordered_json& value) {
  // An indent of -1 puts the whole value on one line.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}
std::string dump_safe(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace zorv
