// The running conversation of an authenticated session: PING, PUBLISH, SUBSCRIBE,
// UNSUBSCRIBE, MSG_ACK and CLOSE. Every request is answered with its own answer type or with an
// ERROR carrying a code and a message, both with the request's requestId.
#include <algorithm>

#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "tools/devbroker/log.hpp"
#include "tools/devbroker/stream_session.hpp"
#include "tools/devbroker/topic.hpp"

namespace zorv::devbroker {

// Returns a pointer into `header`, valid only while the header lives unchanged. Null covers a
// missing key, a value of another type and a header that is not an object, so callers test once.
const std::string* string_member(const json& header, const char* key) {
  if (!header.is_object()) return nullptr;
  auto it = header.find(key);
  if (it == header.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

namespace {

constexpr std::size_t kMaxIdentifierBytes = 128;
constexpr std::size_t kMaxSubscriptionsPerSession = 256;

// A non-negative integer member; `present` tells whether the key exists at all.
std::optional<std::uint64_t> unsigned_member(const json& header, const char* key, bool* present = nullptr) {
  if (present != nullptr) *present = header.is_object() && header.contains(key);
  if (!header.is_object()) return std::nullopt;
  auto it = header.find(key);
  // -1, 1.0 and "1" are all turned down here, while `present` still reports the key, so a caller
  // can tell malformed from absent.
  if (it == header.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// An identifier chosen by the client: 1..128 bytes without NUL.
bool valid_identifier(const std::string* text) {
  // A null pointer from string_member counts as invalid, so a missing member needs no check of its
  // own.
  return text != nullptr && !text->empty() && text->size() <= kMaxIdentifierBytes &&
         text->find('\0') == std::string::npos;
}

// An exact topic also works as `filter`, being a filter without wildcards, so publish and
// subscribe rights share this test. An empty pattern list grants nothing.
bool covered_by_any(const std::vector<std::string>& patterns, const std::string& filter) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return filter_covers(p, filter); });
}

}  // namespace

// Only CLOSE ends the conversation here; a refused request leaves the session's subscriptions as
// they were.
void StreamSession::handle_open(const Record& r) {
  switch (r.record_type) {
    case RecordType::ping:
      reply(RecordType::pong, r.header, json{{"timestamp", unix_millis()}});
      break;
    case RecordType::publish:
      on_publish(r);
      break;
    case RecordType::subscribe:
      on_subscribe(r);
      break;
    case RecordType::unsubscribe:
      on_unsubscribe(r);
      break;
    case RecordType::msg_ack:
      on_message_ack(r);
      break;
    case RecordType::close:
      finish_after_output("closed by the client");
      break;
    case RecordType::key_request:
      // Without record protection a KEY_REQUEST is answered with disabled. Once install_protection
      // has run, a further one falls through and is refused, so keys are not replaced in
      // mid-session.
      if (!protection_required_) {
        reply(RecordType::key, r.header, json{{"disabled", true}});
        break;
      }
      [[fallthrough]];
    default:
      refuse(r.header, "unexpected_record",
             "a " + std::string(record_type_name(r.record_type)) + " record is not expected here");
      break;
  }
}

void StreamSession::on_publish(const Record& r) {
  const auto* topic = string_member(r.header, "topic");
  if (topic == nullptr || !valid_topic(*topic)) {
    refuse(r.header, "invalid_topic", "a topic is 1 to 512 bytes of UTF-8 without \"+\" or \"#\"");
    return;
  }
  if (!covered_by_any(principal_->publish, *topic)) {
    refuse(r.header, "not_authorized", "this principal may not publish to this topic");
    return;
  }
  if (principal_->max_payload_bytes && r.payload.size() > *principal_->max_payload_bytes) {
    refuse(r.header, "payload_too_large",
           "the payload exceeds this principal's limit of " + std::to_string(*principal_->max_payload_bytes) +
               " bytes");
    return;
  }
  PublishRequest request;
  request.principal = principal_key_;
  request.topic = *topic;
  const bool has_session = r.header.is_object() && r.header.contains("publisherSessionId");
  bool has_sequence = false;
  auto sequence = unsigned_member(r.header, "publisherSequence", &has_sequence);
  const auto* session = string_member(r.header, "publisherSessionId");
  // Each field is judged only when its key is present, so a publisher may leave out both, but a
  // malformed one is refused rather than ignored.
  if ((has_session && !valid_identifier(session)) || (has_sequence && !sequence)) {
    refuse(r.header, "invalid_request", "publisherSessionId and publisherSequence are malformed");
    return;
  }
  // The two go to the hub only as a pair; one sent alone is well formed but has no effect.
  if (session != nullptr && sequence) {
    request.publisher_session = *session;
    request.publisher_sequence = *sequence;
  }
  // The record is only borrowed here, so its bytes are copied into a shared buffer that can
  // outlive it.
  request.payload = std::make_shared<const std::vector<std::uint8_t>>(r.payload);
  auto published = ctx_.hub.publish(std::move(request), unix_millis());
  if (!published) {
    refuse(r.header, published.error().code, published.error().message);
    return;
  }
  reply(RecordType::pub_ack, r.header,
        json{{"topic", *topic}, {"topicSequence", published->topic_sequence}, {"duplicate", published->duplicate}});
}

void StreamSession::on_subscribe(const Record& r) {
  const auto* filter = string_member(r.header, "filter");
  const auto* from_text = string_member(r.header, "from");
  const auto* subscription_id = string_member(r.header, "subscriptionId");
  const auto* worker = string_member(r.header, "workerId");
  if (filter == nullptr || !valid_filter(*filter)) {
    refuse(r.header, "invalid_filter", "a filter is 1 to 512 bytes of UTF-8 with \"+\" and a final \"#\" as levels");
    return;
  }
  // A missing `from` ends up as nullopt too and is refused, so there is no default start.
  auto from = from_text ? parse_start(*from_text) : std::nullopt;
  if (!from) {
    refuse(r.header, "invalid_from", "from must be \"latest\", \"earliest\" or \"resume\"");
    return;
  }
  if (!valid_identifier(subscription_id) || !valid_identifier(worker) || is_blank(*worker)) {
    refuse(r.header, "invalid_request", "subscriptionId and workerId must be 1 to 128 bytes");
    return;
  }
  if (!covered_by_any(principal_->subscribe, *filter)) {
    refuse(r.header, "not_authorized", "this principal may not subscribe to this filter");
    return;
  }
  // This must come before the hub is asked: for a known identifier the emplace below would keep
  // the old entry and lose the new handle.
  if (subscriptions_.contains(*subscription_id)) {
    refuse(r.header, "duplicate_subscription", "this session already has a subscription with this identifier");
    return;
  }
  if (subscriptions_.size() >= kMaxSubscriptionsPerSession) {
    refuse(r.header, "subscription_limit", "this session has too many subscriptions");
    return;
  }

  // The first grant whose filter covers the subscription decides the delivery mode;
  // without one, every subscribing worker receives every message.
  std::string share_group;
  // Order decides: for grants "a/#" broadcast and then "a/b" shared, a subscription to "a/b" is
  // broadcast, because the break follows the first match whatever its mode.
  for (const auto& grant : principal_->delivery_grants) {
    if (!filter_covers(grant.topic_filter, *filter)) continue;
    if (grant.delivery_mode == "shared") share_group = grant.share_group;
    break;
  }

  SubscriptionSpec spec;
  spec.principal = principal_key_;
  spec.worker_id = *worker;
  spec.subscription_id = *subscription_id;
  spec.filter = *filter;
  spec.share_group = share_group;
  spec.from = *from;
  // The callback goes to the hub, where a strong pointer would let the subscription keep a
  // finished session alive.
  std::weak_ptr<StreamSession> weak = shared_from_this();
  // Posting moves the delivery onto the session's strand, whatever thread the hub calls from. The
  // session is looked up when the posted work runs, and a delivery for one already gone is
  // dropped.
  spec.deliver = [weak, strand = strand_](Delivery d) {
    asio::post(strand, [weak, d = std::move(d)]() mutable {
      if (auto s = weak.lock()) s->deliver(std::move(d));
    });
  };
  auto subscribed = ctx_.hub.subscribe(std::move(spec));
  // The handle is what on_unsubscribe later gives back to the hub; filter and worker are kept for
  // handling acknowledgements.
  subscriptions_.emplace(*subscription_id, LocalSubscription{subscribed.handle, *filter, *worker});
  reply(RecordType::sub_ack, r.header,
        json{{"subscriptionId", *subscription_id}, {"deliveryMode", share_group.empty() ? "broadcast" : "shared"}});
  // Replay is queued behind SUB_ACK, so the client learns of the subscription before its retained
  // messages.
  for (auto& cursor : subscribed.replay) enqueue(std::move(cursor), kCursorWeight);
}

void StreamSession::on_unsubscribe(const Record& r) {
  const auto* subscription_id = string_member(r.header, "subscriptionId");
  auto it = subscription_id ? subscriptions_.find(*subscription_id) : subscriptions_.end();
  if (it == subscriptions_.end()) {
    refuse(r.header, "unknown_subscription", "no subscription with this identifier");
    return;
  }
  ctx_.hub.unsubscribe(it->second.handle);
  subscriptions_.erase(it);
  // This comes after the hub has let go of the subscription and before UNSUB_ACK is queued.
  // `subscription_id` points into the request, not into the erased entry, so it is still valid.
  drop_queued(*subscription_id);
  reply(RecordType::unsub_ack, r.header, json{{"subscriptionId", *subscription_id}});
}

void StreamSession::on_message_ack(const Record& r) {
  // Acknowledgements are not answered; one that names nothing known is ignored.
  const auto* subscription_id = string_member(r.header, "subscriptionId");
  const auto* topic = string_member(r.header, "topic");
  auto sequence = unsigned_member(r.header, "topicSequence");
  if (subscription_id == nullptr || topic == nullptr || !sequence || *sequence == 0) return;
  auto it = subscriptions_.find(*subscription_id);
  if (it == subscriptions_.end() || !valid_topic(*topic) || !topic_matches(it->second.filter, *topic)) return;
  // Worker and filter come from the stored subscription, not from the record, so a client cannot
  // acknowledge for a worker it did not subscribe as.
  ctx_.hub.acknowledge(principal_key_, it->second.worker_id, it->second.filter, *topic, *sequence);
}

}  // namespace zorv::devbroker
