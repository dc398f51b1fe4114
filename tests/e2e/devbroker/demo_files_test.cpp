// What --demo leaves for scripts: the printed JSON line again in demo.json beside the service
// key, readable by its owner only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixture.hpp"

namespace zorv::devbroker::test {
namespace {

TEST(DemoFiles, FactsFileRepeatsThePrintedLine) {
  DevBroker broker;
  const auto pem = std::filesystem::path(broker.facts().at("privateKeyPemFile").get<std::string>());
  const auto facts_file = pem.parent_path() / "demo.json";
  std::ifstream in(facts_file);
  ASSERT_TRUE(in) << facts_file;
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(json::parse(text.str()), broker.facts());
  for (const auto& file : {pem, facts_file}) {
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

}  // namespace
}  // namespace zorv::devbroker::test
