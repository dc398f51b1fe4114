// Topic and filter syntax, matching, and the coverage of one filter by another (rights).
#include <gtest/gtest.h>

#include "tools/devbroker/topic.hpp"

namespace zorv::devbroker {
namespace {

TEST(Topic, Syntax) {
  struct Case {
    std::string text;
    bool topic;
    bool filter;
  };
  // Wildcards are allowed in filters only; + and # must fill a whole level, and # must be the last
  // one. Empty levels are fine but empty text is not. 512 bytes is the longest text. The explicit
  // length 3 keeps the NUL inside the string, where a plain literal would end at it.
  const std::vector<Case> cases = {
      {"a", true, true},           {"a/b/c", true, true},      {"a//b", true, true},
      {"/a", true, true},          {"", false, false},         {"a/+", false, true},
      {"+", false, true},          {"#", false, true},         {"a/#", false, true},
      {"a/#/b", false, false},     {"a+/b", false, false},     {"a/b#", false, false},
      {std::string(512, 'x'), true, true},                     {std::string(513, 'x'), false, false},
      {"\xff", false, false},      {std::string("a\0b", 3), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_topic(c.text), c.topic) << "topic " << c.text;
    EXPECT_EQ(valid_filter(c.text), c.filter) << "filter " << c.text;
  }
}

TEST(Topic, Matching) {
  struct Case {
    const char* filter;
    const char* topic;
    bool matches;
  };
  // A trailing # also matches its parent, so a/# takes in a. A + stands for exactly one level,
  // which may be empty: a/+/c matches a//c.
  const std::vector<Case> cases = {
      {"a/b", "a/b", true},   {"a/b", "a/c", false},   {"a/+", "a/b", true},   {"a/+", "a/b/c", false},
      {"a/+", "a", false},    {"a/#", "a", true},      {"a/#", "a/b/c", true}, {"#", "x/y", true},
      {"+/b", "a/b", true},   {"+", "a", true},        {"a//b", "a//b", true}, {"a/+/c", "a//c", true},
      {"a/b", "a/b/c", false}, {"a/b/c", "a/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(topic_matches(c.filter, c.topic), c.matches) << c.filter << " vs " << c.topic;
  }
}

TEST(Topic, Coverage) {
  struct Case {
    const char* outer;
    const char* inner;
    bool covers;
  };
  // One filter covers another when it matches every topic the other can match. So a/+ does not
  // cover a/#, which also matches a/b/c.
  const std::vector<Case> cases = {
      {"#", "a/+/#", true},  {"a/#", "a/+", true},   {"a/+", "a/b", true},  {"a/+", "a/+", true},
      {"a/+", "a/#", false}, {"a/b", "a/+", false},  {"+", "#", false},     {"a/#", "#", false},
      {"+/+", "a/b", true},  {"a/+/c", "a/b/c", true}, {"a/+/c", "a/b/#", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_covers(c.outer, c.inner), c.covers) << c.outer << " over " << c.inner;
  }
}

}  // namespace
}  // namespace zorv::devbroker
