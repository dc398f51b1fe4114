/*
 * Keeps a mutex-guarded table of live sessions, in which an entry starts without a principal, may
 * get one through set_principal and stays until remove takes it out; the closing methods only call
 * copies of the stored functions and leave the entries in place.
 */
#include "tools/devbroker/session_registry.hpp"

#include <vector>

namespace zorv::devbroker {

std::optional<std::uint64_t> SessionRegistry::admit(CloseFn close) {
  std::lock_guard lk(mutex_);
  if (sessions_.size() >= max_) return std::nullopt;
  // Identifiers count up from 1 and are not reused after remove, so a late call with an old one
  // finds nothing.
  const std::uint64_t id = next_id_++;
  sessions_.emplace(id, Entry{std::move(close), {}});
  return id;
}

void SessionRegistry::set_principal(std::uint64_t id, std::string principal) {
  std::lock_guard lk(mutex_);
  if (auto it = sessions_.find(id); it != sessions_.end()) it->second.principal = std::move(principal);
}

void SessionRegistry::remove(std::uint64_t id) {
  std::lock_guard lk(mutex_);
  sessions_.erase(id);
}

std::size_t SessionRegistry::close_principal(const std::string& principal, const std::string& reason) {
  std::vector<CloseFn> targets;
  {
    std::lock_guard lk(mutex_);
    // A session without a principal yet holds an empty string, so a non-empty name passes it over.
    for (auto& [id, e] : sessions_) {
      if (e.principal == principal) targets.push_back(e.close);
    }
  }
  // Called outside the lock: a session may remove itself meanwhile.
  for (auto& close : targets) close(reason);
  return targets.size();
}

void SessionRegistry::close_all(const std::string& reason) {
  std::vector<CloseFn> targets;
  {
    std::lock_guard lk(mutex_);
    for (auto& [id, e] : sessions_) targets.push_back(e.close);
  }
  for (auto& close : targets) close(reason);
}

std::size_t SessionRegistry::size() const {
  std::lock_guard lk(mutex_);
  return sessions_.size();
}

}  // namespace zorv::devbroker
