#pragma once
// Where the tests find their data and the programs of this build. The paths themselves are
// compiled into one generated file (see tests/CMakeLists.txt), so that no test object depends
// on where the tree is. Every test file gets this header with its precompiled header.
namespace zorv::test {

const char* test_data_dir();
const char* build_dir();
const char* source_dir();

}  // namespace zorv::test

#define ZORV_TEST_DATA_DIR ::zorv::test::test_data_dir()
#define ZORV_BUILD_DIR ::zorv::test::build_dir()
#define ZORV_SOURCE_DIR ::zorv::test::source_dir()
