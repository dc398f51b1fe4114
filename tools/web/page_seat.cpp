/*
 * Keeps one page id as the seat's holder together with the time of its last call, both guarded by
 * one mutex.
 */
#include "tools/web/page_seat.hpp"

#include <algorithm>

namespace zorv::web {

bool PageSeat::admit(std::string_view page, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // With a last call at 100 s, another page is refused at 109 s and takes the seat at 110 s.
  if (holder_.empty() || (holder_ != page && now - last_call_ >= kSeatIdle)) holder_ = page;
  if (holder_ != page) return false;
  last_call_ = now;
  return true;
}

void PageSeat::claim(std::string_view page, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  holder_ = page;
  last_call_ = now;
}

void PageSeat::release(std::string_view page) {
  std::lock_guard lock(mutex_);
  if (holder_ == page) holder_.clear();
}

bool valid_page_id(std::string_view page) {
  return !page.empty() && page.size() <= 64 && std::ranges::all_of(page, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace zorv::web
