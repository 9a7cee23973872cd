#include "qel_core/utf8.hpp"

#include <cstdint>

namespace qel_core {

std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(bytes[i]);
      ++i;
      continue;
    }
    // Continuation count and the range the second byte must lie in; the
    // narrower ranges rule out overlong forms, surrogates and values past U+10FFFF.
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool whole = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      const std::uint8_t first_lo = k == 0 ? lo : 0x80;
      const std::uint8_t first_hi = k == 0 ? hi : 0xBF;
      if (j >= n || static_cast<std::uint8_t>(bytes[j]) < first_lo || static_cast<std::uint8_t>(bytes[j]) > first_hi) {
        whole = false;
        break;
      }
    }
    if (whole) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out += REPLACEMENT;
    }
    i = j;
  }
  return out;
}

}  // namespace qel_core
