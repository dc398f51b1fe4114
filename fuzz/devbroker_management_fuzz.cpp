// zorv-devbroker's management request handler past the tag. The input is the request's JSON
// text, sealed with a fixed key as the client seals a frame. The Broker opens it, applies it to
// a principal store holding one principal, and seals its response; the client opens and reads
// that response. The Broker must always be able to answer.
#include <cstdlib>

#include "core/management/frame.hpp"
#include "core/management/management_crypto.hpp"
#include "core/management/response.hpp"
#include "fuzz/sealed_record.hpp"
#include "tools/devbroker/management_operations.hpp"

namespace {
using namespace zorv;
using namespace zorv::devbroker;

// Password derivations with few rounds: the handler's logic is the same, the fuzzer is faster.
constexpr std::uint32_t kRounds = 1000;

const std::string& stored_verifier() {
  static const std::string verifier = *hash_password("fuzz-password", kRounds);
  return verifier;
}

Principal stored_principal() {
  Principal p;
  p.client_id = "fuzz";
  p.username = "fuzz";
  p.principal_kind = "client";
  p.publish = {"fuzz/#"};
  p.subscribe = {"fuzz/#"};
  p.delivery_grants = {{"fuzz/#", "shared", "g"}};
  return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto client = ManagementCrypto::with_prefixes(fuzz::kFixedKey, fuzz::kClientPrefix, fuzz::kBrokerPrefix);
  auto broker = ManagementCrypto::with_prefixes(fuzz::kFixedKey, fuzz::kBrokerPrefix, fuzz::kClientPrefix);
  if (!client || !broker) return 0;
  auto body = client->seal(std::span(data, size));
  if (!body) std::abort();
  auto request = management_decode_frame_body(*broker, *body);
  if (!request) return 0;

  auto store = PrincipalStore::open("");
  if (!store || !store->insert(stored_principal(), stored_verifier())) std::abort();
  auto outcome = handle_management_request(*store, *request, kRounds);

  auto frame = management_encode_frame(*broker, outcome.response);
  if (!frame || frame->size() < 4) std::abort();
  auto length = management_frame_length(std::span<const std::uint8_t, 4>(frame->data(), 4));
  if (!length || *length != frame->size() - 4) std::abort();
  auto response = management_decode_frame_body(*client, std::span(*frame).subspan(4));
  if (!response) std::abort();
  (void)management_response_result(std::move(*response));
  return 0;
}
