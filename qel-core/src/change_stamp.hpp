#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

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

// One word of a record that keeps a single ChangeStamp over several of its
// words. The word reads as its value (a const reference); every write of it
// draws the record's stamp anew, so that a reader who kept the record's stamp
// sees by one compare whether any of those words was written. `Site` names
// the record (`Site::Record`) and finds its stamp from the word's own
// address (`Site::bump(word)`): the word lives only inside its record, which
// is why it cannot be copied out of one (read it as `T` instead).
template <class T, class Site>
class StampedWord {
 public:
  StampedWord() = default;
  StampedWord(const T& value) noexcept(std::is_nothrow_copy_constructible_v<T>) : value_(value) {}  // NOLINT

  StampedWord& operator=(const T& value) noexcept(std::is_nothrow_copy_assignable_v<T>) {
    value_ = value;
    Site::bump(this);
    return *this;
  }
  StampedWord& operator=(const StampedWord& other) noexcept(std::is_nothrow_copy_assignable_v<T>) {
    value_ = other.value_;
    Site::bump(this);
    return *this;
  }

  operator const T&() const noexcept { return value_; }  // NOLINT
  const T& value() const noexcept { return value_; }
  const T* operator->() const noexcept { return &value_; }

  // The integer words' compound writes.
  template <class U>
  StampedWord& operator+=(const U& n) noexcept requires std::integral<T> {
    return *this = static_cast<T>(value_ + n);
  }
  template <class U>
  StampedWord& operator-=(const U& n) noexcept requires std::integral<T> {
    return *this = static_cast<T>(value_ - n);
  }
  StampedWord& operator++() noexcept requires std::integral<T> { return *this += 1; }
  StampedWord& operator--() noexcept requires std::integral<T> { return *this -= 1; }
  template <class U>
  StampedWord& operator|=(const U& bits) noexcept requires std::integral<T> {
    return *this = static_cast<T>(value_ | bits);
  }
  template <class U>
  StampedWord& operator&=(const U& bits) noexcept requires std::integral<T> {
    return *this = static_cast<T>(value_ & bits);
  }
  template <class U>
  StampedWord& operator^=(const U& bits) noexcept requires std::integral<T> {
    return *this = static_cast<T>(value_ ^ bits);
  }

  // The optional words' reads.
  bool has_value() const noexcept requires requires(const T& t) { t.has_value(); } { return value_.has_value(); }
  explicit operator bool() const noexcept requires(!std::is_arithmetic_v<T>) { return static_cast<bool>(value_); }
  decltype(auto) operator*() const noexcept requires requires(const T& t) { *t; } { return *value_; }
  template <class U>
  auto value_or(U&& fallback) const requires requires(const T& t) { t.value_or(std::forward<U>(fallback)); } {
    return value_.value_or(std::forward<U>(fallback));
  }
  // The array words' reads, and the write of one element.
  decltype(auto) operator[](std::size_t i) const noexcept requires requires(const T& t) { t[i]; } { return value_[i]; }
  auto begin() const noexcept requires requires(const T& t) { t.begin(); } { return value_.begin(); }
  auto end() const noexcept requires requires(const T& t) { t.end(); } { return value_.end(); }
  auto size() const noexcept requires requires(const T& t) { t.size(); } { return value_.size(); }
  template <class U>
  void write_at(std::size_t i, U&& element) requires requires(T& t) { t[i] = std::forward<U>(element); } {
    value_[i] = std::forward<U>(element);
    Site::bump(this);
  }
  template <class U>
  void fill(const U& element) requires requires(T& t) { t.fill(element); } {
    value_.fill(element);
    Site::bump(this);
  }
  // One element of an array word, which reads as the element and writes
  // through the word.
  class Element {
   public:
    using value_type = std::remove_cvref_t<decltype(std::declval<const T&>()[0])>;
    Element(StampedWord& word, std::size_t i) noexcept : word_(word), i_(i) {}
    template <class U>
    Element& operator=(U&& element) {
      word_.write_at(i_, std::forward<U>(element));
      return *this;
    }
    Element& operator=(const Element& other) { return *this = other.get(); }
    void reset() { word_.write_at(i_, value_type{}); }
    const value_type& get() const noexcept { return word_.value_[i_]; }
    operator const value_type&() const noexcept { return get(); }  // NOLINT
    const value_type* operator->() const noexcept { return &get(); }
    decltype(auto) operator*() const noexcept { return *get(); }
    bool has_value() const noexcept { return get().has_value(); }
    explicit operator bool() const noexcept { return static_cast<bool>(get()); }
    decltype(auto) value() const { return get().value(); }
    template <class U>
    auto value_or(U&& fallback) const {
      return get().value_or(std::forward<U>(fallback));
    }
    template <class U>
    friend bool operator==(const Element& a, const U& b) {
      if constexpr (std::is_same_v<U, Element>) {
        return a.get() == b.get();
      } else {
        return a.get() == b;
      }
    }

   private:
    StampedWord& word_;
    std::size_t i_;
  };
  Element operator[](std::size_t i) noexcept requires requires(T& t) { t[i] = t[i]; } { return Element(*this, i); }

  // Class-typed words compare as their values (the integer words compare
  // through their conversion).
  friend bool operator==(const StampedWord& a, const StampedWord& b) requires(!std::is_arithmetic_v<T>) {
    return a.value_ == b.value_;
  }
  template <class U>
    requires(!std::is_arithmetic_v<T> && !std::is_same_v<std::remove_cvref_t<U>, StampedWord>)
  friend bool operator==(const StampedWord& a, const U& b) {
    return a.value_ == b;
  }

 private:
  // Only the record copies the word, with itself (its own stamp is drawn
  // afresh by the copy).
  friend typename Site::Record;
  StampedWord(const StampedWord&) noexcept(std::is_nothrow_copy_constructible_v<T>) = default;

  T value_{};
};

}  // namespace qel_core

template <class T, class Site>
struct fmt::formatter<qel_core::StampedWord<T, Site>> : fmt::formatter<T> {
  auto format(const qel_core::StampedWord<T, Site>& word, fmt::format_context& ctx) const {
    return fmt::formatter<T>::format(word.value(), ctx);
  }
};

// An integer word and a number have the number's common type as their common
// reference, so that the ranges algorithms take the word as the number it
// reads as (a search of a list of types for an entity's type).
template <class T, class Site, class U, template <class> class TQ, template <class> class UQ>
  requires(std::is_arithmetic_v<T> && std::is_arithmetic_v<U>)
struct std::basic_common_reference<qel_core::StampedWord<T, Site>, U, TQ, UQ> {
  using type = std::common_type_t<T, U>;
};
template <class T, class Site, class U, template <class> class TQ, template <class> class UQ>
  requires(std::is_arithmetic_v<T> && std::is_arithmetic_v<U>)
struct std::basic_common_reference<U, qel_core::StampedWord<T, Site>, TQ, UQ> {
  using type = std::common_type_t<T, U>;
};
