#pragma once
// The product's version, from the one source: the project version in CMakeLists.txt.
#include <string_view>

namespace zorv {

// "MAJOR.MINOR.PATCH".
std::string_view version();

}  // namespace zorv
