/*
 * Replaces the global new and delete with malloc and free, adding a per-thread count while
 * `counting` is set; array new forwards to the single form and so counts once.
 */
#include "counting_allocator.hpp"

#include <cstdlib>
#include <new>

namespace alloc_tests {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

void* counted_malloc(std::size_t size) {
  if (counting) ++allocations;
  return std::malloc(size);
}

}  // namespace alloc_tests

void* operator new(std::size_t size) {
  // malloc(0) may return null, which would be taken for failure.
  if (void* p = alloc_tests::counted_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
