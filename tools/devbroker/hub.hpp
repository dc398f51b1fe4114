#pragma once
// The Broker's message hub: retained topics, publisher deduplication, subscriptions with
// broadcast and shared delivery, and the acknowledged positions that "resume" continues from.
// Thread-safe; every method holds one internal lock for a short, non-blocking moment.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devbroker/dedup.hpp"
#include "tools/devbroker/refusal.hpp"
#include "tools/devbroker/retention.hpp"

namespace zorv::devbroker {

enum class StartFrom { latest, earliest, resume };
// "latest", "earliest" or "resume"; anything else is not a start.
std::optional<StartFrom> parse_start(std::string_view text);

struct Delivery {
  std::string subscription_id;
  std::string topic;
  StoredMessage message;
};
// Receives live messages. Called with the hub's lock held: it must only hand the delivery
// on (for example post it to the session), never block or call back into the hub.
using DeliverFn = std::function<void(Delivery)>;

struct SubscriptionSpec {
  std::string principal;        // principal key, see principal_key()
  std::string worker_id;
  std::string subscription_id;  // the client's own identifier, echoed in MESSAGE
  std::string filter;
  std::string share_group;  // empty: broadcast
  StartFrom from = StartFrom::latest;
  DeliverFn deliver;
};

// Retained messages of one topic still to be replayed to a new subscription, in [next, until].
struct ReplayCursor {
  std::string subscription_id;
  std::string topic;
  std::uint64_t next = 0;
  std::uint64_t until = 0;
  bool done() const { return next > until; }
};

struct Subscribed {
  std::uint64_t handle = 0;
  std::vector<ReplayCursor> replay;  // one per retained topic the filter matches, by topic name
};

struct ReplayBatch {
  std::optional<Gap> gap;  // the cursor's start lay before the retained window
  std::vector<StoredMessage> messages;
};

struct PublishRequest {
  std::string principal;
  std::optional<std::string> publisher_session;
  std::optional<std::uint64_t> publisher_sequence;
  std::string topic;
  Payload payload;
};

struct Published {
  std::uint64_t topic_sequence = 0;
  bool duplicate = false;  // acknowledged again, not stored a second time
};

struct HubLimits {
  std::size_t retention_per_topic = 4096;
  std::size_t max_topics = 10000;
  std::size_t max_retained_bytes = 256u << 20;
  std::size_t dedup_entries = 65536;
  std::size_t max_acknowledged_positions = 100000;
};

// What a restart with the same store keeps: each topic's numbering, the positions workers
// acknowledged, and the publishes already stored (so that a retry sent across the restart is
// still recognised). The retained messages themselves live in memory only: a worker that
// resumes after a restart is told of them as a gap.
struct HubState {
  struct Position {
    std::string principal;
    std::string worker;
    std::string filter;
    std::string topic;
    std::uint64_t sequence = 0;
  };
  std::map<std::string, std::uint64_t> latest;  // topic -> newest sequence
  std::vector<Position> acknowledged;
  std::vector<RememberedPublish> publishes;  // oldest first
};

// The key under which a principal's state is kept.
std::string principal_key(std::string_view client_id, std::string_view username);

class Hub {
 public:
  explicit Hub(HubLimits limits = {});

  // Stores the message (unless it is a known retry) and hands it to the subscribers.
  // Refusals: "retention_full", "topic_limit".
  Outcome<Published> publish(PublishRequest request, std::uint64_t now_ms);

  // Registers a subscription and returns what it must replay first. Messages published after
  // this call reach `deliver`; the replay covers exactly those before it.
  Subscribed subscribe(SubscriptionSpec spec);
  void unsubscribe(std::uint64_t handle);

  // The next part of a replay (at most `max` messages); advances the cursor. A gap is
  // reported when the cursor's position has already left the retained window.
  ReplayBatch replay(ReplayCursor& cursor, std::size_t max);

  // Records that the principal's worker has received `sequence` of `topic` through `filter`.
  // False when the topic has no such message.
  bool acknowledge(const std::string& principal, const std::string& worker, const std::string& filter,
                   const std::string& topic, std::uint64_t sequence);

  std::size_t subscription_count() const;

  HubState state() const;
  // Takes over a saved state; only before anything is published or subscribed.
  void restore(const HubState& state);

 private:
  struct Subscription {
    SubscriptionSpec spec;
  };
  struct Group {
    std::vector<std::uint64_t> members;
    std::size_t next = 0;
  };
  static std::string ack_key(const std::string& principal, const std::string& worker, const std::string& filter);
  static std::string group_key(const std::string& group, const std::string& filter);

  HubLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, TopicLog> topics_;
  std::size_t retained_bytes_ = 0;
  DedupTable dedup_;
  std::map<std::uint64_t, Subscription> subscriptions_;
  std::map<std::string, Group> groups_;
  std::map<std::string, std::map<std::string, std::uint64_t>> acknowledged_;
  std::size_t acknowledged_count_ = 0;
  std::uint64_t next_handle_ = 1;
};

}  // namespace zorv::devbroker
