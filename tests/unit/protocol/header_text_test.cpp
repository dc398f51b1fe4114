// The header fast paths must be indistinguishable from the JSON library: the same text out,
// the same value in, and everything else handed back to the library.
#include <gtest/gtest.h>

#include <string>

#include "core/protocol/header_text.hpp"
#include "core/protocol/record.hpp"

namespace zorv {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(HeaderText, ReadsTheSimpleShapeAsTheLibraryDoes) {
  for (const std::string text : {
           R"({})",
           R"({"seq":1})",
           R"( { "a" : 1 , "b":"x" } )",
           "{\"a\":\t[1,-2,true,false,null,\"\"]\r\n}",
           R"({"metadata":{"contentType":"text/plain; charset=utf-8"},"publisherSequence":1844674407370955161})",
           R"({"n":9999999999999999999,"m":-999999999999999999,"z":0,"nz":-0})",
           R"({"b":1,"a":2,"b":3})",  // repeated key: the last wins
           R"({"z":1,"a":{"y":[],"x":{}}})",
       }) {
    SCOPED_TRACE(text);
    auto fast = parse_simple_header(bytes_of(text));
    ASSERT_TRUE(fast.has_value());
    const json library = json::parse(text);
    EXPECT_EQ(*fast, library);
    EXPECT_EQ(fast->dump(), library.dump());
    // Integer kinds matter: `seq` and the sequences are read as unsigned or signed integers.
    for (const auto& [key, value] : library.items()) EXPECT_EQ((*fast)[key].type(), value.type()) << key;
  }
}

TEST(HeaderText, LeavesEverythingElseToTheLibrary) {
  for (const std::string text : {
           "",
           "[]",
           "1",
           R"("x")",
           R"({"a":1.0})",
           R"({"a":1e3})",
           R"({"a":01})",
           R"({"a":-})",
           R"({"a":18446744073709551616})",          // beyond 64 bits: a float for the library
           R"({"a":-9223372036854775809})",
           R"({"a":"\u0041"})",                        // escapes
           "{\"a\":\"caf\xc3\xa9\"}",                  // non-ASCII text
           "{\"a\":\"\x01\"}",                         // control byte (an error for the library)
           R"({"a":1,})",
           R"({"a":1}x)",
           R"({"a":tru})",
           R"({"a":[[[[[[[[[[1]]]]]]]]]]})",           // deeper than the fast reader goes
           "\xEF\xBB\xBF{}",                           // byte order mark
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_simple_header(bytes_of(text)).has_value());
  }
}

// The scan for the end of a string looks at several bytes at once: a byte that needs the
// library is found wherever it sits in a long string, and the string's end is found exactly.
TEST(HeaderText, FindsEveryByteThatNeedsTheLibraryInLongStrings) {
  for (std::size_t at = 0; at < 40; ++at) {
    for (const char special : {'\\', '\x1f', '\x7f', '\x80', '\xff'}) {
      std::string value(40, 'a');
      value[at] = special;
      const std::string text = R"({"k":")" + value + R"("})";
      EXPECT_FALSE(parse_simple_header(bytes_of(text)).has_value()) << "byte " << int(special) << " at " << at;
    }
    const std::string text = R"({"k":")" + std::string(at, 'a') + R"(","topic":")" + std::string(40 - at, 'b') + R"("})";
    auto members = read_simple_members(bytes_of(text));
    ASSERT_TRUE(members.has_value()) << at;
    EXPECT_EQ(members->topic.text, std::string(40 - at, 'b'));
  }
}

// The members reader reads what the parsed header holds, and leaves what the fast reader
// leaves (or what is no object).
TEST(HeaderText, ReadsTheMembersTheParsedHeaderHolds) {
  for (const std::string text : {
           R"({})",
           R"({"requestId":"r","seq":3,"subscriptionId":"s","topic":"a/b","topicSequence":5,"publisherSequence":9})",
           R"({"topic":1,"topicSequence":"5","seq":null,"subscriptionId":true,"publisherSequence":-1})",
           R"({"topic":"a","topic":{"x":1},"seq":-0,"topicSequence":9999999999999999999})",  // the last wins
           R"({"x":{"topic":"inner","seq":4},"y":[{"topicSequence":1}],"topicSequence":[]})",  // nested keys do not count
           R"( {"metadata":{"contentType":"text/plain"}, "topic" : "t" , "seq":-5} )",
       }) {
    SCOPED_TRACE(text);
    auto members = read_simple_members(bytes_of(text));
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(*members, HeaderMembers(json::parse(text)));
  }
  for (const std::string text : {"", "[]", "1", R"("x")", R"({"topic":"\u0041"})", R"({"seq":1.0})",
                                 R"({"seq":18446744073709551615})", R"({"a":1}x)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_simple_members(bytes_of(text)).has_value());
  }
  // What the reader and the monitor take from them.
  auto m = read_simple_members(bytes_of(R"({"publisherSequence":7,"seq":2,"topic":"t","subscriptionId":9})"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->topic.text, "t");
  EXPECT_TRUE(m->subscription_id.present);
  EXPECT_FALSE(m->subscription_id.text.has_value());
  EXPECT_FALSE(m->request_id.present);
  EXPECT_EQ(m->sequence(), 7u);
  // The first present of topicSequence, publisherSequence, seq decides, number or not.
  m = read_simple_members(bytes_of(R"({"publisherSequence":7,"topicSequence":"5"})"));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->sequence(), std::nullopt);
}

// Only a MESSAGE without a requestId is read as members; everything else keeps its value and
// the library's errors.
TEST(HeaderText, ReadHeaderTakesMembersOnlyWhereAsked) {
  const std::string message = R"({"seq":1,"topic":"t","topicSequence":2})";
  auto members = read_header(bytes_of(message), RecordType::message, HeaderForm::message_members);
  ASSERT_TRUE(members);
  EXPECT_TRUE(members->value.is_null());
  ASSERT_TRUE(members->members.has_value());
  EXPECT_EQ(members->members->topic_sequence.number, 2u);
  struct Case {
    std::string text;
    RecordType type;
    HeaderForm form;
  };
  for (const auto& c : {Case{message, RecordType::message, HeaderForm::value},
                        Case{message, RecordType::gap, HeaderForm::message_members},
                        Case{R"({"requestId":"r","topic":"t"})", RecordType::message, HeaderForm::message_members},
                        Case{R"({"topic":"\u0074"})", RecordType::message, HeaderForm::message_members}}) {
    SCOPED_TRACE(c.text);
    auto read = read_header(bytes_of(c.text), c.type, c.form);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->members.has_value());
    EXPECT_EQ(read->value, json::parse(c.text));
  }
  auto broken = read_header(bytes_of(R"({"topic":)"), RecordType::message, HeaderForm::message_members);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), parse_header(bytes_of(R"({"topic":)")).error().text());
}

