#pragma once

#include <cstdint>

namespace qel_core {

// A number that names one state of the value it sits beside: it is drawn
// afresh whenever that value may have changed, so that "the same stamp" means
// "not written since". Every stamp ever drawn is new, on whichever thread it
// is drawn: a stamp kept by a reader equals the one its value shows now only
// while the value stands as the reader saw it. Stamps drawn on one thread come
// in increasing order; stamps drawn on different threads are not ordered, so
// readers compare them only for equality. Building, copying or moving the
// holder draws a fresh stamp too (a copy is a different object, which a
// reader has not seen). Stamps are not part of the value: two stamps always
// compare equal, so a holder's equality is its value's.
class ChangeStamp {
 public:
  ChangeStamp() noexcept : value_(next()) {}
  ChangeStamp(const ChangeStamp&) noexcept : value_(next()) {}
  ChangeStamp(ChangeStamp&&) noexcept : value_(next()) {}
  ChangeStamp& operator=(const ChangeStamp&) noexcept {
    value_ = next();
    return *this;
  }
  ChangeStamp& operator=(ChangeStamp&&) noexcept {
    value_ = next();
    return *this;
  }
  ~ChangeStamp() = default;

  // The value beside it was (or may have been) written.
  void bump() noexcept { value_ = next(); }
  std::uint64_t value() const noexcept { return value_; }

  friend constexpr bool operator==(const ChangeStamp&, const ChangeStamp&) noexcept { return true; }

  // A stamp no holder ever shows: what a reader keeps before it has seen one.
  static constexpr std::uint64_t NEVER = 0;

 private:
  // Each thread draws its stamps from a range of its own, so a draw is a
  // plain increment: the low bits of a stamp count within its range, the
  // bits above name the range. A thread whose range runs out takes the next
  // one. (Inline: a draw is a few instructions on every write it marks.)
  static constexpr unsigned COUNT_BITS = 40;
  static constexpr std::uint64_t COUNT_MASK = (std::uint64_t{1} << COUNT_BITS) - 1;
  static inline thread_local std::uint64_t last_drawn = NEVER;  // NEVER: this thread has no range yet

  // The first stamp of a range no thread has had, less one.
  static std::uint64_t fresh_range() noexcept;

  // The next stamp of the process (never `NEVER`); safe from any thread.
  static std::uint64_t next() noexcept {
    std::uint64_t& last = last_drawn;
    if (last == NEVER || (last & COUNT_MASK) == COUNT_MASK) [[unlikely]] last = fresh_range();
    return ++last;
  }

  std::uint64_t value_;
};

// The stamps of two values a reader reads together: the pair changes
// whenever either value may have changed.
struct StampPair {
  std::uint64_t first = ChangeStamp::NEVER;
  std::uint64_t second = ChangeStamp::NEVER;
  friend constexpr bool operator==(const StampPair&, const StampPair&) = default;
};

// A stamp (or pair) a reader keeps of what it saw. It is not part of the
// reader's value either: two kept stamps compare equal, so a record that
// keeps one compares by what it saw, not by when.
template <class Stamp>
struct Kept {
  Stamp value{};
  friend constexpr bool operator==(const Kept&, const Kept&) noexcept { return true; }
};
using KeptStamp = Kept<std::uint64_t>;

}  // namespace qel_core
