// zorv-fault-relay: the tests' fault relay as a program, for tests that are not C++ (the page's
// browser tests). Built only with the tests.
//
//   zorv-fault-relay --target-port N [--port N]
//
// Prints "listening port=N" once it listens on 127.0.0.1, then reads one command per line on
// standard input and answers each with one line, "ok ..." or "error: ...":
//   cut reset|close                   end every connection now        -> ok cut=N
//   cut-after to-target|to-client N [reset|close]   one connection after N more bytes
//   black-hole existing|all|off       silence the present connections (all: new ones too) /
//                                     end the silence (the silenced ones are reset)
//   refuse MS                         refuse new connections for MS milliseconds
//   delay MS                          forward every chunk MS milliseconds late
//   target PORT                       later connections go to this port
//   stats                             -> ok {"accepted":..,"open":..,"cut":..,...}
// It ends at the end of its input.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fault_relay.hpp"

namespace {

using namespace zorv::test;

std::optional<std::uint64_t> number(const std::string& text, std::uint64_t max) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<CutMode> mode_of(const std::string& text) {
  if (text == "reset") return CutMode::reset;
  if (text == "close") return CutMode::close;
  return std::nullopt;
}

std::string answer(FaultRelay& relay, const std::vector<std::string>& words) {
  const std::string& cmd = words[0];
  const auto count = words.size();
  if (cmd == "cut" && count == 2) {
    auto mode = mode_of(words[1]);
    if (!mode) return "error: cut takes reset or close";
    return "ok cut=" + std::to_string(relay.cut_all(*mode));
  }
  if (cmd == "cut-after" && (count == 3 || count == 4)) {
    const bool up = words[1] == "to-target";
    if (!up && words[1] != "to-client") return "error: cut-after takes to-target or to-client";
    auto bytes = number(words[2], UINT64_MAX);
    auto mode = count == 4 ? mode_of(words[3]) : std::optional<CutMode>(CutMode::close);
    if (!bytes || !mode) return "error: cut-after DIRECTION BYTES [reset|close]";
    relay.cut_after(up ? RelayDirection::to_target : RelayDirection::to_client, *bytes, *mode);
    return "ok";
  }
  if (cmd == "black-hole" && count == 2) {
    if (words[1] == "existing" || words[1] == "all") {
      relay.black_hole_start(words[1] == "all");
      return "ok";
    }
    if (words[1] == "off") return "ok reset=" + std::to_string(relay.black_hole_end());
    return "error: black-hole takes existing, all or off";
  }
  if ((cmd == "refuse" || cmd == "delay") && count == 2) {
    auto ms = number(words[1], 3'600'000);
    if (!ms) return "error: " + cmd + " takes milliseconds";
    if (cmd == "refuse") {
      relay.refuse_for(std::chrono::milliseconds(*ms));
    } else {
      relay.set_delay(std::chrono::milliseconds(*ms));
    }
    return "ok";
  }
  if (cmd == "target" && count == 2) {
    auto port = number(words[1], 65535);
    if (!port || *port == 0) return "error: target takes a port";
    relay.retarget(static_cast<std::uint16_t>(*port));
    return "ok";
  }
  if (cmd == "stats" && count == 1) {
    const RelayStats s = relay.stats();
    return "ok {\"accepted\":" + std::to_string(s.accepted) + ",\"open\":" + std::to_string(s.open) +
           ",\"cut\":" + std::to_string(s.cut) + ",\"bytesToTarget\":" + std::to_string(s.bytes_to_target) +
           ",\"bytesToClient\":" + std::to_string(s.bytes_to_client) + "}";
  }
  return "error: unknown command '" + cmd + "'";
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::optional<std::uint64_t> target;
  std::uint64_t listen = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    auto value = number(argv[i + 1], 65535);
    if (!value) break;
    if (name == "--target-port") target = value;
    if (name == "--port") listen = *value;
  }
  if (!target || *target == 0 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: zorv-fault-relay --target-port N [--port N]\n");
    return 2;
  }
  try {
    FaultRelay relay(static_cast<std::uint16_t>(*target), static_cast<std::uint16_t>(listen));
    std::cout << "listening port=" << relay.port() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
      std::istringstream in(line);
      std::vector<std::string> words;
      for (std::string w; in >> w;) words.push_back(w);
      if (words.empty()) continue;
      std::cout << answer(relay, words) << std::endl;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zorv-fault-relay: %s\n", e.what());
    return 1;
  }
  return 0;
}
