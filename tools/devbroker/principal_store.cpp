/*
 * Keeps principals as rows of one SQLite table, keyed by client identifier and user name together,
 * with the three rights lists held as JSON text. A store comes from open(), which also makes sure
 * of the table. Writes of a whole principal pass through bind_principal and reads through
 * read_row, so these two and the SQL column list must change together. Failures of the database
 * come back as errors, while a missing or already present row is an ordinary result.
 */
#include "tools/devbroker/principal_store.hpp"

#include <limits>

#include "tools/devbroker/password_hash.hpp"

namespace zorv::devbroker {

namespace {

// An existing table is left as it is, so a column added here does not reach a database created
// earlier.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS principals ("
    " client_id TEXT NOT NULL,"
    " username TEXT NOT NULL,"
    " password_hash TEXT NOT NULL,"
    " principal_kind TEXT NOT NULL,"
    " enabled INTEGER NOT NULL,"
    " max_payload_bytes INTEGER,"
    " publish TEXT NOT NULL,"
    " subscribe TEXT NOT NULL,"
    " delivery_grants TEXT NOT NULL,"
    " PRIMARY KEY (client_id, username))";

// Every query reads columns 0..7 in this order (and the verifier as column 8 when it asks).
// All SQL is constant text; values travel only as bound parameters.
#define ZORV_PRINCIPAL_COLUMNS \
  "client_id, username, principal_kind, enabled, max_payload_bytes, publish, subscribe, delivery_grants"
constexpr std::string_view kListSql =
    "SELECT " ZORV_PRINCIPAL_COLUMNS " FROM principals ORDER BY client_id, username";
constexpr std::string_view kFindSql =
    "SELECT " ZORV_PRINCIPAL_COLUMNS " FROM principals WHERE client_id = ?1 AND username = ?2";
constexpr std::string_view kFindWithVerifierSql =
    "SELECT " ZORV_PRINCIPAL_COLUMNS ", password_hash FROM principals WHERE client_id = ?1 AND username = ?2";
// OR IGNORE turns a taken key into zero changed rows instead of an error; insert() relies on that
// to report already_exists.
constexpr std::string_view kInsertSql =
    "INSERT OR IGNORE INTO principals (" ZORV_PRINCIPAL_COLUMNS ", password_hash)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kPutSql =
    "INSERT OR REPLACE INTO principals (" ZORV_PRINCIPAL_COLUMNS ", password_hash)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// The numbered parameters keep the same meaning as in the inserts, which lets bind_principal serve
// all three statements.
constexpr std::string_view kUpdateSql =
    "UPDATE principals SET principal_kind = ?3, enabled = ?4, max_payload_bytes = ?5, publish = ?6,"
    " subscribe = ?7, delivery_grants = ?8 WHERE client_id = ?1 AND username = ?2";
constexpr std::string_view kDeleteSql = "DELETE FROM principals WHERE client_id = ?1 AND username = ?2";
#undef ZORV_PRINCIPAL_COLUMNS

std::string strings_text(const std::vector<std::string>& items) { return json(items).dump(); }

std::string grants_text(const std::vector<DeliveryGrant>& grants) {
  json out = json::array();
  for (const auto& g : grants) {
    out.push_back({{"topicFilter", g.topic_filter}, {"deliveryMode", g.delivery_mode}, {"shareGroup", g.share_group}});
  }
  return out.dump();
}

Result<Principal> read_row(const Statement& s) {
  Principal p;
  p.client_id = s.text(0);
  p.username = s.text(1);
  p.principal_kind = s.text(2);
  p.enabled = s.integer(3) != 0;
  // NULL and a negative number both leave the limit unset; 0 is a real limit that admits only
  // empty payloads.
  if (!s.is_null(4) && s.integer(4) >= 0) p.max_payload_bytes = static_cast<std::uint64_t>(s.integer(4));
  // With exceptions turned off, text that is not JSON gives a discarded value instead of throwing,
  // and the conversions below decide what to accept.
  auto publish = json::parse(s.text(5), nullptr, false);
  auto subscribe = json::parse(s.text(6), nullptr, false);
  auto grants = json::parse(s.text(7), nullptr, false);
  auto pub = string_array_from_json(publish, "publish");
  auto sub = string_array_from_json(subscribe, "subscribe");
  auto gr = delivery_grants_from_json(grants, "delivery_grants");
  // Rights are taken over all together or not at all, so a column that fails its conversion does
  // not yield a principal with part of its rights.
  if (!pub || !sub || !gr) return fail("stored principal has malformed rights");
  p.publish = std::move(*pub);
  p.subscribe = std::move(*sub);
  p.delivery_grants = std::move(*gr);
  return p;
}

}  // namespace

Result<PrincipalStore> PrincipalStore::open(const std::string& path) {
  auto db = Database::open(path);
  if (!db) return fail(std::move(db).error());
  if (auto ok = db->execute(kSchema); !ok) return fail(Error("create principals table", std::move(ok).error()));
  return PrincipalStore(std::move(*db));
}

// Binds what insert, update and put have in common, stopping at the first failure. Parameter 9,
// the verifier, is left to the callers that store one.
Status PrincipalStore::bind_principal(Statement& stmt, const Principal& p) {
  // Parameters 1..8 follow the column order; a limit beyond SQLite's integers is stored as none.
  Status s = stmt.bind(1, p.client_id);
  if (s) s = stmt.bind(2, p.username);
  if (s) s = stmt.bind(3, p.principal_kind);
  if (s) s = stmt.bind(4, std::int64_t{p.enabled ? 1 : 0});
  if (s) {
    // The largest limit kept is 9223372036854775807; one more would turn negative in the cast
    // below, hence the comparison first.
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    s = p.max_payload_bytes && *p.max_payload_bytes <= max
            ? stmt.bind(5, static_cast<std::int64_t>(*p.max_payload_bytes))
            : stmt.bind_null(5);
  }
  if (s) s = stmt.bind(6, strings_text(p.publish));
  if (s) s = stmt.bind(7, strings_text(p.subscribe));
  if (s) s = stmt.bind(8, grants_text(p.delivery_grants));
  return s;
}

Result<std::vector<Principal>> PrincipalStore::list() {
  auto stmt = db_.prepare(kListSql);
  if (!stmt) return fail(std::move(stmt).error());
  std::vector<Principal> out;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(std::move(row).error());
    if (!*row) break;
    auto p = read_row(*stmt);
    // One unreadable row fails the whole list rather than being left out.
    if (!p) return fail(std::move(p).error());
    out.push_back(std::move(*p));
  }
  return out;
}

