/*
 * Decodes and checks UTF-8 without failing on bad bytes. sequence_at holds the one definition of a
 * valid multi-byte sequence, and the stepping, lossy and checking functions all use it, so they
 * agree on where characters end and how far to move past a bad one. The lossy decoder and the
 * checker jump over ASCII with ascii_run first, while trim_white_space walks character by
 * character through next_code_point.
 */
#include "qel_core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qel_core {

namespace {

// The length of the run of ASCII bytes from `i` on, taken eight at a time.
std::size_t ascii_run(std::string_view bytes, std::size_t i) {
  const std::size_t start = i;
  while (i + 8 <= bytes.size()) {
    std::uint64_t word;
    // memcpy because `i` can be at any alignment.
    std::memcpy(&word, bytes.data() + i, 8);
    // A set top bit in any of the eight bytes means non-ASCII; the byte loop below then finds
    // exactly where the run ends.
    if (word & 0x8080808080808080ull) break;
    i += 8;
  }
  while (i < bytes.size() && static_cast<std::uint8_t>(bytes[i]) < 0x80) ++i;
  return i - start;
}

// The length of the valid multi-byte sequence that starts at `i`, or 0 with
// the length of its maximal invalid subpart in `bad` (at least 1).
std::size_t sequence_at(std::string_view bytes, std::size_t i, std::size_t& bad) {
  const auto lead = static_cast<std::uint8_t>(bytes[i]);
  // Continuation count and the range the second byte must lie in; the
  // narrower ranges rule out overlong forms, surrogates and values past U+10FFFF.
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 fall through to the last branch: in two bytes they could encode only values
  // below 0x80.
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
    bad = 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    const std::uint8_t first_lo = k == 0 ? lo : 0x80;
    const std::uint8_t first_hi = k == 0 ? hi : 0xBF;
    if (j >= bytes.size() || static_cast<std::uint8_t>(bytes[j]) < first_lo ||
        static_cast<std::uint8_t>(bytes[j]) > first_hi) {
      // Counts the lead and the continuation bytes accepted so far: E2 82 'z' gives 2, ED A0 gives
      // 1.
      bad = j - i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

Utf8Step next_code_point(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t bad = 0;
  const std::size_t length = sequence_at(bytes, at, bad);
  if (length == 0) return {REPLACEMENT_CHARACTER, bad};
  // Keeps the payload bits of the lead: E3 80 80 starts as 3, and two shifts by 6 make 0x3000.
  char32_t c = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<std::uint8_t>(bytes[at + k]) & 0x3F);
  return {c, length};
}

std::string utf8_lossy(std::string_view bytes) {
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t ascii = ascii_run(bytes, i);
    out.append(bytes.substr(i, ascii));
    i += ascii;
    if (i == bytes.size()) break;
    std::size_t bad = 0;
    const std::size_t len = sequence_at(bytes, i, bad);
    if (len != 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      // One bad byte grows to three here, so the output can outgrow the reserved size.
      out += REPLACEMENT;
      i += bad;
    }
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    i += ascii_run(bytes, i);
    if (i == bytes.size()) break;
    std::size_t bad = 0;
    const std::size_t len = sequence_at(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // `first` equal to the size means that no visible character has been found yet.
  std::size_t first = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = next_code_point(text, i);
    if (!is_white_space(step.code_point)) {
      if (first == text.size()) first = i;
      // Moves on with each visible character, so inner white space stays: " a b " ends with first
      // 1, end 4. The result is a view into `text`.
      end = i + step.length;
    }
    i += step.length;
  }
  return first == text.size() ? std::string_view{} : text.substr(first, end - first);
}

}  // namespace qel_core
