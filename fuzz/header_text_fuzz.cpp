// The header fast paths against the JSON library on arbitrary text: whatever the fast reader
// accepts, the library reads to the same value, the members reader reads what the parsed value
// holds (and accepts exactly the objects the fast reader accepts), and the fast writer writes
// what dump() writes.
#include <cstdlib>

#include "core/protocol/header_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  std::span<const std::uint8_t> text(data, size);
  auto fast = zorv::parse_simple_header(text);
  auto members = zorv::read_simple_members(text);
  if (members.has_value() != (fast && fast->is_object())) std::abort();
  if (members && *members != zorv::HeaderMembers(*fast)) std::abort();
  json library;
  try {
    library = json::parse(text.begin(), text.end());
  } catch (const json::exception&) {
    if (fast) std::abort();  // the fast reader accepted what the library refuses
    return 0;
  }
  if (fast && (*fast != library || fast->dump() != library.dump())) std::abort();
  std::vector<std::uint8_t> out;
  if (zorv::append_header_text(library, std::nullopt, out)) {
    if (std::string(out.begin(), out.end()) != library.dump()) std::abort();
  }
  out.clear();
  if (library.is_object() && zorv::append_header_text(library, 7, out)) {
    json with_seq = library;
    with_seq["seq"] = 7;
    if (std::string(out.begin(), out.end()) != with_seq.dump()) std::abort();
  }
  // Any string as a MSG_ACK's topic: the ACK writer writes what dump() writes, or leaves it.
  if (library.is_string()) {
    const std::string& topic = library.get_ref<const std::string&>();
    out.clear();
    if (zorv::append_ack_header_text("sub", topic, size, 9, out)) {
      const json ack{{"seq", 9}, {"subscriptionId", "sub"}, {"topic", topic}, {"topicSequence", size}};
      if (std::string(out.begin(), out.end()) != ack.dump()) std::abort();
    }
  }
  return 0;
}
