#pragma once

// SipHash with a 128-bit key, fed in pieces. SipHash-1-3 draws the network's
// random ids and names crash reports; the round counts are parameters so that
// the published SipHash-2-4 vectors check the same code.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qel_core::siphash {

template <int CompressionRounds, int FinalRounds>
class SipHasher {
 public:
  explicit SipHasher(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
      : v0_(k0 ^ 0x736f6d6570736575ull),
        v1_(k1 ^ 0x646f72616e646f6dull),
        v2_(k0 ^ 0x6c7967656e657261ull),
        v3_(k1 ^ 0x7465646279746573ull) {}

  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes) {
    write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  void write_u8(std::uint8_t byte) { write(std::span(&byte, 1)); }
  void write_u64_le(std::uint64_t value);

  // The hash of everything written so far; the hasher may go on being fed.
  std::uint64_t finish() const;

 private:
  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t tail_ = 0;  // the bytes of an unfinished word, little-endian
  std::uint64_t length_ = 0;
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

extern template class SipHasher<1, 3>;
extern template class SipHasher<2, 4>;

}  // namespace qel_core::siphash
