/*
 * Numbers and retains messages per topic, and passes each new one to the matching subscriptions. A
 * publish goes through the duplicate check, the memory budget and the topic's log before anything
 * is delivered. A subscription gets cursors over what is already retained, which the caller drains
 * through replay, while later messages arrive through its deliver function. Acknowledgements move
 * the positions from which a "resume" subscription starts. One mutex guards all of this state, so
 * the point where replay ends and live delivery begins is exact.
 */
#include "tools/devbroker/hub.hpp"

#include <algorithm>

#include "tools/devbroker/topic.hpp"

namespace zorv::devbroker {

// The match is exact and case-sensitive; "Latest" gives nullopt, and the caller decides what to do
// about it.
std::optional<StartFrom> parse_start(std::string_view text) {
  if (text == "latest") return StartFrom::latest;
  if (text == "earliest") return StartFrom::earliest;
  if (text == "resume") return StartFrom::resume;
  return std::nullopt;
}

// The NUL keeps pairs apart that would otherwise join to the same text: "ab" with "c" and "a" with
// "bc".
std::string principal_key(std::string_view client_id, std::string_view username) {
  std::string k(client_id);
  k.push_back('\0');
  k.append(username);
  return k;
}

// The principal already holds one NUL, so the key holds three. state() splits the key at them, so
// a change to the parts or their order must be made there as well.
std::string Hub::ack_key(const std::string& principal, const std::string& worker, const std::string& filter) {
  std::string k = principal;
  k.push_back('\0');
  k.append(worker).push_back('\0');
  k.append(filter);
  return k;
}

// The filter is part of the key: subscriptions with the same group name but different filters form
// separate groups, and each group gets its own copy of a message.
std::string Hub::group_key(const std::string& group, const std::string& filter) {
  std::string k = group;
  k.push_back('\0');
  k.append(filter);
  return k;
}

Hub::Hub(HubLimits limits) : limits_(limits), dedup_(limits.dedup_entries) {}

Outcome<Published> Hub::publish(PublishRequest request, std::uint64_t now_ms) {
  std::lock_guard lk(mutex_);
  // Retries are recognised only when the publisher sends both a session and a sequence; with
  // either one missing, each publish is stored as new.
  const bool tracked = request.publisher_session && request.publisher_sequence;
  if (tracked) {
    // A known retry returns the sequence of the first publish and stops here, so it is neither
    // stored nor delivered again.
    if (auto known = dedup_.find(request.principal, *request.publisher_session, *request.publisher_sequence)) {
      return Published{known->topic_sequence, true};
    }
  }

  auto it = topics_.find(request.topic);
  if (it == topics_.end()) {
    if (topics_.size() >= limits_.max_topics) {
      return tl::unexpected(BrokerRefusal{"topic_limit", "the Broker retains no more topics"});
    }
    it = topics_.emplace(request.topic, TopicLog(limits_.retention_per_topic)).first;
  }
  TopicLog& log = it->second;
  const std::size_t size = request.payload ? request.payload->size() : 0;
  // Over the memory budget the topic gives up its own oldest messages first; if the others
  // hold the budget, the publish is refused rather than letting memory grow.
  std::size_t released = 0;
  // With a limit of 100, 90 bytes retained and a message of 30, the sum is 120. Evicting a 25-byte
  // message brings it to 95 and the loop stops.
  while (retained_bytes_ - released + size > limits_.max_retained_bytes && log.evict_oldest(&released)) {
  }
  retained_bytes_ -= released;
  // Reached when this topic has nothing left to evict: if other topics hold 80 of 100 bytes, a
  // message of 30 still does not fit.
  if (retained_bytes_ + size > limits_.max_retained_bytes) {
    return tl::unexpected(BrokerRefusal{"retention_full", "the Broker's retention memory is full"});
  }

  // Reset because the evictions above are already subtracted. From here it counts what append
  // itself pushes out of the log.
  released = 0;
  const std::uint64_t sequence = log.append(request.payload, now_ms, &released);
  retained_bytes_ = retained_bytes_ + size - released;
  // Remembered only once stored, so a publish refused above can be sent again and is not mistaken
  // for a duplicate.
  if (tracked) {
    dedup_.remember(request.principal, *request.publisher_session, *request.publisher_sequence,
                    StoredPublish{request.topic, sequence});
  }

  const StoredMessage stored{sequence, request.payload, now_ms};
  // Each member of a share group is a subscription of its own in the loop below. This list lets
  // the first one met trigger the group's single delivery and the others be skipped.
  std::vector<std::string> groups_done;
  // Delivering under the lock hands messages of a topic to each subscriber in sequence order, even
  // with several publishing threads.
  for (auto& [handle, sub] : subscriptions_) {
    if (!topic_matches(sub.spec.filter, request.topic)) continue;
    if (sub.spec.share_group.empty()) {
      sub.spec.deliver(Delivery{sub.spec.subscription_id, request.topic, stored});
      continue;
    }
    auto key = group_key(sub.spec.share_group, sub.spec.filter);
    if (std::find(groups_done.begin(), groups_done.end(), key) != groups_done.end()) continue;
    groups_done.push_back(key);
    auto g = groups_.find(key);
    if (g == groups_.end() || g->second.members.empty()) continue;
    Group& group = g->second;
    // Members take turns: with three members and next at 2, members[2] is chosen and next becomes
    // (2 + 1) % 3 = 0.
    const std::uint64_t chosen = group.members[group.next % group.members.size()];
    group.next = (group.next + 1) % group.members.size();
    auto member = subscriptions_.find(chosen);
    if (member != subscriptions_.end()) {
      member->second.spec.deliver(Delivery{member->second.spec.subscription_id, request.topic, stored});
    }
  }
  return Published{sequence, false};
}

// The replay range and the registration are made under one lock. If a topic's latest is 7, the
// cursor ends at 7 and message 8 arrives live, with no overlap and no hole.
Subscribed Hub::subscribe(SubscriptionSpec spec) {
  std::lock_guard lk(mutex_);
  Subscribed out;
  out.handle = next_handle_++;

  if (spec.from != StartFrom::latest) {
    const std::map<std::string, std::uint64_t>* acked = nullptr;
    // When nothing was acknowledged under this key, `acked` stays null and "resume" behaves like
    // "earliest".
    if (spec.from == StartFrom::resume) {
      auto a = acknowledged_.find(ack_key(spec.principal, spec.worker_id, spec.filter));
      if (a != acknowledged_.end()) acked = &a->second;
    }
    for (const auto& [topic, log] : topics_) {
      if (log.latest() == 0 || !topic_matches(spec.filter, topic)) continue;
      std::uint64_t start = 1;
      if (acked != nullptr) {
        auto p = acked->find(topic);
        // Acknowledged up to 5 with latest 7 gives a cursor over [6, 7]. Acknowledged up to 7
        // gives start 8, and the topic needs no replay.
        if (p != acked->end()) start = p->second + 1;
      }
      if (start > log.latest()) continue;
      out.replay.push_back(ReplayCursor{spec.subscription_id, topic, start, log.latest()});
    }
  }

  // Has to come before the next statement, which moves `spec` away.
  if (!spec.share_group.empty()) groups_[group_key(spec.share_group, spec.filter)].members.push_back(out.handle);
  subscriptions_.emplace(out.handle, Subscription{std::move(spec)});
  return out;
}

// An unknown handle is ignored, so a second call for the same one does nothing.
void Hub::unsubscribe(std::uint64_t handle) {
  std::lock_guard lk(mutex_);
  auto it = subscriptions_.find(handle);
  if (it == subscriptions_.end()) return;
  if (!it->second.spec.share_group.empty()) {
    auto g = groups_.find(group_key(it->second.spec.share_group, it->second.spec.filter));
    if (g != groups_.end()) {
      auto& members = g->second.members;
      members.erase(std::remove(members.begin(), members.end(), handle), members.end());
      if (members.empty()) {
        groups_.erase(g);
      } else {
        // Keeps the turn inside the shorter list: with next at 2 and two members left it becomes
        // 0.
        g->second.next %= members.size();
      }
    }
  }
  subscriptions_.erase(it);
}

// Meant to be called until cursor.done(). The lock is released between calls, so messages may
// leave the log while a replay is under way; that shows up as a gap in a later batch.
ReplayBatch Hub::replay(ReplayCursor& cursor, std::size_t max) {
  std::lock_guard lk(mutex_);
  ReplayBatch batch;
  auto it = topics_.find(cursor.topic);
  if (it == topics_.end() || cursor.done()) {
    cursor.next = cursor.until + 1;
    return batch;
  }
  const TopicLog& log = it->second;
  if (auto gap = log.gap_before(cursor.next)) {
    batch.gap = gap;
    // Skips to the oldest message still held: a cursor at 3 with earliest 10 goes on at 10.
    cursor.next = log.earliest();
  }
  batch.messages = log.read(cursor.next, cursor.until, max);
  if (batch.messages.empty()) {
    // Ends the cursor. Left where it was, it would never be done and a caller looping on done()
    // would not finish.
    cursor.next = cursor.until + 1;
  } else {
    cursor.next = batch.messages.back().sequence + 1;
  }
  return batch;
}

// True means that the topic has reached this sequence, not that the position was kept: at the
// limit a new position is dropped and the result is still true.
bool Hub::acknowledge(const std::string& principal, const std::string& worker, const std::string& filter,
                      const std::string& topic, std::uint64_t sequence) {
  std::lock_guard lk(mutex_);
  auto t = topics_.find(topic);
  if (t == topics_.end() || sequence == 0 || sequence > t->second.latest()) return false;
  // A bound on what clients can make the Broker remember: beyond it, acknowledgements of
  // positions not yet known are not kept (those topics then resume from the start).
  const bool room = acknowledged_count_ < limits_.max_acknowledged_positions;
  auto key = ack_key(principal, worker, filter);
  auto a = acknowledged_.find(key);
  if (a == acknowledged_.end()) {
    if (!room) return true;
    a = acknowledged_.emplace(std::move(key), std::map<std::string, std::uint64_t>()).first;
  }
  auto p = a->second.find(topic);
  if (p != a->second.end()) {
    // A position never moves back: acknowledging 4 after 6 leaves 6. Known positions advance even
    // when the limit is reached.
    p->second = std::max(p->second, sequence);
  } else if (room) {
    a->second.emplace(topic, sequence);
    ++acknowledged_count_;
  }
  return true;
}

HubState Hub::state() const {
  std::lock_guard lk(mutex_);
  HubState out;
  for (const auto& [topic, log] : topics_) out.latest.emplace(topic, log.latest());
  for (const auto& [key, positions] : acknowledged_) {
    // principal (client ID NUL user name) NUL worker NUL filter; NUL occurs in none of them.
    const auto a = key.find('\0');
    // The first NUL lies inside the principal, so the second one ends it. For "c", "u", "w", "f"
    // joined by NULs, a, b and c are 1, 3 and 5, and the parts are "c NUL u", "w" and "f".
    const auto b = key.find('\0', a + 1);
    const auto c = key.find('\0', b + 1);
    for (const auto& [topic, sequence] : positions) {
      out.acknowledged.push_back(
          HubState::Position{key.substr(0, b), key.substr(b + 1, c - b - 1), key.substr(c + 1), topic, sequence});
    }
  }
  out.publishes = dedup_.oldest_first();
  return out;
}

void Hub::restore(const HubState& state) {
  std::lock_guard lk(mutex_);
  for (const auto& [topic, latest] : state.latest) {
    if (topics_.size() >= limits_.max_topics) break;
    // The log continues the numbering but brings no payloads, so retained_bytes_ is left alone.
    topics_.insert_or_assign(topic, TopicLog::continuing(limits_.retention_per_topic, latest));
  }
  for (const auto& p : state.acknowledged) {
    if (acknowledged_count_ >= limits_.max_acknowledged_positions) break;
    auto& positions = acknowledged_[ack_key(p.principal, p.worker, p.filter)];
    // Counted only when really inserted, so that a repeated entry does not make the count exceed
    // the positions held.
    if (positions.emplace(p.topic, p.sequence).second) ++acknowledged_count_;
  }
  // Replayed oldest first, the order in which state() lists them, so the table is filled in the
  // original order.
  for (const auto& r : state.publishes) dedup_.remember(r.owner, r.publisher_session, r.publisher_sequence, r.stored);
}

std::size_t Hub::subscription_count() const {
  std::lock_guard lk(mutex_);
  return subscriptions_.size();
}

}  // namespace zorv::devbroker
