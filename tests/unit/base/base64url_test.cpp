// Strict URL-safe Base64 without padding, and random identifiers built on it.
#include <gtest/gtest.h>

#include <set>

#include "core/crypto/base64url.hpp"
#include "core/crypto/random.hpp"
#include "unit/vector_file.hpp"

namespace zorv {
namespace {

using test::from_hex;
using test::to_hex;

// Holds the encoder and decoder to stored vectors and to each other, then uses the decoder to
// check random identifiers. A vector marked ok must decode to its listed bytes and encode back to
// the identical text, while the others must fail to decode. Further tables fix the exact error for
// malformed text and the identifier length for a given number of random bytes.
TEST(Base64url, AgreesWithIndependentImplementation) {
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
  // The row with a NUL passes its length of 4, since a view built from the bare literal would end
  // at "ab". In "YR" the R is 17, binary 010001, and one byte uses only its top two bits, so the
  // low 0001 is refused.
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
    // Without padding the size is 4n/3 rounded up: 1 byte gives 2 characters, 2 give 3 and 3 give
    // 4.
    EXPECT_EQ(text.size(), (bytes.size() * 4 + 2) / 3);
    auto back = base64url_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
    // The cast wraps modulo 256, so the bytes run 251, 32, 69 and so on.
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 251));
  }
  // The bits 111110 111111 1111(00) are the values 62, 63 and 60, which covers both URL-safe
  // characters.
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
  std::set<std::string> ids;
  // Nine random bytes are 72 bits, so a repeat among 100 draws is practically impossible.
  for (int i = 0; i < 100; ++i) ids.insert(random_id(9));
  EXPECT_EQ(ids.size(), 100u);
}

}  // namespace
}  // namespace zorv
