#include "core/diagnostics/monitor.hpp"

#include "core/base/clock.hpp"
#include "core/base/json_fields.hpp"
#include "core/base/json_optional.hpp"

namespace zorv {

ordered_json to_json(const MonitorEntry& e) {
  ordered_json j = ordered_json::object();
  j["at"] = e.at;
  j["category"] = e.category;
  j["detail"] = e.detail;
  j["direction"] = json_or_null(e.direction);
  j["protocol"] = json_or_null(e.protocol);
  j["record"] = json_or_null(e.record);
  j["local"] = json_or_null(e.local);
  j["remote"] = json_or_null(e.remote);
  j["encrypted"] = json_or_null(e.encrypted);
  j["headerBytes"] = json_or_null(e.header_bytes);
  j["payloadBytes"] = json_or_null(e.payload_bytes);
  j["wireBytes"] = json_or_null(e.wire_bytes);
  j["topic"] = json_or_null(e.topic);
  j["sequence"] = json_or_null(e.sequence);
  j["requestId"] = json_or_null(e.request_id);
  return j;
}

MonitorEntry make_note(std::string category, std::string detail, OptText local, OptText remote) {
  MonitorEntry e;
  e.at = unix_millis_text();
  e.category = std::move(category);
  e.detail = std::move(detail);
  e.local = std::move(local);
  e.remote = std::move(remote);
  return e;
}

std::optional<std::uint64_t> monitor_sequence(const json& header) {
  // The first of these members that is present decides, even when it is not a number.
  for (const char* key : {"topicSequence", "publisherSequence", "seq"}) {
    if (const json* value = json_member(header, key)) return as_u64(*value);
  }
  return std::nullopt;
}

MonitorEntry make_wire_entry(std::string_view direction, std::string_view protocol, RecordType type, bool encrypted,
                             const json& header, std::uint64_t header_bytes, std::uint64_t payload_bytes,
                             std::uint64_t wire_bytes, OptText local, OptText remote) {
  MonitorEntry e;
  e.at = unix_millis_text();
  e.category = "transport";
  auto name = std::string(record_type_name(type));
  e.detail = std::string(direction) + " " + name + " record";
  e.direction = std::string(direction);
  e.protocol = std::string(protocol);
  e.record = std::move(name);
  e.local = std::move(local);
  e.remote = std::move(remote);
  e.encrypted = encrypted;
  e.header_bytes = header_bytes;
  e.payload_bytes = payload_bytes;
  e.wire_bytes = wire_bytes;
  if (header.is_object()) {
    if (auto it = header.find("topic"); it != header.end() && it->is_string()) e.topic = it->get<std::string>();
    if (auto it = header.find("requestId"); it != header.end() && it->is_string())
      e.request_id = it->get<std::string>();
  }
  e.sequence = monitor_sequence(header);
  return e;
}

namespace {
// Adds the entry under the log's mutex, dropping the oldest beyond the limit. monitor_note
// and monitor_wire call this directly rather than through a coroutine of its own, which would
// move each entry into one more coroutine frame.
void push_locked(MonitorLog& log, MonitorEntry&& entry) {
  log.entries.push_front(std::move(entry));
  while (log.entries.size() > kMonitorLimit) log.entries.pop_back();
}
}  // namespace

awaitable<void> monitor_note(MonitorHandle log, std::string category, std::string detail, OptText local,
                             OptText remote) {
  auto entry = make_note(std::move(category), std::move(detail), std::move(local), std::move(remote));
  auto guard = co_await log->mutex.lock();
  push_locked(*log, std::move(entry));
}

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
  co_await push_monitor(std::move(log), make_sent_entry(protocol, type, encrypted, header, payload_bytes, encoded,
                                                        std::move(local), std::move(remote)));
}

awaitable<void> push_monitor(MonitorHandle log, MonitorEntry entry) {
  auto guard = co_await log->mutex.lock();
  push_locked(*log, std::move(entry));
}

awaitable<std::vector<MonitorEntry>> drain_monitor_entries(MonitorLog& log) {
  auto guard = co_await log.mutex.lock();
  std::vector<MonitorEntry> out(std::make_move_iterator(log.entries.begin()),
                                std::make_move_iterator(log.entries.end()));
  log.entries.clear();
  co_return out;
}

awaitable<void> clear_monitor_entries(MonitorLog& log) {
  auto guard = co_await log.mutex.lock();
  log.entries.clear();
}

}  // namespace zorv
