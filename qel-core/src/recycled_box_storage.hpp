#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace qel_core {

// Box storage that is used again: when a box lets its value go, the storage
// waits on a free list of its value type for the next box that fills, instead
// of going back to the heap. For records that come and go with the actors
// holding them, so that a newcomer takes the storage of one that left and
// filling its box allocates nothing. `keep_one_ready` puts storage on the list
// beforehand, for the code that builds a holder ahead of filling its box. The
// list grows only to the most values that were ever let go at once, and its
// storage lives as long as the program. Boxes may fill and empty on any
// thread.
template <class T>
class RecycledBoxStorage {
  struct FreeSlot {
    FreeSlot* next;
  };
  static constexpr std::size_t SIZE = std::max(sizeof(T), sizeof(FreeSlot));
  static constexpr std::align_val_t ALIGN{std::max(alignof(T), alignof(FreeSlot))};

  struct FreeList {
    std::mutex mutex;
    FreeSlot* head = nullptr;
    std::size_t count = 0;
  };
  // Never destroyed: boxes emptied while the program ends still find it.
  static FreeList& free_list() {
    static FreeList* const list = new FreeList;
    return *list;
  }

  static void* take() {
    {
      FreeList& list = free_list();
      const std::lock_guard lock(list.mutex);
      if (FreeSlot* slot = list.head) {
        list.head = slot->next;
        --list.count;
        slot->~FreeSlot();
        return slot;
      }
    }
    return ::operator new(SIZE, ALIGN);
  }
  static void give_back(void* storage) noexcept {
    FreeList& list = free_list();
    const std::lock_guard lock(list.mutex);
    list.head = ::new (storage) FreeSlot{list.head};
    ++list.count;
  }

 public:
  struct Release {
    void operator()(T* value) const noexcept {
      value->~T();
      give_back(value);
    }
  };
  using Pointer = std::unique_ptr<T, Release>;

  template <class... Args>
  static Pointer make(Args&&... args) {
    void* storage = take();
    try {
      return Pointer(::new (storage) T(std::forward<Args>(args)...));
    } catch (...) {
      give_back(storage);
      throw;
    }
  }

  // Makes sure that the next box to fill finds storage waiting.
  static void keep_one_ready() {
    FreeList& list = free_list();
    {
      const std::lock_guard lock(list.mutex);
      if (list.head != nullptr) return;
    }
    give_back(::operator new(SIZE, ALIGN));
  }

  // How much storage waits on the list.
  static std::size_t waiting() {
    FreeList& list = free_list();
    const std::lock_guard lock(list.mutex);
    return list.count;
  }
};

}  // namespace qel_core
