// A message from the page: decoding, then both answer encodings, which must stay valid JSON
// whatever the message carried.
#include <cstdlib>

#include "app/bridge/bridge_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorv;
  auto call = decode_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!call) {
    if (!json::accept(encode_bridge_error(call.error().text()))) std::abort();
    return 0;
  }
  if (!call->args.is_object()) std::abort();
  CommandResult echoed = ordered_json::parse(call->args.dump());
  CommandResult refused = fail(Error("unknown command: " + call->cmd));
  if (!json::accept(encode_bridge_answer(echoed)) || !json::accept(encode_bridge_answer(refused))) std::abort();
  return 0;
}
