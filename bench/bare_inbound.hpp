#pragma once
// The floor of the inbound benchmark: a client that does nothing but what the wire requires of
// every delivered message. It frames each MESSAGE, opens it when the session is protected, and
// answers one MSG_ACK per message, all the acknowledgements of one read in one write; no
// JSON library, no logs, no events. The session benchmark runs it against the same Broker in
// the same run, so that the client's figures can be read as a multiple of it.
#include <cstdint>
#include <memory>
#include <string>

namespace zorv::bench {

class BareInbound {
 public:
  // Connects, runs the handshake (plain, or AES-only against `broker_public_key`) and
  // subscribes; throws std::runtime_error when any step fails.
  BareInbound(std::uint16_t port, bool protect, const std::string& broker_public_key);
  ~BareInbound();
  // Starts the thread that reads and acknowledges until the connection ends.
  void start();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zorv::bench
