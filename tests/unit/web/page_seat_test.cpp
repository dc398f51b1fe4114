// The browser seat: one tab at a time, handed over by a claim or a release, and freed by
// itself when its holder has been silent for kSeatIdle.
#include <gtest/gtest.h>

#include "tools/web/page_seat.hpp"

namespace zorv::web {
namespace {

using namespace std::chrono_literals;

TEST(PageSeat, HolderKeepsItAndASilentHolderLosesIt) {
  PageSeat seat;
  const auto t0 = PageSeat::Clock::time_point{} + 1h;
  struct Step {
    const char* name;
    const char* page;
    std::chrono::milliseconds at;  // since t0
    bool admitted;
  } const steps[] = {
      {"the first tab takes the free seat", "A", 0ms, true},
      {"another tab is refused while the holder calls", "B", 9'999ms, false},
      {"the holder's call keeps the seat", "A", 9'999ms, true},
      {"so ten seconds after the first call it is still held", "B", 10'000ms, false},
      {"ten seconds after the holder's last call it is free", "B", 19'999ms, true},
      {"and the tab that went quiet is refused from then on", "A", 20'000ms, false},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(seat.admit(step.page, t0 + step.at), step.admitted) << step.name;
  }
}

TEST(PageSeat, ClaimAndReleaseHandItOver) {
  PageSeat seat;
  const auto t0 = PageSeat::Clock::time_point{} + 1h;
  EXPECT_TRUE(seat.admit("A", t0));
  seat.claim("B", t0 + 1s);
  EXPECT_FALSE(seat.admit("A", t0 + 2s));
  seat.release("A");  // not the holder: nothing changes
  EXPECT_FALSE(seat.admit("A", t0 + 3s));
  // A claim counts as a call: the claiming tab holds the seat for the next ten seconds.
  EXPECT_FALSE(seat.admit("A", t0 + 10s));
  seat.release("B");
  EXPECT_TRUE(seat.admit("A", t0 + 11s));
}

}  // namespace
}  // namespace zorv::web
