#pragma once

#include <cstdint>

namespace qel_core {

// A number that names one state of the value it sits beside: it is drawn
// afresh from one counter of the process whenever that value may have
// changed, so that "the same stamp" means "not written since". Every stamp
// ever drawn is new, and larger than every stamp drawn before it: a stamp
// kept by a reader equals the one its value shows now only while the value
// stands as the reader saw it. Building, copying or moving the holder draws
// a fresh stamp too (a copy is a different object, which a reader has not
// seen). Stamps are not part of the value: two stamps always compare equal,
// so a holder's equality is its value's.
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
  // The next stamp of the process (never `NEVER`); safe from any thread.
  static std::uint64_t next() noexcept;
  std::uint64_t value_;
};

// A stamp a reader keeps of what it saw. It is not part of the reader's
// value either: two kept stamps compare equal, so a record that keeps one
// compares by what it saw, not by when.
struct KeptStamp {
  std::uint64_t value = ChangeStamp::NEVER;
  friend constexpr bool operator==(const KeptStamp&, const KeptStamp&) noexcept { return true; }
};

}  // namespace qel_core
