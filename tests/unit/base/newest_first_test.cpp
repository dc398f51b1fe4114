// The bounded newest-first log: order while it fills and after it wraps, dropping the oldest,
// take() and clear().
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/newest_first.hpp"

namespace zorv {
namespace {

std::vector<std::string> shown(const NewestFirst<std::string>& log) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < log.size(); ++i) out.push_back(log[i]);
  return out;
}

TEST(NewestFirst, KeepsTheNewestInOrderAcrossWraps) {
  // After n pushes of "0", "1", ... into a log of 3: the newest three, newest first.
  const struct {
    int pushes;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {}}, {1, {"0"}}, {3, {"2", "1", "0"}}, {4, {"3", "2", "1"}}, {7, {"6", "5", "4"}}, {8, {"7", "6", "5"}},
  };
  for (const auto& c : cases) {
    NewestFirst<std::string> log(3);
    for (int i = 0; i < c.pushes; ++i) log.push_front(std::to_string(i));
    EXPECT_EQ(shown(log), c.expected) << c.pushes << " pushes";
    if (!c.expected.empty()) {
      EXPECT_EQ(log.front(), c.expected.front());
    }
    EXPECT_EQ(log.take(), c.expected) << c.pushes << " pushes";
    EXPECT_TRUE(log.empty());
    // Emptied by take(), it fills again from the start.
    log.push_front("again");
    EXPECT_EQ(shown(log), std::vector<std::string>{"again"});
  }
}

// A slot filled in place is the newest entry; once the log is full it is the oldest entry as it
// was, so that its memory is reused.
TEST(NewestFirst, SlotsAreNewWhileFillingThenTheOldest) {
  NewestFirst<std::string> log(2);
  for (const char* s : {"a", "b"}) {
    std::string& slot = log.push_front_slot();
    EXPECT_EQ(slot, "");
    slot = s;
  }
  std::string& slot = log.push_front_slot();
  EXPECT_EQ(slot, "a");
  slot += "c";
  EXPECT_EQ(shown(log), (std::vector<std::string>{"ac", "b"}));
  EXPECT_EQ(log.push_front_slot(), "b");
}

TEST(NewestFirst, ClearEmptiesAWrappedLog) {
  NewestFirst<std::string> log(2);
  for (const char* s : {"a", "b", "c"}) log.push_front(s);
  log.clear();
  EXPECT_TRUE(log.empty());
  log.push_front("d");
  log.push_front("e");
  log.push_front("f");
  EXPECT_EQ(shown(log), (std::vector<std::string>{"f", "e"}));
}

}  // namespace
}  // namespace zorv
