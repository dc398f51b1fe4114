/*
 * Saves and loads a HubState as one JSON text in a single SQLite row. Each call opens the database
 * itself and makes sure that the table exists, so saving and loading need no shared connection or
 * set-up step. to_json and from_json have to agree on the layout, because the entries are arrays
 * whose fields are known by position alone. Any failing step is wrapped in one label that says
 * whether saving or loading went wrong.
 */
#include "tools/devbroker/hub_store.hpp"

#include <nlohmann/json.hpp>

#include "tools/devbroker/sqlite.hpp"

namespace zorv::devbroker {

namespace {

using json = nlohmann::json;

// One row holding the state as JSON: it is written once per run and read once per start.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS hub_state (id INTEGER PRIMARY KEY CHECK (id = 1), state TEXT NOT NULL)";
// The id is fixed at 1, so a second save replaces the row and does not add another.
constexpr std::string_view kPutSql = "INSERT OR REPLACE INTO hub_state (id, state) VALUES (1, ?1)";
constexpr std::string_view kGetSql = "SELECT state FROM hub_state WHERE id = 1";

// Fields are written by position; a change of order or number must be made in from_json too, and
// rows saved earlier keep the old layout. The NUL inside a principal survives, as JSON writes it
// as an escape.
json to_json(const HubState& state) {
  json acknowledged = json::array();
  for (const auto& p : state.acknowledged) {
    acknowledged.push_back({p.principal, p.worker, p.filter, p.topic, p.sequence});
  }
  json publishes = json::array();
  for (const auto& r : state.publishes) {
    publishes.push_back({r.owner, r.publisher_session, r.publisher_sequence, r.stored.topic, r.stored.topic_sequence});
  }
  return json{{"latest", state.latest}, {"acknowledged", std::move(acknowledged)}, {"publishes", std::move(publishes)}};
}

// at() and get() throw a json::exception for a missing field or a wrong type, so this must run
// inside the try block of load_hub_state.
HubState from_json(const json& j) {
  HubState state;
  state.latest = j.at("latest").get<std::map<std::string, std::uint64_t>>();
  for (const auto& p : j.at("acknowledged")) {
    state.acknowledged.push_back(HubState::Position{p.at(0).get<std::string>(), p.at(1).get<std::string>(),
                                                    p.at(2).get<std::string>(), p.at(3).get<std::string>(),
                                                    p.at(4).get<std::uint64_t>()});
  }
  for (const auto& r : j.at("publishes")) {
    state.publishes.push_back(RememberedPublish{r.at(0).get<std::string>(), r.at(1).get<std::string>(),
                                                r.at(2).get<std::uint64_t>(),
                                                StoredPublish{r.at(3).get<std::string>(), r.at(4).get<std::uint64_t>()}});
  }
  return state;
}

// Creating the table here means that loading from a new database finds no row instead of failing
// on a missing table.
Result<Database> open_with_schema(const std::string& db_path) {
  auto db = Database::open(db_path);
  if (!db) return fail(std::move(db).error());
  if (auto ok = db->execute(kSchema); !ok) return fail(std::move(ok).error());
  return db;
}

}  // namespace

Status save_hub_state(const std::string& db_path, const HubState& state) {
  // The lambda lets each step return its own error, which is then wrapped once below.
  auto saved = [&]() -> Status {
    auto db = open_with_schema(db_path);
    if (!db) return fail(std::move(db).error());
    auto put = db->prepare(kPutSql);
    if (!put) return fail(std::move(put).error());
    if (auto ok = put->bind(1, to_json(state).dump()); !ok) return ok;
    return put->run();
  }();
  if (!saved) return fail(Error("save the message state", std::move(saved).error()));
  return {};
}

Result<std::optional<HubState>> load_hub_state(const std::string& db_path) {
  auto loaded = [&]() -> Result<std::optional<HubState>> {
    auto db = open_with_schema(db_path);
    if (!db) return fail(std::move(db).error());
    auto get = db->prepare(kGetSql);
    if (!get) return fail(std::move(get).error());
    auto row = get->step();
    if (!row) return fail(std::move(row).error());
    // No row is the normal case before the first save, so it gives an empty optional and not an
    // error.
    if (!*row) return std::optional<HubState>();
    // With exceptions off, bad JSON gives a discarded value. The first at() on it throws, so
    // broken text and a wrong layout both end in the catch below.
    auto parsed = json::parse(get->text(0), nullptr, false);
    try {
      return std::optional<HubState>(from_json(parsed));
    } catch (const json::exception&) {
      return fail("the saved state is malformed");
    }
  }();
  if (!loaded) return fail(Error("load the message state", std::move(loaded).error()));
  return loaded;
}

}  // namespace zorv::devbroker