Result<std::optional<Principal>> PrincipalStore::find(std::string_view client_id, std::string_view username) {
  auto stmt = db_.prepare(kFindSql);
  if (!stmt) return fail(std::move(stmt).error());
  if (auto s = stmt->bind(1, client_id); !s) return fail(std::move(s).error());
  if (auto s = stmt->bind(2, username); !s) return fail(std::move(s).error());
  auto row = stmt->step();
  if (!row) return fail(std::move(row).error());
  // An absent principal is a success holding an empty optional; errors mean that the query or the
  // stored row failed.
  if (!*row) return std::optional<Principal>();
  auto p = read_row(*stmt);
  if (!p) return fail(std::move(p).error());
  return std::optional<Principal>(std::move(*p));
}

Result<StoreChange> PrincipalStore::insert(const Principal& principal, std::string_view password_verifier) {
  auto stmt = db_.prepare(kInsertSql);
  if (!stmt) return fail(std::move(stmt).error());
  if (auto s = bind_principal(*stmt, principal); !s) return fail(std::move(s).error());
  if (auto s = stmt->bind(9, password_verifier); !s) return fail(std::move(s).error());
  if (auto s = stmt->run(); !s) return fail(std::move(s).error());
  // The primary key allows one row at most, so the count is 1 or 0, and 0 means that the key was
  // taken.
  return db_.changes() == 1 ? StoreChange::done : StoreChange::already_exists;
}

Result<StoreChange> PrincipalStore::update(const Principal& principal) {
  auto stmt = db_.prepare(kUpdateSql);
  if (!stmt) return fail(std::move(stmt).error());
  if (auto s = bind_principal(*stmt, principal); !s) return fail(std::move(s).error());
  if (auto s = stmt->run(); !s) return fail(std::move(s).error());
  // SQLite counts a matched row even when the new values equal the old, so 0 means that no such
  // principal exists.
  return db_.changes() == 1 ? StoreChange::done : StoreChange::not_found;
}

// No count is looked at, because adding and replacing are both success here.
Status PrincipalStore::put(const Principal& principal, std::string_view password_verifier) {
  auto stmt = db_.prepare(kPutSql);
  if (!stmt) return fail(std::move(stmt).error());
  if (auto s = bind_principal(*stmt, principal); !s) return fail(std::move(s).error());
  if (auto s = stmt->bind(9, password_verifier); !s) return fail(std::move(s).error());
  return stmt->run();
}

Result<StoreChange> PrincipalStore::remove(std::string_view client_id, std::string_view username) {
  auto stmt = db_.prepare(kDeleteSql);
  if (!stmt) return fail(std::move(stmt).error());
  if (auto s = stmt->bind(1, client_id); !s) return fail(std::move(s).error());
  if (auto s = stmt->bind(2, username); !s) return fail(std::move(s).error());
  if (auto s = stmt->run(); !s) return fail(std::move(s).error());
  return db_.changes() == 1 ? StoreChange::done : StoreChange::not_found;
}

Result<std::optional<Principal>> PrincipalStore::authenticate(std::string_view client_id, std::string_view username,
                                                              std::string_view password) {
  auto stmt = db_.prepare(kFindWithVerifierSql);
  if (!stmt) return fail(std::move(stmt).error());
  if (auto s = stmt->bind(1, client_id); !s) return fail(std::move(s).error());
  if (auto s = stmt->bind(2, username); !s) return fail(std::move(s).error());
  auto row = stmt->step();
  if (!row) return fail(std::move(row).error());
  if (!*row) {
    burn_password_check(password);
    return std::optional<Principal>();
  }
  // The password is checked before the enabled flag is looked at, so a disabled principal costs
  // the same derivation as an enabled one.
  const bool matches = verify_password(password, stmt->text(8));
  auto p = read_row(*stmt);
  if (!p) return fail(std::move(p).error());
  // A wrong password and a disabled principal give the same empty result as an unknown identity,
  // so callers cannot tell them apart.
  if (!matches || !p->enabled) return std::optional<Principal>();
  return std::optional<Principal>(std::move(*p));
}

}  // namespace zorv::devbroker
