#pragma once
// Turns a failed connection attempt into a four-line report for the user: target, security
// mode, the error chain, and one concrete next step.
#include <string>

#include "core/base/error.hpp"
#include "core/protocol/connection_settings.hpp"

namespace zorv {

std::string connection_error(const ConnectionSettings& settings, const Error& error);

}  // namespace zorv
