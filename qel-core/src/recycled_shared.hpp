#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "qel_core/recycled_box_storage.hpp"

namespace qel_core {

// An allocator whose single blocks wait on a free list of their size when
// let go, for the next record of that kind (see `RecycledBoxStorage`); longer
// runs go to the heap as usual. Shared records that come and go with the
// actors holding them are made through it (`make_recycled_shared`), so that a
// record a newcomer needs takes the block of one that was let go and the
// steady state allocates nothing.
template <class T>
class RecycledAllocator {
  struct Block {
    alignas(T) std::byte bytes[sizeof(T)];
  };
  using Storage = RecycledBoxStorage<Block>;

 public:
  using value_type = T;

  constexpr RecycledAllocator() noexcept = default;
  template <class U>
  constexpr RecycledAllocator(const RecycledAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n != 1) return std::allocator<T>{}.allocate(n);
    return reinterpret_cast<T*>(Storage::make().release());
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n != 1) {
      std::allocator<T>{}.deallocate(p, n);
      return;
    }
    typename Storage::Pointer given_back(reinterpret_cast<Block*>(p));
  }

  template <class U>
  friend constexpr bool operator==(const RecycledAllocator&, const RecycledAllocator<U>&) noexcept {
    return true;
  }
};

// A shared record (with its count) in recycled storage.
template <class T, class... Args>
std::shared_ptr<T> make_recycled_shared(Args&&... args) {
  return std::allocate_shared<T>(RecycledAllocator<std::remove_const_t<T>>{}, std::forward<Args>(args)...);
}

}  // namespace qel_core
