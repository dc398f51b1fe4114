#pragma once
// Remembers which publishes were stored, by publisher identity and publisher sequence, so
// that a retried publish is acknowledged again instead of stored twice. Bounded: the oldest
// entries are forgotten first.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zorv::devbroker {

struct StoredPublish {
  std::string topic;
  std::uint64_t topic_sequence = 0;
};

struct RememberedPublish {
  std::string owner;
  std::string publisher_session;
  std::uint64_t publisher_sequence = 0;
  StoredPublish stored;
};

class DedupTable {
 public:
  explicit DedupTable(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // `owner` keeps publishers of different principals apart.
  std::optional<StoredPublish> find(const std::string& owner, const std::string& publisher_session,
                                    std::uint64_t publisher_sequence) const;
  void remember(const std::string& owner, const std::string& publisher_session, std::uint64_t publisher_sequence,
                StoredPublish stored);
  std::size_t size() const { return entries_.size(); }
  // Every remembered publish, oldest first (remembering them again in this order rebuilds
  // the table).
  std::vector<RememberedPublish> oldest_first() const;

 private:
  static std::string key(const std::string& owner, const std::string& session, std::uint64_t sequence);

  std::size_t capacity_;
  std::unordered_map<std::string, StoredPublish> entries_;
  std::deque<std::string> order_;  // oldest first
};

}  // namespace zorv::devbroker
