#pragma once
// What the client accepts in the Broker's protected answers.
#include "core/base/error.hpp"
#include "core/base/json_args.hpp"

namespace zorv {

// Authentication succeeded only if `ok` is the literal true.
// Error: "management authentication was rejected".
Status check_management_authentication(const json& result);

// The `result` member of a successful response, moved out of it (null included).
// Errors: "Broker management response did not include a result"; for `ok` anything but true
// "Broker management request failed (<error>): <message>" with the defaults
// "management_request_failed" and "management request failed".
Result<json> management_response_result(json response);

}  // namespace zorv
