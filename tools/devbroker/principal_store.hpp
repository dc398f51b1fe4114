#pragma once
// The Broker's principals in SQLite: identity, a password verifier (never the password),
// kind, enabled flag, payload limit, publish and subscribe patterns and delivery grants.
// Not thread-safe: the Broker uses it from one thread at a time.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/management/principal.hpp"
#include "tools/devbroker/sqlite.hpp"

namespace zorv::devbroker {

enum class StoreChange { done, already_exists, not_found };

class PrincipalStore {
 public:
  // Opens the database at `path` (empty: in memory) and creates the table when missing.
  static Result<PrincipalStore> open(const std::string& path);

  Result<std::vector<Principal>> list();
  Result<std::optional<Principal>> find(std::string_view client_id, std::string_view username);

  // Adds a principal with the verifier of its password (see password_hash.hpp).
  Result<StoreChange> insert(const Principal& principal, std::string_view password_verifier);
  // Replaces everything but the password.
  Result<StoreChange> update(const Principal& principal);
  // Adds or replaces a principal together with its password verifier.
  Status put(const Principal& principal, std::string_view password_verifier);
  Result<StoreChange> remove(std::string_view client_id, std::string_view username);

  // The principal when the identity exists, is enabled and the password matches; otherwise
  // nothing. Costs one password derivation in every case.
  Result<std::optional<Principal>> authenticate(std::string_view client_id, std::string_view username,
                                                std::string_view password);

 private:
  explicit PrincipalStore(Database db) : db_(std::move(db)) {}
  Status bind_principal(Statement& stmt, const Principal& p);

  Database db_;
};

}  // namespace zorv::devbroker
