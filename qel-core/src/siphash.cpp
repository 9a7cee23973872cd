/*
 * Runs SipHash over bytes that may arrive in pieces. They gather in a tail word, each full eight
 * are mixed into the four state words, and the rest waits for the next write or for `finish`,
 * which works on a copy.
 */
#include "qel_core/siphash.hpp"

#include <bit>

namespace qel_core::siphash {

namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  template <int Rounds>
  void compress(std::uint64_t word) {
    v3 ^= word;
    for (int i = 0; i < Rounds; ++i) round();
    v0 ^= word;
  }
};

}  // namespace

template <int C, int D>
void SipHasher<C, D>::write(std::span<const std::uint8_t> bytes) {
  State s{v0_, v1_, v2_, v3_};
  // After 13 bytes the tail holds 5, so the next byte is shifted up by 40 bits.
  std::size_t filled = length_ % 8;
  for (std::uint8_t byte : bytes) {
    tail_ |= std::uint64_t{byte} << (8 * filled);
    if (++filled == 8) {
      s.compress<C>(tail_);
      tail_ = 0;
      filled = 0;
    }
  }
  length_ += bytes.size();
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

template <int C, int D>
void SipHasher<C, D>::write_u64_le(std::uint64_t value) {
  std::array<std::uint8_t, 8> bytes{};
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
  write(bytes);
}

template <int C, int D>
std::uint64_t SipHasher<C, D>::finish() const {
  State s{v0_, v1_, v2_, v3_};
  // The tail holds at most seven bytes here, which leaves the top byte for the length modulo 256.
  s.compress<C>(tail_ | (length_ << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < D; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template class SipHasher<1, 3>;
template class SipHasher<2, 4>;

}  // namespace qel_core::siphash
