#include "tools/devbroker/dedup.hpp"

namespace zorv::devbroker {

std::string DedupTable::key(const std::string& owner, const std::string& session, std::uint64_t sequence) {
  // NUL cannot occur in the session or the number (they come from JSON checked by the
  // caller), so the joined key is unambiguous read from its end.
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

std::vector<RememberedPublish> DedupTable::oldest_first() const {
  std::vector<RememberedPublish> out;
  out.reserve(order_.size());
  for (const std::string& k : order_) {
    // From the end: the owner (a principal key) holds a NUL of its own.
    const auto second = k.rfind('\0');
    const auto first = k.rfind('\0', second - 1);
    out.push_back(RememberedPublish{k.substr(0, first), k.substr(first + 1, second - first - 1),
                                    std::stoull(k.substr(second + 1)), entries_.at(k)});
  }
  return out;
}

}  // namespace zorv::devbroker
