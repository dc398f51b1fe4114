#pragma once
// Which browser tab zorv-web serves. Every tab drains the one application state, so two tabs
// would split the events between them: one tab at a time holds the seat. A tab names itself
// with a random page id on each call; the first tab to call takes a free seat, another tab gets
// the seat only by claiming it (the user chose to use the client there), and a tab that goes
// away releases it. A tab that went away without releasing (it crashed, was killed or lost the
// network) frees the seat by itself: a seat whose holder has made no call for kSeatIdle is free.
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace zorv::web {

// A live tab calls several times a second; one silent for this long is gone.
inline constexpr auto kSeatIdle = std::chrono::seconds(10);

class PageSeat {
 public:
  using Clock = std::chrono::steady_clock;

  // True when `page` holds the seat, taking it when it is free or its holder has been silent
  // for kSeatIdle; a call by the holder keeps the seat.
  bool admit(std::string_view page, Clock::time_point now = Clock::now());
  // `page` holds the seat from now on, whoever held it before.
  void claim(std::string_view page, Clock::time_point now = Clock::now());
  // Frees the seat when `page` holds it; otherwise nothing changes.
  void release(std::string_view page);

 private:
  std::mutex mutex_;  // held for a comparison or an assignment only
  std::string holder_;
  Clock::time_point last_call_{};
};

// A page id as the page sends it: 1 to 64 characters of letters, digits, '-' and '_'.
bool valid_page_id(std::string_view page);

}  // namespace zorv::web