// Every byte value at every place of a key and a value longer than the reader's eight-byte
// steps: printable ASCII other than the quote and the backslash is handled (and read as the
// library reads it), anything else goes to the library, on reading and on writing.
TEST(HeaderText, EveryByteAtEveryPlaceOfALongString) {
  for (int byte = 0; byte < 256; ++byte) {
    const auto c = static_cast<char>(byte);
    const bool plain = byte >= 0x20 && byte <= 0x7E && c != '"' && c != '\\';
    for (std::size_t at = 0; at < 19; ++at) {
      std::string s(19, 'k');
      s[at] = c;
      for (const std::string& text : {"{\"" + s + "\":1}", "{\"k\":\"" + s + "\"}"}) {
        auto fast = parse_simple_header(bytes_of(text));
        ASSERT_EQ(fast.has_value(), plain) << byte << " at " << at << " in " << text;
        if (plain) {
          ASSERT_EQ(*fast, json::parse(text));
        }
      }
      Bytes out;
      ASSERT_EQ(append_header_text(json{{"k", s}}, std::nullopt, out), plain) << byte << " at " << at;
      ASSERT_EQ(append_header_text(json{{s, 1}}, 7, out), plain) << byte << " at " << at;
    }
  }
}

TEST(HeaderText, ParseHeaderKeepsTheLibraryErrors) {
  auto bad = parse_header(bytes_of(R"({"a":1,})"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("parse error"), std::string::npos) << bad.error().text();
  auto deep = parse_header(bytes_of(std::string(1024, '[')));
  ASSERT_FALSE(deep);
  auto fine = parse_header(bytes_of(R"({"a":1.5,"b":"\u00e9"})"));
  ASSERT_TRUE(fine);
  EXPECT_EQ((*fine)["a"], 1.5);
  EXPECT_EQ((*fine)["b"], "\xc3\xa9");
}

TEST(HeaderText, WritesWhatDumpWrites) {
  json nested = json::object();
  nested["metadata"]["contentType"] = "text/plain; charset=utf-8";
  nested["list"] = json::array({1, -2, true, nullptr, "x", json::object()});
  nested["publisherSequence"] = std::uint64_t{18446744073709551615u};
  for (const json& header : {json::object(), json{{"a", 1}}, nested, json::array({1, 2}), json(nullptr), json("s")}) {
    SCOPED_TRACE(header.dump());
    Bytes out{'x'};
    ASSERT_TRUE(append_header_text(header, std::nullopt, out));
    EXPECT_EQ(text_of(out), "x" + header.dump());
  }
}

TEST(HeaderText, PlacesSeqWhereTheLibraryWould) {
  for (const json& header : {json::object(), json{{"a", 1}}, json{{"z", 1}}, json{{"a", 1}, {"z", 2}},
                             json{{"seq", 5}, {"topic", "t"}}, json{{"se", 1}, {"seqq", 2}, {"sep", 3}}}) {
    SCOPED_TRACE(header.dump());
    Bytes out;
    ASSERT_TRUE(append_header_text(header, 42, out));
    json expected = header;
    expected["seq"] = 42;
    EXPECT_EQ(text_of(out), expected.dump());
  }
}

TEST(HeaderText, RefusesWhatTheLibraryMustWrite) {
  // Floats, escapes, non-ASCII text, invalid UTF-8, and text beyond the writer's window.
  for (const json& header : {json{{"a", 1.5}}, json{{"a", "\n"}}, json{{"caf\xc3\xa9", 1}}, json{{"a", "\xff"}},
                             json{{"a", std::string(3000, 'x')}}}) {
    SCOPED_TRACE(header.dump(-1, ' ', false, json::error_handler_t::replace));
    Bytes out{'x'};
    EXPECT_FALSE(append_header_text(header, std::nullopt, out));
    EXPECT_FALSE(append_header_text(header, 1, out));
    EXPECT_EQ(out, Bytes{'x'});
  }
  // Through the codec the library then writes them, or refuses invalid UTF-8 with its own error.
  auto escaped = encode_record(kStreamMagic, RecordType::ping, json{{"a", "\n"}}, {}, nullptr, kDefaultLimits);
  ASSERT_TRUE(escaped);
  EXPECT_EQ(std::string(escaped->begin() + kPrefixSize, escaped->end()), R"({"a":"\n"})");
  Limits roomy;
  roomy.header = 4000;
  auto long_text = encode_record(kStreamMagic, RecordType::ping, json{{"a", std::string(3000, 'x')}}, {}, nullptr, roomy);
  ASSERT_TRUE(long_text);
  EXPECT_EQ(encoded_header_bytes(*long_text), 3008u);
  auto invalid = encode_record(kStreamMagic, RecordType::ping, json{{"a", "\xff"}}, {}, nullptr, kDefaultLimits);
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().text().find("invalid UTF-8"), std::string::npos) << invalid.error().text();
}

}  // namespace
}  // namespace zorv
