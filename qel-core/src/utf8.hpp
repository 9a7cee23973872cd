#pragma once

#include <string>
#include <string_view>

namespace qel_core {

// Decodes bytes as UTF-8, putting U+FFFD in place of every invalid sequence
// (one per maximal invalid subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Whether `bytes` are valid UTF-8 as they stand.
inline bool utf8_valid(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

}  // namespace qel_core
