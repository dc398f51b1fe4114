// Strict URL-safe Base64 without padding, and random identifiers built on it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "core/crypto/base64url.hpp"
#include "core/crypto/random.hpp"
#include "unit/vector_file.hpp"

namespace zorv {
namespace {

using test::from_hex;
using test::to_hex;

TEST(Base64url, AgreesWithIndependentImplementation) {
  // Each vector is checked both ways: accepted text must decode to the listed bytes, and those
  // bytes must encode back to the same text.
  for (const auto& c : test::zorv_vectors().at("base64url")) {
    const std::string text = c.at("text");
    SCOPED_TRACE("\"" + text + "\"");
    auto decoded = base64url_decode(text);
    if (c.at("ok").get<bool>()) {
      ASSERT_TRUE(decoded) << decoded.error().text();
      EXPECT_EQ(to_hex(*decoded), c.at("hex"));
      EXPECT_EQ(base64url_encode(*decoded), text);
    } else {
      EXPECT_FALSE(decoded);
    }
  }
}

TEST(Base64url, RejectsEverythingButTheCanonicalForm) {
  struct Case {
    std::string_view text;
    const char* error;
  };
  // In "YR" the two characters carry 12 bits for one byte, and R (17, binary 010001) leaves 0001
  // in the four spare bits. The embedded NUL case needs an explicit length, since a plain literal
  // would end at "ab".
  const Case cases[] = {
      {"AA==", "invalid base64url: padding is not allowed"},
      {"YQ=", "invalid base64url: padding is not allowed"},
      {"a+b/", "invalid base64url character at offset 1"},
      {"ab\nc", "invalid base64url character at offset 2"},
      {std::string_view("ab\0c", 4), "invalid base64url character at offset 2"},
      {"abcde", "invalid base64url length"},
      {"YR", "invalid base64url: non-zero trailing bits"},
      {"YWJ", "invalid base64url: non-zero trailing bits"},
  };
  for (const auto& c : cases) {
    auto decoded = base64url_decode(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().text(), c.error) << c.text;
  }
}

TEST(Base64url, RoundTripsEveryLengthAndByteValue) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 70; ++n) {
    auto text = base64url_encode(bytes);
    // Four characters per three bytes, rounded up without padding: 1 byte gives 2 characters, 2
    // give 3, 3 give 4.
    EXPECT_EQ(text.size(), (bytes.size() * 4 + 2) / 3);
    auto back = base64url_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 251));
  }
  // The bits split into 62, 63 and 60, which covers both URL-safe characters, '-' and '_'.
  EXPECT_EQ(base64url_encode(from_hex("fbff")), "-_8");
}

TEST(RandomId, LengthAndAlphabet) {
  const std::pair<std::size_t, std::size_t> sizes[] = {{0, 0}, {8, 11}, {9, 12}, {12, 16}, {24, 32}};
  for (auto [n, chars] : sizes) {
    auto id = random_id(n);
    EXPECT_EQ(id.size(), chars) << n;
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos)
        << id;
    auto decoded = base64url_decode(id);
    ASSERT_TRUE(decoded) << id;
    EXPECT_EQ(decoded->size(), n);
  }
}

TEST(RandomId, IsNotRepeated) {
  // Across the identifier pool's refills, and for a size larger than one draw.
  std::set<std::string> ids;
  // The set drops duplicates, so a full count means no identifier came twice.
  for (int i = 0; i < 1000; ++i) ids.insert(random_id(9));
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_NE(random_id(600), random_id(600));
  EXPECT_EQ(random_id(600).size(), 800u);
}

TEST(RandomId, ForkedChildDoesNotRepeatTheParent) {
  (void)random_id(9);  // the parent's pool now holds unused bytes
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The child starts with a copy of the parent's memory, including any unused pool bytes.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const std::string id = random_id(24);
    const bool ok = write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    // _exit skips the exit handlers and stdio flushing inherited from the test process.
    _exit(ok ? 0 : 1);
  }
  // With the parent's write end closed, a child that dies early gives end of file instead of a
  // read that blocks forever.
  close(fds[1]);
  std::string child(32, '\0');
  ASSERT_EQ(read(fds[0], child.data(), child.size()), 32);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Drawn after the fork and at the child's size, so reuse of the same pool bytes would make the
  // two equal.
  EXPECT_NE(child, random_id(24));
}

}  // namespace
}  // namespace zorv
