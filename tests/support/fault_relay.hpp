#pragma once
// A TCP relay on 127.0.0.1 in front of a Broker, for fault-injection tests: every connection a
// client makes to the relay is forwarded to the target, and the test breaks the path on
// command, the way networks break it: reset or close every connection, cut one after a number
// of bytes (mid-record), black-hole (silence without closing), refuse new connections for a
// while, or delay what passes. Its own thread runs it; every control call returns once the
// fault is in place.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace zorv::test {

enum class RelayDirection { to_target, to_client };
// reset: the peers see a connection reset (RST); close: an orderly end of stream (FIN).
enum class CutMode { reset, close };

struct RelayStats {
  std::uint64_t accepted = 0;  // client connections accepted
  std::uint64_t open = 0;      // connections being relayed (or silenced) now
  std::uint64_t cut = 0;       // connections ended by an injected fault
  std::uint64_t bytes_to_target = 0;
  std::uint64_t bytes_to_client = 0;
};

class FaultRelay {
 public:
  // Listens on 127.0.0.1:`listen_port` (0: a free port) and forwards to
  // `target_host`:`target_port`. Throws std::runtime_error when it cannot listen.
  explicit FaultRelay(std::uint16_t target_port, std::uint16_t listen_port = 0,
                      std::string target_host = "127.0.0.1");
  ~FaultRelay();
  FaultRelay(const FaultRelay&) = delete;
  FaultRelay& operator=(const FaultRelay&) = delete;

  std::uint16_t port() const { return port_; }

  // Connections made from now on go to this port (a Broker restarted elsewhere).
  void retarget(std::uint16_t target_port);
  // Ends every connection now, on both sides; returns how many were cut.
  std::size_t cut_all(CutMode mode);
  // One shot: the connection that carries the `bytes`-th byte from now in `direction`
  // forwards exactly up to that byte and is then cut.
  void cut_after(RelayDirection direction, std::uint64_t bytes, CutMode mode = CutMode::close);
  // Stops forwarding both ways on every present connection without closing any: what the
  // peers send is read and dropped, as by a NAT or firewall that lost the flows. New
  // connections are relayed as usual, unless `new_connections_too` (a host that froze): then
  // they are accepted and silenced as well.
  void black_hole_start(bool new_connections_too = false);
  // Ends the black hole. The silenced connections lost bytes, so they are reset (as a
  // stateful firewall answers a flow it forgot); new connections are relayed. Returns how
  // many were reset.
  std::size_t black_hole_end();
  // New connections are refused for `period` (the listener is closed and opened again on
  // the same port); connections already relayed go on.
  void refuse_for(std::chrono::milliseconds period);
  // Every chunk read from now on is forwarded `delay` after it was read (both directions).
  void set_delay(std::chrono::milliseconds delay);

  RelayStats stats() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace zorv::test
