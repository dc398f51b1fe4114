/*
 * Adds to and reads from the retained window; only next_ and the deque's size fix its bounds, so
 * appending at the back and evicting at the front keep the numbering contiguous.
 */
#include "tools/devbroker/retention.hpp"

namespace zorv::devbroker {

std::uint64_t TopicLog::append(Payload payload, std::uint64_t now_ms, std::size_t* released) {
  const std::uint64_t sequence = next_++;
  bytes_ += payload ? payload->size() : 0;
  messages_.push_back(StoredMessage{sequence, std::move(payload), now_ms});
  while (messages_.size() > capacity_) evict_oldest(released);
  return sequence;
}

bool TopicLog::evict_oldest(std::size_t* released) {
  if (messages_.empty()) return false;
  const std::size_t size = messages_.front().payload ? messages_.front().payload->size() : 0;
  bytes_ -= size;
  if (released != nullptr) *released += size;
  messages_.pop_front();
  return true;
}

std::optional<Gap> TopicLog::gap_before(std::uint64_t from) const {
  // With 8 to 10 retained, 5 gives the gap {8, 10}, while 8 and 11 give none.
  if (from >= earliest() || from > latest()) return std::nullopt;
  return Gap{earliest(), latest()};
}

std::vector<StoredMessage> TopicLog::read(std::uint64_t from, std::uint64_t until, std::size_t max) const {
  std::vector<StoredMessage> out;
  if (messages_.empty() || until < from) return out;
  const std::uint64_t first = earliest();
  if (from < first) from = first;
  for (std::uint64_t s = from; s <= until && s <= latest() && out.size() < max; ++s) {
    // Sequence 9 in a window starting at 8 is at index 1.
    out.push_back(messages_[s - first]);
  }
  return out;
}

}  // namespace zorv::devbroker
