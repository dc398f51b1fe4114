#pragma once
// The live stream sessions: a bound on how many there are, and a way to end those of one
// principal (when management changes or removes it) or all of them (at shutdown).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zorv::devbroker {

class SessionRegistry {
 public:
  // Asks a session to end; must not block (the session posts the work to itself).
  using CloseFn = std::function<void(std::string reason)>;

  explicit SessionRegistry(std::size_t max_sessions) : max_(max_sessions) {}

  // A new session's identifier, or nothing when the bound is reached.
  std::optional<std::uint64_t> admit(CloseFn close);
  void set_principal(std::uint64_t id, std::string principal);
  void remove(std::uint64_t id);
  // Ends every session of `principal`; returns how many were asked.
  std::size_t close_principal(const std::string& principal, const std::string& reason);
  void close_all(const std::string& reason);
  std::size_t size() const;

 private:
  struct Entry {
    CloseFn close;
    std::string principal;
  };
  std::size_t max_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> sessions_;
  std::uint64_t next_id_ = 1;
};

}  // namespace zorv::devbroker
