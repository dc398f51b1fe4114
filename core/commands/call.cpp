/*
 * Turns one JSON text into a Call by checking its size, then nesting and syntax, then the shape of
 * each field, and stops at the first failure. Refusals made before the id is read carry a null id;
 * those for "cmd" and "args" carry the caller's id, so the error can be matched to its request.
 */
#include "core/commands/call.hpp"

#include "core/base/json_text.hpp"

namespace zorv {

namespace {
tl::unexpected<CallError> refuse(std::string text, ordered_json id = nullptr) {
  return tl::unexpected(CallError{std::move(id), Error(std::move(text))});
}
}  // namespace

tl::expected<Call, CallError> decode_call(std::string_view text) {
  if (text.size() > kMaxCallBytes) return refuse("call exceeds " + std::to_string(kMaxCallBytes) + " bytes");
  auto value = parse_json_text(text, kMaxCallDepth);
  if (!value) {
    const std::string& reason = value.error().message();
    // The reader's reason continues the sentence, giving "call is nested deeper than 64 levels";
    // this depends on how that message begins.
    if (reason.starts_with("nested deeper")) return refuse("call is " + reason);
    return tl::unexpected(CallError{nullptr, Error("call is not valid JSON", std::move(value.error()))});
  }
  if (!value->is_object()) return refuse("call must be a JSON object");

  Call call;
  if (auto id = value->find("id"); id != value->end()) {
    if (!id->is_string() && !id->is_number() && !id->is_null())
      return refuse("call \"id\" must be a string, a number or null");
    // Scalars only, so this copy is flat.
    if (id->is_string()) {
      call.id = id->get<std::string>();
    } else if (id->is_number_unsigned()) {
      // Tested before is_number_integer, which is true for unsigned values too:
      // 18446744073709551615 read as int64 would be answered back as -1.
      call.id = id->get<std::uint64_t>();
    } else if (id->is_number_integer()) {
      call.id = id->get<std::int64_t>();
    } else if (id->is_number_float()) {
      call.id = id->get<double>();
    }
  }
  auto cmd = value->find("cmd");
  if (cmd == value->end()) return refuse("call has no \"cmd\"", std::move(call.id));
  if (!cmd->is_string()) return refuse("call \"cmd\" must be a string", std::move(call.id));
  call.cmd = cmd->get<std::string>();
  if (auto args = value->find("args"); args != value->end()) {
    if (!args->is_object()) return refuse("call \"args\" must be an object", std::move(call.id));
    call.args = std::move(*args);
  }
  return call;
}

}  // namespace zorv
