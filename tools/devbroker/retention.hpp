#pragma once
// The retained messages of one topic: a bounded window of the newest messages, numbered
// from 1 without gaps. Old messages leave from the front; numbers are never reused.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace zorv::devbroker {

using Payload = std::shared_ptr<const std::vector<std::uint8_t>>;

struct StoredMessage {
  std::uint64_t sequence = 0;
  Payload payload;
  std::uint64_t published_at_ms = 0;
};

// What a reader that asked for `from` finds: the retained window starts later.
struct Gap {
  std::uint64_t earliest = 0;  // first retained sequence
  std::uint64_t latest = 0;    // newest sequence of the topic
};

class TopicLog {
 public:
  explicit TopicLog(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Stores a message under the next sequence and returns that sequence. When the window is
  // full the oldest message leaves; `released` (if given) grows by the bytes given up.
  std::uint64_t append(Payload payload, std::uint64_t now_ms, std::size_t* released = nullptr);
  // Drops the oldest message; false when nothing is retained. Adds its size to `released`.
  bool evict_oldest(std::size_t* released = nullptr);

  // A log that retains nothing yet numbers on after `latest` (a topic known from before a
  // restart, whose messages were not kept).
  static TopicLog continuing(std::size_t capacity, std::uint64_t latest) {
    TopicLog log(capacity);
    log.next_ = latest + 1;
    return log;
  }

  // The newest sequence ever stored (0 before the first message).
  std::uint64_t latest() const { return next_ - 1; }
  // The first retained sequence (latest() + 1 when nothing is retained).
  std::uint64_t earliest() const { return next_ - messages_.size(); }
  std::size_t retained() const { return messages_.size(); }
  std::size_t retained_bytes() const { return bytes_; }

  // The gap a reader starting at `from` must be told about: when `from` lies before the
  // window and something at or after `from` was ever stored.
  std::optional<Gap> gap_before(std::uint64_t from) const;

  // Up to `max` retained messages with sequence in [from, until], oldest first.
  std::vector<StoredMessage> read(std::uint64_t from, std::uint64_t until, std::size_t max) const;

 private:
  std::size_t capacity_;
  std::deque<StoredMessage> messages_;
  std::uint64_t next_ = 1;
  std::size_t bytes_ = 0;
};

}  // namespace zorv::devbroker
