#pragma once
// Where the tests find the programs of this build and their data files. The folders are
// written into one generated file compiled only into paths.cpp, so that no other object
// depends on where the tree or the build directory lives.
#include <string>

namespace zorv::test {

// `name` inside the build directory, e.g. build_path("zorv-cli").
std::string build_path(const std::string& name);
// `name` inside the source tree, e.g. source_path("README.md").
std::string source_path(const std::string& name);
// `name` inside tests/data of the source tree.
std::string test_data_path(const std::string& name);

}  // namespace zorv::test
