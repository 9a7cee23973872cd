#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qel_core {

// Where a box takes the storage of its value and where that storage goes when
// the value leaves: the heap, unless the box names another storage.
template <class T>
struct HeapBoxStorage {
  using Pointer = std::unique_ptr<T>;
  template <class... Args>
  static Pointer make(Args&&... args) {
    return std::make_unique<T>(std::forward<Args>(args)...);
  }
};

// An optional value kept on the heap: empty, it is one pointer. For large
// records that few of the objects holding them fill, so that the holder stays
// small and a pass over many holders touches little memory. It reads and
// writes as `std::optional` does (has_value, *, ->, value, emplace, reset,
// assignment, comparison) and copies deeply. Moving one hands its value over
// and leaves the source empty. It converts to and from `std::optional` of the
// same value, for code that takes a record out of its holder for a while.
// `Storage` gives and takes back the value's storage (`HeapBoxStorage`).
template <class T, class Storage = HeapBoxStorage<T>>
class BoxedOptional {
  template <class U>
  static constexpr bool forwards_value =
      !std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> && !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
      !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
      !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> && std::is_constructible_v<T, U&&>;

 public:
  using value_type = T;

  BoxedOptional() noexcept = default;
  BoxedOptional(std::nullopt_t) noexcept {}
  BoxedOptional(const BoxedOptional& other) : value_(other.value_ ? Storage::make(*other.value_) : nullptr) {}
  BoxedOptional(BoxedOptional&& other) noexcept = default;
  template <class U = T>
    requires forwards_value<U>
  explicit(!std::is_convertible_v<U&&, T>) BoxedOptional(U&& value)
      : value_(Storage::make(std::forward<U>(value))) {}
  template <class... Args>
  explicit BoxedOptional(std::in_place_t, Args&&... args) : value_(Storage::make(std::forward<Args>(args)...)) {}
  template <class O>
    requires std::is_same_v<std::remove_cvref_t<O>, std::optional<T>>
  BoxedOptional(O&& other) : value_(other ? Storage::make(*std::forward<O>(other)) : nullptr) {}
  ~BoxedOptional() = default;

  BoxedOptional& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  BoxedOptional& operator=(const BoxedOptional& other) {
    if (this == &other) return *this;
    if (!other.value_) {
      reset();
    } else if (value_) {
      *value_ = *other.value_;
    } else {
      value_ = Storage::make(*other.value_);
    }
    return *this;
  }
  BoxedOptional& operator=(BoxedOptional&& other) noexcept = default;
  template <class U = T>
    requires(forwards_value<U> && std::is_assignable_v<T&, U &&> &&
             !(std::is_scalar_v<T> && std::is_same_v<T, std::decay_t<U>>))
  BoxedOptional& operator=(U&& value) {
    if (value_) {
      *value_ = std::forward<U>(value);
    } else {
      value_ = Storage::make(std::forward<U>(value));
    }
    return *this;
  }
  template <class O>
    requires std::is_same_v<std::remove_cvref_t<O>, std::optional<T>>
  BoxedOptional& operator=(O&& other) {
    if (!other) {
      reset();
    } else if (value_) {
      *value_ = *std::forward<O>(other);
    } else {
      value_ = Storage::make(*std::forward<O>(other));
    }
    return *this;
  }

  explicit operator std::optional<T>() const& { return value_ ? std::optional<T>(*value_) : std::nullopt; }
  explicit operator std::optional<T>() && { return value_ ? std::optional<T>(std::move(*value_)) : std::nullopt; }

  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    value_ = Storage::make(std::forward<Args>(args)...);
    return *value_;
  }
  void reset() noexcept { value_.reset(); }
  void swap(BoxedOptional& other) noexcept { value_.swap(other.value_); }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  T& operator*() & noexcept { return *value_; }
  const T& operator*() const& noexcept { return *value_; }
  T&& operator*() && noexcept { return std::move(*value_); }
  T* operator->() noexcept { return value_.get(); }
  const T* operator->() const noexcept { return value_.get(); }

  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }

  template <class U>
  T value_or(U&& fallback) const& {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
  }

  friend bool operator==(const BoxedOptional& a, const BoxedOptional& b)
    requires std::equality_comparable<T>
  {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || *a == *b;
  }
  friend bool operator==(const BoxedOptional& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const BoxedOptional& a, const std::optional<T>& b)
    requires std::equality_comparable<T>
  {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || *a == *b;
  }
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::optional<T>> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             requires(const T& t, const U& u) { t == u; })
  friend bool operator==(const BoxedOptional& a, const U& b) {
    return a.has_value() && *a == b;
  }

 private:
  T& checked() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }

  typename Storage::Pointer value_;
};

}  // namespace qel_core
