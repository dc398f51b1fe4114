// zorv-devbroker's UDP handler. The input's datagrams go from a client socket to a UdpService
// that serves one association; in a protected association they are sealed with its fixed key
// (window mode), so the handler runs past the tag. The Broker's answers are read back and opened
// as the client opens them. The first byte chooses protection and which members (the
// association token, `seq`) are spliced into each header.
#include <sys/ioctl.h>

#include <cstdlib>

#include "fuzz/fuzz_input.hpp"
#include "fuzz/sealed_record.hpp"
#include "tools/devbroker/udp_service.hpp"

namespace {
using namespace zorv;
using namespace zorv::devbroker;
using udp = asio::ip::udp;

constexpr const char* kToken = "fuzz-association";
constexpr NoncePrefix kUdpClientPrefix = {11, 12, 13, 14};
constexpr NoncePrefix kUdpBrokerPrefix = {15, 16, 17, 18};

struct Endpoint {
  asio::io_context io;
  int service_fd = -1;
  std::unique_ptr<UdpService> service;
  udp::socket client{io};
  udp::endpoint service_address;

  Endpoint() {
    const auto loopback = asio::ip::make_address_v4("127.0.0.1");
    udp::socket socket(io);
    socket.open(udp::v4());
    socket.bind(udp::endpoint(loopback, 0));
    service_address = socket.local_endpoint();
    service_fd = socket.native_handle();
    service = std::make_unique<UdpService>(std::move(socket));
    client.open(udp::v4());
    client.bind(udp::endpoint(loopback, 0));
    client.non_blocking(true);
    asio::co_spawn(io, service->serve(), asio::detached);
  }

  // Runs the service until it has read every datagram sent to it and nothing is left to run.
  void settle() {
    for (int idle = 0; idle < 2;) {
      int pending = 0;
      ::ioctl(service_fd, FIONREAD, &pending);
      if (io.poll() > 0 || pending > 0) {
        idle = 0;
      } else {
        ++idle;
      }
    }
  }
};

Endpoint& endpoint() {
  static Endpoint* e = new Endpoint();  // lives for the whole run
  return *e;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Endpoint& e = endpoint();
  fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.byte();
  const bool protect = (mode & 1) != 0;
  const bool with_token = (mode & 2) == 0;  // most inputs name the association
  const bool with_seq = (mode & 4) != 0;

  // A fresh association per input: the replay window and the bound address start over.
  auto association = std::make_shared<UdpAssociation>();
  association->token = kToken;
  association->label = "fuzz";
  std::optional<SessionCrypto> sender;
  std::optional<SessionCrypto> opener;
  if (protect) {
    association->receive = *SessionCrypto::create(fuzz::kFixedKey, kUdpBrokerPrefix, kUdpClientPrefix, true);
    association->send = *SessionCrypto::create(fuzz::kFixedKey, kUdpBrokerPrefix, kUdpClientPrefix, true);
    sender = *SessionCrypto::create(fuzz::kFixedKey, kUdpClientPrefix, kUdpBrokerPrefix, true);
    opener = *SessionCrypto::create(fuzz::kFixedKey, kUdpClientPrefix, kUdpBrokerPrefix, true);
  }
  e.service->add(association);

  for (int i = 0; i < 16 && !in.empty(); ++i) {
    const std::uint8_t type = in.byte();
    auto header = in.slice();
    auto payload = in.slice();
    std::string members;
    if (with_token) members = std::string("\"udpAssociationToken\":\"") + kToken + "\"";
    if (with_seq && sender) members += (members.empty() ? "" : ",") + ("\"seq\":" + std::to_string(sender->next_send_sequence()));
    auto datagram = fuzz::build_record(kDatagramMagic, type, fuzz::splice_members(header, members), payload,
                                       sender ? &*sender : nullptr);
    error_code ec;
    e.client.send_to(asio::buffer(datagram), e.service_address, 0, ec);
    if (ec) continue;  // larger than a datagram can be
    e.settle();
  }

  // The answers, opened as the client opens them.
  std::vector<std::uint8_t> buffer(70000);
  for (;;) {
    error_code ec;
    udp::endpoint from;
    const std::size_t n = e.client.receive_from(asio::buffer(buffer), from, 0, ec);
    if (ec) break;
    auto answer = decode_datagram(std::span(buffer.data(), n), kDatagramMagic, opener ? &*opener : nullptr, kDefaultLimits);
    if (!answer) std::abort();  // the Broker's own answers always decode
  }
  e.service->remove(kToken);
  return 0;
}
