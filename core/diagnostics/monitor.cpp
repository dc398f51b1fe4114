/*
 * Builds the entries of the wire monitor's log, puts them in and takes them out under the log's
 * mutex, and turns an entry into JSON. Notes come from make_note, while each builder of a wire
 * entry ends in assign_wire_entry, which copies the borrowed texts into the entry. The coroutines
 * that add to the log build their entry first and hold the lock just for the push. Texts such as
 * "sent" or "tcp" are kept as flags until to_json writes them out.
 */
#include "core/diagnostics/monitor.hpp"

#include "core/base/clock.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/json_optional.hpp"
#include "core/base/text.hpp"

namespace zorv {

// ordered_json keeps the order of insertion, so both branches must assign the same keys in the
// same order. A key added to one branch belongs at the same place in the other, with null where it
// has no value.
ordered_json to_json(const MonitorEntry& e) {
  ordered_json j = ordered_json::object();
  // The time goes out as a string of decimal digits, while the byte counts below stay JSON
  // numbers.
  j["at"] = std::to_string(e.at);
  if (!e.wire) {
    j["category"] = e.category;
    j["detail"] = e.detail;
    for (const char* key : {"direction", "protocol", "record"}) j[key] = nullptr;
    j["local"] = json_or_null(e.local);
    j["remote"] = json_or_null(e.remote);
    for (const char* key : {"encrypted", "headerBytes", "payloadBytes", "wireBytes", "topic", "sequence", "requestId"})
      j[key] = nullptr;
    return j;
  }
  const std::string_view direction = e.received ? "received" : "sent";
  const std::string_view name = record_type_name(e.record);
  j["category"] = "transport";
  std::string detail;
  // The 8 is the space after the direction plus the seven characters of " record": a sent record
  // whose type name has five characters needs 4 + 5 + 8 = 17.
  detail.reserve(direction.size() + name.size() + 8);
  detail.append(direction).append(" ").append(name).append(" record");
  j["detail"] = std::move(detail);
  j["direction"] = direction;
  j["protocol"] = e.udp ? "udp" : "tcp";
  j["record"] = name;
  j["local"] = json_or_null(e.local);
  j["remote"] = json_or_null(e.remote);
  j["encrypted"] = e.encrypted;
  j["headerBytes"] = e.header_bytes;
  j["payloadBytes"] = e.payload_bytes;
  j["wireBytes"] = e.wire_bytes;
  j["topic"] = json_or_null(e.topic);
  j["sequence"] = json_or_null(e.sequence);
  j["requestId"] = json_or_null(e.request_id);
  return j;
}

MonitorEntry make_note(std::string category, std::string detail, OptText local, OptText remote) {
  MonitorEntry e;
  e.at = unix_millis();
  e.category = std::move(category);
  e.detail = std::move(detail);
  e.local = std::move(local);
  e.remote = std::move(remote);
  return e;
}

std::optional<std::uint64_t> monitor_sequence(const json& header) { return HeaderMembers(header).sequence(); }

// Passes no `at`, so the entry is stamped with the clock when it is built.
MonitorEntry make_wire_entry(std::string_view direction, std::string_view protocol, RecordType type, bool encrypted,
                             const json& header, std::uint64_t header_bytes, std::uint64_t payload_bytes,
                             std::uint64_t wire_bytes, OptText local, OptText remote) {
  return make_wire_entry(direction, protocol, type, encrypted, HeaderMembers(header), header_bytes, payload_bytes,
                         wire_bytes, std::move(local), std::move(remote));
}

namespace {
// The view borrows from `text`, which must outlive its use. A present but empty text stays present
// and does not become null.
OptView view_of(const OptText& text) { return text ? OptView(*text) : std::nullopt; }
}  // namespace

// The views in `f`, `local` and `remote` must not look into the texts of `e` itself, because those
// are overwritten one after another.
void assign_wire_entry(MonitorEntry& e, std::uint64_t at, const WireFacts& f, OptView local, OptView remote) {
  e.at = at;
  // A reused slot may have held a note. clear() drops its texts but leaves their buffers for later
  // use.
  e.category.clear();
  e.detail.clear();
  e.wire = true;
  e.received = f.received;
  e.udp = f.udp;
  e.encrypted = f.encrypted;
  e.record = f.type;
  e.header_bytes = f.header_bytes;
  e.payload_bytes = f.payload_bytes;
  e.wire_bytes = f.wire_bytes;
  assign_text(e.local, local);
  assign_text(e.remote, remote);
  assign_text(e.topic, f.topic);
  e.sequence = f.sequence;
  assign_text(e.request_id, f.request_id);
}

// Just the exact words "received" and "udp" set their flags. Any other direction is stored as sent
// and any other protocol as tcp, so "UDP" would show up as "tcp".
MonitorEntry make_wire_entry(std::string_view direction, std::string_view protocol, RecordType type, bool encrypted,
                             const HeaderMembers& members, std::uint64_t header_bytes, std::uint64_t payload_bytes,
                             std::uint64_t wire_bytes, OptText local, OptText remote, std::uint64_t at) {
  MonitorEntry e;
  // The views handed over here point into `members`, `local` and `remote`, which live until the
  // call has copied them.
  assign_wire_entry(e, at != 0 ? at : unix_millis(),
                    {.received = direction == "received",
                     .udp = protocol == "udp",
                     .type = type,
                     .encrypted = encrypted,
                     .header_bytes = header_bytes,
                     .payload_bytes = payload_bytes,
                     .wire_bytes = wire_bytes,
                     .topic = view_of(members.topic.text),
                     .sequence = members.sequence(),
                     .request_id = view_of(members.request_id.text)},
                    view_of(local), view_of(remote));
  return e;
}

namespace {
// Adds the entry under the log's mutex, dropping the oldest beyond the limit. monitor_note
// and monitor_wire call this directly rather than through a coroutine of its own, which would
// move each entry into one more coroutine frame.
void push_locked(MonitorLog& log, MonitorEntry&& entry) {
  log.entries.push_front(std::move(entry));
}
}  // namespace

awaitable<void> monitor_note(MonitorHandle log, std::string category, std::string detail, OptText local,
                             OptText remote) {
  // Built before the wait for the lock, so `at` tells when the step happened and not when the log
  // became free.
  auto entry = make_note(std::move(category), std::move(detail), std::move(local), std::move(remote));
  auto guard = co_await log->mutex.lock();
  push_locked(*log, std::move(entry));
}

// `direction`, `protocol` and `header` are borrowed and must stay valid until the coroutine has
// built its entry. Nothing reads them after the wait for the lock.
awaitable<void> monitor_wire(MonitorHandle log, std::string_view direction, std::string_view protocol, RecordType type,
                             bool encrypted, const json& header, std::uint64_t header_bytes,
                             std::uint64_t payload_bytes, std::uint64_t wire_bytes, OptText local, OptText remote) {
  auto entry = make_wire_entry(direction, protocol, type, encrypted, header, header_bytes, payload_bytes, wire_bytes,
                               std::move(local), std::move(remote));
  auto guard = co_await log->mutex.lock();
  push_locked(*log, std::move(entry));
}

awaitable<void> monitor_record(MonitorHandle log, std::string_view direction, std::string_view protocol,
                               const Record& r, OptText local, OptText remote) {
  // `r` is passed on by reference, so the caller keeps the record alive while it awaits this.
  co_await monitor_wire(std::move(log), direction, protocol, r.record_type, r.encrypted, r.header, r.header_bytes,
                        r.payload.size(), r.wire_bytes, std::move(local), std::move(remote));
}

MonitorEntry make_sent_entry(std::string_view protocol, RecordType type, bool encrypted, const json& header,
                             std::size_t payload_bytes, std::span<const std::uint8_t> encoded, OptText local,
                             OptText remote) {
  return make_wire_entry("sent", protocol, type, encrypted, header, encoded_header_bytes(encoded), payload_bytes,
                         encoded.size(), std::move(local), std::move(remote));
}

awaitable<void> monitor_sent(MonitorHandle log, std::string_view protocol, RecordType type, bool encrypted,
                             const json& header, std::size_t payload_bytes, std::span<const std::uint8_t> encoded,
                             OptText local, OptText remote) {
  // The entry is complete, with its own copies of the texts, before push_monitor can wait for the
  // lock.
  co_await push_monitor(std::move(log), make_sent_entry(protocol, type, encrypted, header, payload_bytes, encoded,
                                                        std::move(local), std::move(remote)));
}

MonitorEntry make_ack_entry(const MessageAck& ack, bool encrypted, std::span<const std::uint8_t> encoded,
                            OptText local, OptText remote, std::uint64_t at) {
  MonitorEntry e;
  assign_wire_entry(e, at != 0 ? at : unix_millis(), ack_facts(ack.topic, ack.topic_sequence, encrypted, encoded),
                    view_of(local), view_of(remote));
  return e;
}

// The returned topic is still a view of the caller's text, so the facts must be used while that
// text lives.
WireFacts ack_facts(std::string_view topic, std::uint64_t topic_sequence, bool encrypted,
                    std::span<const std::uint8_t> encoded) {
  return {.received = false,
          .udp = false,
          .type = RecordType::msg_ack,
          .encrypted = encrypted,
          .header_bytes = encoded_header_bytes(encoded),
          .payload_bytes = 0,
          .wire_bytes = encoded.size(),
          .topic = topic,
          .sequence = topic_sequence,
          .request_id = std::nullopt};
}

bool try_push_monitor(MonitorLog& log, MonitorEntry& entry) {
  auto guard = log.mutex.try_lock();
  if (!guard.owns_lock()) return false;
  // The entry is moved from only once the lock is held. After a true result the caller must not
  // rely on its contents.
  push_locked(log, std::move(entry));
  return true;
}

// Entries stand in the order they are pushed, so one built earlier but pushed later counts as
// newer whatever its `at` says.
awaitable<void> push_monitor(MonitorHandle log, MonitorEntry entry) {
  auto guard = co_await log->mutex.lock();
  push_locked(*log, std::move(entry));
}

// Takes a plain reference, unlike the functions that hold a MonitorHandle, so the caller must keep
// the log alive until this finishes.
awaitable<std::vector<MonitorEntry>> drain_monitor_entries(MonitorLog& log) {
  auto guard = co_await log.mutex.lock();
  // The guard is released after the result has been made, so no push can fall between reading the
  // entries and emptying the log.
  co_return log.entries.take();
}

awaitable<void> clear_monitor_entries(MonitorLog& log) {
  auto guard = co_await log.mutex.lock();
  log.entries.clear();
}

}  // namespace zorv
