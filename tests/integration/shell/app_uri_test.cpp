// Which pages may call the window's bridge.
#include <gtest/gtest.h>

#include "app/bridge/app_uri.hpp"

namespace zorv {
namespace {

TEST(AppUri, OnlyTheApplicationsOwnOriginPasses) {
  const std::pair<const char*, bool> cases[] = {
      {"zorv://app/", true},
      {"zorv://app/index.html", true},
      {"zorv://app/assets/app.js?x=1", true},
      {"zorv://app", false},
      {"zorv://app.other/", false},
      {"zorv://app@other/", false},
      {"zorv://app:80/", false},
      {"zorv://other/", false},
      {"http://app/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_app_uri(uri), expected) << uri;
}
}  // namespace
}  // namespace zorv
