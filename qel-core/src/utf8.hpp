#pragma once

#include <string>
#include <string_view>

namespace qel_core {

// Decodes bytes as UTF-8, putting U+FFFD in place of every invalid sequence
// (one per maximal invalid subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// Whether `bytes` are well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

}  // namespace qel_core
