#pragma once

// The allocation programs replace the global operator new with one that counts
// the allocations of the calling thread while `counting` is set.

#include <cstddef>

namespace alloc_tests {

extern thread_local bool counting;
extern thread_local std::size_t allocations;

// malloc that counts like operator new (for SDL's allocator hooks).
void* counted_malloc(std::size_t size);

}  // namespace alloc_tests
