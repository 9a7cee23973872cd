#pragma once

#include <cstddef>

namespace qel_render::platform::memory {

// A hint for a large buffer that is about to be filled: back it with large
// pages where the system can, so that filling it takes far fewer page faults.
// Call it before the buffer is first touched. Buffers too small to hold a
// large page are left alone; nothing fails.
void prefer_large_pages(void* data, std::size_t bytes);

}  // namespace qel_render::platform::memory
