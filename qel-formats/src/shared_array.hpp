#pragma once

// Read-only arrays of decoded records that share one buffer per section.
//
// A section with hundreds of records, each holding a few small arrays, would
// otherwise make one allocation per array. Its decoder places the arrays in one
// ArrayArena instead, and every SharedArray that refers into the arena keeps it
// alive: copies of an array, or of the record that holds it, share the bytes,
// and the arena goes with the last array that refers to it. The arrays never
// change after decoding, so sharing them is as good as copying them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace qel_formats {

// Blocks of memory that never move: what was placed stays where it is when the
// arena grows. Objects are created in place and never destroyed, so only
// trivially destructible types go in.
class ArrayArena {
 public:
  explicit ArrayArena(std::size_t first_block_bytes)
      : next_block_bytes_(std::max<std::size_t>(first_block_bytes, 64)) {}
  ArrayArena(const ArrayArena&) = delete;
  ArrayArena& operator=(const ArrayArena&) = delete;

  // Copies `count` items from `first` into the arena; returns where they lie.
  template <class T, class InputIt>
  const T* place(InputIt first, std::size_t count) {
    static_assert(std::is_trivially_destructible_v<T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    T* out = static_cast<T*>(room(count * sizeof(T), alignof(T)));
    std::uninitialized_copy_n(first, count, out);
    return out;
  }

  // Takes `bytes` over for good; returns where they now lie. Items that
  // place_bytes is given from inside them stay where they are (see there).
  std::span<const std::uint8_t> adopt(std::vector<std::uint8_t> bytes) {
    // Moving a vector keeps its buffer where it is, so the list may grow.
    return adopted_.emplace_back(std::move(bytes));
  }

  // Copies the bytes of `count` items, stored as they lie in memory, from `p`
  // into the arena; returns where they lie. Only for types whose every byte is
  // a value byte, so that any stored bytes make a valid item. Items that lie
  // whole inside adopted bytes, at an address aligned for T, are not copied:
  // the adopted bytes never change, so they serve as the items themselves.
  template <class T>
  const T* place_bytes(const std::uint8_t* p, std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::has_unique_object_representations_v<T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (reinterpret_cast<std::uintptr_t>(p) % alignof(T) == 0 && lies_in_adopted(p, count * sizeof(T)))
      return reinterpret_cast<const T*>(p);
    void* out = room(count * sizeof(T), alignof(T));
    std::memcpy(out, p, count * sizeof(T));
    return static_cast<const T*>(out);
  }

  std::size_t blocks() const { return blocks_.size(); }

 private:
  // `bytes` aligned to `align`, in the current block or in a new one.
  void* room(std::size_t bytes, std::size_t align) {
    std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
    if (next_ == nullptr || left_ < pad || left_ - pad < bytes) {
      const std::size_t size = std::max(bytes, next_block_bytes_);
      blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
      next_ = blocks_.back().get();
      left_ = size;
      pad = 0;  // a new block is aligned for every type placed here
    }
    void* at = next_ + pad;
    next_ += pad + bytes;
    left_ -= pad + bytes;
    return at;
  }

  bool lies_in_adopted(const std::uint8_t* p, std::size_t bytes) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    for (const auto& a : adopted_) {
      const auto first = reinterpret_cast<std::uintptr_t>(a.data());
      if (at >= first && at - first <= a.size() && a.size() - (at - first) >= bytes) return true;
    }
    return false;
  }

  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::vector<std::vector<std::uint8_t>> adopted_;
  std::size_t next_block_bytes_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};

// A read-only array, either in a shared arena or in a vector of its own. It
// reads like a const std::vector (iteration, indexing, size, comparison with a
// vector) and converts to std::span. Assigning or resizing it replaces its
// items with a copy of its own; other arrays that share the old ones keep them.
template <class T>
class SharedArray {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = const T&;
  using const_reference = const T&;
  using pointer = const T*;
  using const_pointer = const T*;
  using iterator = const T*;
  using const_iterator = const T*;

  SharedArray() = default;
  // An array of its own. Implicit, so that a vector can be assigned to an
  // array field as it could to a vector field.
  SharedArray(std::vector<T> items) {
    if (items.empty()) return;
    auto owned = std::make_shared<const std::vector<T>>(std::move(items));
    data_ = owned->data();
    size_ = owned->size();
    owner_ = std::move(owned);
  }
  SharedArray(std::initializer_list<T> items) : SharedArray(std::vector<T>(items)) {}

  // `count` items copied from `first` into `arena`, which the array keeps alive.
  template <class InputIt>
  static SharedArray place(const std::shared_ptr<ArrayArena>& arena, InputIt first, std::size_t count) {
    SharedArray a;
    if (count == 0) return a;
    a.data_ = arena->place<T>(first, count);
    a.size_ = count;
    a.owner_ = arena;
    return a;
  }

  // `count` items copied byte for byte from `p` into `arena` (see ArrayArena::place_bytes).
  static SharedArray place_bytes(const std::shared_ptr<ArrayArena>& arena, const std::uint8_t* p, std::size_t count) {
    SharedArray a;
    if (count == 0) return a;
    a.data_ = arena->place_bytes<T>(p, count);
    a.size_ = count;
    a.owner_ = arena;
    return a;
  }

  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  const T& front() const { return data_[0]; }
  const T& back() const { return data_[size_ - 1]; }
  // Makes this array one of its own with `n` items: those it has, cut or
  // followed by value-initialised ones. The shared buffer is left as it is.
  void resize(std::size_t n) {
    std::vector<T> items = to_vector();
    items.resize(n);
    *this = SharedArray(std::move(items));
  }
  std::vector<T> to_vector() const { return {begin(), end()}; }

  friend bool operator==(const SharedArray& a, const SharedArray& b) { return std::ranges::equal(a, b); }
  friend bool operator==(const SharedArray& a, const std::vector<T>& b) { return std::ranges::equal(a, b); }

 private:
  std::shared_ptr<const void> owner_;
  const T* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace qel_formats
