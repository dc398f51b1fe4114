#pragma once
// A bounded log kept newest first: adding to a full log drops its oldest entry. The entries
// live in a ring that, once the log has filled, is reused in place: an entry moved over the
// oldest one keeps that one's string capacity, so a busy log stops allocating.
#include <cstddef>
#include <utility>
#include <vector>

namespace zorv {

template <class T>
class NewestFirst {
 public:
  explicit NewestFirst(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  std::size_t size() const { return ring_.size(); }
  bool empty() const { return ring_.empty(); }
  std::size_t capacity() const { return capacity_; }

  // Entry i, counted from the newest (0).
  T& operator[](std::size_t i) { return ring_[physical(i)]; }
  const T& operator[](std::size_t i) const { return ring_[physical(i)]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }

  void push_front(T&& value) { push_front_slot() = std::move(value); }

  // Makes room for a new newest entry and answers it for the caller to fill in place: a new
  // default entry while the log fills, afterwards the oldest entry as it was (its memory is
  // reused), so the caller assigns every member.
  T& push_front_slot() {
    T* slot;
    if (ring_.size() < capacity_) {
      slot = &ring_.emplace_back();
    } else {
      slot = &ring_[next_];
    }
    next_ = (next_ + 1) % capacity_;
    return *slot;
  }

  void clear() {
    ring_.clear();
    next_ = 0;
  }

  // Moves every entry out, newest first, and empties the log.
  std::vector<T> take() {
    std::vector<T> out;
    out.reserve(ring_.size());
    for (std::size_t i = 0; i < ring_.size(); ++i) out.push_back(std::move((*this)[i]));
    clear();
    return out;
  }

 private:
  // While the ring fills, the newest entry is the last one; once full, the one before next_.
  std::size_t physical(std::size_t i) const {
    const std::size_t n = ring_.size();
    return (next_ + n - 1 - i) % n;
  }

  std::size_t capacity_;
  std::vector<T> ring_;
  std::size_t next_ = 0;  // where the next entry goes once the ring is full
};

}  // namespace zorv
