#include "core/base/version.hpp"

namespace zorv {

// ZORV_VERSION is defined for this file alone by the build, from project(VERSION).
std::string_view version() { return ZORV_VERSION; }

}  // namespace zorv
