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
  // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed URI tells which row
  // failed.
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_app_uri(uri), expected) << uri;
}

TEST(AppUri, OnlyThePagesOwnObjectUrlsAreDownloads) {
  // Both parts must hold: the "blob:" scheme and the application's origin inside it. A "null"
  // origin is what an opaque origin, such as a sandboxed frame, serialises to.
  const std::pair<const char*, bool> cases[] = {
      {"blob:zorv://app/3f2a6c1e-0000-4000-8000-000000000000", true},
      {"zorv://app/3f2a6c1e", false},
      {"blob:zorv://app.other/3f2a", false},
      {"blob:http://127.0.0.1/3f2a", false},
      {"blob:null/3f2a", false},
      {"blob:", false},
      {"data:text/plain,x", false},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(is_app_blob_uri(uri), expected) << uri;
}
}  // namespace
}  // namespace zorv
