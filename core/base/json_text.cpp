#include "core/base/json_text.hpp"

#include <string>

namespace zorv {

namespace {

struct TooDeep {};

template <class Input>
Result<json> parse(Input&& input, int max_depth) {
  try {
    if (max_depth <= 0) return json::parse(std::forward<Input>(input));
    // The callback sees the depth of every value; throwing ends the parse at the first one that
    // is too deep.
    return json::parse(std::forward<Input>(input), [max_depth](int depth, json::parse_event_t, json&) {
      if (depth > max_depth) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    return fail("nested deeper than " + std::to_string(max_depth) + " levels");
  } catch (const json::exception& e) {
    std::string message = e.what();
    if (auto at = message.find("; last read: "); at != std::string::npos) message.erase(at);
    return fail(std::move(message));
  }
}

}  // namespace

Result<json> parse_json_text(std::string_view text, int max_depth) { return parse(text, max_depth); }

Result<json> parse_json_text(std::span<const std::uint8_t> bytes, int max_depth) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), max_depth);
}

}  // namespace zorv
