#include "tools/devbroker/dedup.hpp"

namespace zorv::devbroker {

std::string DedupTable::key(const std::string& owner, const std::string& session, std::uint64_t sequence) {
  // NUL cannot occur in the parts (they come from JSON strings checked by the caller), so
  // the joined key is unambiguous.
  std::string k;
  k.reserve(owner.size() + session.size() + 22);
  k.append(owner).push_back('\0');
  k.append(session).push_back('\0');
  k.append(std::to_string(sequence));
  return k;
}

std::optional<StoredPublish> DedupTable::find(const std::string& owner, const std::string& publisher_session,
                                              std::uint64_t publisher_sequence) const {
  auto it = entries_.find(key(owner, publisher_session, publisher_sequence));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void DedupTable::remember(const std::string& owner, const std::string& publisher_session,
                          std::uint64_t publisher_sequence, StoredPublish stored) {
  auto k = key(owner, publisher_session, publisher_sequence);
  auto [it, inserted] = entries_.insert_or_assign(k, std::move(stored));
  if (!inserted) return;
  order_.push_back(std::move(k));
  while (order_.size() > capacity_) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
}

}  // namespace zorv::devbroker
