#pragma once
// The wire monitor: a bounded, newest-first log of session steps and of every record that
// crosses the wire. Shared by the application state and every session.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/async_mutex.hpp"
#include "core/base/json_args.hpp"
#include "core/base/newest_first.hpp"
#include "core/protocol/record.hpp"

namespace zorv {

inline constexpr std::size_t kMonitorLimit = 1000;

// One entry, kept as a compact record: a wire entry holds what happened (direction, record
// type, flags, sizes, the few header members it shows) and its texts are made only when the
// entry is drained; most entries of a busy session are dropped unread from the bounded log.
struct MonitorEntry {
  std::uint64_t at = 0;  // milliseconds since the Unix epoch
  std::string category;  // notes only; wire entries are "transport"
  std::string detail;    // notes only; a wire entry's detail is made from its record
  bool wire = false;
  bool received = false;  // wire: received, else sent
  bool udp = false;       // wire: udp, else tcp
  bool encrypted = false;
  RecordType record = RecordType::hello;
  std::uint64_t header_bytes = 0;
  std::uint64_t payload_bytes = 0;
  std::uint64_t wire_bytes = 0;
  std::optional<std::string> local;
  std::optional<std::string> remote;
  std::optional<std::string> topic;
  std::optional<std::uint64_t> sequence;
  std::optional<std::string> request_id;
};

// The fifteen keys in their fixed order; absent values are null.
ordered_json to_json(const MonitorEntry& entry);

struct MonitorLog {
  AsyncMutex mutex;
  NewestFirst<MonitorEntry> entries{kMonitorLimit};
};
using MonitorHandle = std::shared_ptr<MonitorLog>;

using OptText = std::optional<std::string>;
using OptView = std::optional<std::string_view>;

// What a wire entry shows of its record.
struct WireFacts {
  bool received = false;  // else sent
  bool udp = false;       // else tcp
  RecordType type = RecordType::hello;
  bool encrypted = false;
  std::uint64_t header_bytes = 0;
  std::uint64_t payload_bytes = 0;
  std::uint64_t wire_bytes = 0;
  OptView topic;
  std::optional<std::uint64_t> sequence;
  OptView request_id;
};

// Makes `entry` (which may be a reused slot of the log, see NewestFirst::push_front_slot) the
// wire entry of `facts` stamped `at`: every member is assigned, and the texts keep the memory
// they had.
void assign_wire_entry(MonitorEntry& entry, std::uint64_t at, const WireFacts& facts, OptView local, OptView remote);

// Pure builders (no lock).
MonitorEntry make_note(std::string category, std::string detail, OptText local, OptText remote);
MonitorEntry make_wire_entry(std::string_view direction, std::string_view protocol, RecordType type, bool encrypted,
                             const json& header, std::uint64_t header_bytes, std::uint64_t payload_bytes,
                             std::uint64_t wire_bytes, OptText local, OptText remote);
// `at` 0 stamps the entry now; a caller that already read the clock for the same moment passes it.
MonitorEntry make_wire_entry(std::string_view direction, std::string_view protocol, RecordType type, bool encrypted,
                             const HeaderMembers& members, std::uint64_t header_bytes, std::uint64_t payload_bytes,
                             std::uint64_t wire_bytes, OptText local, OptText remote, std::uint64_t at = 0);
// The `sequence` rule: the first present of topicSequence, publisherSequence, seq; a
// non-negative integer that fits in 64 bits, otherwise null.
std::optional<std::uint64_t> monitor_sequence(const json& header);

awaitable<void> monitor_note(MonitorHandle log, std::string category, std::string detail, OptText local, OptText remote);
awaitable<void> monitor_wire(MonitorHandle log, std::string_view direction, std::string_view protocol, RecordType type,
                             bool encrypted, const json& header, std::uint64_t header_bytes,
                             std::uint64_t payload_bytes, std::uint64_t wire_bytes, OptText local, OptText remote);
awaitable<void> monitor_record(MonitorHandle log, std::string_view direction, std::string_view protocol,
                               const Record& record, OptText local, OptText remote);
// The wire entry of a record this side encoded into `encoded` (header size read from its prefix).
MonitorEntry make_sent_entry(std::string_view protocol, RecordType type, bool encrypted, const json& header,
                             std::size_t payload_bytes, std::span<const std::uint8_t> encoded, OptText local,
                             OptText remote);
// The wire entry of a MSG_ACK this side encoded into `encoded`: what make_sent_entry() gives
// for its header, without the header value.
MonitorEntry make_ack_entry(const MessageAck& ack, bool encrypted, std::span<const std::uint8_t> encoded,
                            OptText local, OptText remote, std::uint64_t at = 0);
// What the wire entry of a MSG_ACK for (topic, topic_sequence), encoded into `encoded`, shows.
WireFacts ack_facts(std::string_view topic, std::uint64_t topic_sequence, bool encrypted,
                    std::span<const std::uint8_t> encoded);
// Adds an entry built earlier, dropping the oldest beyond the limit.
awaitable<void> push_monitor(MonitorHandle log, MonitorEntry entry);
// The same without suspending: false, leaving `entry` as it was, when the log is locked (a
// drain in progress); push_monitor() then waits for it.
bool try_push_monitor(MonitorLog& log, MonitorEntry& entry);
// The wire entry of a record this side just encoded and sent.
awaitable<void> monitor_sent(MonitorHandle log, std::string_view protocol, RecordType type, bool encrypted,
                             const json& header, std::size_t payload_bytes, std::span<const std::uint8_t> encoded,
                             OptText local, OptText remote);

// Takes every entry out (newest first) / discards every entry.
awaitable<std::vector<MonitorEntry>> drain_monitor_entries(MonitorLog& log);
awaitable<void> clear_monitor_entries(MonitorLog& log);

}  // namespace zorv
