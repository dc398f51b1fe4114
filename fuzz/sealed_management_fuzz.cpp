// Management answers past the tag, on the client's side. The input is the JSON text of the
// Broker's answers; each is sealed with a fixed key as the Broker seals a frame, then opened by
// the client's frame reader and read the way the commands read them: the authentication answer,
// the response envelope, the principal list and the provisioning result. The first byte chooses
// how the rest is split into frames and which reading applies to the last one.
#include <cstdlib>

#include "core/management/frame.hpp"
#include "core/management/required_string.hpp"
#include "core/management/management_crypto.hpp"
#include "core/management/principal.hpp"
#include "core/management/principal_request.hpp"
#include "core/management/response.hpp"
#include "fuzz/fuzz_input.hpp"
#include "fuzz/sealed_record.hpp"

namespace {
using namespace zorv;

const Principal& provision_input() {
  static const Principal input = [] {
    Principal p;
    p.client_id = "svc";
    p.username = "alice";
    p.principal_kind = "service";
    p.max_payload_bytes = 1024;
    p.publish = {"a/#"};
    return p;
  }();
  return input;
}

void read_result(std::uint8_t reading, json result) {
  switch (reading % 3) {
    case 0: {  // management_list_principals
      if (!result.is_object() || !result.contains("principals")) return;
      auto views = principals_from_json(result["principals"]);
      if (!views) return;
      for (const auto& v : *views) (void)to_ordered_json(v).dump();
      break;
    }
    case 1: {  // management_provision_principal
      auto view = principal_from_provision_result(result, provision_input());
      if (!view) return;
      auto password = required_json_string(result, "password");
      if (!password) return;
      ProvisionedPrincipalView provisioned{std::move(*view), std::move(*password)};
      (void)to_ordered_json(provisioned).dump();
      break;
    }
    default:  // update and delete answer null
      break;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t mode = in.byte();
  auto broker = ManagementCrypto::with_prefixes(fuzz::kFixedKey, fuzz::kBrokerPrefix, fuzz::kClientPrefix);
  auto client = ManagementCrypto::with_prefixes(fuzz::kFixedKey, fuzz::kClientPrefix, fuzz::kBrokerPrefix);
  if (!broker || !client) return 0;

  // Odd modes: an authentication answer first, then the response; even modes: the response only.
  std::vector<std::span<const std::uint8_t>> texts;
  if (mode & 1) texts.push_back(in.slice());
  texts.push_back(in.rest());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto body = broker->seal(texts[i]);
    if (!body) std::abort();  // sealing a short text cannot fail
    auto value = management_decode_frame_body(*client, *body);
    if (!value) return 0;
    const bool last = i + 1 == texts.size();
    if (!last) {
      if (!check_management_authentication(*value)) return 0;
      continue;
    }
    auto result = management_response_result(std::move(*value));
    if (!result) {
      (void)result.error().text();
      return 0;
    }
    read_result(mode >> 1, std::move(*result));
  }
  return 0;
}
